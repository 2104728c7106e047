// The flow of the product-specific version methods that start from the product's uninstall entry.
//
// One value of the entry is read. Without a directory probe a readable value finds the product;
// with one, the probe run on the value decides. Either way the first find appends "0.0" and the
// call returns 0. Otherwise the running process, when the method names one, has its say; else the
// call returns the status of the value's read or of the probe.
//
// The value's read and the call's status are recorded under the method's source-file name, and
// so are the probes' version reads; the process lookup records as the generic routine does.
// Methods are plain constant data; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>

#include "TALVO/TALVOCore.h"
#include "common/DirectoryProbe.h"

namespace p2pdetect {

// Which uninstall entry the value is read from.
enum class EntryMatch {
    NameContains,  // the first entry whose display name contains the name
    NameIs,        // the entry of exactly that product name
};

// The running process that may find the product when its entry did not.
struct RunningFallback {
    const wchar_t* exe = nullptr;  // null: no fallback; the entry alone decides
    // The version resource that the process lookup reads of the running executable: its product
    // version, else its file version.
    bool readsProductVersion = false;
    // None: a running process found by the lookup finds the product (status 0). Otherwise this
    // probe, run on the executable's full path, confirms it: it appends a second "0.0" and gives
    // 0, or its failed read's status; without its marker in the path, or without a path, the
    // call keeps the entry's status. The lookup's "0.0" stays stored in every case.
    std::optional<DirectoryProbe> besideExe = std::nullopt;
};

struct UninstallEntryMethod {
    const char* sourceFile;  // the name under which the method records
    const wchar_t* entryName;
    EntryMatch match = EntryMatch::NameContains;
    const wchar_t* valueName;
    // None: a readable value is enough.
    std::optional<DirectoryProbe> probe = std::nullopt;
    RunningFallback fallback{};
};

// Runs `method`. A null `result` gives -1 without touching the machine or recording.
int32_t runUninstallEntryMethod(const UninstallEntryMethod& method, TALVO::typeProperty* result);

}  // namespace p2pdetect
