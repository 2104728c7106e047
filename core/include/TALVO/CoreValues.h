// The values of the core's interface that callers compare with: the registry roots as the
// framework passes them, the statuses the operations answer besides 0 and -1, and the key that
// the uninstall searches read.
#pragma once

#include <cstdint>
#include <string_view>

namespace TALVO {

// Registry roots as 32-bit values, as the framework passes them.
inline constexpr uint32_t kRegistryRootCurrentUser = 0x80000001u;
inline constexpr uint32_t kRegistryRootLocalMachine = 0x80000002u;

// Status of a process lookup that found no such process.
inline constexpr int32_t kStatusNoSuchProcess = -6;
// Status of an uninstall search that found nothing in what it could read, where something (a
// list of entries, an entry, its DisplayName or the value asked for) could not be read; and of a
// version read whose file could not be read.
inline constexpr int32_t kStatusIncomplete = -2;
// Statuses of the registry operations that answer with registry error codes.
inline constexpr int32_t kStatusRegistryNotFound = 2;
inline constexpr int32_t kStatusRegistryAccessDenied = 5;
inline constexpr int32_t kStatusRegistryFailed = 1;

// The uninstall key under each root that the uninstall searches read.
inline constexpr std::wstring_view kUninstallKeyPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace TALVO
