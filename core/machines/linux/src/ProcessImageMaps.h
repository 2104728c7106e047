// Where Wine mapped a Windows program's image, from the text of /proc/PID/maps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TALVO::procfs {

// The range ("7f10a000-7f10b000", as /proc/PID/map_files names it) of the first mapping of a file
// whose name is the file name of `windowsImage` (its part after the last '\' or '/'), compared
// ignoring case as Windows names compare; a mapping whose file was removed (" (deleted)") counts.
// None when no mapping has that name.
std::optional<std::string> mappedImageRange(std::string_view maps, std::wstring_view windowsImage);

}  // namespace TALVO::procfs
