// Small helpers of the Linux platform's primitives: an owned file descriptor, and the guard that
// keeps exceptions (out of memory) from crossing the platform interface.
#pragma once

#include <unistd.h>

#include "TALVO/Platform.h"

namespace TALVO::posix {

// Runs a primitive's body; an exception (out of memory) becomes Other rather than crossing the
// platform interface.
template <typename Body>
Outcome guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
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
