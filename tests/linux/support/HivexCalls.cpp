/*
 * Stands in for libhivex's open and close: each wrapper finds the library's function, calls it and
 * records the call. The calls and the names of open handles live in one process-wide record behind
 * a mutex, so a close, which is given only a handle, can still be told by its file. The same calls
 * go to the log as text, which readHivexLog turns back into HivexCall values.
 */
#include "support/HivexCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace p2ptest {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<HivexCall> calls;
    std::map<const hive_h*, std::string> open;  // the file of each open handle
};

// Never destroyed: hives may still be closed while the program's statics are destroyed.
Record& record() {
    static Record* const kept = new Record;
    return *kept;
}

template <typename Function>
Function next(const char* name) {
    // RTLD_NEXT searches only the objects loaded after this one, so the wrapper finds the
    // library's function and not itself; null if there is none.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The file that a name opens: a descriptor's /proc/self/fd path is told by the file it holds.
std::string fileOf(const char* filename) {
    if (filename == nullptr) {
        return "";
    }
    const std::string name(filename);
    if (name.rfind("/proc/self/fd/", 0) != 0) {
        return name;
    }
    char target[4096];
    const ssize_t length = ::readlink(filename, target, sizeof target - 1);
    // readlink writes no terminating NUL, so the length bounds the string; if it fails, the path
    // itself is kept.
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : name;
}

void note(const HivexCall& call) {
    Record& kept = record();
    // Held through the log write too, so that the threads' lines come in the same order as the
    // recorded calls.
    const std::lock_guard<std::mutex> lock(kept.mutex);
    kept.calls.push_back(call);
    const char* log = std::getenv(kHivexLogVariable);
    if (log == nullptr || *log == '\0') {
        return;
    }
    const std::string line = call.open
                                 ? "open " + std::to_string(call.flags) + " " + call.file + "\n"
                                 : "close " + call.file + "\n";
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        static_cast<void>(written);
        ::close(fd);
    }
}

}  // namespace

std::vector<HivexCall> hivexCalls() {
    Record& kept = record();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.calls;
}

std::vector<HivexCall> readHivexLog(const std::string& text) {
    std::vector<HivexCall> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        HivexCall call;
        if (line.rfind("open ", 0) == 0) {
            // For "open 0 /a b" the space is at 6: flags 0, file "/a b", its own space kept.
            const std::size_t space = line.find(' ', 5);
            call.open = true;
            call.flags = std::atoi(line.substr(5, space - 5).c_str());
            call.file = space == std::string::npos ? "" : line.substr(space + 1);
        } else if (line.rfind("close ", 0) == 0) {
            call.file = line.substr(6);
        } else {
            continue;
        }
        calls.push_back(call);
    }
    return calls;
}

}  // namespace p2ptest

extern "C" hive_h* hivex_open(const char* filename, int flags) {
    using Open = hive_h* (*)(const char*, int);
    static const Open real = p2ptest::next<Open>("hivex_open");
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    // Resolved before the real call, so that readlink cannot disturb the errno it leaves.
    const std::string file = p2ptest::fileOf(filename);
    hive_h* handle = real(filename, flags);
    // Noting the call may change errno; the caller must see the library's.
    const int error = errno;
    p2ptest::note({true, flags, file});
    if (handle != nullptr) {
        p2ptest::Record& kept = p2ptest::record();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        kept.open[handle] = file;
    }
    errno = error;
    return handle;
}

extern "C" int hivex_close(hive_h* h) {
    using Close = int (*)(hive_h*);
    static const Close real = p2ptest::next<Close>("hivex_close");
    std::string file;
    {
        // Forgotten before the real close: once freed, the address may be given to another
        // thread's open. The lock ends with this block because note takes the same mutex, which is
        // not recursive.
        p2ptest::Record& kept = p2ptest::record();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        const auto at = kept.open.find(h);
        if (at != kept.open.end()) {
            file = at->second;
            kept.open.erase(at);
        }
    }
    p2ptest::note({false, 0, file});
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(h);
}
