// JSON as the host reads it: key order kept, a key given twice refused, and every refusal named
// by its place ("products[2].running.method") or, for a syntax error, its line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace p2phost {

using Json = nlohmann::ordered_json;

struct JsonParseResult {
    std::optional<Json> value;
    std::string place;  // on failure: "line 3, column 7", or the place of a duplicate key
    std::string what;   // on failure: what is wrong
};

JsonParseResult parseStrictJson(std::string_view text);

// Places: the top level is the empty place.
std::string placeOrTopLevel(const std::string& place);
// A key of an object whose keys the format fixes ("a.b"), or one whose keys are data
// ("a[\"Program Files\"]") when the key is not an identifier.
std::string memberPlace(const std::string& place, std::string_view key);
std::string itemPlace(const std::string& place, std::size_t index);

// "a string", "an integer", ... for messages.
std::string describeJson(const Json& value);
// The text as a JSON string literal, for quoting names in messages.
std::string jsonQuoted(std::string_view text);

// The value as a 32-bit signed integer; an error text ("must be an integer, not a string", "must
// be a 32-bit integer, not 4294967296") when it is not one.
std::optional<int32_t> toInt32(const Json& value, std::string& error);

// Compact JSON text; text that is not valid UTF-8 is replaced rather than thrown on.
std::string dumpCompact(const Json& value);

}  // namespace p2phost
