// The process table of this machine, from /proc: listings, command lines and terminations.
//
// A listing is one walk of /proc in ascending pid order, with one readlink of /proc/PID/exe per
// process: the image's path (a trailing " (deleted)" of a replaced or removed image taken off)
// and its file name. A Wine program (its image is the Wine loader) is listed by the Windows image
// of its command line's first argument instead. A process without an image (a kernel thread, a
// zombie) is listed by its comm; one whose image may not be read (another user's) by its command
// line's first argument, or its comm; neither has a path.
//
// Each listing remembers when it saw each process, and each process's start time (clock ticks
// since boot, field 22 of /proc/PID/stat). The start time is read the first time a listing sees
// the pid, then kept as long as the pid cannot have been handed out again: the system allocates
// pids in a cycle, so a pid outside the range handed out since the last listing still belongs to
// the same process, and its stat need not be read again. A termination compares the process it
// pinned with a pidfd against what the listing saw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "TALVO/Platform.h"

namespace TALVO {

class ProcessTable {
  public:
    ProcessTable();
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    // One walk of /proc, in ascending pid order. A process that vanishes during the walk is left
    // out; one whose executable cannot be read (another user's) is listed by its name without a
    // path.
    Outcome list(const ProcessVisitor& visit);
    // The arguments joined by spaces, as Windows shows a command line: an argument that is empty
    // or holds white space or a double quote is quoted so that the text splits back into the
    // same arguments. A process without a command line (a kernel thread) gives an empty text; a
    // zombie is Gone.
    Outcome commandLine(int32_t pid, std::wstring& text);
    // Ends the process at once (SIGKILL), only if it is still the process the last listing saw
    // under that pid; Gone when another process holds the pid now. A pid no listing saw is ended
    // only if its process started no later than the clock tick in which the call began.
    Outcome terminate(int32_t pid, Termination& what);
    // Ends the process of that pid only if it started at `startTime` (clock ticks since boot, as
    // /proc/PID/stat tells it); Gone when another process holds the pid now.
    Outcome terminateStartedAt(int32_t pid, uint64_t startTime, Termination& what);
    // The start time the listings recorded for that pid; none when no listing saw it or its stat
    // could not be read.
    std::optional<uint64_t> startTimeSeen(int32_t pid) const;

  private:
    struct State;
    Outcome terminate(int32_t pid, std::optional<uint64_t> startTime, Termination& what);
    std::unique_ptr<State> state_;
};

// The full path of the loaded library whose file name, without its extensions, is `name`
// (ignoring case): "TALVOCore" finds TALVOCore.so. The main program counts as loaded too.
Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path);

}  // namespace TALVO
