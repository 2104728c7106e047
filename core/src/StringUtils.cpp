// String helpers of the core: case folding, version parsing, numbers, UTF-8 transcoding and
// Unix names as wide text.
//
// Everything here is locale-independent on purpose: detection results must not change with the
// C locale of the host process, and the same code must behave alike with 16- and 32-bit wchar_t.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace TALVO {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// wchar_t is signed on some targets; going through the unsigned type of the same width keeps a
// 16-bit unit from sign-extending into a huge code point.
constexpr char32_t unitValue(wchar_t c) {
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}

constexpr bool isAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

constexpr bool isAsciiSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

constexpr bool isSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp > kMaxCodePoint || isSurrogate(cp)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendWide(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

// Decodes one code point at `pos` into `cp` and advances past it. An ill-formed sequence gives
// false and is passed over up to its longest valid prefix (at least one byte), so that a following
// valid character that a truncated sequence ran into is not swallowed.
bool decodeUtf8(std::string_view in, std::size_t& pos, char32_t& cp) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) {
        ++pos;
        cp = lead;
        return true;
    }

    std::size_t length = 0;
    cp = 0;
    // The second byte's range also excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        ++pos;  // a stray continuation byte or a byte that never starts a sequence
        return false;
    }

    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        if (i >= in.size()) {
            pos = i;
            return false;
        }
        const unsigned char b = byteAt(i);
        if (b < low || b > high) {
            pos = i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    pos = i;
    return true;
}

// The first unit of the lone surrogates that stand for bytes outside UTF-8 in a Unix name.
constexpr char32_t kEscapeBase = 0xDC00;

constexpr bool isEscapedByte(char32_t unit) {
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

// The code point of the units at `i` (a surrogate pair when wchar_t has 16 bits), advancing `i`
// past them.
char32_t nextCodePoint(std::wstring_view text, std::size_t& i) {
    char32_t cp = unitValue(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const char32_t next = unitValue(text[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
    }
    ++i;
    return cp;
}

}  // namespace

wchar_t upperChar(wchar_t c) {
    const char32_t v = unitValue(c);
    if (v >= U'a' && v <= U'z') {
        return static_cast<wchar_t>(v - 0x20);
    }
    if (v >= 0xE0 && v <= 0xFE && v != 0xF7) {
        return static_cast<wchar_t>(v - 0x20);
    }
    if (v == 0xFF) {
        return static_cast<wchar_t>(0x178);
    }
    return c;
}

bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && upperChar(a[i]) != upperChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t findIgnoreCase(std::wstring_view text, std::wstring_view needle) {
    if (needle.size() > text.size()) {
        return std::wstring_view::npos;
    }
    const std::size_t last = text.size() - needle.size();
    for (std::size_t start = 0; start <= last; ++start) {
        if (equalsIgnoreCase(text.substr(start, needle.size()), needle)) {
            return start;
        }
    }
    return std::wstring_view::npos;
}

std::wstring upperCopy(std::wstring_view text) {
    std::wstring out(text);
    CStringUtils::ToUpper(out);
    return out;
}

void CStringUtils::ToUpper(std::wstring& text) {
    for (wchar_t& c : text) {
        c = upperChar(c);
    }
}

void CStringUtils::ensurePathFormat(std::wstring& path) {
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) {
        path.push_back(L'\\');
    }
}

int32_t CStringUtils::GetVersionFromString(const std::wstring& text, std::wstring& version) {
    version.clear();
    const std::size_t n = text.size();
    const auto dotThenDigit = [&](std::size_t i) {
        return i + 1 < n && text[i] == L'.' && isAsciiDigit(text[i + 1]);
    };
    const auto skipDigits = [&](std::size_t i) {
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
        }
        return i;
    };

    std::size_t i = 0;
    while (i < n) {
        if (!isAsciiDigit(text[i])) {
            ++i;
            continue;
        }
        // Candidates start only at the first digit of a number, so "12.3" is never read as "2.3".
        const std::size_t start = i;
        std::size_t end = skipDigits(i);
        if (!dotThenDigit(end)) {
            i = end;
            continue;
        }
        while (dotThenDigit(end)) {
            end = skipDigits(end + 1);
        }
        version.assign(text, start, end - start);
        return 0;
    }
    return -1;
}

int32_t CStringUtils::strToI32(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Unsigned arithmetic wraps by definition, which is exactly the modulo-2^32 result wanted.
    uint32_t value = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - L'0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int32_t>(value);
}

std::wstring CStringUtils::I32ToStr(int32_t value) {
    // The magnitude in unsigned arithmetic, so INT32_MIN needs no special case.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    wchar_t buffer[12];
    std::size_t pos = sizeof(buffer) / sizeof(buffer[0]);
    do {
        buffer[--pos] = static_cast<wchar_t>(L'0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0) {
        buffer[--pos] = L'-';
    }
    return std::wstring(buffer + pos, sizeof(buffer) / sizeof(buffer[0]) - pos);
}

std::string CStringUtils::WStringToString(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Lone surrogates and out-of-range values become U+FFFD there.
        appendUtf8(out, nextCodePoint(text, i));
    }
    return out;
}

std::wstring CStringUtils::StringToWString(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        appendWide(out, decodeUtf8(text, pos, cp) ? cp : kReplacement);
    }
    return out;
}

std::wstring wideFromUnixName(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        char32_t cp = 0;
        if (decodeUtf8(bytes, pos, cp)) {
            appendWide(out, cp);
            continue;
        }
        // Every byte of an ill-formed part is 0x80 or above: ASCII always decodes.
        for (std::size_t i = start; i < pos; ++i) {
            out.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
        }
    }
    return out;
}

std::string unixNameFromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (isEscapedByte(cp)) {
            out.push_back(static_cast<char>(cp - kEscapeBase));
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

}  // namespace TALVO
