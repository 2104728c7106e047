// What one listing saw of the process table, kept until the next: per pid, when it was seen, the
// process's start time, its image and, for a process without one, its name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ProcStat.h"

namespace TALVO::procfs {

// What one listing saw of one pid, kept until the next.
enum class Image : uint8_t { Readable, None, Unreadable };
struct Seen {
    int32_t pid = 0;
    Image image = Image::Readable;
    bool marked = false;  // `mark` was read
    uint32_t mark = 0;    // the last pid handed out when the walk that confirmed this began
    uint64_t startTime = kNoStartTime;
    uint64_t seenTick = 0;  // the clock tick just before the walk looked at the process
    uint64_t imageHash = 0;
    bool ended = false;       // a zombie: kept so that the next walk need not look again
    uint32_t nameOffset = 0;  // Image::None: the name, in Snapshot::names
    uint32_t nameLength = 0;
};

// The order of a snapshot's rows.
inline bool byPid(const Seen& a, const Seen& b) {
    return a.pid < b.pid;
}

struct Snapshot {
    std::vector<Seen> rows;  // ascending pid
    std::string names;

    const Seen* find(int32_t pid) const {
        const auto it = std::lower_bound(rows.begin(), rows.end(), pid,
                                         [](const Seen& s, int32_t p) { return s.pid < p; });
        return it != rows.end() && it->pid == pid ? &*it : nullptr;
    }
    std::string_view nameOf(const Seen& seen) const {
        return std::string_view(names).substr(seen.nameOffset, seen.nameLength);
    }
};

// The hash of an image's path that a snapshot keeps to tell the same image again.
inline uint64_t hashOf(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// Whether the system may have handed out `pid` between two readings of the last pid handed out:
// pids are allocated in a cycle, so those handed out lie after `from`, up to `to`, wrapping.
inline bool mayHaveBeenHandedOut(uint32_t pid, uint32_t from, uint32_t to) {
    if (from == to) {
        return false;
    }
    return from < to ? pid > from && pid <= to : pid > from || pid <= to;
}

}  // namespace TALVO::procfs
