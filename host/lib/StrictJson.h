// JSON as the host reads it: the strict reader, every key named ".key" in places when it is an
// identifier, plus the host's own integer check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/StrictJson.h"

namespace p2phost {

using p2pdetect::json::Json;
using JsonParseResult = p2pdetect::json::ParseResult;

// Fails with "top level" and "cannot be read: ..." where the reader itself fails.
JsonParseResult parseStrictJson(std::string_view text);

using p2pdetect::json::describeJson;
using p2pdetect::json::dumpCompact;
using p2pdetect::json::itemPlace;
using p2pdetect::json::jsonQuoted;
using p2pdetect::json::memberPlace;
using p2pdetect::json::placeOrTopLevel;

// The value as a 32-bit signed integer; an error text ("must be an integer, not a string", "must
// be a 32-bit integer, not 4294967296") when it is not one.
std::optional<int32_t> toInt32(const Json& value, std::string& error);

}  // namespace p2phost
