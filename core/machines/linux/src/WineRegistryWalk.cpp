/*
 * Resolves a backslash-separated path to a key of one hive, following registry links and, for the
 * 32-bit view, stepping into Wow6432Node wherever a key has one. Walking a path and following a
 * link call each other, since a link's target is itself a path from the hive's root. One link
 * count runs through that recursion, so links that form a cycle end in kNoKey.
 */
#include "WineRegistryWalk.h"

#include "TALVO/Text.h"

namespace TALVO::wine {

namespace {

using KeyId = RegistryHive::KeyId;

constexpr std::wstring_view kWow64Node = L"Wow6432Node";
constexpr std::wstring_view kLinkValue = L"SymbolicLinkValue";

}  // namespace

bool PlacedHive::targetBelow(std::wstring_view target, std::wstring_view& below) const {
    while (!target.empty() && target.front() == L'\\') {
        target.remove_prefix(1);
    }
    if (place.empty() || target.size() < place.size() ||
        !equalsIgnoreCase(target.substr(0, place.size()), place)) {
        return false;
    }
    below = target.substr(place.size());
    // The match must end at a component boundary: with the place "REGISTRY\Machine",
    // "\REGISTRY\Machine\Software" leaves "\Software", while "\REGISTRY\Machine2" is refused.
    if (!below.empty() && below.front() != L'\\') {
        return false;
    }
    return true;
}

KeyId PlacedHive::open(std::wstring_view path, bool view32) const {
    int links = 0;
    return walk(path, view32, links);
}

KeyId PlacedHive::walk(std::wstring_view path, bool view32, int& links) const {
    KeyId key = RegistryHive::root();
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = path.find(L'\\', begin);
        if (end == std::wstring_view::npos) {
            end = path.size();
        }
        const std::wstring_view component = path.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty()) {
            continue;
        }
        // A path that names Wow6432Node itself is not redirected first, which would look for a
        // second node inside the node.
        if (view32 && !equalsIgnoreCase(component, kWow64Node)) {
            key = redirected(key, links);
        }
        if (key != RegistryHive::kNoKey) {
            key = followed(tree->subkey(key, component), links);
        }
        if (key == RegistryHive::kNoKey) {
            return key;
        }
    }
    return view32 ? redirected(key, links) : key;
}

// `key` must be a real key, as it indexes the hive's keys unchecked.
KeyId PlacedHive::redirected(KeyId key, int& links) const {
    const KeyId node = tree->wow64Node(key);
    return node == RegistryHive::kNoKey ? key : followed(node, links);
}

KeyId PlacedHive::followed(KeyId key, int& links) const {
    while (key != RegistryHive::kNoKey && tree->isLink(key)) {
        if (++links > kMaxLinksPerOpening) {
            return RegistryHive::kNoKey;
        }
        const RegistryValue* target = tree->value(key, kLinkValue);
        if (target == nullptr) {
            return RegistryHive::kNoKey;
        }
        const std::wstring text = storedText(target->data);
        std::wstring_view below;
        if (!targetBelow(text, below)) {
            return RegistryHive::kNoKey;
        }
        // `below` points into `text`, which outlives this walk; its leading backslash is skipped
        // as an empty component.
        key = walk(below, false, links);
    }
    return key;
}

}  // namespace TALVO::wine
