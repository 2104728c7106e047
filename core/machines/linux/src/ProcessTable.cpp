// The process table from /proc: the listings (ProcessWalk.h), the command lines, and the start
// times the listings saw. The terminations are in ProcessTermination.cpp.
#include "ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "CommandLineText.h"
#include "Posix.h"
#include "ProcFiles.h"
#include "ProcStat.h"
#include "ProcessNames.h"
#include "ProcessTableState.h"
#include "ProcessWalk.h"
#include "machine/Guarded.h"

namespace TALVO {

using posix::outcomeOfErrno;
using posix::Subject;
using namespace procfs;

ProcessTable::ProcessTable(std::shared_ptr<const WinePlaces> places)
    : state_(std::make_unique<State>()) {
    state_->proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    state_->places = std::move(places);
}

ProcessTable::~ProcessTable() {
    if (state_->proc >= 0) {
        ::close(state_->proc);
    }
}

Outcome ProcessTable::list(const ProcessVisitor& visit) {
    return guarded([&] {
        if (state_->proc < 0) {
            return Outcome::Other;
        }
        const std::optional<uint32_t> mark = lastPidHandedOut(state_->proc);
        const std::shared_ptr<const Snapshot> before = state_->current();
        DIR* const dir = ::opendir("/proc");
        if (dir == nullptr) {
            return outcomeOfErrno(errno, Subject::Process);
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closed(dir, ::closedir);
        Walk walk(state_->proc, state_->clock, before.get(), mark, *state_->places, visit);
        if (const int listError = walk.walkEntries(dir); listError != 0) {
            return outcomeOfErrno(listError, Subject::Process);
        }
        walk.walkLate();
        walk.keepBeyondStop();
        std::shared_ptr<const Snapshot> after = walk.snapshot();
        const std::lock_guard lock(state_->mutex);
        state_->snapshot = std::move(after);
        return Outcome::Ok;
    });
}

std::optional<uint64_t> ProcessTable::startTimeSeen(int32_t pid) const {
    const std::shared_ptr<const Snapshot> snapshot = state_->current();
    const Seen* seen = snapshot ? snapshot->find(pid) : nullptr;
    if (seen == nullptr || seen->startTime == kNoStartTime) {
        return std::nullopt;
    }
    return seen->startTime;
}

Outcome ProcessTable::commandLine(int32_t pid, std::wstring& text) {
    return guarded([&] {
        if (pid <= 0 || state_->proc < 0) {
            return pid <= 0 ? Outcome::NotFound : Outcome::Other;
        }
        // A process outside the table is none of its; one that cannot be told is listed, and so
        // its command line is read.
        if (state_->places->admits(state_->proc, pid) == Outcome::NotFound) {
            return Outcome::NotFound;
        }
        std::string bytes;
        if (const int error =
                readProcFile(state_->proc, ProcPath(pid, "cmdline"), bytes, kLongestCommandLine);
            error != 0) {
            return outcomeOfErrno(error, Subject::Process);
        }
        if (bytes.empty()) {
            // No command line: a kernel thread (an empty text), or a zombie (it has ended).
            std::string statText;
            StatFields stat;
            if (const int error = readStatText(state_->proc, pid, statText); error != 0) {
                return outcomeOfErrno(error, Subject::Process);
            }
            if (!parseStat(statText, stat)) {
                return Outcome::Other;
            }
            if (stat.ended()) {
                return Outcome::Gone;
            }
            text.clear();
            return Outcome::Ok;
        }
        // Wine rewrites its arguments in place and leaves the rest of their space empty, so a
        // Wine program's trailing empty arguments are that space, not arguments.
        std::string image;
        const bool wine = readProcLink(state_->proc, ProcPath(pid, "exe"), image) == 0 &&
                          isWineLoader(unixFileName(withoutDeletedSuffix(image)));
        text = windowsCommandLine(bytes, wine);
        return Outcome::Ok;
    });
}

}  // namespace TALVO
