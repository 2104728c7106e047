#include "Hive.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TALVO/TALVOCore.h"

namespace TALVO {

namespace {

// Frees what libhivex allocated for the caller.
struct FreeWith {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Allocated = std::unique_ptr<T, FreeWith>;

// A name that libhivex gives as UTF-8: false when it cannot be read or holds a NUL (the length
// libhivex tells is then longer than the text up to the first NUL).
bool nameText(char* name, std::size_t length, std::wstring& text) {
    const Allocated<char> held(name);
    if (name == nullptr || std::strlen(name) != length) {
        return false;
    }
    text = CStringUtils::StringToWString(std::string(name, length));
    return true;
}

}  // namespace

std::wstring decodeRegistryString(const unsigned char* bytes, std::size_t length) {
    const std::size_t units = length / 2;
    std::wstring text;
    text.reserve(units);
    const auto unitAt = [&](std::size_t i) {
        return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t unit = unitAt(i);
        if constexpr (sizeof(wchar_t) == 2) {
            text.push_back(static_cast<wchar_t>(unit));  // UTF-16 as it is, as Windows keeps it
        } else {
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                const char32_t next = unitAt(i + 1);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                unit = 0xFFFD;
            }
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

std::shared_ptr<Hive> Hive::open(const std::filesystem::path& file, std::string& error) {
    // Flags 0: read-only, and no messages on the standard error.
    hive_h* handle = hivex_open(file.c_str(), 0);
    if (handle == nullptr) {
        error = "cannot read the registry hive '" + file.string() + "': " + std::strerror(errno);
        return nullptr;
    }
    const Node root = hivex_root(handle);
    if (root == 0) {
        error = "the registry hive '" + file.string() + "' has no readable root key";
        hivex_close(handle);
        return nullptr;
    }
    return std::shared_ptr<Hive>(new Hive(file, handle, root));
}

Hive::Hive(std::filesystem::path file, hive_h* handle, Node root)
    : file_(std::move(file)), handle_(handle), root_(root) {}

Hive::~Hive() {
    hivex_close(handle_);
}

const Hive::Names& Hive::childrenLocked(Node node) {
    const auto kept = children_.find(node);
    if (kept != children_.end()) {
        return kept->second;
    }
    Names& names = children_[node];
    const Allocated<hive_node_h> children(hivex_node_children(handle_, node));
    if (!children) {
        names.outcome = Outcome::Other;
        return names;
    }
    std::wstring name;
    for (const hive_node_h* child = children.get(); *child != 0; ++child) {
        if (!nameText(hivex_node_name(handle_, *child), hivex_node_name_len(handle_, *child),
                      name)) {
            continue;
        }
        names.index.emplace(name, names.names.size());
        names.names.push_back(std::move(name));
        names.handles.push_back(*child);
    }
    return names;
}

const Hive::Names& Hive::valuesLocked(Node node) {
    const auto kept = values_.find(node);
    if (kept != values_.end()) {
        return kept->second;
    }
    Names& names = values_[node];
    const Allocated<hive_value_h> values(hivex_node_values(handle_, node));
    if (!values) {
        names.outcome = Outcome::Other;
        return names;
    }
    std::wstring name;
    for (const hive_value_h* value = values.get(); *value != 0; ++value) {
        // A name's length can legitimately be 0 (the key's default value): errno tells a
        // failure.
        errno = 0;
        const std::size_t length = hivex_value_key_len(handle_, *value);
        if (errno != 0 || !nameText(hivex_value_key(handle_, *value), length, name)) {
            continue;
        }
        names.index.emplace(name, names.names.size());
        names.names.push_back(std::move(name));
        names.handles.push_back(*value);
    }
    return names;
}

Outcome Hive::child(Node node, std::wstring_view name, Node& found) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Names& children = childrenLocked(node);
    if (children.outcome != Outcome::Ok) {
        return children.outcome;
    }
    const auto at = children.index.find(name);
    if (at == children.index.end()) {
        return Outcome::NotFound;
    }
    found = children.handles[at->second];
    return Outcome::Ok;
}

Outcome Hive::childNames(Node node, std::vector<std::wstring>& names) {
    names.clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    const Names& children = childrenLocked(node);
    if (children.outcome == Outcome::Ok) {
        names = children.names;
    }
    return children.outcome;
}

Outcome Hive::readString(Node node, std::wstring_view name, std::wstring& value, bool& exists) {
    exists = false;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Names& values = valuesLocked(node);
    if (values.outcome != Outcome::Ok) {
        return values.outcome;
    }
    const auto at = values.index.find(name);
    if (at == values.index.end()) {
        return Outcome::NotFound;
    }
    exists = true;
    const hive_value_h handle = values.handles[at->second];
    hive_type type = hive_t_REG_NONE;
    std::size_t length = 0;
    if (hivex_value_type(handle_, handle, &type, &length) != 0) {
        return Outcome::Other;
    }
    // The type is the hive's number as it is, often none of the enumeration's: its bytes are
    // compared, never the enumeration's value.
    uint32_t number = 0;
    static_assert(sizeof(type) == sizeof(number));
    std::memcpy(&number, &type, sizeof(number));
    if (number != static_cast<uint32_t>(hive_t_REG_SZ) &&
        number != static_cast<uint32_t>(hive_t_REG_EXPAND_SZ)) {
        return Outcome::NotFound;  // not a string
    }
    if (length == 0) {
        value.clear();
        return Outcome::Ok;
    }
    const Allocated<char> data(hivex_value_value(handle_, handle, &type, &length));
    if (!data) {
        return Outcome::Other;
    }
    value = decodeRegistryString(reinterpret_cast<const unsigned char*>(data.get()), length);
    return Outcome::Ok;
}

}  // namespace TALVO
