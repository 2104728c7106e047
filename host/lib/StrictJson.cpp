/*
 * Wraps the shared strict JSON reader so that an exception becomes an ordinary parse result, and
 * narrows a parsed number to 32 bits or explains why it does not fit. Both functions report
 * failure through what they return, and neither keeps state.
 */
#include "StrictJson.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

namespace p2phost {

JsonParseResult parseStrictJson(std::string_view text) {
    try {
        return p2pdetect::json::parseStrict(text);
    } catch (const std::exception& error) {
        JsonParseResult result;
        result.place = "top level";
        result.what = std::string("cannot be read: ") + error.what();
        return result;
    }
}

std::optional<int32_t> toInt32(const Json& value, std::string& error) {
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // Unsigned comes first because is_number_integer is true for unsigned values too: read as
    // signed, 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(kMax)) {
            error = "must be a 32-bit integer, not " + std::to_string(number);
            return std::nullopt;
        }
        return static_cast<int32_t>(number);
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < kMin || number > kMax) {
            error = "must be a 32-bit integer, not " + std::to_string(number);
            return std::nullopt;
        }
        return static_cast<int32_t>(number);
    }
    // An integer beyond 64 bits reaches us as a floating-point number; it is still an integer
    // out of range, not a fraction.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 0x1p63 is 2^63, just past the int64_t maximum. So 1e30 is reported as out of range,
        // while 2.5 and 3.0 fall through to the "must be an integer" text.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) >= 0x1p63) {
            error = std::string("must be a 32-bit integer, not a number ") +
                    (number < 0 ? "below -2147483648" : "above 2147483647");
            return std::nullopt;
        }
    }
    error = "must be an integer, not " + describeJson(value);
    return std::nullopt;
}

}  // namespace p2phost
