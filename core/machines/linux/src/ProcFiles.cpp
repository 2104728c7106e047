// Reads of the files and links of /proc, with the sizes /proc gives them.
#include "ProcFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Posix.h"

namespace TALVO::procfs {

namespace {

// The longest image path read from /proc/PID/exe.
constexpr std::size_t kLongestImagePath = std::size_t{1} << 16;

}  // namespace

// Returns 0 or the errno of the failed call. Content beyond `limit` is cut off and still counts as
// success. `first` sizes the first read and must not be 0: an empty buffer reads nothing, which
// passes for the end of the file.
int readProcFile(int dir, const ProcPath& path, std::string& content, std::size_t limit,
                 std::size_t first) {
    const posix::Fd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return errno;
    }
    content.resize(std::min(first, limit));
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, as clearing the string and closing the descriptor on return may change
            // errno.
            const int error = errno;
            content.clear();
            return error;
        }
        got += static_cast<std::size_t>(n);
        // A read that leaves room in the buffer is taken as the last, sparing the extra read that
        // would return 0. With `first` 1024, a 700-byte file takes one read; one of exactly 1024
        // fills the buffer and needs a second.
        if (n == 0 || got < content.size()) {
            break;
        }
        if (content.size() >= limit) {
            break;
        }
        content.resize(std::min(content.size() * 2, limit));
    }
    content.resize(got);
    return 0;
}

int readProcLink(int dir, const ProcPath& path, std::string& target) {
    return readProcLink(dir, path.c_str(), target);
}

int readProcLink(int dir, const char* leaf, std::string& target) {
    char first[4096];
    ssize_t n = ::readlinkat(dir, leaf, first, sizeof first);
    if (n < 0) {
        return errno;
    }
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it.
    if (static_cast<std::size_t>(n) < sizeof first) {
        target.assign(first, static_cast<std::size_t>(n));
        return 0;
    }
    // Tries 8192, 16384, 32768 and 65536 bytes, each time from the start; the longest target
    // accepted is thus 65535 bytes.
    for (std::size_t size = 2 * sizeof first; size <= kLongestImagePath; size *= 2) {
        target.resize(size);
        n = ::readlinkat(dir, leaf, target.data(), target.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return 0;
        }
    }
    return ENAMETOOLONG;
}

// Unlike readProcFile, a short read does not end the loop here; only a read of 0 bytes or reaching
// `limit` does.
int readWholeProcFile(int dir, const char* leaf, std::string& content, std::size_t limit) {
    const posix::Fd fd(::openat(dir, leaf, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return errno;
    }
    content.resize(std::min<std::size_t>(4096, limit));
    std::size_t got = 0;
    for (;;) {
        // Growing must come before the read: with no room left, read would return 0 and look like
        // the end.
        if (got == content.size()) {
            if (content.size() >= limit) {
                break;
            }
            content.resize(std::min(content.size() * 2, limit));
        }
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            content.clear();
            return error;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return 0;
}

// True for ENOENT and ESRCH only; 0 and ENAMETOOLONG give false.
bool isMissing(int error) {
    return posix::outcomeOfErrno(error, posix::Subject::Process) == Outcome::NotFound;
}

}  // namespace TALVO::procfs
