// Hive: one registry hive file of a Windows installation, read with libhivex.
//
// The file is opened without blocking or following a final link, checked on the descriptor to be
// a regular file no larger than the limit (BoundedInput.h) that begins with "regf", and libhivex
// opens that very file through the descriptor's /proc/self/fd path. libhivex keeps a descriptor
// open per handle, so the hives of one pool (HivePool: a volume's user hives) keep at most a few
// handles open at once: the least recently used is closed when another is needed, and opened
// again on its next use, refused then if the file is no longer the one first read (its device,
// inode, size or time of change). Running out of descriptors is told as "too many open files".
//
// Keys are found by name ignoring case (TALVO/Text.h: the core's folding of ASCII and Latin-1
// letters). libhivex's own child lookup folds ASCII letters only, so it is not used: the names
// of a key's children are read once, on first use, and kept with an index by name (one sorted
// array, whatever the number of children). A key's values are looked through on each read, by
// the length of their names first, so that only a value whose name may match is converted; a
// key's values are few, and most keys are read once. A hive is not modified while it is open,
// so the node handles and the kept names stay valid for the hive's life.
//
// Damage is never fatal: libhivex checks every cell it reads against the hive's bins, and a key
// whose subkey list, value list or value data cannot be read answers Other. A child or value
// whose name cannot be read (or holds a NUL) cannot be asked for: it is left out.
//
// The file must not change while it is open (libhivex maps it): the volume is meant to be
// mounted read-only.
//
// Thread safety: a libhivex handle is not safe across threads, so every call on a hive (its
// handle, the kept names) is under its pool's one mutex.
#pragma once

#include <hivex.h>

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TALVO/Platform.h"
#include "TALVO/Text.h"

namespace TALVO {

class Hive;

// Hives that share a bound on how many of them are open at once. Safe across threads.
class HivePool {
  public:
    explicit HivePool(std::size_t openLimit) : limit_(openLimit < 1 ? 1 : openLimit) {}
    HivePool(const HivePool&) = delete;
    HivePool& operator=(const HivePool&) = delete;

  private:
    friend class Hive;
    std::mutex mutex_;  // every call on a hive of the pool
    const std::size_t limit_;
    std::list<Hive*> open_;  // the hives whose handle is open, the most recently used first
};

class Hive {
  public:
    using Node = hive_node_h;

    // Opens `file` read-only, in `pool` (null: a pool of its own). Null, with `error` naming the
    // file and saying why, when it is refused or libhivex refuses it.
    static std::shared_ptr<Hive> open(const std::filesystem::path& file, std::string& error,
                                      std::shared_ptr<HivePool> pool = nullptr);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    Node root() const { return root_; }
    // Why the hive could not be opened again on a use after it was closed (that use answered
    // Other); empty when it never failed so.
    std::string lastFailure() const;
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
    // The children of a key, read once.
    struct Children {
        Outcome outcome = Outcome::Ok;
        // The names in hive order, one after another in one text, and where each ends.
        std::wstring text;
        std::vector<std::size_t> ends;
        std::vector<Node> handles;
        // (hash of the name ignoring case, position), ordered by hash and then position: a
        // lookup is a binary search, and of several equal names the first in hive order wins.
        std::vector<std::pair<std::size_t, std::size_t>> index;
        // Whether a name is the first of its name ignoring case, by position; and the position
        // of the last one found. A path's walk asks for the same child again, and readers open
        // the children mostly in the order they were listed: that one and the next are tried
        // before the search.
        std::vector<bool> first;
        std::size_t last = 0;

        std::size_t size() const { return ends.size(); }
        std::wstring_view name(std::size_t i) const {
            const std::size_t begin = i == 0 ? 0 : ends[i - 1];
            return std::wstring_view(text).substr(begin, ends[i] - begin);
        }
    };

    // Which file it is: a hive reopened must be the file first read.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec changed {};
        bool operator==(const Identity& other) const;
    };

    Hive(std::filesystem::path file, std::shared_ptr<HivePool> pool);
    // The handle, opened (and the pool's least recently used one closed) when it is not open.
    hive_h* handleLocked(std::string& error);
    bool openLocked(std::string& error);
    void closeLocked();
    Children& childrenLocked(Node node);

    const std::filesystem::path file_;
    const std::shared_ptr<HivePool> pool_;
    hive_h* handle_ = nullptr;  // null while closed
    std::list<Hive*>::iterator inPool_;
    bool first_ = true;  // not opened yet: the identity is taken, not compared
    Identity identity_;
    Node root_ = 0;
    std::string failure_;
    std::unordered_map<Node, Children> children_;
};

// The text of a REG_SZ or REG_EXPAND_SZ value's bytes, read as Windows reads them: UTF-16LE
// units (an odd last byte is not part of any), surrogate pairs joined, a lone surrogate
// U+FFFD, the terminating NULs taken off and NULs inside kept.
std::wstring decodeRegistryString(const unsigned char* bytes, std::size_t length);

}  // namespace TALVO
