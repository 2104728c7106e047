// Reading the members of a JSON object whose keys the format fixes, as the loaders of the machine
// description and of the product catalog do: the keys checked against the known ones, members
// required or optional, and each value read as a string, a 32-bit integer or a boolean. Every
// refusal is thrown as a Refusal (StrictJson.h) naming the place, in one wording for every format:
//
//   unknown key         PLACE.key: unknown key; expected one of: a, b, c
//   missing member      PLACE: lacks the key "a"
//   not a string        PLACE.a: must be a string, not an integer
//   not an integer      PLACE.a: must be an integer, not a string
//   beyond 32 bits      PLACE.a: must be a 32-bit integer, not 4294967296
//   not a boolean       PLACE.a: must be true or false, not a string
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/StrictJson.h"

namespace p2pdetect::json {

// One value at its place, refused when it is not of the kind asked for.
std::string readText(const Json& value, const std::string& place);
int32_t readInt32(const Json& value, const std::string& place);
bool readBool(const Json& value, const std::string& place);

class ObjectReader {
  public:
    // Refuses `value` unless it is an object ("must be an object, not ...") whose every key is
    // one of `known`. The reader refers to `value` and to the texts of `known`, which must
    // outlive it (string literals, as the loaders give them).
    ObjectReader(const Json& value, std::string place,
                 std::initializer_list<std::string_view> known);
    // The same for the item at `index` of the list at `list` (a text that must outlive the
    // reader), whose place is written only when it is asked for.
    ObjectReader(const Json& value, const std::string& list, std::size_t index,
                 std::initializer_list<std::string_view> known);

    // The object's place; empty at the top level.
    const std::string& place() const;
    // The place of a member: "place.key".
    std::string placeOf(std::string_view key) const;

    // The member, or null when it is absent.
    const Json* find(std::string_view key) const;
    // The member; its absence is refused at the object's place.
    const Json& require(std::string_view key) const;

    std::string text(std::string_view key) const;
    std::optional<std::string> optionalText(std::string_view key) const;
    // The member's text where the document holds it, or null when it is absent.
    const std::string* optionalTextIn(std::string_view key) const;
    int32_t int32(std::string_view key) const;
    std::optional<int32_t> optionalInt32(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;

  private:
    // More known keys than any format has; a reader told of more is a fault of the loader.
    static constexpr std::size_t kMaxKnown = 16;

    void checkKeys(std::initializer_list<std::string_view> known);

    const Json& object_;
    mutable std::string place_;
    mutable const std::string* list_ = nullptr;  // an item's list, until place_ is written
    std::size_t index_ = 0;
    std::array<std::string_view, kMaxKnown> known_{};
    std::size_t knownCount_ = 0;
};

}  // namespace p2pdetect::json
