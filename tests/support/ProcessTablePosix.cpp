#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/ProcessTable.h"

namespace p2ptest {
namespace {

std::optional<std::string>& whyNot() {
    static std::optional<std::string> reason = "the test program's main made none";
    return reason;
}

std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The exit code that a shell would give for a wait status.
int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : 1;
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// A user namespace in which this process keeps its own user and group, with every capability
// over the namespaces it makes next.
std::optional<std::string> enterUserNamespace(int flags) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(flags | CLONE_NEWUSER) != 0) {
        return lastError("unshare");
    }
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return lastError("mapping the user into the user namespace");
    }
    return std::nullopt;
}

void report(int fd, const std::string& message) {
    [[maybe_unused]] const ssize_t written = ::write(fd, message.data(), message.size());
}

// A fork whose failure the process reports over `reportFd` and leaves with.
pid_t forkOrLeave(int reportFd, const char* what) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        report(reportFd, lastError(what));
        ::_exit(1);
    }
    return pid;
}

// The first process of the namespace: it reaps every process of the namespace that ends (the
// orphans of the tests' programs land here) until the tests themselves have ended, and exits with
// their status. Its end ends whatever the tests left running in the namespace.
[[noreturn]] void reapUntilTheTestsEnd(pid_t tests) {
    for (;;) {
        int waitStatus = 0;
        const pid_t ended = ::waitpid(-1, &waitStatus, 0);
        if (ended == tests) {
            ::_exit(exitCodeOf(waitStatus));
        }
        if (ended < 0 && errno != EINTR) {
            ::_exit(1);
        }
    }
}

// What the first process of the namespace sets up before it reaps: a /proc of the namespace's
// own, mounted where no other namespace sees it, and the process that runs the tests. Returns
// in that process.
void setUpTheNamespace(int reportFd) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report(reportFd, lastError("making the mounts private"));
        ::_exit(1);
    }
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        report(reportFd, lastError("mounting a /proc of the namespace"));
        ::_exit(1);
    }
    char name[64] = {};
    if (::readlink("/proc/self/ns/pid", name, sizeof name - 1) <= 0) {
        report(reportFd, lastError("reading the PID namespace"));
        ::_exit(1);
    }
    const pid_t tests = forkOrLeave(reportFd, "fork in the PID namespace");
    if (tests == 0) {
        ::close(reportFd);
        ::setenv(kOwnProcessTableVariable, name, 1);
        whyNot().reset();
        return;
    }
    ::close(reportFd);
    reapUntilTheTestsEnd(tests);
}

// Between the program and the namespace: it makes the namespaces (so that the program itself
// stays as it was, free to go on outside when they cannot be made) and starts the namespace's
// first process, whose status it passes on. Returns in the process that runs the tests.
void launch(int reportFd) {
    const int flags = CLONE_NEWPID | CLONE_NEWNS;
    // Root makes the namespaces directly; anyone else (and root where a container withholds the
    // right) through a user namespace.
    if (::unshare(flags) != 0) {
        const std::string direct = lastError("unshare");
        if (const auto failed = enterUserNamespace(flags)) {
            report(reportFd, direct + "; through a user namespace, " + *failed);
            ::_exit(1);
        }
    }
    const pid_t first = forkOrLeave(reportFd, "fork into the PID namespace");
    if (first == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        setUpTheNamespace(reportFd);
        return;
    }
    ::close(reportFd);
    int waitStatus = 0;
    while (::waitpid(first, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            ::_exit(1);
        }
    }
    ::_exit(exitCodeOf(waitStatus));
}

}  // namespace

void enterOwnProcessTable() {
    // The processes in between tell, over this pipe, why they could not set the namespace up;
    // it closes without a word once the tests run.
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        whyNot() = lastError("pipe");
        return;
    }
    std::fflush(nullptr);
    const pid_t launcher = ::fork();
    if (launcher < 0) {
        whyNot() = lastError("fork");
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return;
    }
    if (launcher == 0) {
        ::close(pipeEnds[0]);
        // Each process in the chain dies with the one before it: when the program is killed (a
        // timeout of CTest's), so is the namespace's first process, and with it every process of
        // the namespace.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        launch(pipeEnds[1]);
        return;
    }
    ::close(pipeEnds[1]);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        message.append(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int waitStatus = 0;
    while (::waitpid(launcher, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            ::_exit(1);
        }
    }
    if (!message.empty()) {
        whyNot() = "cannot make a PID namespace (" + message + ")";
        return;
    }
    ::_exit(exitCodeOf(waitStatus));
}

std::optional<std::string> whyNotOwnProcessTable() {
    return whyNot();
}

}  // namespace p2ptest
