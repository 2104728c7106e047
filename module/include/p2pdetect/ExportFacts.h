// What the export list (p2pdetect/ExportList.h) says of each export, as constant data: the
// catalog question a method answers, the input-record keys it reads, and the product ids it is
// limited to. The module reads its methods' keys and fixed ids from here, a host checks its
// catalog against it, and tests walk it.
//
// Header-only and free of the core library. The function types are in Exports.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace p2pdetect {

// A key of the input records that the host's product database serves to the methods, as the
// database files it (`name`) and as the module reads it (`wide`, the same text).
struct InputKey {
    std::string_view name;
    const wchar_t* wide;

    friend constexpr bool operator==(const InputKey& a, const InputKey& b) {
        return a.name == b.name;
    }
};

// The key's text is written once and gives both spellings.
// clang-format off
#define P2PDETECT_INPUT_KEY(text) ::p2pdetect::InputKey{text, L"" text}
// clang-format on

namespace keys {
inline constexpr InputKey kProcessName = P2PDETECT_INPUT_KEY("PROCESS_NAME");
inline constexpr InputKey kProcessArguments = P2PDETECT_INPUT_KEY("PROCESS_ARGUMENTS");
inline constexpr InputKey kDisplayName = P2PDETECT_INPUT_KEY("DISPLAY_NAME");
inline constexpr InputKey kRegistryKey = P2PDETECT_INPUT_KEY("REGISTRY_KEY");
inline constexpr InputKey kUninstallerExe = P2PDETECT_INPUT_KEY("UNINSTALLER_EXE");
}  // namespace keys

#undef P2PDETECT_INPUT_KEY

// The product ids that the list ties exports to.
inline constexpr int32_t kAzureusProductId = 8310;
inline constexpr int32_t kVuzeProductId = 8680;
inline constexpr int32_t kPhexProductId = 8550;
inline constexpr int32_t kFrostProductId = 8170;

// The catalog question a method answers; None for the shared routines and the module version.
enum class Question { None, Installed, Running, Terminate, Networks };

// How an export reads its input records.
enum class InputUse {
    None,       // it takes no inputs from the database
    NamedKeys,  // every record it reaches must carry its keys, and it reads no other key
    AnyKeys,    // every value of the first record, whatever its key
};

enum class RecordsRead {
    AllRecords,
    FirstRecord,  // later records are never read
};

struct ExportFacts {
    std::string_view name;
    Question question;
    InputUse inputs;
    std::span<const InputKey> keys;  // NamedKeys: in the export's reading order
    RecordsRead records;
    std::span<const int32_t> productIds;  // not empty: the only product ids it answers for
};

namespace detail {

template <const InputKey&... listed>
inline constexpr std::array<InputKey, sizeof...(listed)> kKeyList{listed...};

template <int32_t... listed>
inline constexpr std::array<int32_t, sizeof...(listed)> kIdList{listed...};

}  // namespace detail

// The facts of each export under its own name: listed::GenericP2p_IsRunning and so on.
namespace listed {

#define P2PDETECT_UNPARENTHESIZE(...) __VA_ARGS__
#define P2PDETECT_LISTED_EXPORT(name, shape, question, inputs, keys, records, productIds) \
    inline constexpr ExportFacts name{#name,                                              \
                                      Question::question,                                 \
                                      InputUse::inputs,                                   \
                                      detail::kKeyList<P2PDETECT_UNPARENTHESIZE keys>,    \
                                      RecordsRead::records,                               \
                                      detail::kIdList<P2PDETECT_UNPARENTHESIZE productIds>};
#include "p2pdetect/ExportList.h"
#undef P2PDETECT_LISTED_EXPORT
#undef P2PDETECT_UNPARENTHESIZE

}  // namespace listed

// Every export, in the list's order.
#define P2PDETECT_LISTED_EXPORT(name, ...) listed::name,
inline constexpr std::array kExportList = {
#include "p2pdetect/ExportList.h"
};
#undef P2PDETECT_LISTED_EXPORT

namespace detail {

// What each row must say of itself for a host's checks to hold: keys exactly for a method that
// reads named keys, the first record only for one that reads any key, and neither inputs nor
// product ids for an export that answers no question.
constexpr bool coherent(const ExportFacts& facts) {
    if ((facts.inputs == InputUse::NamedKeys) == facts.keys.empty()) {
        return false;
    }
    if (facts.inputs == InputUse::AnyKeys && facts.records != RecordsRead::FirstRecord) {
        return false;
    }
    return facts.question != Question::None ||
           (facts.inputs == InputUse::None && facts.productIds.empty());
}

constexpr bool namesDiffer() {
    for (std::size_t i = 0; i < kExportList.size(); ++i) {
        for (std::size_t j = i + 1; j < kExportList.size(); ++j) {
            if (kExportList[i].name == kExportList[j].name) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool everyRowCoherent() {
    for (const ExportFacts& facts : kExportList) {
        if (!coherent(facts)) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::namesDiffer(), "an export is listed twice");
static_assert(detail::everyRowCoherent(),
              "a row of the export list contradicts itself (see detail::coherent)");

// The facts of the export of that name; null when the module has no such export.
constexpr const ExportFacts* findListedExport(std::string_view name) {
    for (const ExportFacts& facts : kExportList) {
        if (facts.name == name) {
            return &facts;
        }
    }
    return nullptr;
}

}  // namespace p2pdetect
