// The value of a hexadecimal digit, one definition for the core, its machines and the module:
// the cipher's keys, a machine description's bytes, a Wine registry file's hex data and escapes,
// a signature's byte pairs. A pure function; thread-safe.
#pragma once

#include <concepts>

namespace TALVO {

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other character.
template <typename Char>
requires std::same_as<Char, char> || std::same_as<Char, wchar_t>
constexpr int hexValue(Char c) noexcept {
    if (c >= Char('0') && c <= Char('9')) {
        return static_cast<int>(c - Char('0'));
    }
    if (c >= Char('a') && c <= Char('f')) {
        return static_cast<int>(c - Char('a')) + 10;
    }
    if (c >= Char('A') && c <= Char('F')) {
        return static_cast<int>(c - Char('A')) + 10;
    }
    return -1;
}

// Whether `c` is a hexadecimal digit (a plain function, to pass as a predicate).
constexpr bool isHexDigit(char c) noexcept {
    return hexValue(c) >= 0;
}

}  // namespace TALVO
