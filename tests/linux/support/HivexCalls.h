// Watches libhivex's opens and closes of hive files, wherever in the process they are called
// from. The hivex_open and hivex_close of HivexCalls.cpp take the place of the library's (and
// call them): in a test program that links the file, since a program's own symbols come before
// every library's, and in a built program that preloads the library made of it (LD_PRELOAD).
// There each call is also appended to the file that the environment variable P2PTEST_HIVEX_LOG
// names, one line per call: "open <flags> <file>" or "close <file>". A file opened through a
// descriptor's /proc/self/fd path is told by the file that the descriptor holds.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace p2ptest {

inline constexpr const char* kHivexLogVariable = "P2PTEST_HIVEX_LOG";

struct HivexCall {
    bool open = false;  // false: a close
    int flags = 0;      // of an open
    std::string file;
    bool operator==(const HivexCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const HivexCall& call) {
    if (call.open) {
        return out << "open " << call.flags << " " << call.file;
    }
    return out << "close " << call.file;
}

// The calls of this process so far, in order.
std::vector<HivexCall> hivexCalls();

// The calls that a log file holds.
std::vector<HivexCall> readHivexLog(const std::string& text);

}  // namespace p2ptest
