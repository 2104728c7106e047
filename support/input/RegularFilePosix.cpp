/*
 * Opens input files on POSIX systems and judges them by what the open descriptor is, not by the
 * path. On success the descriptor passes to the caller, who reads with readInput and ends with
 * closeInput; a file refused after opening is closed here, and the result's descriptor stays -1.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/RegularFile.h"

namespace p2pdetect::input {
namespace {

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

}  // namespace

OpenedFile openRegularFile(const std::filesystem::path& file, FinalLink link) {
    OpenedFile opened;
    // Without waiting: opening a FIFO for reading would wait for a writer, a terminal's device
    // would become the controlling one.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                                    (link == FinalLink::Refuse ? O_NOFOLLOW : 0));
    if (descriptor < 0) {
        // Saved because lstat may overwrite errno. ELOOP alone does not prove a final link, since
        // too many links earlier in the path give it too, so lstat looks at the last component
        // itself.
        const int error = errno;
        struct stat status {};
        if (error == ELOOP && link == FinalLink::Refuse && ::lstat(file.c_str(), &status) == 0 &&
            S_ISLNK(status.st_mode)) {
            opened.outcome = OpenOutcome::IsLink;
        } else {
            opened.outcome = OpenOutcome::CannotOpen;
            opened.reason = std::strerror(error);
        }
        return opened;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        opened.outcome = OpenOutcome::CannotOpen;
        // The reason is taken before close, which may change errno.
        opened.reason = std::strerror(errno);
        ::close(descriptor);
        return opened;
    }
    if (!S_ISREG(status.st_mode)) {
        opened.outcome =
            S_ISDIR(status.st_mode) ? OpenOutcome::IsDirectory : OpenOutcome::NotRegular;
        opened.kind = kindOf(status.st_mode);
        ::close(descriptor);
        return opened;
    }
    opened.outcome = OpenOutcome::Ok;
    opened.descriptor = descriptor;
    opened.size = static_cast<std::uintmax_t>(status.st_size);
    return opened;
}

// A signal can end this with -1 and EINTR, which readBounded retries.
long readInput(int descriptor, char* buffer, std::size_t size) {
    return ::read(descriptor, buffer, size);
}

void closeInput(int descriptor) {
    ::close(descriptor);
}

}  // namespace p2pdetect::input
