#include "Hive.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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
// libhivex tells is then longer than the text up to the first NUL). An ASCII name, as most are,
// is widened in place; another is decoded as UTF-8.
bool nameText(char* name, std::size_t length, std::wstring& text) {
    const Allocated<char> held(name);
    if (name == nullptr || std::strlen(name) != length) {
        return false;
    }
    const std::string_view bytes(name, length);
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        text.assign(bytes.begin(), bytes.end());
    } else {
        text = CStringUtils::StringToWString(std::string(bytes));
    }
    return true;
}

// The length in UTF-8 of a name as libhivex tells it; false when it cannot tell. A name's
// length can legitimately be 0 (the key's default value): errno tells a failure.
bool valueNameLength(hive_h* handle, hive_value_h value, std::size_t& length) {
    errno = 0;
    length = hivex_value_key_len(handle, value);
    return errno == 0;
}

// The length in UTF-8 of a wide name (a surrogate counted as U+FFFD is: no name read from a
// hive holds one).
std::size_t utf8Length(std::wstring_view text) {
    std::size_t length = 0;
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
        length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 || code > 0x10FFFF ? 3 : 4;
    }
    return length;
}

// Whether the UTF-8 name `bytes` (of the same UTF-8 length as `name`) is `name` ignoring case:
// an ASCII name is compared as it is, another widened first. An ASCII letter folds only to an
// ASCII letter, so the two compare alike.
bool sameName(char* bytes, std::size_t length, std::wstring_view name, std::wstring& text) {
    if (bytes != nullptr && length == name.size() && std::strlen(bytes) == length &&
        std::all_of(bytes, bytes + length,
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const Allocated<char> held(bytes);
        for (std::size_t i = 0; i < length; ++i) {
            if (foldedChar(static_cast<wchar_t>(bytes[i])) != foldedChar(name[i])) {
                return false;
            }
        }
        return true;
    }
    return nameText(bytes, length, text) && IgnoreCaseEqual()(text, name);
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

Hive::Children& Hive::childrenLocked(Node node) {
    const auto kept = children_.find(node);
    if (kept != children_.end()) {
        return kept->second;
    }
    Children& children = children_[node];
    std::string why;
    hive_h* const handle = handleLocked(why);
    const Allocated<hive_node_h> listed(handle != nullptr ? hivex_node_children(handle, node)
                                                          : nullptr);
    if (!listed) {
        children.outcome = Outcome::Other;
        return children;
    }
    std::size_t count = 0;
    while (listed.get()[count] != 0) {
        ++count;
    }
    children.ends.reserve(count);
    children.handles.reserve(count);
    std::wstring name;
    for (std::size_t i = 0; i < count; ++i) {
        const hive_node_h child = listed.get()[i];
        if (!nameText(hivex_node_name(handle, child), hivex_node_name_len(handle, child), name)) {
            continue;
        }
        children.text += name;
        children.ends.push_back(children.text.size());
        children.handles.push_back(child);
    }
    const IgnoreCaseHash hash;
    children.index.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        children.index.emplace_back(hash(children.name(i)), i);
    }
    std::sort(children.index.begin(), children.index.end());
    // A name is the first of its name unless one before it in its run of equal hashes is equal.
    children.first.assign(children.size(), true);
    for (std::size_t run = 0; run < children.index.size();) {
        std::size_t end = run + 1;
        while (end < children.index.size() &&
               children.index[end].first == children.index[run].first) {
            ++end;
        }
        for (std::size_t i = run + 1; i < end; ++i) {
            const std::wstring_view later = children.name(children.index[i].second);
            for (std::size_t j = run; j < i; ++j) {
                if (IgnoreCaseEqual()(children.name(children.index[j].second), later)) {
                    children.first[children.index[i].second] = false;
                    break;
                }
            }
        }
        run = end;
    }
    return children;
}

Outcome Hive::child(Node node, std::wstring_view name, Node& found) {
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    Children& children = childrenLocked(node);
    if (children.outcome != Outcome::Ok) {
        return children.outcome;
    }
    for (const std::size_t at : {children.last, children.last + 1}) {
        if (at < children.size() && children.first[at] &&
            IgnoreCaseEqual()(children.name(at), name)) {
            found = children.handles[at];
            children.last = at;
            return Outcome::Ok;
        }
    }
    const std::size_t hash = IgnoreCaseHash()(name);
    auto at = std::lower_bound(children.index.begin(), children.index.end(),
                               std::make_pair(hash, std::size_t{0}));
    for (; at != children.index.end() && at->first == hash; ++at) {
        if (IgnoreCaseEqual()(children.name(at->second), name)) {
            found = children.handles[at->second];
            children.last = at->second;
            return Outcome::Ok;
        }
    }
    return Outcome::NotFound;
}

Outcome Hive::childNames(Node node, std::vector<std::wstring>& names) {
    names.clear();
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    const Children& children = childrenLocked(node);
    if (children.outcome == Outcome::Ok) {
        names.reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            names.emplace_back(children.name(i));
        }
    }
    return children.outcome;
}

Outcome Hive::readString(Node node, std::wstring_view name, std::wstring& value, bool& exists) {
    exists = false;
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    std::string why;
    hive_h* const handle = handleLocked(why);
    const Allocated<hive_value_h> values(handle != nullptr ? hivex_node_values(handle, node)
                                                           : nullptr);
    if (!values) {
        return Outcome::Other;
    }
    // Names equal ignoring case have the same length in UTF-8 (the folding maps a character to
    // one of the same length), so a value whose name is of another length is not converted. A
    // value whose name cannot be read (or holds a NUL) cannot be asked for: it is passed over.
    const std::size_t wanted = utf8Length(name);
    hive_value_h stored = 0;
    std::wstring text;
    for (const hive_value_h* at = values.get(); *at != 0; ++at) {
        std::size_t length = 0;
        if (valueNameLength(handle, *at, length) && length == wanted &&
            sameName(hivex_value_key(handle, *at), length, name, text)) {
            stored = *at;
            break;
        }
    }
    if (stored == 0) {
        return Outcome::NotFound;
    }
    exists = true;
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
