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
#include "ProcFiles.h"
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
        if (const int error = readWholeProcFile(dir.get(), "stat", text, 4096); error != 0) {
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
        if (const int error = readProcLink(dir.get(), "exe", image); error != 0) {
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
        if (const int error = readWholeProcFile(dir.get(), "maps", text, kLongestMaps);
            error != 0) {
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
