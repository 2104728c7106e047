// Text helpers shared by the core's machines: Windows-style case-insensitive comparison, and Unix
// names as wide text without loss.
//
// Case folding maps each character to its simple upper-case form for ASCII and Latin-1 letters
// (the same mapping as CStringUtils::ToUpper); other characters compare exactly.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "TALVO/Export.h"

namespace TALVO {

TALVO_API wchar_t upperChar(wchar_t c);
TALVO_API bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b);
// Position of the first occurrence of `needle` in `text`, ignoring case; npos when none.
TALVO_API std::size_t findIgnoreCase(std::wstring_view text, std::wstring_view needle);
TALVO_API std::wstring upperCopy(std::wstring_view text);

// A Unix name (a path, a file name, an argument) is bytes, mostly UTF-8. As wide text, each
// well-formed UTF-8 sequence is its character, and each byte outside one (0x80-0xFF) is the lone
// code unit U+DC00 + byte (U+DC80-U+DCFF), which no character's UTF-8 decodes to; so the name
// turns back into the very same bytes, whether wchar_t has 16 or 32 bits. Written as UTF-8 for
// people or JSON (CStringUtils::WStringToString), such a unit is U+FFFD like any lone surrogate.
TALVO_API std::wstring wideFromUnixName(std::string_view bytes);
// The bytes of a name that wideFromUnixName gave: each lone U+DC80-U+DCFF is its byte again,
// everything else is UTF-8 (another lone surrogate is U+FFFD).
TALVO_API std::string unixNameFromWide(std::wstring_view text);

// upperChar with ASCII answered in line: the hash and equality below fold every character of
// every lookup, and names and paths are mostly ASCII.
inline wchar_t foldedChar(wchar_t c) noexcept {
    const auto unit = static_cast<std::make_unsigned_t<wchar_t>>(c);
    if (unit < 0x80) {
        return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - 0x20) : c;
    }
    return upperChar(c);
}

// Hash and equality for unordered containers keyed by names that compare ignoring case. Both
// are transparent, so a std::wstring_view finds a std::wstring key without a copy.
struct IgnoreCaseHash {
    using is_transparent = void;
    // Every folded character counts. Two lanes take two characters a step each, one in each half
    // of a 64-bit word, mixed by a multiplication and a shift, so that the multiplications of the
    // lanes overlap; the last shifts bring the high bits down to the low ones tables index by.
    std::size_t operator()(std::wstring_view text) const noexcept {
        constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
        const auto unit = [](wchar_t c) {
            return static_cast<uint64_t>(static_cast<std::make_unsigned_t<wchar_t>>(foldedChar(c)));
        };
        const auto step = [](uint64_t lane, uint64_t word) {
            lane = (lane ^ word) * kMultiplier;
            return lane ^ (lane >> 29);
        };
        uint64_t first = 0xCBF29CE484222325ull ^ text.size();
        uint64_t second = 0x84222325CBF29CE4ull;
        std::size_t i = 0;
        for (; i + 4 <= text.size(); i += 4) {
            first = step(first, unit(text[i]) | unit(text[i + 1]) << 32);
            second = step(second, unit(text[i + 2]) | unit(text[i + 3]) << 32);
        }
        for (; i < text.size(); ++i) {
            first = step(first, unit(text[i]));
        }
        uint64_t hash = step(first, second);
        hash ^= hash >> 32;
        return static_cast<std::size_t>(hash);
    }
};
struct IgnoreCaseEqual {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const noexcept {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i] && foldedChar(a[i]) != foldedChar(b[i])) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace TALVO
