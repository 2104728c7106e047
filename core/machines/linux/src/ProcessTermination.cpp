// The terminations of the process table: the process that holds the pid is pinned with a pidfd
// and signalled only if the table holds it and it is the one meant; without pidfds, the same
// checks by pid.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "Posix.h"
#include "ProcStat.h"
#include "ProcessTable.h"
#include "ProcessTableState.h"
#include "machine/Guarded.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace TALVO {
namespace {

using posix::Fd;
using posix::outcomeOfErrno;
using posix::Subject;
using namespace procfs;

// How long a termination waits for the process to be gone.
constexpr int kTerminationWaitMs = 5000;

int pidfdOpen(int32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendKill(int pidfd) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// Whether the process of a pidfd has ended, waiting up to `ms`.
bool pidfdEndedWithin(int pidfd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd watch{pidfd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(left, 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// What a failed pidfd_open tells: no process of that pid (ESRCH; ENOENT for a thread's id;
// EINVAL) is NotFound, a system without pidfds (ENOSYS; EPERM from a sandbox that refuses the
// call) none, so that the checks go by pid; anything else Other.
std::optional<Outcome> outcomeOfPidfdOpen(int error) {
    switch (error) {
        case ESRCH:
        case ENOENT:
        case EINVAL:
            return Outcome::NotFound;
        case ENOSYS:
        case EPERM:
            return std::nullopt;
        default:
            return Outcome::Other;
    }
}

// The process a termination means.
struct Meant {
    std::optional<uint64_t> startTime;  // given by the caller
    const Seen* seen;                   // what the last listing saw of the pid
    uint64_t callBegan;                 // the clock tick in which the termination began

    // Whether the process that holds the pid now, started at `started`, is the one meant: the
    // start time given; else what the listing saw (the start time it recorded, or any process
    // that had started before the listing looked, since a pid has one process at a time); else
    // one that started no later than this call.
    bool is(uint64_t started) const {
        if (startTime) {
            return started == *startTime;
        }
        if (seen != nullptr) {
            return (seen->startTime != kNoStartTime && started == seen->startTime) ||
                   started < seen->seenTick;
        }
        return started <= callBegan;
    }
};

// The stat of the process of `pid`, with its start time: Ok, or the failure.
Outcome readStartTime(int proc, int32_t pid, StatFields& stat) {
    std::string text;
    if (const int error = readStatText(proc, pid, text); error != 0) {
        return outcomeOfErrno(error, Subject::Process);
    }
    return parseStat(text, stat) && stat.startTime != kNoStartTime ? Outcome::Ok : Outcome::Other;
}

// SIGKILL by pid: Ok, Gone when no process holds the pid, else the failure.
Outcome killByPid(int32_t pid) {
    if (::kill(pid, SIGKILL) != 0) {
        return errno == ESRCH ? Outcome::Gone : outcomeOfErrno(errno, Subject::Process);
    }
    return Outcome::Ok;
}

// SIGKILL through the pidfd, else by pid where the pidfd opens but cannot signal: Ok, Gone when
// the process has ended, else the failure.
Outcome killThroughPidfd(int32_t pid, int pidfd) {
    if (pidfdSendKill(pidfd) == 0) {
        return Outcome::Ok;
    }
    const int error = errno;
    if (error == ESRCH) {
        return Outcome::Gone;
    }
    if (error != ENOSYS) {
        return outcomeOfErrno(error, Subject::Process);
    }
    // A signal by pid, to the process that the pidfd shows still runs.
    if (pidfdEndedWithin(pidfd, 0)) {
        return Outcome::Gone;
    }
    return killByPid(pid);
}

// Ends the process that `pidfd` pins, if it is the one meant.
Outcome terminateThroughPidfd(int proc, int32_t pid, int pidfd, const Meant& meant,
                              Termination& what) {
    // The pidfd pins the process: the stat read while it still runs is its own.
    StatFields stat;
    const Outcome read = readStartTime(proc, pid, stat);
    if (pidfdEndedWithin(pidfd, 0)) {
        return Outcome::Gone;
    }
    if (read != Outcome::Ok) {
        return read == Outcome::NotFound ? Outcome::Gone : read;
    }
    if (!meant.is(stat.startTime)) {
        return Outcome::Gone;  // another process holds the pid now
    }
    if (const Outcome sent = killThroughPidfd(pid, pidfd); sent != Outcome::Ok) {
        return sent;
    }
    what = pidfdEndedWithin(pidfd, kTerminationWaitMs) ? Termination::Ended : Termination::Survived;
    return Outcome::Ok;
}

// Whether the process of `pid` that started at `killedStart` ends within the wait: its stat
// gone, ended, or another process's.
Termination waitForEnd(int proc, int32_t pid, uint64_t killedStart) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationWaitMs);
    for (;;) {
        StatFields now;
        const Outcome read = readStartTime(proc, pid, now);
        if (read == Outcome::NotFound || now.ended() ||
            (read == Outcome::Ok && now.startTime != killedStart)) {
            return Termination::Ended;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Termination::Survived;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Without pidfd: the same checks by pid. The pid could pass to another process between the check
// and the signal; the system offers nothing to close that gap.
Outcome terminateByPid(int proc, int32_t pid, const Meant& meant, Termination& what) {
    StatFields stat;
    if (const Outcome read = readStartTime(proc, pid, stat); read != Outcome::Ok) {
        return read;
    }
    if (stat.ended()) {
        return Outcome::Gone;
    }
    if (meant.seen == nullptr && threadGroupOf(proc, pid) != pid) {
        return Outcome::NotFound;  // a thread's id
    }
    if (!meant.is(stat.startTime)) {
        return Outcome::Gone;
    }
    if (const Outcome sent = killByPid(pid); sent != Outcome::Ok) {
        return sent;
    }
    what = waitForEnd(proc, pid, stat.startTime);
    return Outcome::Ok;
}

}  // namespace

Outcome ProcessTable::terminate(int32_t pid, Termination& what) {
    return terminate(pid, std::nullopt, what);
}

Outcome ProcessTable::terminateStartedAt(int32_t pid, uint64_t startTime, Termination& what) {
    return terminate(pid, startTime, what);
}

Outcome ProcessTable::terminate(int32_t pid, std::optional<uint64_t> startTime, Termination& what) {
    return guarded([&] {
        const uint64_t callBegan = state_->clock.now();
        if (pid <= 0) {
            return Outcome::NotFound;
        }
        if (state_->proc < 0) {
            return Outcome::Other;
        }
        const std::shared_ptr<const Snapshot> snapshot = state_->current();
        const Meant meant{startTime, snapshot ? snapshot->find(pid) : nullptr, callBegan};
        if (!state_->noPidfd.load(std::memory_order_relaxed)) {
            const Fd pidfd(pidfdOpen(pid));
            if (pidfd.get() >= 0) {
                // Asked of the pinned process: terminateThroughPidfd checks that it still runs
                // after this, so the answer was its own.
                if (const Outcome admitted = state_->places->admits(state_->proc, pid);
                    admitted != Outcome::Ok) {
                    return admitted;
                }
                return terminateThroughPidfd(state_->proc, pid, pidfd.get(), meant, what);
            }
            if (const std::optional<Outcome> failed = outcomeOfPidfdOpen(errno)) {
                return *failed;
            }
            state_->noPidfd.store(true, std::memory_order_relaxed);
        }
        if (const Outcome admitted = state_->places->admits(state_->proc, pid);
            admitted != Outcome::Ok) {
            return admitted;
        }
        return terminateByPid(state_->proc, pid, meant, what);
    });
}

}  // namespace TALVO
