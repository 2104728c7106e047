// What the process table reads from /proc's text: a process's stat (its state, comm, threads and
// start time), its status (its real uid), its thread group, the pid an entry of /proc names, and
// the last pid handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TALVO::procfs {

constexpr uint64_t kNoStartTime = UINT64_MAX;

// The flag of a kernel thread among a stat's flags (PF_KTHREAD).
constexpr uint64_t kKernelThreadFlag = 0x00200000;

// What /proc/PID/stat tells: the state, the comm, the flags, the number of threads and the start
// time.
struct StatFields {
    char state = '?';
    std::string_view comm;
    uint64_t flags = 0;
    uint64_t threads = 0;
    uint64_t startTime = kNoStartTime;

    // A thread of the kernel: it runs no image. Another user may not read its image link, so
    // this tells it from a process whose image this reader may not see.
    bool kernelThread() const { return (flags & kKernelThreadFlag) != 0; }

    // It has ended and waits to be reaped. A process whose first thread ended while others run
    // shows that thread's state, Z, among live threads: it still runs.
    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};

// "PID (comm) S ppid ...": the comm may hold spaces and parentheses, so it ends at the last ')'.
// The flags are field 9, the number of threads field 20, the start time field 22.
bool parseStat(std::string_view text, StatFields& fields);

// Reads /proc/PID/stat (below `proc`) into `text`: 0, or the errno of the failure.
int readStatText(int proc, int32_t pid, std::string& text);

// What /proc/PID/status tells of a process's account: its real uid (the first number of "Uid:"),
// and its state and number of threads, as its stat gives them.
struct StatusFields {
    char state = '?';
    uint64_t threads = 0;
    uint32_t realUid = 0;

    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};

// "Name:\t...\nState:\tS (sleeping)\n...\nUid:\t1000\t1000\t1000\t1000\n...": false when the
// text holds no state or no real uid.
bool parseStatus(std::string_view text, StatusFields& fields);

// The thread-group id of a pid (its own for a process, another for a thread of one).
std::optional<int32_t> threadGroupOf(int proc, int32_t pid);

// The pid that an entry of /proc names; none for the entries that are no process.
std::optional<int32_t> pidOf(const char* name);

// The last pid the system handed out in this pid namespace (the last field of /proc/loadavg).
std::optional<uint32_t> lastPidHandedOut(int proc);

}  // namespace TALVO::procfs
