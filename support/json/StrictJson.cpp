#include "json/StrictJson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace p2pdetect::json {

namespace {

// Thrown out of the document builder to stop at too deep a nesting.
struct TooDeep {};
// Thrown out of the document builder for a number no value of the document can hold: a float
// beyond a double's range, or an integer beyond 64 bits (which the reader would read as a float).
struct OutOfRange {
    std::size_t end;  // the offset just after the number, or of the character after it
    std::string token;
};

// A pointer through the text that leaves where it is in `*at` at each step, so that the builder
// can tell where in the text the reader is.
class TrackedChars {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChars(const char* current, const char** at) : current_(current), at_(at) {}
    reference operator*() const { return *current_; }
    TrackedChars& operator++() {
        *at_ = ++current_;
        return *this;
    }
    bool operator==(const TrackedChars& other) const { return current_ == other.current_; }
    bool operator!=(const TrackedChars& other) const { return current_ != other.current_; }

  private:
    const char* current_;
    const char** at_;
};

bool isIntegerToken(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// Builds the document from the reader's events, as the reader's own builder would, and checks it
// on the way: a key given twice is named by its place (the reader would keep the last of the two
// values without a word), and too deep a nesting stops the reading. Every step is constant time:
// a new key is appended to its object's members, which are searched through a hash of their keys
// once they are more than a few. The members are gathered apart and moved into the object when it
// ends: the object's own vector cannot move its elements (their keys are const), so growing it
// one member at a time would copy every member already read, values and all.
class DocumentBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    DocumentBuilder(const ParseOptions& options, const char* const* at, const char* begin)
        : options_(options), at_(at), begin_(begin) {}

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t& text) {
        if (!std::isfinite(value) || isIntegerToken(text)) {
            throw OutOfRange{static_cast<std::size_t>(*at_ - begin_), text};
        }
        return scalar(Json(value));
    }
    bool string(string_t& value) { return scalar(Json(std::move(value))); }
    bool binary(binary_t& value) { return scalar(Json::binary(std::move(value))); }

    bool start_object(std::size_t /*elements*/) {
        checkDepth();
        Json& object = put(Json(Json::value_t::object));
        // One object is open at each depth at a time, so each depth has one list of members,
        // kept from object to object.
        const std::size_t depth = frames_.size();
        while (pending_.size() <= depth) {
            pending_.push_back(std::make_unique<Members>());
        }
        Members* members = pending_[depth].get();
        members->clear();
        frames_.push_back(Frame{&object, members, nullptr});
        return true;
    }
    bool start_array(std::size_t /*elements*/) {
        checkDepth();
        Json& array = put(Json(Json::value_t::array));
        frames_.push_back(Frame{&array, nullptr, nullptr});
        return true;
    }
    bool end_object() {
        Frame& top = frames_.back();
        auto& object =
            static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        object.reserve(top.members->size());
        for (auto& [key, value] : *top.members) {
            object.emplace_back(std::move(key), std::move(value));
        }
        top.members->clear();
        frames_.pop_back();
        return true;
    }
    bool end_array() {
        frames_.pop_back();
        return true;
    }

    bool key(string_t& key) {
        checkDepth();
        Frame& top = frames_.back();
        // Appended before it is looked for, so that the hash of keys holds positions only. A key
        // given twice stays twice: the document is not returned then.
        top.members->emplace_back(std::move(key), nullptr);
        if (!isNewKey(top) && !duplicate_) {
            duplicate_ = formatPlace(path(), options_.fixedKeys);
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& token, const Exception& error) {
        // 406: a float beyond a double's range, which the reader refuses itself.
        if constexpr (std::is_same_v<Exception, Json::out_of_range>) {
            if (error.id == 406) {
                throw OutOfRange{static_cast<std::size_t>(*at_ - begin_), token};
            }
        }
        throw error;
    }

    Json& document() { return root_; }
    const std::optional<std::string>& duplicate() const { return duplicate_; }

  private:
    // The members of an object being read, in the order given.
    using Members = std::vector<std::pair<std::string, Json>>;

    // The positions of an object's members in a table open by address, each member's hash kept
    // beside it so that growing the table hashes no key again.
    class KeyPositions {
      public:
        // Adds the member at `position` (the next one); false when its key is already there.
        bool insert(const Members& members, std::size_t position) {
            const std::size_t hash = std::hash<std::string_view>{}(members[position].first);
            hashes_.push_back(hash);
            if (2 * hashes_.size() > slots_.size()) {
                grow();
            }
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
                const std::size_t held = slots_[slot];
                if (held == kEmpty) {
                    slots_[slot] = position;
                    return true;
                }
                if (hashes_[held] == hash && members[held].first == members[position].first) {
                    return false;
                }
            }
        }

      private:
        static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);

        // Twice the slots, each position put again by its kept hash.
        void grow() {
            std::vector<std::size_t> slots(std::max<std::size_t>(32, 2 * slots_.size()), kEmpty);
            const std::size_t mask = slots.size() - 1;
            for (const std::size_t held : slots_) {
                if (held != kEmpty) {
                    std::size_t slot = hashes_[held] & mask;
                    while (slots[slot] != kEmpty) {
                        slot = (slot + 1) & mask;
                    }
                    slots[slot] = held;
                }
            }
            slots_ = std::move(slots);
        }

        std::vector<std::size_t> hashes_;  // by position
        std::vector<std::size_t> slots_;   // positions, a power of two of them
    };

    // An open object or array. Its value is the last element of its parent, which grows only once
    // this one is closed, so the pointers stay valid while it is open.
    struct Frame {
        Json* value;
        Members* members;                    // an object's; null for an array
        std::unique_ptr<KeyPositions> keys;  // an object's, once it has more than a few keys
    };

    // Objects up to this many keys are searched from end to end.
    static constexpr std::size_t kScannedKeys = 8;

    // Whether the key just appended to the top object was not given before in that object.
    static bool isNewKey(Frame& frame) {
        const Members& members = *frame.members;
        const std::size_t last = members.size() - 1;
        if (!frame.keys) {
            if (members.size() <= kScannedKeys) {
                for (std::size_t i = 0; i < last; ++i) {
                    if (members[i].first == members[last].first) {
                        return false;
                    }
                }
                return true;
            }
            frame.keys = std::make_unique<KeyPositions>();
            // The keys before the last were checked as they came: all distinct unless a duplicate
            // was already found, when the answer no longer matters.
            for (std::size_t i = 0; i < last; ++i) {
                frame.keys->insert(members, i);
            }
        }
        return frame.keys->insert(members, last);
    }

    // The reader's own rule: an event deeper than the limit, counted in open objects and arrays
    // around it, stops the reading.
    void checkDepth() const {
        if (options_.maxNesting &&
            static_cast<long long>(frames_.size()) > static_cast<long long>(*options_.maxNesting)) {
            throw TooDeep{};
        }
    }

    bool scalar(Json&& value) {
        checkDepth();
        put(std::move(value));
        return true;
    }

    // Stores a value where the document is at: the top level, the next element of an array or
    // the value of the key just read.
    Json& put(Json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        Frame& top = frames_.back();
        if (top.members != nullptr) {
            Json& slot = top.members->back().second;
            slot = std::move(value);
            return slot;
        }
        Json::array_t& elements = top.value->get_ref<Json::array_t&>();
        elements.push_back(std::move(value));
        return elements.back();
    }

    // The place being read: the last key of each open object, the last element of each array.
    std::vector<PathElement> path() const {
        std::vector<PathElement> elements;
        elements.reserve(frames_.size());
        for (const Frame& frame : frames_) {
            if (frame.members != nullptr) {
                elements.emplace_back(frame.members->back().first);
            } else {
                elements.emplace_back(frame.value->get_ref<const Json::array_t&>().size() - 1);
            }
        }
        return elements;
    }

    const ParseOptions& options_;
    const char* const* at_;  // where the reader is in the text
    const char* begin_;
    Json root_;
    std::vector<Frame> frames_;
    std::vector<std::unique_ptr<Members>> pending_;  // by depth
    std::optional<std::string> duplicate_;
};

// "line L, column C" of the character at `offset` (both counted from 1).
std::string placeOfOffset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// Where the number `token` that ends at or one character before `end` starts.
std::size_t numberStart(std::string_view text, std::size_t end, std::string_view token) {
    for (const std::size_t back : {std::size_t{0}, std::size_t{1}}) {
        if (end >= back + token.size() &&
            text.substr(end - back - token.size(), token.size()) == token) {
            return end - back - token.size();
        }
    }
    return end;
}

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
    // The reader would take a NUL byte for the end of the text and ignore all after it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        result.place = placeOfOffset(text, nul);
        result.what = "a NUL byte, which JSON text cannot hold";
        return result;
    }
    const char* at = text.data();
    DocumentBuilder builder(options, &at, text.data());
    try {
        Json::sax_parse(TrackedChars(text.data(), &at),
                        TrackedChars(text.data() + text.size(), &at), &builder);
        if (builder.duplicate()) {
            result.place = *builder.duplicate();
            result.what = "the key is given twice";
            return result;
        }
        result.value = std::move(builder.document());
    } catch (const Json::parse_error& error) {
        describeSyntaxError(error, text, result);
    } catch (const TooDeep&) {
        result.place = "top level";
        result.what = "nested more than " + std::to_string(*options.maxNesting) + " levels deep";
    } catch (const OutOfRange& number) {
        result.place = placeOfOffset(text, numberStart(text, number.end, number.token));
        result.what = "the number " + number.token + " is out of range";
    } catch (const std::bad_alloc&) {
        throw;  // for the caller, which names the input that does not fit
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
    // Printable ASCII needs only its quotes and backslashes escaped; anything else is written as
    // the JSON writer writes it (control characters, text that is not valid UTF-8).
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (!printable) {
        return dumpCompact(Json(std::string(text)));
    }
    std::string quoted;
    quoted.reserve(text.size() + 2 +
                   static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\')));
    quoted += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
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
