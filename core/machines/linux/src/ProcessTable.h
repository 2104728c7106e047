// The process table of this machine, from /proc: listings, command lines, the users of processes
// and terminations.
//
// A listing is one walk of /proc in ascending pid order, with one readlink of /proc/PID/exe per
// process: the image's path and its file name. A trailing " (deleted)" (the image was removed or
// replaced since the process started) is taken off, so that the name stays the program's; the
// path then names where the image was. A Wine program (its image is the Wine loader: wine,
// wine64, wine-preloader, wine64-preloader) is listed by the Windows image that Wine puts first
// in its command line, as the Win32 platform under Wine shows it (WineProcesses.h): "C:\dir\x.exe"
// in Windows form, a Unix path or a relative one (the file of that name in the process's folder;
// no path when there is none) through the drives of its prefix; a Wine process still starting
// (its first argument still the loader) is listed as the loader. A kernel thread is listed by its
// comm; a process whose image may not be read (another user's) by the file name of its command
// line's first argument, else its comm; neither has a path. A zombie has ended and is not listed.
//
// Each listing remembers when it saw each pid (the clock tick before it looked) and the
// process's start time (clock ticks since boot, field 22 of /proc/PID/stat). The start time is
// read the first time a listing sees the pid, then kept while the pid cannot have been handed out
// again and the image is the same: the system hands out pids in a cycle, so a pid outside the
// range handed out since the last listing (from the last pid of /proc/loadavg) still belongs to
// the same process, and a walk reads one link per process, not its stat as well. Should that
// range mislead (a pid namespace's next pid set back by hand, as checkpoint/restore does), the
// kept start time is another process's; a termination then refuses a process that started in
// the tick the listing saw it, and never ends another one.
//
// A table holds every process of this machine, or only the Wine processes of one Wine prefix
// (WineProcesses.h): then a listing leaves out every other process, and a command line or a
// termination of a pid outside the prefix is NotFound, whoever asks; a process whose prefix cannot
// be told is listed without a path, as uninspected, and its termination is refused (AccessDenied).
//
// A termination pins the process that holds the pid with a pidfd, reads its start time while the
// pidfd shows it runs, and signals it only if it is the process meant: the one of the start time
// the listing recorded, or one that had started before the listing looked (a pid has one process
// at a time). Where the system has no pidfd (before Linux 5.3, or a sandbox that refuses it), the
// same checks are made by pid, and the signal follows them by pid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "TALVO/Platform.h"

namespace TALVO {

namespace procfs {
class WinePlaces;
}

class ProcessTable {
  public:
    // `places` tells which processes the table holds and maps the paths of Wine programs.
    explicit ProcessTable(std::shared_ptr<const procfs::WinePlaces> places);
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // One walk of /proc, in ascending pid order. A process that vanishes during the walk is left
    // out; one whose executable cannot be read (another user's) is listed by its name without a
    // path.
    Outcome list(const ProcessVisitor& visit);
    // The arguments joined by spaces, as Windows shows a command line: an argument that is empty
    // or holds white space or a double quote is quoted so that the text splits back into the
    // same arguments; the program name is only put between quotes, as Windows reads it. A Wine
    // program's trailing empty arguments are left out: Wine leaves the rest of the space of the
    // arguments it rewrote empty. A process without a command line (a kernel thread) gives an
    // empty text; a zombie is Gone.
    Outcome commandLine(int32_t pid, std::wstring& text);
    // The account the process runs as: its real uid, by its name in the user database, else as
    // a number. A zombie is Gone; a pid outside the table NotFound, as for a command line.
    Outcome user(int32_t pid, std::wstring& name);
    // Ends the process at once (SIGKILL), only if it is still the process the last listing saw
    // under that pid; Gone when another process holds the pid now. A pid no listing saw is ended
    // only if its process started no later than the clock tick in which the call began. Waits up
    // to five seconds for the process to end: Ended, else Survived. AccessDenied when this
    // process may not signal it.
    Outcome terminate(int32_t pid, Termination& what);
    // Ends the process of that pid only if it started at `startTime` (clock ticks since boot, as
    // /proc/PID/stat tells it); Gone when another process holds the pid now.
    Outcome terminateStartedAt(int32_t pid, uint64_t startTime, Termination& what);
    // Opens the image that the process of `pid` runs, into `fd`, when `path` is the path a listing
    // gave it: a native program's image through /proc/PID/exe (which holds the image itself, even
    // where its file was removed or replaced), a Windows program's through the mapping Wine made
    // of it (/proc/PID/map_files). Ok with `fd` -1 where a Windows program's mapping may not be
    // opened (only root may) or is not there: the file at the path is all there is to read.
    // NotFound when the process runs another image now, Gone when another process holds the pid
    // than the one the last listing saw; the image is refused (AccessDenied) unless it is a
    // regular file.
    Outcome openImage(int32_t pid, const std::wstring& path, int& fd);
    // The start time the listings recorded for that pid; none when no listing saw it or its stat
    // could not be read.
    std::optional<uint64_t> startTimeSeen(int32_t pid) const;

  private:
    struct State;
    Outcome terminate(int32_t pid, std::optional<uint64_t> startTime, Termination& what);
    std::unique_ptr<State> state_;
};

// The name of the account of `uid` in the user database (getpwuid_r); its number as text when it
// has none there.
std::string accountName(uint32_t uid);

// The full path of the loaded library whose file name, without its extensions, is `name`
// (ignoring case): "TALVOCore" finds TALVOCore.so. The main program counts as loaded too.
Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path);

}  // namespace TALVO
