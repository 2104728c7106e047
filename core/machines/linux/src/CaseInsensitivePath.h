// Finding a file below a folder the way Windows finds it: each component of the path ignoring
// case.
#pragma once

#include <filesystem>
#include <string_view>

#include "TALVO/Platform.h"

namespace TALVO {

// Finds `relative` below `root`: components separated by '\' or '/', each taken as it is when
// it exists, else the directory's entry that equals it ignoring case (the first in name order
// when several do). "." is skipped and ".." goes up one component, never above `root`. An empty
// `relative` is `root` itself. NotFound when a component does not exist (or a component before
// the last is no directory); AccessDenied when a directory cannot be listed.
Outcome resolveIgnoringCase(const std::filesystem::path& root, std::wstring_view relative,
                            std::filesystem::path& found);

// A drive-letter path's letter in lower case and the rest after "X:" (leading separators
// removed); false when `windowsPath` is no absolute drive-letter path ("C:\", "c:/x").
bool splitDrivePath(std::wstring_view windowsPath, wchar_t& drive, std::wstring_view& rest);

}  // namespace TALVO
