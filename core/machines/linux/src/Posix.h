// Small helpers of the Linux platform's primitives: the one mapping of errno values to outcomes,
// and an owned file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "TALVO/Platform.h"

namespace TALVO::posix {

// What a failed call was about. A file is not found also when a folder on its path is no folder,
// the path is too long or its links loop; a process is not found also when no process has the
// pid (ESRCH). Elsewhere these are plain failures.
enum class Subject : uint8_t { File, Process };

// The one mapping of errno values to outcomes: what is not there is NotFound, a refusal is
// AccessDenied, anything else Other.
inline Outcome outcomeOfErrno(int error, Subject subject) {
    switch (error) {
        case ENOENT:
            return Outcome::NotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return subject == Subject::File ? Outcome::NotFound : Outcome::Other;
        case ESRCH:
            return subject == Subject::Process ? Outcome::NotFound : Outcome::Other;
        case EACCES:
        case EPERM:
            return Outcome::AccessDenied;
        default:
            return Outcome::Other;
    }
}

// A file descriptor, closed when destroyed.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace TALVO::posix
