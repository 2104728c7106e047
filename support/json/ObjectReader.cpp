/*
 * Reads the members of a JSON object with type checks and refuses a wrong one by its place in the
 * document. The constructor takes the keys the object may hold and checks the whole object against
 * them at once; the getters then go through find, or through require where the key must be
 * present. The code relies on refuse not returning: after it, functions run on to use the value or
 * end without a return.
 */
#include "json/ObjectReader.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace p2pdetect::json {

namespace {

std::string keyList(std::span<const std::string_view> keys) {
    std::string list;
    for (std::string_view key : keys) {
        list += list.empty() ? "" : ", ";
        list += key;
    }
    return list;
}

}  // namespace

std::string readText(const Json& value, const std::string& place) {
    if (!value.is_string()) {
        refuse(place, "must be a string, not " + describeJson(value));
    }
    return value.get<std::string>();
}

int32_t readInt32(const Json& value, const std::string& place) {
    std::string error;
    const std::optional<int32_t> number = toInt32(value, error);
    if (!number) {
        refuse(place, std::move(error));
    }
    return *number;
}

bool readBool(const Json& value, const std::string& place) {
    if (!value.is_boolean()) {
        refuse(place, "must be true or false, not " + describeJson(value));
    }
    return value.get<bool>();
}

ObjectReader::ObjectReader(const Json& value, std::string place,
                           std::initializer_list<std::string_view> known)
    : object_(value), place_(std::move(place)) {
    checkKeys(known);
}

// Keeps the address of the list's place, not a copy, so that string must live until place() has
// first been called. This saves building a place for each item that is read without a refusal.
ObjectReader::ObjectReader(const Json& value, const std::string& list, std::size_t index,
                           std::initializer_list<std::string_view> known)
    : object_(value), list_(&list), index_(index) {
    checkKeys(known);
}

void ObjectReader::checkKeys(std::initializer_list<std::string_view> known) {
    // Checked before the copy, which has no bound of its own and would write past the end of
    // known_.
    if (known.size() > kMaxKnown) {
        throw std::logic_error("a reader of " + placeOrTopLevel(place()) + " is told of " +
                               std::to_string(known.size()) + " keys, more than " +
                               std::to_string(kMaxKnown));
    }
    // The initializer list's array may not outlive the constructor call, so the keys are kept for
    // find. Only the views are copied: the characters must outlive the reader, as those of string
    // literals do.
    std::copy(known.begin(), known.end(), known_.begin());
    knownCount_ = known.size();
    if (!object_.is_object()) {
        expectObject(object_, place());
    }
    const std::span<const std::string_view> keys(known_.data(), knownCount_);
    // One unlisted key refuses the whole object, so a misspelt optional key is reported rather
    // than taken as absent.
    for (auto it = object_.begin(); it != object_.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
            refuse(placeOf(it.key()), "unknown key; expected one of: " + keyList(keys));
        }
    }
}

const std::string& ObjectReader::place() const {
    // Built at the first call and kept in place_; clearing list_ marks it as done, and later calls
    // no longer touch the caller's string.
    if (list_ != nullptr) {
        place_ = itemPlace(*list_, index_);
        list_ = nullptr;
    }
    return place_;
}

std::string ObjectReader::placeOf(std::string_view key) const {
    return memberPlace(place(), key);
}

// A member whose value is null counts as present: it gives a pointer, and optionalText or
// optionalBool then refuses it instead of returning nullopt.
const Json* ObjectReader::find(std::string_view key) const {
    // Asking for a key the reader was not told of is a fault of the loader, not of the document:
    // such a member would have been refused as unknown.
    const auto known = known_.begin() + static_cast<std::ptrdiff_t>(knownCount_);
    if (std::find(known_.begin(), known, key) == known) {
        throw std::logic_error("the key \"" + std::string(key) + "\" of " +
                               placeOrTopLevel(place()) + " is not among the known keys");
    }
    const auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
}

const Json& ObjectReader::require(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        refuse(placeOrTopLevel(place()), "lacks the key \"" + std::string(key) + "\"");
    }
    return *value;
}

// The place of a key is written only when a value is refused: most values are read, and a place
// is a string built for each.

std::string ObjectReader::text(std::string_view key) const {
    const Json& value = require(key);
    // readText tests the type again and so refuses here; it is called for its message.
    return value.is_string() ? value.get<std::string>() : readText(value, placeOf(key));
}

std::optional<std::string> ObjectReader::optionalText(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return value->is_string() ? value->get<std::string>() : readText(*value, placeOf(key));
}

const std::string* ObjectReader::optionalTextIn(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return nullptr;
    }
    if (!value->is_string()) {
        // Called only to refuse. The pointer returned below leads into the JSON value itself, so
        // it holds only while that value lives unchanged.
        readText(*value, placeOf(key));
    }
    return &value->get_ref<const std::string&>();
}

namespace {

// Shared by int32 and optionalInt32; the place is asked for only after toInt32 has failed.
int32_t int32At(const ObjectReader& reader, const Json& value, std::string_view key) {
    std::string error;
    if (const std::optional<int32_t> number = toInt32(value, error)) {
        return *number;
    }
    refuse(reader.placeOf(key), std::move(error));
}

}  // namespace

int32_t ObjectReader::int32(std::string_view key) const {
    return int32At(*this, require(key), key);
}

std::optional<int32_t> ObjectReader::optionalInt32(std::string_view key) const {
    const Json* value = find(key);
    return value != nullptr ? std::optional<int32_t>(int32At(*this, *value, key)) : std::nullopt;
}

std::optional<bool> ObjectReader::optionalBool(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return value->is_boolean() ? value->get<bool>() : readBool(*value, placeOf(key));
}

}  // namespace p2pdetect::json
