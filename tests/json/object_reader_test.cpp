// The object reader that the machine description and catalog loaders share: one wording and one
// place for each fault, whichever loader meets it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "json/ObjectReader.h"
#include "json/StrictJson.h"

namespace p2pdetect::json {
namespace object_reader_test {

// Returns a value, so it cannot use gtest's fatal ASSERT macros, which need a void function. A
// text that does not parse is recorded as a failure with its place, and the caller goes on with a
// null document.
Json parsed(const std::string& text) {
    ParseResult result = parseStrict(text);
    EXPECT_TRUE(result.value.has_value()) << result.place << ": " << result.what;
    return result.value.value_or(Json());
}

// What a read refuses with, as a loader reports it: "PLACE: what"; empty when nothing is refused.
std::string refusal(const std::function<void()>& read) {
    // Only a Refusal becomes text. An exception of another type leaves this function and fails the
    // test that called it, so it cannot pass for an expected refusal.
    try {
        read();
    } catch (const Refusal& refused) {
        return refused.place + ": " + refused.what;
    }
    // Cannot be confused with a refusal, whose text holds at least the ": " between place and
    // what.
    return "";
}

// Each case is read by a reader that knows the keys a and b. The cases with an empty `refused`
// check values inside their own lambda and must get through without a refusal.
TEST(ObjectReaderTest, RefusesEachFaultAtItsPlaceInOneWording) {
    const struct {
        const char* what;
        std::string json;
        std::string place;  // of the object read
        // The lambdas take `const auto&`; this type fixes their argument to ObjectReader.
        std::function<void(const ObjectReader&)> read;
        std::string refused;
    } cases[] = {
        {"an unknown key", R"({"a": 1, "c": 2})", "x[0]", [](const auto&) {},
         "x[0].c: unknown key; expected one of: a, b"},
        {"an unknown key at the top level", R"({"c": 2})", "", [](const auto&) {},
         "c: unknown key; expected one of: a, b"},
        {"a key that is data, not a name", R"({"C:\\x": 2})", "x", [](const auto&) {},
         R"(x["C:\\x"]: unknown key; expected one of: a, b)"},
        {"a missing member", R"({"b": 1})", "x[0]", [](const auto& r) { r.require("a"); },
         "x[0]: lacks the key \"a\""},
        {"a missing member at the top level", "{}", "", [](const auto& r) { r.text("a"); },
         "top level: lacks the key \"a\""},
        {"a number for a text", R"({"a": 5})", "x", [](const auto& r) { r.text("a"); },
         "x.a: must be a string, not an integer"},
        {"null for an optional text", R"({"a": null})", "x",
         [](const auto& r) { r.optionalText("a"); }, "x.a: must be a string, not null"},
        {"a text for an integer", R"({"a": "5"})", "x", [](const auto& r) { r.int32("a"); },
         "x.a: must be an integer, not a string"},
        {"a fraction for an integer", R"({"a": 1.5})", "x",
         [](const auto& r) { r.optionalInt32("a"); },
         "x.a: must be an integer, not a fractional number"},
        {"one above 32 bits", R"({"a": 2147483648})", "x", [](const auto& r) { r.int32("a"); },
         "x.a: must be a 32-bit integer, not 2147483648"},
        {"one below 32 bits", R"({"a": -2147483649})", "x", [](const auto& r) { r.int32("a"); },
         "x.a: must be a 32-bit integer, not -2147483649"},
        {"a float far below 32 bits", R"({"a": -1e30})", "x", [](const auto& r) { r.int32("a"); },
         "x.a: must be a 32-bit integer, not a number below -2147483648"},
        {"a text for a boolean", R"({"a": "yes"})", "x", [](const auto& r) { r.optionalBool("a"); },
         "x.a: must be true or false, not a string"},
        {"the limits of 32 bits", R"({"a": -2147483648, "b": 2147483647})", "x",
         [](const auto& r) {
             // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the
             // lowest value has no plain int literal.
             EXPECT_EQ(r.int32("a"), -2147483647 - 1);
             EXPECT_EQ(r.optionalInt32("b"), 2147483647);
         },
         ""},
        {"absent optional members", R"({})", "x",
         [](const auto& r) {
             // An absent member is no fault for these four reads, whereas a member present as null
             // is refused in the case above.
             EXPECT_EQ(r.find("a"), nullptr);
             EXPECT_EQ(r.optionalText("a"), std::nullopt);
             EXPECT_EQ(r.optionalInt32("a"), std::nullopt);
             EXPECT_EQ(r.optionalBool("b"), std::nullopt);
         },
         ""},
        {"members present", R"({"a": "t", "b": false})", "x",
         [](const auto& r) {
             EXPECT_EQ(r.text("a"), "t");
             // An empty optional does not equal false, so this also proves that the member was
             // found.
             EXPECT_EQ(r.optionalBool("b"), false);
             EXPECT_EQ(r.placeOf("b"), "x.b");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Parsed outside the lambda below, so that a mistake in a case's JSON shows as a parse
        // failure.
        const Json value = parsed(c.json);
        EXPECT_EQ(refusal([&] {
                      // Built inside the lambda because the constructor itself refuses unknown
                      // keys: the first three cases have an empty read and still expect a refusal.
                      const ObjectReader reader(value, c.place, {"a", "b"});
                      c.read(reader);
                  }),
                  c.refused);
    }
}

TEST(ObjectReaderTest, RefusesWhatIsNotAnObjectAtItsPlace) {
    for (const auto& [json, place, refused] : {
             std::tuple{"[]", "", "top level: must be an object, not an array"},
             std::tuple{"7", "x[2]", "x[2]: must be an object, not an integer"},
         }) {
        SCOPED_TRACE(json);
        const Json value = parsed(json);
        // No member is read here, so the refusal has to come from the constructor. An empty place
        // is reported as "top level", while "x[2]" is kept as given.
        EXPECT_EQ(refusal([&] { ObjectReader(value, place, {"a"}); }), refused);
    }
}

// A member that the reader was not told of would have been refused as unknown; asking for one
// is the loader's mistake, which must not pass for an absent member.
TEST(ObjectReaderTest, AskingForAKeyItWasNotToldOfIsAFaultOfTheLoader) {
    // The document holds only the key the reader is told of, so construction succeeds and the
    // exceptions below come from the lookups.
    const Json value = parsed(R"({"a": 1})");
    const ObjectReader reader(value, "x", {"a"});
    // A null pointer here would look the same as a known key that is absent, such as "a" read from
    // {}.
    EXPECT_THROW(reader.find("b"), std::logic_error);
    // The typed reads must keep the same rule, or a mistyped key would come back as an empty
    // optional.
    EXPECT_THROW(reader.optionalText("b"), std::logic_error);
}

}  // namespace object_reader_test
}  // namespace p2pdetect::json
