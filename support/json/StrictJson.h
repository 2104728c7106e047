// JSON read strictly: key order kept, a key given twice refused, and every refusal named by its
// place ("processes[2].terminate", "files[\"C:\\x.exe\"].bytes") or, for a syntax error, by its
// line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace p2pdetect::json {

// Key order is part of the formats read (records keep it), hence the ordered variant.
using Json = nlohmann::ordered_json;

// One step of a path through a document: a key of an object or an index of an array.
using PathElement = std::variant<std::string, std::size_t>;

// Whether the object at this path is one whose keys the format fixes, so that an identifier key is
// written ".key" in places; the keys of other objects are data and written ["key"]. Null: every
// object's identifier keys are written ".key".
using FixedKeys = bool (*)(std::span<const PathElement> objectPath);

struct ParseOptions {
    FixedKeys fixedKeys = nullptr;
    // Deeper documents are refused at the top level; unset: no limit.
    std::optional<int> maxNesting;
};

struct ParseResult {
    std::optional<Json> value;
    std::string place;  // on failure: "line 3, column 7", or the place of the refusal
    std::string what;   // on failure: what is wrong
};

// Fails with a syntax error, a duplicate key, too deep a nesting, a NUL byte or a number out of
// range, each named by its place; and at the top level with "cannot be read: ..." for anything
// else the reader throws. std::bad_alloc is let through, for the caller to name the input.
ParseResult parseStrict(std::string_view text, const ParseOptions& options = {});

// --- Places. The top level is the empty place.

std::string placeOrTopLevel(const std::string& place);
bool isIdentifier(std::string_view key);
// A key of an object whose keys the format fixes: "a.b".
std::string fixedMemberPlace(const std::string& place, std::string_view key);
// A key of an object whose keys are data (paths, value names, offsets): "a[\"Program Files\"]".
std::string entryPlace(const std::string& place, std::string_view key);
// A fixed key when it is an identifier, else an entry.
std::string memberPlace(const std::string& place, std::string_view key);
std::string itemPlace(const std::string& place, std::size_t index);
// The place of `path`, its keys written as `fixedKeys` tells (see FixedKeys).
std::string formatPlace(std::span<const PathElement> path, FixedKeys fixedKeys = nullptr);

// --- Values, for messages.

// "a string", "an integer", ...
std::string describeJson(const Json& value);

// The value as a 32-bit signed integer; nullopt and what is wrong in `error` ("must be an
// integer, not a string", "must be a 32-bit integer, not 4294967296") when it is not one.
std::optional<int32_t> toInt32(const Json& value, std::string& error);

// --- Checking a document: a refusal names the place and what is wrong; the loader that catches
// it turns it into "SOURCE: place: what".
struct Refusal {
    std::string place;
    std::string what;
};

[[noreturn]] void refuse(std::string place, std::string what);
// Refuse `value` unless it is an object (an array), naming its place and what it is instead.
void expectObject(const Json& value, const std::string& place);
void expectArray(const Json& value, const std::string& place);
// The text as a JSON string literal, for quoting names.
std::string jsonQuoted(std::string_view text);
// Compact JSON text; text that is not valid UTF-8 is replaced rather than thrown on.
std::string dumpCompact(const Json& value);

}  // namespace p2pdetect::json
