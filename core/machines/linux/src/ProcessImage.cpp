// The image a process runs, opened for reading: a native program's through /proc/PID/exe, a
// Windows program's through the mapping of its image that Wine made (/proc/PID/map_files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "Posix.h"
#include "ProcStat.h"
#include "ProcessImageMaps.h"
#include "ProcessNames.h"
#include "ProcessTable.h"
#include "ProcessTableState.h"
#include "machine/Guarded.h"

namespace TALVO {

using posix::outcomeOfErrno;
using posix::Subject;
using namespace procfs;

namespace {

// The most of /proc/PID/maps read: a Wine process maps a few thousand ranges.
constexpr std::size_t kLongestMaps = std::size_t{16} << 20;
constexpr std::size_t kLongestLink = std::size_t{1} << 16;

// Reads the file `leaf` of a process's folder `dir` into `content` (up to `limit` bytes): 0, or
// the errno of the failure.
int readBelow(int dir, const char* leaf, std::string& content, std::size_t limit) {
    const posix::Fd fd(::openat(dir, leaf, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return errno;
    }
    content.resize(4096);
    std::size_t got = 0;
    for (;;) {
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

// The target of the link `leaf` of a process's folder `dir`: 0, or the errno of the failure.
int readLinkBelow(int dir, const char* leaf, std::string& target) {
    for (std::size_t size = 4096; size <= kLongestLink; size *= 2) {
        target.resize(size);
        const ssize_t n = ::readlinkat(dir, leaf, target.data(), target.size());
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

// Opens a file of a process's folder for reading, refused unless it is a regular file; never
// waits.
Outcome openImageBelow(int dir, const char* leaf, int& fd) {
    posix::Fd opened(::openat(dir, leaf, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (opened.get() < 0) {
        return outcomeOfErrno(errno, Subject::Process);
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Outcome::AccessDenied;
    }
    fd = opened.release();
    return Outcome::Ok;
}

}  // namespace

Outcome ProcessTable::openImage(int32_t pid, const std::wstring& path, int& fd) {
    fd = -1;
    return guarded([&] {
        if (pid <= 0 || state_->proc < 0) {
            return pid <= 0 ? Outcome::NotFound : Outcome::Other;
        }
        if (state_->places->admits(state_->proc, pid) == Outcome::NotFound) {
            return Outcome::NotFound;
        }
        // The process's folder holds to the process: should it end and another take its pid, the
        // reads below fail rather than read the other one.
        const std::string number = std::to_string(pid);
        const posix::Fd dir(
            ::openat(state_->proc, number.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            return outcomeOfErrno(errno, Subject::Process);
        }
        std::string text;
        if (const int error = readBelow(dir.get(), "stat", text, 4096); error != 0) {
            return outcomeOfErrno(error, Subject::Process);
        }
        StatFields stat;
        if (!parseStat(text, stat)) {
            return Outcome::Other;
        }
        const std::optional<uint64_t> seen = startTimeSeen(pid);
        if (stat.ended() || (seen && stat.startTime != *seen)) {
            return Outcome::Gone;  // it ended, or another process holds the pid now
        }
        std::string image;
        if (const int error = readLinkBelow(dir.get(), "exe", image); error != 0) {
            return outcomeOfErrno(error, Subject::Process);
        }
        const std::string_view where = withoutDeletedSuffix(image);
        if (!isWineLoader(unixFileName(where))) {
            // The process runs the image of the path it was listed by, unless it has run
            // another since.
            std::wstring listed;
            assignWide(listed, where);
            if (listed != path) {
                return Outcome::NotFound;
            }
            return openImageBelow(dir.get(), "exe", fd);
        }
        // A Windows program: the file Wine mapped under its image's name. Only root may open a
        // mapping; anyone else reads the file at the path (fd stays -1).
        if (const int error = readBelow(dir.get(), "maps", text, kLongestMaps); error != 0) {
            return outcomeOfErrno(error, Subject::Process);
        }
        const std::optional<std::string> range = mappedImageRange(text, path);
        if (!range) {
            return Outcome::Ok;
        }
        const std::string leaf = "map_files/" + *range;
        const Outcome opened = openImageBelow(dir.get(), leaf.c_str(), fd);
        if (opened == Outcome::AccessDenied) {
            fd = -1;
            return Outcome::Ok;
        }
        return opened;
    });
}

}  // namespace TALVO
