/*
 * Checks text helpers with GoogleTest: case folding with the hash and equality that must agree
 * with it, path and version handling, 32-bit number conversion, and two ways of turning bytes into
 * wide text. Most tests walk a table of inputs and expected results, built through wide() where
 * code points matter so that one table serves both 16-bit and 32-bit wchar_t. Others sweep whole
 * ranges or draw random input from fixed seeds, and judge the result by round trips, by wcstoll or
 * by the local UTF-8 validator. The plain UTF-8 decoder replaces ill-formed bytes and so loses
 * them, while the Unix name conversion must give every byte back. The tests share no mutable
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace string_utils_test {

using TALVO::CStringUtils;

// Builds the native wide form of a sequence of code points: surrogate pairs when wchar_t is 16
// bits. Code points are taken as given, so a test can also build ill-formed wide text.
std::wstring wide(const std::u32string& codePoints) {
    std::wstring out;
    for (char32_t cp : codePoints) {
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                // The 20 bits left after subtracting 0x10000 are split into two halves of ten. For
                // U+1F600, v is 0xF600, the high half is 0x3D and the low half 0x200, which gives
                // the pair D83D DE00.
                const char32_t v = cp - 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

// Gives the length of the shortest encoding, which is the one UTF-8 allows. It does not reject
// surrogates or values past U+10FFFF, so callers have to rule those out themselves.
std::size_t utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// A strict validity check written independently of the decoder under test.
bool isValidUtf8(const std::string& s) {
    // Walks the text one sequence at a time: the lead byte fixes the length and the first payload
    // bits, the continuation bytes add six bits each, and the finished value is then checked.
    // Empty text is valid.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        // This must come before the loop below, which reads up to s[i + len - 1] without a bounds
        // check of its own.
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The length comparison catches overlong forms: C0 AF decodes to 0x2F, which needs one
        // byte, not two. The other two conditions catch values whose length is right but which are
        // not characters: F4 90 80 80 gives 0x110000, and ED A0 80 gives the surrogate D800.
        if (utf8Length(cp) != len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Case folding

TEST(CaseFolding, UpperCharMapsExactlyTheSimpleLatinLetters) {
    struct Case {
        char32_t in;
        char32_t out;
    };
    // The table holds the letters at both ends of each range and their neighbours just outside.
    // U+00F7 lies among the lower case Latin-1 letters but is a sign, so subtracting 0x20 would
    // wrongly turn it into U+00D7. U+00FF is the letter whose upper form, U+0178, lies outside
    // Latin-1.
    const std::vector<Case> cases = {
        {U'a', U'A'},       {U'z', U'Z'},   {U'm', U'M'},   {U'A', U'A'},   {U'`', U'`'},
        {U'{', U'{'},       {U'@', U'@'},   {U'[', U'['},   {U'0', U'0'},   {0xE0, 0xC0},
        {0xE9, 0xC9},       {0xF6, 0xD6},   {0xF7, 0xF7},   {0xF8, 0xD8},   {0xFE, 0xDE},
        {0xFF, 0x178},      {0xB5, 0xB5},   {0xDF, 0xDF},   {0xC0, 0xC0},   {0xD7, 0xD7},
        {0x101, 0x101},     {0x3B1, 0x3B1}, {0x430, 0x430}, {0x178, 0x178}, {0xFFFD, 0xFFFD},
        {0x1F600, 0x1F600},
    };
    for (const Case& c : cases) {
        // With 16-bit wchar_t the cast below would cut U+1F600 down to 0xF600 and test a different
        // character.
        if (sizeof(wchar_t) == 2 && c.in > 0xFFFF) {
            continue;
        }
        EXPECT_EQ(static_cast<char32_t>(TALVO::upperChar(static_cast<wchar_t>(c.in))), c.out)
            << "U+" << std::hex << static_cast<uint32_t>(c.in);
    }

    // Nothing outside those letters changes: 26 ASCII, 30 Latin-1 (U+00E0..U+00FE minus U+00F7)
    // and U+00FF. A locale-driven mapping would touch Greek, Cyrillic and more.
    int changed = 0;
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const auto c = static_cast<wchar_t>(v);
        if (TALVO::upperChar(c) != c) {
            ++changed;
        }
    }
    EXPECT_EQ(changed, 26 + 30 + 1);
}

TEST(CaseFolding, ToUpperAndUpperCopyAgree) {
    struct Case {
        std::u32string in;
        std::u32string out;
    };
    // The strings with an embedded NUL are given an explicit length, since construction from a
    // plain literal would stop at the NUL and leave the "b" after it untested.
    const std::vector<Case> cases = {
        {U"", U""},
        {U"skype.exe", U"SKYPE.EXE"},
        {U"C:\\Program Files\\eMule", U"C:\\PROGRAM FILES\\EMULE"},
        {U"\u00e0\u00ff\u00f7\u00b5\u00df", U"\u00c0\u0178\u00f7\u00b5\u00df"},
        {U"\U0001F600abc", U"\U0001F600ABC"},
        {std::u32string(U"a\0b", 3), std::u32string(U"A\0B", 3)},
    };
    for (const Case& c : cases) {
        // ToUpper changes its argument in place and upperCopy returns a new string, so each gets
        // its own freshly built input and both are held to the same expected text.
        std::wstring text = wide(c.in);
        CStringUtils::ToUpper(text);
        EXPECT_EQ(text, wide(c.out));
        EXPECT_EQ(TALVO::upperCopy(wide(c.in)), wide(c.out));
    }
}

TEST(CaseFolding, EqualsIgnoreCase) {
    struct Case {
        std::u32string a;
        std::u32string b;
        bool equal;
    };
    // Besides equal pairs, the table has texts where one is a prefix of the other, so a comparison
    // that stops at the shorter length would fail. The sharp s against "SS" shows that folding
    // works one character to one character and does not change lengths.
    const std::vector<Case> cases = {
        {U"", U"", true},
        {U"uTorrent.exe", U"UTORRENT.EXE", true},
        {U"abc", U"abd", false},
        {U"abc", U"abcd", false},
        {U"", U"a", false},
        {U"\u00ff", U"\u0178", true},
        {U"\u00e9t\u00e9", U"\u00c9T\u00c9", true},
        // Bit tricks such as `c & ~0x20` would wrongly pair these.
        {U"[", U"{", false},
        {U"@", U"`", false},
        {U"\u00f7", U"\u00d7", false},
        {U"\u00b5", U"\u039c", false},
        {U"\u00df", U"SS", false},
    };
    for (const Case& c : cases) {
        // Both argument orders are tried because folding just one side would pass in one order and
        // fail in the other. The index in the message comes from the address of c, which works
        // because c is a reference into the vector.
        EXPECT_EQ(TALVO::equalsIgnoreCase(wide(c.a), wide(c.b)), c.equal)
            << "case " << (&c - cases.data());
        EXPECT_EQ(TALVO::equalsIgnoreCase(wide(c.b), wide(c.a)), c.equal)
            << "case " << (&c - cases.data()) << " reversed";
        // The equality of the unordered containers keyed by names folds in line.
        EXPECT_EQ(TALVO::IgnoreCaseEqual{}(wide(c.a), wide(c.b)), c.equal)
            << "case " << (&c - cases.data());
    }
}

// The hash of the containers keyed by names folds as upperChar: every character and its upper
// form hash alike at every place of texts long enough for each lane of the hash and its tail,
// and a character that differs changes the hash wherever it stands.
TEST(CaseFolding, NameHashFoldsEveryCharacterAsUpperChar) {
    const TALVO::IgnoreCaseHash hash;
    const TALVO::IgnoreCaseEqual equal;
    constexpr std::size_t kLongest = 11;
    int folded = 0;
    int unequal = 0;
    // Sweeps all 16-bit values, surrogates included, since the hash and the equality have to
    // accept whatever units a name contains.
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const auto c = static_cast<wchar_t>(v);
        const wchar_t upper = TALVO::upperChar(c);
        for (std::size_t length : {std::size_t{1}, std::size_t{6}, kLongest}) {
            std::wstring text(length, L'x');
            std::wstring upperText = text;
            // The place moves with the value, so neighbouring characters land on different places
            // without a further loop. For v = 97 the places are 0, 1 and 9 in texts of length 1, 6
            // and 11.
            const std::size_t at = v % length;
            text[at] = c;
            upperText[at] = upper;
            // Equal texts must have equal hashes, or an unordered container would look in the
            // wrong bucket and miss a name that differs only in case. A plain condition replaces
            // EXPECT here so that a broken fold does not report thousands of failures: the sixth
            // one ends the test.
            if (hash(text) != hash(upperText) || !equal(text, upperText)) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << "U+" << std::hex << v << " at " << at;
                if (++unequal > 5) {
                    return;
                }
            }
        }
        // Counted once per character, outside the loop over lengths. Without this count the test
        // would also pass if upperChar changed nothing, because both texts would then be
        // identical.
        folded += upper != c ? 1 : 0;
    }
    EXPECT_EQ(folded, 26 + 30 + 1);

    // Tries each place in each length from 1 to 11, 66 pairs in all. Unequal hashes are not
    // promised for unequal texts in general, but for these fixed inputs a collision would mean
    // that some place does not reach the hash.
    for (std::size_t length = 1; length <= kLongest; ++length) {
        const std::wstring base(length, L'a');
        for (std::size_t at = 0; at < length; ++at) {
            std::wstring other = base;
            other[at] = L'b';
            EXPECT_NE(hash(base), hash(other)) << "length " << length << ", place " << at;
            EXPECT_FALSE(equal(base, other));
        }
    }
}

TEST(CaseFolding, FindIgnoreCase) {
    constexpr std::size_t npos = std::wstring_view::npos;
    struct Case {
        std::wstring text;
        std::wstring needle;
        std::size_t pos;
    };
    // An empty needle is found at 0, even in empty text, and a needle longer than the text gives
    // npos. Positions are indexes into the original text, as folding keeps the length.
    const std::vector<Case> cases = {
        {L"Skype.exe", L"SKYPE", 0},
        {L"C:\\Program Files\\Skype", L"program files", 3},
        {L"abcd", L"CD", 2},
        {L"aaab", L"AAB", 1},  // the first partial match must not hide the real one
        {L"abcabc", L"CA", 2},
        {L"abc", L"", 0},
        {L"", L"", 0},
        {L"", L"a", npos},
        {L"ab", L"abc", npos},
        {L"abc", L"abd", npos},
        {L"x\u00ffy", L"\u0178Y", 1},
        {L"[x]", L"{X}", npos},
    };
    for (const Case& c : cases) {
        // The texts go through WStringToString because the message stream is narrow and does not
        // print wide strings as text.
        EXPECT_EQ(TALVO::findIgnoreCase(c.text, c.needle), c.pos)
            << "needle \"" << TALVO::CStringUtils::WStringToString(c.needle) << "\" in \""
            << TALVO::CStringUtils::WStringToString(c.text) << "\"";
    }
}

// ---------------------------------------------------------------------------------------------
// Paths and versions

TEST(PathFormat, EnsuresOneTrailingSeparator) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    // Either slash counts as a trailing separator, so "/usr/lib/" stays as it is. When one is
    // missing, a backslash is added even if the path uses forward slashes, and an empty path
    // becomes a lone backslash.
    const std::vector<Case> cases = {
        {L"", L"\\"},
        {L"C:", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"C:\\Program Files", L"C:\\Program Files\\"},
        {L"/usr/lib/", L"/usr/lib/"},
        {L"a/b", L"a/b\\"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
    };
    for (const Case& c : cases) {
        std::wstring path = c.in;
        CStringUtils::ensurePathFormat(path);
        EXPECT_EQ(path, c.out);
        CStringUtils::ensurePathFormat(path);  // idempotent
        EXPECT_EQ(path, c.out);
    }
}

TEST(Version, FirstDottedNumberRun) {
    struct Case {
        std::wstring text;
        int32_t status;
        std::wstring version;
    };
    // A version needs at least two digit runs joined by single dots. In "1.a.2.3" the "1." has no
    // digit after its dot, so the search goes on and finds "2.3". In "1.2..3" the double dot ends
    // the run at "1.2", while in "1..2" no run has two parts and the status is -1. Leading zeros
    // are kept, as the result is text and not a number.
    const std::vector<Case> cases = {
        {L"6.0", 0, L"6.0"},
        {L"3.5.0.248", 0, L"3.5.0.248"},
        {L"Skype\u2122 3.5", 0, L"3.5"},
        {L"BitTorrent 6.0.1 beta", 0, L"6.0.1"},
        {L"1.2.", 0, L"1.2"},
        {L"x1.2y", 0, L"1.2"},
        {L"12.34", 0, L"12.34"},
        {L"1.2..3", 0, L"1.2"},
        {L".5.6", 0, L"5.6"},
        {L"1.a.2.3", 0, L"2.3"},
        {L"version 10 build 2.0.1 and 3.4", 0, L"2.0.1"},
        {L"v007.010", 0, L"007.010"},
        {L"", -1, L""},
        {L"BitTorrent", -1, L""},
        {L"BitTorrent 6", -1, L""},
        {L"1..2", -1, L""},
        {L"v.5", -1, L""},
        {L"5.", -1, L""},
        {L"1 .2", -1, L""},
    };
    for (const Case& c : cases) {
        // Starts with other content so that the failing cases prove the output is cleared, not
        // left as the caller had it.
        std::wstring version = L"stale";
        EXPECT_EQ(CStringUtils::GetVersionFromString(c.text, version), c.status)
            << CStringUtils::WStringToString(c.text);
        EXPECT_EQ(version, c.version) << CStringUtils::WStringToString(c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(Numbers, StrToI32) {
    struct Case {
        std::wstring text;
        int32_t value;
    };
    // Out-of-range values wrap modulo 2^32 instead of stopping at the limits: 2147483648 becomes
    // INT32_MIN and 4294967297, which is 2^32 + 1, becomes 1. Parsing stops at the first character
    // that is not a digit, so "0x1A" gives 0. One sign is accepted, and it must touch the digits;
    // text without a number gives 0.
    const std::vector<Case> cases = {
        {L"0", 0},
        {L"42", 42},
        {L"-42", -42},
        {L"+7", 7},
        {L"007", 7},
        {L" \t\n\v\f\r12", 12},
        {L"12abc", 12},
        {L"1 2", 1},
        {L"0x1A", 0},
        {L"2147483647", INT32_MAX},
        {L"2147483648", INT32_MIN},
        {L"-2147483648", INT32_MIN},
        {L"-2147483649", INT32_MAX},
        {L"4294967295", -1},
        {L"4294967296", 0},
        {L"4294967297", 1},
        {L"-4294967297", -1},
        {L"18446744073709551617", 1},           // 2^64 + 1
        {L"99999999999999999999", 1661992959},  // (10^20 - 1) mod 2^32
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"+-1", 0},
        {L" - 1", 0},
        {L"\u30001", 0},  // only ASCII white space is skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::strToI32(c.text), c.value) << CStringUtils::WStringToString(c.text);
    }
}

TEST(Numbers, StrToI32MatchesWcstollModulo2To32) {
    // The fixed seed gives the same inputs in each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    const std::vector<std::wstring> prefixes = {L"", L" ", L"\t-", L"+", L"-", L"\r\n  "};
    const std::vector<std::wstring> suffixes = {L"", L"x", L".5", L" 9"};
    for (int i = 0; i < 2000; ++i) {
        // The shift is between 0 and 63, which keeps it defined for a 64-bit value. Without it
        // nearly all numbers would have 19 or 20 digits and short ones would hardly occur.
        const uint64_t magnitude = rng() >> (rng() % 64);  // spread over all digit counts
        // The mask keeps the number within long long. Past that range wcstoll returns the nearest
        // limit instead of wrapping, so it could no longer serve as the reference.
        const std::wstring text = prefixes[static_cast<std::size_t>(i) % prefixes.size()] +
                                  std::to_wstring(magnitude & 0x7FFFFFFFFFFFFFFFull) +
                                  suffixes[static_cast<std::size_t>(i) % suffixes.size()];
        const long long reference = std::wcstoll(text.c_str(), nullptr, 10);
        // Going through uint32_t keeps the low 32 bits, which is the modulo 2^32 result. For
        // -4294967297 those bits are all ones, so the expected value is -1.
        const auto expected = static_cast<int32_t>(static_cast<uint32_t>(reference));
        ASSERT_EQ(CStringUtils::strToI32(text), expected) << CStringUtils::WStringToString(text);
    }
}

TEST(Numbers, I32ToStr) {
    struct Case {
        int32_t value;
        std::wstring text;
    };
    // INT32_MIN is the delicate value: its magnitude does not fit in int32_t, so a conversion that
    // first negates the number would overflow.
    const std::vector<Case> cases = {
        {0, L"0"},
        {7, L"7"},
        {-7, L"-7"},
        {10, L"10"},
        {-1, L"-1"},
        {1000000, L"1000000"},
        {INT32_MAX, L"2147483647"},
        {INT32_MIN, L"-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::I32ToStr(c.value), c.text);
        EXPECT_EQ(CStringUtils::strToI32(c.text), c.value);
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8

TEST(Utf8, DecodesWellFormedAndReplacesIllFormed) {
    constexpr char32_t R = 0xFFFD;
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string codePoints;
    };
    // The number of U+FFFD depends on how far a sequence could still have become valid. F0 9F 98
    // at the end is a proper start of a character and gives one, while in E0 80 AF the 80 may not
    // follow E0, so each byte stands alone and gives three. Some literals are split in two because
    // a hexadecimal escape would otherwise take the following "a" or "b" as another digit.
    const std::vector<Case> cases = {
        {"empty", "", U""},
        {"ascii", "abc", U"abc"},
        {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        {"two bytes", "\xC3\xA9", U"\u00e9"},
        {"largest two bytes", "\xDF\xBF", U"\u07ff"},
        {"three bytes", "\xE2\x82\xAC", U"\u20ac"},
        {"last before surrogates", "\xED\x9F\xBF", U"\ud7ff"},
        {"first after surrogates", "\xEE\x80\x80", U"\ue000"},
        {"real U+FFFD", "\xEF\xBF\xBD", {R}},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"first four bytes", "\xF0\x90\x80\x80", U"\U00010000"},
        {"largest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        // Ill-formed: one U+FFFD per maximal ill-formed part, valid neighbours kept.
        {"stray continuation", "\x80", {R}},
        {"stray continuations",
         "a\x80\xBF"
         "b",
         {U'a', R, R, U'b'}},
        {"C0 overlong", "\xC0\xAF", {R, R}},
        {"C1 overlong", "\xC1\xBF", {R, R}},
        {"E0 overlong", "\xE0\x80\xAF", {R, R, R}},
        {"F0 overlong", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5 lead", "\xF5\x80", {R, R}},
        {"FF byte", "\xFF", {R}},
        {"truncated at end", "a\xF0\x9F\x98", {U'a', R}},
        {"truncated two-byte", "\xC3", {R}},
        {"truncated before ascii",
         "\xE2\x82"
         "a",
         {R, U'a'}},
        {"truncated before lead", "\xC3\xC3\xA9", {R, U'\u00e9'}},
        {"truncated before four bytes", "\xF0\x9F\xF0\x9F\x98\x80", {R, U'\U0001F600'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::StringToWString(c.bytes), wide(c.codePoints)) << c.name;
    }
}

TEST(Utf8, EncodesWideText) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::wstring units;
        std::string bytes;
    };
    // Not const, because cases that depend on the width of wchar_t are added below. A lone
    // surrogate costs just its own unit: in "high then ascii" the "a" must survive, and a pair in
    // the wrong order gives two replacements.
    std::vector<Case> cases = {
        {"empty", L"", ""},
        {"ascii", L"a\u007f", "a\x7F"},
        {"two bytes", wide(U"\u0080\u07ff"), "\xC2\x80\xDF\xBF"},
        {"three bytes", wide(U"\u0800\uffff"), "\xE0\xA0\x80\xEF\xBF\xBF"},
        {"four bytes", wide(U"\U0001F600"), "\xF0\x9F\x98\x80"},
        {"largest", wide(U"\U0010FFFF"), "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", std::wstring{static_cast<wchar_t>(0xD800)}, R},
        {"lone low surrogate", std::wstring{static_cast<wchar_t>(0xDC00)}, R},
        {"high then ascii", std::wstring{static_cast<wchar_t>(0xD83D), L'a'}, R + "a"},
        {"reversed pair", std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)},
         R + R},
    };
    // The same two units mean different things by width: with 16 bits D83D DE00 is U+1F600 and
    // takes four bytes, with 32 bits they are two invalid values.
    if constexpr (sizeof(wchar_t) == 2) {
        cases.push_back({"pair",
                         std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                         "\xF0\x9F\x98\x80"});
    } else {
        // In UTF-32 surrogates never pair, and values past U+10FFFF are not characters.
        cases.push_back({"pair in UTF-32",
                         std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
                         R + R});
        cases.push_back({"above U+10FFFF", std::wstring{static_cast<wchar_t>(0x110000)}, R});
        // Where wchar_t is signed this value is negative, so a signed comparison with the upper
        // limit alone would let it through.
        cases.push_back({"all bits set", std::wstring{static_cast<wchar_t>(-1)}, R});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(CStringUtils::WStringToString(c.units), c.bytes) << c.name;
    }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
    std::u32string all;
    std::size_t expectedBytes = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are left out because they would be encoded as U+FFFD and could not come back.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        all.push_back(cp);
        expectedBytes += utf8Length(cp);
    }
    // All characters go into one string, so the conversions also have to find the borders between
    // neighbours, including the steps from one encoded length to the next.
    const std::wstring text = wide(all);
    const std::string utf8 = CStringUtils::WStringToString(text);
    // The total is 128 + 1920*2 + 61440*3 + 1048576*4 = 4382592 bytes. Checking it separately
    // catches an encoder that uses longer forms which a lenient decoder would still read back.
    EXPECT_EQ(utf8.size(), expectedBytes);
    EXPECT_TRUE(isValidUtf8(utf8));
    EXPECT_EQ(CStringUtils::StringToWString(utf8), text);

    const std::wstring emoji = wide(U"x\U0001F600y");
    EXPECT_EQ(emoji.size(), sizeof(wchar_t) == 2 ? 4u : 3u);
    EXPECT_EQ(CStringUtils::WStringToString(emoji), "x\xF0\x9F\x98\x80y");
    EXPECT_EQ(CStringUtils::StringToWString("x\xF0\x9F\x98\x80y"), emoji);
}

TEST(Utf8, RandomBytesDecodeToTextThatRoundTrips) {
    std::mt19937 rng(2024);
    // Bytes biased towards lead and continuation bytes, so that near-valid sequences are common.
    const std::string alphabet = "a\x80\x8F\x90\xBF\xC2\xC3\xDF\xE0\xE2\xED\xEF\xF0\xF4\xF5\xFF";
    for (int i = 0; i < 5000; ++i) {
        // Lengths run from 0 to 11, enough for several sequences in one text, cut off at the end
        // or broken by one another.
        std::string bytes(rng() % 12, '\0');
        for (char& b : bytes) {
            b = alphabet[rng() % alphabet.size()];
        }
        const std::wstring decoded = CStringUtils::StringToWString(bytes);
        // Ill-formed input cannot come back as the same bytes, since its parts have become U+FFFD.
        // What must hold is that one decoding settles the text: encoding it and decoding again
        // gives the same wide string.
        const std::string encoded = CStringUtils::WStringToString(decoded);
        ASSERT_TRUE(isValidUtf8(encoded));
        ASSERT_EQ(CStringUtils::StringToWString(encoded), decoded);
        if (isValidUtf8(bytes)) {
            ASSERT_EQ(encoded, bytes);  // valid input passes through unchanged
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unix names: bytes outside UTF-8 kept as lone U+DC80-U+DCFF.

// The unit that stands for byte `b` outside UTF-8.
constexpr char32_t escaped(unsigned char b) {
    // Byte E9 becomes U+DCE9. Bytes below 0x80 are valid UTF-8 by themselves and stay as they are,
    // so in practice the result lies in DC80 to DCFF.
    return 0xDC00 + b;
}

TEST(UnixNames, EachByteOutsideUtf8IsOneUnitAndTurnsBackIntoIt) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string codePoints;
    };
    // Unlike the replacing decoder, a truncated F0 9F 98 gives three units, one for each byte, as
    // otherwise the name could not be rebuilt. ED B3 A9 must not be decoded to the surrogate DCE9
    // it spells, because that unit already stands for the single byte E9 and the way back would be
    // ambiguous. In "after a pair", 16-bit text holds D800 DC80 DCE9: the first two form a
    // character and the third is a byte.
    const std::vector<Case> cases = {
        {"empty", "", U""},
        {"ascii path", "/tmp/Carrier.exe", U"/tmp/Carrier.exe"},
        {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        {"two bytes", "caf\xC3\xA9", U"caf\u00e9"},
        {"three bytes", "\xE2\x82\xAC", U"\u20ac"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        // Its low surrogate, with 16-bit wchar_t, lies among the units that stand for bytes.
        {"four bytes whose low half is DC80", "\xF0\x90\x82\x80", U"\U00010080"},
        {"real U+FFFD", "\xEF\xBF\xBD", U"\ufffd"},
        {"Latin-1 folder",
         "/tmp/caf\xE9/Carrier.exe",
         {U'/', U't', U'm', U'p', U'/', U'c', U'a', U'f', escaped(0xE9), U'/', U'C',
          U'a', U'r', U'r', U'i', U'e', U'r', U'.', U'e', U'x',          U'e'}},
        {"lone continuations", "a\x80\xBF", {U'a', escaped(0x80), escaped(0xBF)}},
        {"C0 overlong", "\xC0\xAF", {escaped(0xC0), escaped(0xAF)}},
        {"E0 overlong", "\xE0\x80\xAF", {escaped(0xE0), escaped(0x80), escaped(0xAF)}},
        {"F0 overlong",
         "\xF0\x8F\xBF\xBF",
         {escaped(0xF0), escaped(0x8F), escaped(0xBF), escaped(0xBF)}},
        {"surrogate D800 in UTF-8", "\xED\xA0\x80", {escaped(0xED), escaped(0xA0), escaped(0x80)}},
        {"surrogate DCE9 in UTF-8", "\xED\xB3\xA9", {escaped(0xED), escaped(0xB3), escaped(0xA9)}},
        {"above U+10FFFF",
         "\xF4\x90\x80\x80",
         {escaped(0xF4), escaped(0x90), escaped(0x80), escaped(0x80)}},
        {"truncated at end", "a\xF0\x9F\x98", {U'a', escaped(0xF0), escaped(0x9F), escaped(0x98)}},
        {"truncated before ascii",
         "\xE2\x82"
         "a",
         {escaped(0xE2), escaped(0x82), U'a'}},
        {"truncated before a lead", "\xC3\xC3\xA9", {escaped(0xC3), U'\u00e9'}},
        {"after a pair", "\xF0\x90\x82\x80\xE9", {U'\U00010080', escaped(0xE9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring text = TALVO::wideFromUnixName(c.bytes);
        EXPECT_EQ(text, wide(c.codePoints));
        EXPECT_EQ(TALVO::unixNameFromWide(text), c.bytes);
        // Written for people, the text is valid UTF-8: one U+FFFD for each byte kept.
        const std::string shown = CStringUtils::WStringToString(text);
        EXPECT_TRUE(isValidUtf8(shown)) << shown;
        std::u32string replaced = c.codePoints;
        for (char32_t& cp : replaced) {
            // Works on code points, not on units, so U+10080 is left alone although its low half
            // in 16-bit text is DC80. For the Latin-1 folder just the unit DCE9 turns into U+FFFD.
            cp = cp >= escaped(0x80) && cp <= escaped(0xFF) ? 0xFFFD : cp;
        }
        EXPECT_EQ(CStringUtils::StringToWString(shown), wide(replaced));
    }
}

TEST(UnixNames, EveryByteAloneAndEveryPairRoundTrip) {
    for (int first = 0; first < 256; ++first) {
        const std::string alone(1, static_cast<char>(first));
        const std::wstring text = TALVO::wideFromUnixName(alone);
        // No byte alone may vanish or expand: ASCII, NUL included, maps to itself and each byte
        // from 80 up to its escaped unit.
        ASSERT_EQ(text.size(), 1u) << first;
        ASSERT_EQ(static_cast<char32_t>(text[0]), first < 0x80
                                                      ? static_cast<char32_t>(first)
                                                      : escaped(static_cast<unsigned char>(first)))
            << first;
        ASSERT_EQ(TALVO::unixNameFromWide(text), alone) << first;
        // Covers all 65536 pairs. C3 A9 joins into one character while A9 C3 stays two separate
        // bytes, so just the way back is compared and not the wide form.
        for (int second = 0; second < 256; ++second) {
            const std::string pair = alone + static_cast<char>(second);
            ASSERT_EQ(TALVO::unixNameFromWide(TALVO::wideFromUnixName(pair)), pair)
                << first << " " << second;
        }
    }
}

TEST(UnixNames, RandomBytesRoundTripExactly) {
    std::mt19937 rng(2025);
    const std::string alphabet = "a/\x80\x8F\x90\xBF\xC2\xC3\xDF\xE0\xE2\xED\xEF\xF0\xF4\xF5\xFF";
    for (int i = 0; i < 5000; ++i) {
        std::string bytes(rng() % 12, '\0');
        for (char& b : bytes) {
            b = alphabet[rng() % alphabet.size()];
        }
        const std::wstring text = TALVO::wideFromUnixName(bytes);
        // Holds for ill-formed input too, which is the difference from the plain UTF-8 round trip:
        // a file name that lost a byte would no longer name the same file.
        ASSERT_EQ(TALVO::unixNameFromWide(text), bytes);
        ASSERT_TRUE(isValidUtf8(CStringUtils::WStringToString(text)));
        if (isValidUtf8(bytes)) {
            ASSERT_EQ(text, CStringUtils::StringToWString(bytes));  // valid names as before
        }
    }
}

// Wide text that came from elsewhere: characters are UTF-8, a lone surrogate other than those
// that stand for bytes is U+FFFD.
TEST(UnixNames, OtherWideTextIsUtf8) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::wstring units;
        std::string bytes;
    };
    // DC7F and DD00 lie just outside the units that stand for bytes, so they pin both ends of that
    // range, while DCFF and DC80 inside it turn back into the bytes FF and 80. The result of such
    // a name need not be valid UTF-8.
    const std::vector<Case> cases = {
        {"characters", wide(U"C:\\caf\u00e9\U0001F600"), "C:\\caf\xC3\xA9\xF0\x9F\x98\x80"},
        {"lone DC7F", std::wstring{static_cast<wchar_t>(0xDC7F)}, R},
        {"lone DD00", std::wstring{static_cast<wchar_t>(0xDD00)}, R},
        {"lone high surrogate", std::wstring{static_cast<wchar_t>(0xD800), L'a'}, R + "a"},
        {"bytes beside characters",
         std::wstring{L'x', static_cast<wchar_t>(0xDCFF), static_cast<wchar_t>(0xDC80), L'y'},
         "x\xFF\x80y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TALVO::unixNameFromWide(c.units), c.bytes) << c.name;
    }
}

}  // namespace string_utils_test
