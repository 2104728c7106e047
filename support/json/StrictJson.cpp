#include "json/StrictJson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <utility>

namespace p2pdetect::json {

namespace {

// Thrown out of the reader's callback to stop at too deep a nesting.
struct TooDeep {};

// Follows the reader through the document so that a key given twice can be named by its place;
// the reader itself would keep the last of the two values without a word.
class DuplicateKeyWatch {
  public:
    explicit DuplicateKeyWatch(const ParseOptions& options) : options_(options) {}

    bool onEvent(int depth, Json::parse_event_t event, const Json& parsed) {
        if (options_.maxNesting && depth > *options_.maxNesting) {
            throw TooDeep{};
        }
        switch (event) {
            case Json::parse_event_t::object_start:
                frames_.push_back(Frame{true, {}, 0, {}});
                break;
            case Json::parse_event_t::array_start:
                frames_.push_back(Frame{false, {}, 0, {}});
                break;
            case Json::parse_event_t::key:
                if (!frames_.empty() && parsed.is_string()) {
                    Frame& top = frames_.back();
                    top.key = parsed.get<std::string>();
                    if (!top.keys.insert(top.key).second && !duplicate_) {
                        duplicate_ = formatPlace(path(), options_.fixedKeys);
                    }
                }
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!frames_.empty()) {
                    frames_.pop_back();
                }
                elementDone();
                break;
            case Json::parse_event_t::value:
                elementDone();
                break;
        }
        return true;
    }
    const std::optional<std::string>& duplicate() const { return duplicate_; }

  private:
    struct Frame {
        bool object;
        std::string key;    // the key being read, in an object
        std::size_t index;  // the element being read, in an array
        std::set<std::string> keys;
    };
    void elementDone() {
        if (!frames_.empty() && !frames_.back().object) {
            ++frames_.back().index;
        }
    }
    std::vector<PathElement> path() const {
        std::vector<PathElement> elements;
        for (const Frame& frame : frames_) {
            if (frame.object) {
                elements.emplace_back(frame.key);
            } else {
                elements.emplace_back(frame.index);
            }
        }
        return elements;
    }

    const ParseOptions& options_;
    std::vector<Frame> frames_;
    std::optional<std::string> duplicate_;
};

// "[json.exception.parse_error.101] parse error at line 3, column 7: syntax error ..." gives
// "line 3, column 7" and "syntax error ...".
void describeSyntaxError(const Json::parse_error& error, std::string_view text,
                         ParseResult& result) {
    std::string message = error.what();
    if (const auto bracket = message.find("] ");
        message.rfind("[json.", 0) == 0 && bracket != std::string::npos) {
        message.erase(0, bracket + 2);
    }
    constexpr std::string_view kAt = "parse error at ";
    if (message.rfind(kAt, 0) == 0) {
        message.erase(0, kAt.size());
        if (const auto colon = message.find(": "); colon != std::string::npos) {
            result.place = message.substr(0, colon);
            result.what = message.substr(colon + 2);
            return;
        }
    }
    constexpr std::string_view kPlain = "parse error: ";
    if (message.rfind(kPlain, 0) == 0) {
        message.erase(0, kPlain.size());
    }
    // No position in the message: count it from the byte offset.
    const std::size_t end = std::min<std::size_t>(error.byte, text.size());
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    result.place = "line " + std::to_string(line) + ", column " + std::to_string(column);
    result.what = std::move(message);
}

}  // namespace

ParseResult parseStrict(std::string_view text, const ParseOptions& options) {
    ParseResult result;
    DuplicateKeyWatch watch(options);
    try {
        Json value = Json::parse(text.begin(), text.end(),
                                 [&watch](int depth, Json::parse_event_t event, Json& parsed) {
                                     return watch.onEvent(depth, event, parsed);
                                 });
        if (watch.duplicate()) {
            result.place = *watch.duplicate();
            result.what = "the key is given twice";
            return result;
        }
        result.value = std::move(value);
    } catch (const Json::parse_error& error) {
        describeSyntaxError(error, text, result);
    } catch (const TooDeep&) {
        result.place = "top level";
        result.what = "nested more than " + std::to_string(*options.maxNesting) + " levels deep";
    } catch (const std::exception& error) {
        result.place = "top level";
        result.what = std::string("cannot be read: ") + error.what();
    }
    return result;
}

std::string placeOrTopLevel(const std::string& place) {
    return place.empty() ? "top level" : place;
}

bool isIdentifier(std::string_view key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

std::string fixedMemberPlace(const std::string& place, std::string_view key) {
    return place.empty() ? std::string(key) : place + "." + std::string(key);
}

std::string entryPlace(const std::string& place, std::string_view key) {
    return place + "[" + jsonQuoted(key) + "]";
}

std::string memberPlace(const std::string& place, std::string_view key) {
    return isIdentifier(key) ? fixedMemberPlace(place, key) : entryPlace(place, key);
}

std::string itemPlace(const std::string& place, std::size_t index) {
    return place + "[" + std::to_string(index) + "]";
}

std::string formatPlace(std::span<const PathElement> path, FixedKeys fixedKeys) {
    std::string place;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (const auto* index = std::get_if<std::size_t>(&path[i])) {
            place = itemPlace(place, *index);
            continue;
        }
        const std::string& key = std::get<std::string>(path[i]);
        place = !fixedKeys || fixedKeys(path.first(i)) ? memberPlace(place, key)
                                                       : entryPlace(place, key);
    }
    return place;
}

std::string describeJson(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a fractional number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return "an unknown value";
}

std::string jsonQuoted(std::string_view text) {
    return dumpCompact(Json(std::string(text)));
}

std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<int32_t> toInt32(const Json& value, std::string& error) {
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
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
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) >= 0x1p63) {
            error = std::string("must be a 32-bit integer, not a number ") +
                    (number < 0 ? "below -2147483648" : "above 2147483647");
            return std::nullopt;
        }
    }
    error = "must be an integer, not " + describeJson(value);
    return std::nullopt;
}

[[noreturn]] void refuse(std::string place, std::string what) {
    throw Refusal{std::move(place), std::move(what)};
}

void expectObject(const Json& value, const std::string& place) {
    if (!value.is_object()) {
        refuse(placeOrTopLevel(place), "must be an object, not " + describeJson(value));
    }
}

void expectArray(const Json& value, const std::string& place) {
    if (!value.is_array()) {
        refuse(placeOrTopLevel(place), "must be an array, not " + describeJson(value));
    }
}

}  // namespace p2pdetect::json
