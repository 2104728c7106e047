// libFuzzer target: the strict JSON reader over arbitrary text, with and without a nesting limit
// (the limit taken from the input's first byte). Besides the sanitizers' findings: a refusal
// names a place and what is wrong; a document read back from its compact text is the same
// document; and the limited reading refuses exactly the documents nested deeper than the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/StrictJson.h"

namespace {

using p2pdetect::json::Json;
using p2pdetect::json::ParseOptions;
using p2pdetect::json::ParseResult;
using p2pdetect::json::parseStrict;

// The most open objects and arrays around any event of the document, as the reader counts them
// (a key or a value inside an object or array is one level below it). Without recursion, since a
// document may nest thousands of levels deep.
std::size_t nesting(const Json& document) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [value, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        if (value->is_structured()) {
            for (const Json& child : *value) {
                pending.emplace_back(&child, level + 1);
            }
        }
    }
    return deepest;
}

// Comparing and writing a document recurse into it: only documents of a reasonable depth are.
constexpr std::size_t kComparedNesting = 200;

void checkRefusal(const ParseResult& result) {
    if (result.value || result.place.empty() || result.what.empty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int limit = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const ParseResult free = parseStrict(text);
    ParseOptions limited;
    limited.maxNesting = limit;
    const ParseResult bounded = parseStrict(text, limited);

    if (!free.value) {
        checkRefusal(free);
        checkRefusal(bounded);  // a limit never makes a refused text readable
        return 0;
    }
    const std::size_t depth = nesting(*free.value);
    if (depth > static_cast<std::size_t>(limit)) {
        checkRefusal(bounded);
    } else if (!bounded.value) {
        __builtin_trap();
    }
    if (depth > kComparedNesting) {
        return 0;
    }
    if (bounded.value && *bounded.value != *free.value) {
        __builtin_trap();
    }
    const std::string compact = p2pdetect::json::dumpCompact(*free.value);
    const ParseResult again = parseStrict(compact);
    if (!again.value || *again.value != *free.value ||
        p2pdetect::json::dumpCompact(*again.value) != compact) {
        __builtin_trap();
    }
    return 0;
}
