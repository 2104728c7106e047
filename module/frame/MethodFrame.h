// The opening of every database-driven method: fetching its inputs from the host's product
// database and reading values of its input records.
#pragma once

#include <cstdint>
#include <string>

#include "TALVO/TALVOCore.h"
#include "p2pdetect/ExportFacts.h"

namespace p2pdetect {

// The input property is never read: the lookup receives a null pointer in its place.
inline int32_t loadMethodInputs(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                const TALVO::CSoftwareVersion* version,
                                TALVO::typeProperty& inputs) {
    return TALVO::CDbUtils::getInputsForMethod(productId, lookupKey2, lookupKey3, version, nullptr,
                                               inputs);
}

inline int32_t recordCount(const TALVO::typeProperty& inputs) {
    int32_t count = 0;
    inputs.getVecSize(count);
    return count;
}

// Input record keys as the module reads them; the export list states them (ExportFacts.h).
inline constexpr const wchar_t* kProcessName = keys::kProcessName.wide;
inline constexpr const wchar_t* kProcessArguments = keys::kProcessArguments.wide;
inline constexpr const wchar_t* kDisplayName = keys::kDisplayName.wide;
inline constexpr const wchar_t* kRegistryKey = keys::kRegistryKey.wide;
inline constexpr const wchar_t* kUninstallerExe = keys::kUninstallerExe.wide;

// The version answer of every version method.
inline constexpr const wchar_t* kFoundVersion = L"0.0";

}  // namespace p2pdetect
