// The strict reader: the document it builds, and which refusal it gives when a text has several.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/StrictJson.h"

namespace p2pdetect::json {
namespace strict_json_test {

// The document as the plain reader builds it, for comparison (it keeps the last of duplicates,
// which these texts do not have).
Json plainParse(const std::string& text) {
    return Json::parse(text);
}

TEST(StrictJsonTest, BuildsTheSameDocumentAsThePlainReaderInTheOrderGiven) {
    // Objects small and large (the large ones are searched through a hash of their keys), arrays of
    // every kind of value, and keys that differ only in case or by a character at the end.
    std::string large = "{";
    for (int i = 0; i < 500; ++i) {
        const int n = (i * 7919) % 500;  // not in sorted order
        large += (i == 0 ? "" : ",");
        large += "\"k" + std::to_string(n) + "\": {\"v\": " + std::to_string(n) + ", \"K\": [" +
                 std::to_string(i) + ", -1, 2.5, true, null, \"s\"]}";
    }
    large += ", \"Key\": 1, \"key\": 2, \"key \": 3}";
    for (const std::string& text :
         {std::string(R"({"b": 1, "a": {"z": [], "y": {}}, "c": [{"x": 1}, [2, [3]]]})"),
          std::string("[1, -2, 18446744073709551615, -9223372036854775808, 0.5, \"\\u00e9\"]"),
          std::string("\"top\""), std::string("7"), large}) {
        SCOPED_TRACE(text.substr(0, 60));
        const ParseResult result = parseStrict(text, {nullptr, 64});
        ASSERT_TRUE(result.value.has_value()) << result.place << ": " << result.what;
        const Json expected = plainParse(text);
        EXPECT_EQ(*result.value, expected);
        EXPECT_EQ(result.value->dump(), expected.dump());  // the same keys in the same order
    }
}

TEST(StrictJsonTest, NamesTheFirstRefusalInTheText) {
    // A key given twice is named only when the text is otherwise sound; a syntax error or too deep
    // a nesting after it is named instead.
    std::string manyKeys = "{\"list\": [0, {";
    for (int i = 0; i < 40; ++i) {
        manyKeys += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    }
    manyKeys += "\"k17\": 0, \"k3\": 1}]}";
    const struct {
        const char* what;
        std::string text;
        std::optional<int> maxNesting;
        std::string place;
        std::string refused;
    } cases[] = {
        {"twice in a small object", R"({"a": {"x": 1, "y": 2, "x": 3}})", 64, "a.x",
         "the key is given twice"},
        {"twice in a large object", manyKeys, 64, "list[1].k17", "the key is given twice"},
        {"twice in an array in an array", R"({"a": [1, {"x": 1}, [{"k": 1}, {"k": 1, "k": 2}]]})",
         64, "a[2][1].k", "the key is given twice"},
        {"twice at the top level", R"({"a": 1, "b": {"a": 1}, "a": 2})", 64, "a",
         "the key is given twice"},
        {"the first of two", R"({"p": [{"n": 1, "n": 2}], "q": {"m": 1, "m": 2}})", 64, "p[0].n",
         "the key is given twice"},
        {"a syntax error after", R"({"a": 1, "a": 2, })", 64, "line 1, column 18",
         "syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"too deep after", R"({"a": 1, "a": [[[[1]]]]})", 3, "top level",
         "nested more than 3 levels deep"},
        {"a value one level too deep", "[[[1]]]", 2, "top level", "nested more than 2 levels deep"},
        {"a key one level too deep", R"([[{"a": 1}]])", 2, "top level",
         "nested more than 2 levels deep"},
        {"an object two levels too deep", "[[[{}]]]", 2, "top level",
         "nested more than 2 levels deep"},
        {"a number beyond a double", "[1e999]", std::nullopt, "line 1, column 2",
         "the number 1e999 is out of range"},
        {"a number beyond a double, at the end", "{\n  \"a\":\n   -1e999", std::nullopt,
         "line 3, column 4", "the number -1e999 is out of range"},
        {"an integer above 64 bits", "{\"a\": 1,\n \"b\": 18446744073709551616}", std::nullopt,
         "line 2, column 7", "the number 18446744073709551616 is out of range"},
        {"an integer below 64 bits", "[0, -9223372036854775809 ]", std::nullopt, "line 1, column 5",
         "the number -9223372036854775809 is out of range"},
        {"content after a NUL", std::string("{\"a\": 1}\0garbage", 17), std::nullopt,
         "line 1, column 9", "a NUL byte, which JSON text cannot hold"},
        {"a NUL in a string", std::string("[\n\"a\0b\"]", 8), std::nullopt, "line 2, column 3",
         "a NUL byte, which JSON text cannot hold"},
        {"nothing but NULs", std::string(4, '\0'), std::nullopt, "line 1, column 1",
         "a NUL byte, which JSON text cannot hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseResult result = parseStrict(c.text, {nullptr, c.maxNesting});
        EXPECT_FALSE(result.value.has_value());
        EXPECT_EQ(result.place + ": " + result.what, c.place + ": " + c.refused);
    }
    // At the limit itself: empty containers and scalars as deep as allowed are read.
    for (const char* text : {"[[[]]]", "[[{}]]", "[[1]]", R"([{"a": {}}])"}) {
        SCOPED_TRACE(text);
        const ParseResult result = parseStrict(text, {nullptr, 2});
        EXPECT_TRUE(result.value.has_value()) << result.place << ": " << result.what;
    }
}

TEST(StrictJsonTest, QuotesNamesAsTheJsonWriterDoes) {
    // Printable ASCII is quoted by hand; the rest goes through the writer. Both must agree with it.
    for (const std::string& text :
         {std::string(""), std::string("C:\\Program Files\\a.exe"), std::string("say \"hi\"/"),
          std::string("tab\there\nnew\x01\x1f"), std::string("\x7f"), std::string("caf\xc3\xa9"),
          std::string("bad \xff utf-8"), std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\X")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(jsonQuoted(text), dumpCompact(Json(text)));
    }
}

}  // namespace strict_json_test
}  // namespace p2pdetect::json
