// The account a process runs as: the real uid of /proc/PID/status, named by the user database.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Posix.h"
#include "ProcFiles.h"
#include "ProcStat.h"
#include "ProcessTable.h"
#include "ProcessTableState.h"
#include "TALVO/TALVOCore.h"
#include "WineProcesses.h"
#include "machine/Guarded.h"

namespace TALVO {

namespace {

// A status file is a few KiB; more is no status.
constexpr std::size_t kLongestStatus = std::size_t{1} << 16;
// The most a user database entry may take.
constexpr std::size_t kLongestAccountEntry = std::size_t{1} << 20;

}  // namespace

std::string accountName(uint32_t uid) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error =
            ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLongestAccountEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr &&
            found->pw_name[0] != '\0') {
            return found->pw_name;
        }
        // No entry (or a database that cannot be read): the account by its number.
        return std::to_string(uid);
    }
}

Outcome ProcessTable::user(int32_t pid, std::wstring& name) {
    return guarded([&] {
        if (pid <= 0) {
            return Outcome::NotFound;
        }
        if (state_->proc < 0) {
            return Outcome::Other;
        }
        // As for a command line: a process outside the table is none of its.
        if (state_->places->admits(state_->proc, pid) == Outcome::NotFound) {
            return Outcome::NotFound;
        }
        std::string text;
        if (const int error = procfs::readProcFile(state_->proc, procfs::ProcPath(pid, "status"),
                                                   text, kLongestStatus);
            error != 0) {
            return posix::outcomeOfErrno(error, posix::Subject::Process);
        }
        procfs::StatusFields status;
        if (!procfs::parseStatus(text, status)) {
            return Outcome::Other;
        }
        if (status.ended()) {
            return Outcome::Gone;
        }
        name = CStringUtils::StringToWString(accountName(status.realUid));
        return Outcome::Ok;
    });
}

}  // namespace TALVO
