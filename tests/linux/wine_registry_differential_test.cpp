// The reader of Wine's registry files against the reader it replaced (kept in
// wine_registry_oracle/ as the oracle): on random registry texts, with damaged lines and bytes,
// both give the same keys in the same order, the same links, header options and Wow6432Node
// subkeys, and the same value (or none) for every name the texts use, in any case.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "OracleRegistryFile.h"
#include "WineRegistryFile.h"

namespace TALVO::wine {
namespace {

// Pieces of lines, well formed and damaged.
const std::vector<std::string> kComponents = {
    "Software", "software", "Wow6432Node", "WOW6432NODE", "App\\x41", "A\\\\\\\\b",
    "\xd0\x9a", "x\\xZ",    "Uninstall",   "Q\\]",        "",         "a\\101"};
const std::vector<std::string> kValueNames = {"@",
                                              "\"DisplayName\"",
                                              "\"displayname\"",
                                              "\"A\\\"b\"",
                                              "\"\\x4e\"",
                                              "\"N\"",
                                              "\"SymbolicLinkValue\"",
                                              "\"x",
                                              "\"\xc3\xa9\"",
                                              "\"\\x\""};
const std::vector<std::string> kData = {
    "\"text\"",       "\"unterminated",  "str(2):\"%x%\"", "str(7):\"a\\0b\"",
    "dword:000004d2", "dword:",          "hex:01,02,\\",   "hex(2):41,00,00,00",
    "hex(zz):00",     "hex:0g",          "\"a\\tb\\\"c\"", "\"\\xd83d\\xde00\"",
    "str(1):\"z\"",   "hex(7):61,00,\\", "\"x\" junk",     "\"REGISTRY\\\\Machine\\\\Software\""};
const std::vector<std::string> kOther = {
    "#link",       "#link x",
    "#time=1dd",   "#arch=win64",
    "#arch=win32", ";; All keys relative to REGISTRY\\\\Machine",
    "  03,04",     "  [not a key",
    "garbage",     "",
    "   \t",       "  \\",
    "[",           "\r"};
// The value names a test asks for: those of the texts in other cases, and one never written.
const std::vector<std::wstring> kAsked = {
    L"",  L"DisplayName",       L"DISPLAYNAME", L"A\"b",   L"N",
    L"n", L"SymbolicLinkValue", L"\u00e9",      L"\u00c9", L"absent"};

std::string randomText(std::mt19937& random) {
    const auto pick = [&](const std::vector<std::string>& pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    std::string text = chance(90) ? "WINE REGISTRY Version 2\n" : "WINE REGISTRY Version 3\n";
    const int lines = std::uniform_int_distribution<int>(0, 60)(random);
    for (int i = 0; i < lines; ++i) {
        std::string line = chance(20) ? "  " : "";
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        if (kind < 3) {
            line += "[";
            const int depth = std::uniform_int_distribution<int>(1, 4)(random);
            for (int d = 0; d < depth; ++d) {
                line += (d > 0 ? "\\\\" : "") + pick(kComponents);
            }
            line += chance(90) ? "] 1700000000" : "";
        } else if (kind < 8) {
            line += pick(kValueNames) + (chance(90) ? "=" : " = ") + pick(kData);
        } else {
            line += pick(kOther);
        }
        text += line + (chance(10) ? "\r\n" : "\n");
    }
    // Damage: bytes replaced by those the format gives a meaning.
    constexpr std::string_view kBytes = "[]\\\"@#;\n\r ,:=(\x80";
    const int damage = chance(30) ? std::uniform_int_distribution<int>(1, 4)(random) : 0;
    for (int i = 0; i < damage && text.size() > 30; ++i) {
        text[std::uniform_int_distribution<std::size_t>(25, text.size() - 1)(random)] =
            kBytes[std::uniform_int_distribution<std::size_t>(0, kBytes.size() - 1)(random)];
    }
    return text;
}

// Compares the two readings of one text; the failures name the text.
void expectSame(const std::string& text) {
    SCOPED_TRACE(text);
    oracle::RegistryHive expected;
    std::string expectedError;
    const bool expectedOk = oracle::readRegistryText(text, "t.reg", expected, expectedError);
    RegistryHive hive;
    std::string error;
    ASSERT_EQ(readRegistryText(text, "t.reg", hive, error), expectedOk);
    EXPECT_EQ(error, expectedError);
    if (!expectedOk) {
        return;
    }
    EXPECT_EQ(hive.relativeTo(), expected.relativeTo());
    EXPECT_EQ(static_cast<int>(hive.arch()), static_cast<int>(expected.arch()));
    ASSERT_EQ(hive.keyCount(), expected.keyCount());
    for (RegistryHive::KeyId key = 0; key < hive.keyCount(); ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        EXPECT_EQ(hive.name(key), expected.name(key));
        EXPECT_EQ(hive.subkeys(key), expected.subkeys(key));
        EXPECT_EQ(hive.isLink(key), expected.isLink(key));
        EXPECT_EQ(hive.wow64Node(key), expected.subkey(key, L"Wow6432Node"));
        for (const std::wstring& name : kAsked) {
            const RegistryValue* value = hive.value(key, name);
            const oracle::RegistryValue* old = expected.value(key, name);
            ASSERT_EQ(value != nullptr, old != nullptr);
            if (value != nullptr) {
                EXPECT_EQ(value->name, old->name);
                EXPECT_EQ(value->type, old->type);
                EXPECT_EQ(value->data, old->data);
                EXPECT_EQ(hive.value(key, name), value);  // kept: the same value again
            }
        }
        for (const RegistryHive::KeyId child : hive.subkeys(key)) {
            EXPECT_EQ(hive.subkey(key, hive.name(child)), child);
        }
    }
}

TEST(WineRegistryDifferential, RandomAndDamagedTextsReadAsBefore) {
    std::mt19937 random(20231226);
    for (int i = 0; i < 4000; ++i) {
        expectSame(randomText(random));
        if (HasFatalFailure() || HasFailure()) {
            return;  // the first text that differs is enough
        }
    }
}

TEST(WineRegistryDifferential, SmallTexts) {
    // A value given twice keeps the last; a damaged one after it leaves it; a key named twice
    // gathers both sections; a damaged key line takes its values with it; hex data goes on in
    // the next line but not into a key line.
    for (const std::string text : {
             "WINE REGISTRY Version 2\n[A] 1\n\"N\"=\"one\"\n\"n\"=\"two\"\n",
             "WINE REGISTRY Version 2\n[A] 1\n\"N\"=\"one\"\n\"N\"=\"bad\n",
             "WINE REGISTRY Version 2\n[A] 1\n\"N\"=\"one\"\n[B] 1\n[a] 2\n\"N\"=dword:1\n",
             "WINE REGISTRY Version 2\n[A] 1\n\"N\"=\"one\"\n[B\n\"N\"=\"lost\"\n[A] 1\n",
             "WINE REGISTRY Version 2\n[A] 1\n\"N\"=hex:01,\\\n  02\n[B] 1\n\"N\"=hex:01,\\\n[C]\n",
             "WINE REGISTRY Version 2\r\n[A\\\\Wow6432Node] 1\r\n#link\r\n@=\"x\"\r\n",
         }) {
        expectSame(text);
    }
}

}  // namespace
}  // namespace TALVO::wine
