#include "MachineFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Posix.h"

namespace TALVO::machinefile {

namespace {

// What a file of that mode is, for a refusal; empty for a regular file.
std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISLNK(mode)) {
        return "it is no file (a symbolic link)";
    }
    if (S_ISFIFO(mode)) {
        return "it is no file (a FIFO)";
    }
    if (S_ISDIR(mode)) {
        return "it is no file (a folder)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "it is no file (a device)";
    }
    if (S_ISSOCK(mode)) {
        return "it is no file (a socket)";
    }
    return "it is no regular file";
}

std::string reasonOf(int error) {
    if (error == EMFILE || error == ENFILE) {
        return "too many open files";
    }
    return std::strerror(error);
}

}  // namespace

Opened openRegular(const std::filesystem::path& file, int& fd, struct stat& info,
                   std::string& why) {
    fd = -1;
    // O_NONBLOCK: opening a FIFO does not wait for a writer (nor a device for its carrier);
    // O_NOFOLLOW: a link planted at the name is refused, not followed; O_NOCTTY: a terminal does
    // not become ours.
    posix::Fd opened(
        ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (opened.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            why = std::strerror(error);
            return Opened::Missing;
        }
        // A link (ELOOP), a socket (ENXIO): say what is there rather than the system's words.
        struct stat there {};
        if (error != EMFILE && error != ENFILE && ::lstat(file.c_str(), &there) == 0 &&
            !S_ISREG(there.st_mode)) {
            why = kindOf(there.st_mode);
        } else {
            why = reasonOf(error);
        }
        return Opened::Refused;
    }
    if (::fstat(opened.get(), &info) != 0) {
        why = reasonOf(errno);
        return Opened::Refused;
    }
    if (!S_ISREG(info.st_mode)) {
        why = kindOf(info.st_mode);
        return Opened::Refused;
    }
    fd = opened.release();
    return Opened::Ok;
}

bool readAt(int fd, uint64_t offset, char* buffer, std::size_t count, std::size_t& got,
            std::string& why) {
    got = 0;
    while (got < count) {
        const ssize_t read =
            ::pread(fd, buffer + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0) {
            if (errno == EINTR) {
                continue;
            }
            why = reasonOf(errno);
            return false;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace TALVO::machinefile
