// Hive: one registry hive file of a Windows installation, opened read-only with libhivex for
// the life of the object.
//
// Keys are found by name ignoring case (TALVO/Text.h: the core's folding of ASCII and Latin-1
// letters). libhivex's own child lookup folds ASCII letters only, so it is not used: the names
// of a key's children are read once, on first use, and kept with an index by name. The same for
// a key's value names. A hive is not modified while it is open, so the node handles and the
// kept names stay valid for the hive's life.
//
// Damage is never fatal: libhivex checks every cell it reads against the hive's bins, and a key
// whose subkey list, value list or value data cannot be read answers Other. A child or value
// whose name cannot be read (or holds a NUL) cannot be asked for: it is left out.
//
// The file must not change while it is open (libhivex maps it): the volume is meant to be
// mounted read-only.
//
// Thread safety: a libhivex handle is not safe across threads, so every call on it (and the
// kept names) is under one mutex per hive.
#pragma once

#include <hivex.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TALVO/Platform.h"
#include "TALVO/Text.h"

namespace TALVO {

class Hive {
  public:
    using Node = hive_node_h;

    // Opens `file` read-only. Null, with `error` saying why, when libhivex refuses it.
    static std::shared_ptr<Hive> open(const std::filesystem::path& file, std::string& error);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    Node root() const { return root_; }
    const std::filesystem::path& file() const { return file_; }

    // The child of `node` named `name` ignoring case; of several such, the first in hive order.
    Outcome child(Node node, std::wstring_view name, Node& found);
    // Empties `names`, then the names of the children of `node`, in hive order.
    Outcome childNames(Node node, std::vector<std::wstring>& names);
    // The value `name` (ignoring case) of `node` as text when it is REG_SZ or REG_EXPAND_SZ
    // (NotFound for another type). `exists` tells whether the key has a value of that name at
    // all, whatever its type; it is false when the key's values cannot be read.
    Outcome readString(Node node, std::wstring_view name, std::wstring& value, bool& exists);

  private:
    struct Names {
        Outcome outcome = Outcome::Ok;
        std::vector<std::wstring> names;  // hive order
        std::vector<std::size_t> handles;
        // The first position of each name, ignoring case.
        std::unordered_map<std::wstring, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> index;
    };

    Hive(std::filesystem::path file, hive_h* handle, Node root);
    const Names& childrenLocked(Node node);
    const Names& valuesLocked(Node node);

    const std::filesystem::path file_;
    std::mutex mutex_;
    hive_h* const handle_;
    const Node root_;
    std::unordered_map<Node, Names> children_;
    std::unordered_map<Node, Names> values_;
};

// The text of a REG_SZ or REG_EXPAND_SZ value's bytes, read as Windows reads them: UTF-16LE
// units (an odd last byte is not part of any), surrogate pairs joined, a lone surrogate
// U+FFFD, the terminating NULs taken off and NULs inside kept.
std::wstring decodeRegistryString(const unsigned char* bytes, std::size_t length);

}  // namespace TALVO
