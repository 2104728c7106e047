// Where a captured registry key lies in a machine description, and its name in messages: shared
// by the description writer and the replay check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/CaptureRecord.h"

namespace TALVO::sim_internal {

// The two roots, in the order a description writes them.
inline constexpr std::wstring_view kRootNames[] = {L"HKEY_LOCAL_MACHINE", L"HKEY_CURRENT_USER"};

std::size_t rootIndex(RegistryRootKey root);

// Where the simulated machine finds the key that (root, view, path) opens, as the names from
// the root down: keys are as written in the default and the 64-bit view, and the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE\X is SOFTWARE\Wow6432Node\X (docs/machine-description.md).
std::vector<std::wstring> placeOf(const CapturedKey& key);

// The key as messages name it: "HKEY_LOCAL_MACHINE\PATH (32-bit view)".
std::string keyText(const CapturedKey& key);

}  // namespace TALVO::sim_internal
