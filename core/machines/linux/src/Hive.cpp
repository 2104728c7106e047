#include "Hive.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MachineFile.h"
#include "Posix.h"
#include "TALVO/TALVOCore.h"
#include "input/BoundedInput.h"

namespace TALVO {

namespace input = p2pdetect::input;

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

bool Hive::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::shared_ptr<Hive> Hive::open(const std::filesystem::path& file, std::string& error,
                                 std::shared_ptr<HivePool> pool) {
    if (!pool) {
        pool = std::make_shared<HivePool>(1);
    }
    const std::shared_ptr<Hive> hive(new Hive(file, pool));
    const std::lock_guard<std::mutex> lock(pool->mutex_);
    if (hive->handleLocked(error) == nullptr) {
        return nullptr;
    }
    return hive;
}

Hive::Hive(std::filesystem::path file, std::shared_ptr<HivePool> pool)
    : file_(std::move(file)), pool_(std::move(pool)) {}

Hive::~Hive() {
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    closeLocked();
}

hive_h* Hive::handleLocked(std::string& error) {
    if (handle_ != nullptr) {
        pool_->open_.splice(pool_->open_.begin(), pool_->open_, inPool_);
        return handle_;
    }
    while (pool_->open_.size() >= pool_->limit_) {
        pool_->open_.back()->closeLocked();
    }
    if (!openLocked(error)) {
        if (!first_) {
            failure_ = error;
        }
        return nullptr;
    }
    pool_->open_.push_front(this);
    inPool_ = pool_->open_.begin();
    return handle_;
}

bool Hive::openLocked(std::string& error) {
    const std::string name = "the registry hive '" + file_.string() + "'";
    int descriptor = -1;
    struct stat info {};
    std::string why;
    const machinefile::Opened opened = machinefile::openRegular(file_, descriptor, info, why);
    const posix::Fd fd(descriptor);
    if (opened != machinefile::Opened::Ok) {
        error = "cannot read " + name + ": " + why;
        return false;
    }
    const std::size_t limit = input::effectiveLimit(input::kHiveLimit);
    if (static_cast<uintmax_t>(info.st_size) > limit) {
        error = "cannot read " + name + ": it is larger than the limit of " +
                input::sizeText(limit) + " for a registry hive";
        return false;
    }
    const Identity identity{info.st_dev, info.st_ino, info.st_size, info.st_ctim};
    if (!first_ && !(identity == identity_)) {
        error = "cannot read " + name + ": it changed while it was read";
        return false;
    }
    char magic[4] = {};
    std::size_t got = 0;
    if (!machinefile::readAt(fd.get(), 0, magic, sizeof magic, got, why)) {
        error = "cannot read " + name + ": " + why;
        return false;
    }
    if (got != sizeof magic || std::memcmp(magic, "regf", sizeof magic) != 0) {
        error = "cannot read " + name + ": it is no registry hive (it does not begin with regf)";
        return false;
    }
    // Through the descriptor's path, libhivex opens the file checked here, whatever the name now
    // leads to. Flags 0: read-only, and no messages on the standard error.
    errno = 0;
    hive_h* handle = hivex_open(machinefile::descriptorPath(fd.get()).c_str(), 0);
    if (handle == nullptr) {
        const int code = errno;
        // libhivex tells a file that is no hive, or a damaged one, by EINVAL.
        std::string reason = "it is damaged or no registry hive";
        if (code == EMFILE || code == ENFILE) {
            reason = "too many open files";
        } else if (code != 0 && code != EINVAL) {
            reason = std::strerror(code);
        }
        error = "cannot read " + name + ": " + reason;
        return false;
    }
    const Node root = hivex_root(handle);
    if (root == 0 || (!first_ && root != root_)) {
        error = name + " has no readable root key";
        hivex_close(handle);
        return false;
    }
    handle_ = handle;
    root_ = root;
    identity_ = identity;
    first_ = false;
    return true;
}

std::string Hive::lastFailure() const {
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    return failure_;
}

void Hive::closeLocked() {
    if (handle_ == nullptr) {
        return;
    }
    hivex_close(handle_);
    handle_ = nullptr;
    pool_->open_.erase(inPool_);
}

const Hive::Names& Hive::childrenLocked(Node node) {
    const auto kept = children_.find(node);
    if (kept != children_.end()) {
        return kept->second;
    }
    Names& names = children_[node];
    std::string why;
    hive_h* const handle = handleLocked(why);
    const Allocated<hive_node_h> children(handle != nullptr ? hivex_node_children(handle, node)
                                                            : nullptr);
    if (!children) {
        names.outcome = Outcome::Other;
        return names;
    }
    std::wstring name;
    for (const hive_node_h* child = children.get(); *child != 0; ++child) {
        if (!nameText(hivex_node_name(handle, *child), hivex_node_name_len(handle, *child), name)) {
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
    std::string why;
    hive_h* const handle = handleLocked(why);
    const Allocated<hive_value_h> values(handle != nullptr ? hivex_node_values(handle, node)
                                                           : nullptr);
    if (!values) {
        names.outcome = Outcome::Other;
        return names;
    }
    std::wstring name;
    for (const hive_value_h* value = values.get(); *value != 0; ++value) {
        // A name's length can legitimately be 0 (the key's default value): errno tells a
        // failure.
        errno = 0;
        const std::size_t length = hivex_value_key_len(handle, *value);
        if (errno != 0 || !nameText(hivex_value_key(handle, *value), length, name)) {
            continue;
        }
        names.index.emplace(name, names.names.size());
        names.names.push_back(std::move(name));
        names.handles.push_back(*value);
    }
    return names;
}

Outcome Hive::child(Node node, std::wstring_view name, Node& found) {
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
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
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    const Names& children = childrenLocked(node);
    if (children.outcome == Outcome::Ok) {
        names = children.names;
    }
    return children.outcome;
}

Outcome Hive::readString(Node node, std::wstring_view name, std::wstring& value, bool& exists) {
    exists = false;
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    const Names& values = valuesLocked(node);
    if (values.outcome != Outcome::Ok) {
        return values.outcome;
    }
    const auto at = values.index.find(name);
    if (at == values.index.end()) {
        return Outcome::NotFound;
    }
    exists = true;
    const hive_value_h stored = values.handles[at->second];
    std::string why;
    hive_h* const handle = handleLocked(why);
    if (handle == nullptr) {
        return Outcome::Other;
    }
    hive_type type = hive_t_REG_NONE;
    std::size_t length = 0;
    if (hivex_value_type(handle, stored, &type, &length) != 0) {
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
    const Allocated<char> data(hivex_value_value(handle, stored, &type, &length));
    if (!data) {
        return Outcome::Other;
    }
    value = decodeRegistryString(reinterpret_cast<const unsigned char*>(data.get()), length);
    return Outcome::Ok;
}

}  // namespace TALVO
