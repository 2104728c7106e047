// Text helpers shared by the core's machines: Windows-style case-insensitive comparison.
//
// Case folding maps each character to its simple upper-case form for ASCII and Latin-1 letters
// (the same mapping as CStringUtils::ToUpper); other characters compare exactly.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "TALVO/Export.h"

namespace TALVO {

TALVO_API wchar_t upperChar(wchar_t c);
TALVO_API bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b);
// Position of the first occurrence of `needle` in `text`, ignoring case; npos when none.
TALVO_API std::size_t findIgnoreCase(std::wstring_view text, std::wstring_view needle);
TALVO_API std::wstring upperCopy(std::wstring_view text);

}  // namespace TALVO
