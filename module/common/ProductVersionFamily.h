// The record loop shared by the eight generic product-version methods.
//
// Each method is a description (the keys it reads, as the export list gives them, its record
// test, where its process fallback stands, its closing step and what it records) handed to
// runProductVersionMethod, which works through the method inputs. The first record that finds the
// product appends "0.0" to the result and ends the call with 0; a record that lacks one of the
// member's keys ends the call with the status of that read, before any later record, fallback or
// closing step. A call that finds nothing stores nothing and returns the failure status of its
// last record (-1 when there were no records or no inputs).
//
// Descriptions are plain constant data; the loop keeps nothing between calls, so the methods may
// be called from any thread (the signature fallback reaches the guarded detection cache).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"

namespace p2pdetect {

// The values of one input record, each filled by the read of its key.
struct VersionRecordFields {
    std::wstring displayName;      // "DISPLAY_NAME"
    std::wstring processName;      // "PROCESS_NAME"
    std::wstring valueName;        // "REGISTRY_KEY"
    std::wstring uninstallerName;  // "UNINSTALLER_EXE"
};

// The field that the read of `key` fills; null for a key that no version method reads.
constexpr std::wstring VersionRecordFields::*fieldOf(const InputKey& key) {
    if (key == keys::kDisplayName) {
        return &VersionRecordFields::displayName;
    }
    if (key == keys::kProcessName) {
        return &VersionRecordFields::processName;
    }
    if (key == keys::kRegistryKey) {
        return &VersionRecordFields::valueName;
    }
    if (key == keys::kUninstallerExe) {
        return &VersionRecordFields::uninstallerName;
    }
    return nullptr;
}

// Whether every one of `keys` fills a field: true of the keys of each generic version method.
constexpr bool fillsFields(std::span<const InputKey> keys) {
    for (const InputKey& key : keys) {
        if (fieldOf(key) == nullptr) {
            return false;
        }
    }
    return true;
}

// What a record test concluded about one record.
struct RecordVerdict {
    enum class Kind {
        Found,     // the loop appends "0.0" and the call succeeds
        Failed,    // `status` becomes the call's status; the process fallback may still find it
        EndsCall,  // the call ends with `status`: no fallback, no later record, no closing step
    };
    Kind kind = Kind::Failed;
    int32_t status = -1;

    static RecordVerdict found() { return {Kind::Found, 0}; }
    static RecordVerdict failed(int32_t status) { return {Kind::Failed, status}; }
    static RecordVerdict endsCall(int32_t status) { return {Kind::EndsCall, status}; }
};

// A record test records the statuses of its own steps that its member records.
using RecordTest = RecordVerdict (*)(const VersionRecordFields& fields);

// Where the search for a running process of the record's "PROCESS_NAME" stands.
enum class ProcessFallback {
    AfterFailedTest,  // only when the record test fails
    BeforeTest,       // first; the record test runs only when no such process runs
};

struct ProductVersionMethod {
    // Keys read from every record, in this order; each is required and fills a field.
    std::span<const InputKey> keys{};
    // Null: the member has no record test; every record fails with -1 and the fallback decides.
    RecordTest test = nullptr;
    ProcessFallback fallback = ProcessFallback::AfterFailedTest;
    // Closing step: when no record found the product and the call is made for this product id,
    // signature detection (P2P_ParseXMLData) decides.
    std::optional<int32_t> signatureProductId = std::nullopt;
    // Whether the call's own status is recorded at its end; key reads are always recorded.
    bool recordsFinalStatus = true;
};

// Runs `method` for the product. A null `result` gives -1 without touching the machine.
int32_t runProductVersionMethod(const ProductVersionMethod& method, int32_t productId,
                                int32_t lookupKey2, int32_t lookupKey3,
                                const TALVO::CSoftwareVersion* version,
                                TALVO::typeProperty* result);

}  // namespace p2pdetect
