// The process table of this machine, from /proc: listings, command lines and terminations.
#pragma once

#include <cstdint>
#include <memory>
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
    // The arguments joined by spaces, as Windows shows a command line.
    Outcome commandLine(int32_t pid, std::wstring& text);
    // Ends the process at once (SIGKILL), only if it is still the process the last listing saw
    // under that pid; Gone when another process holds the pid now.
    Outcome terminate(int32_t pid, Termination& what);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The full path of the loaded library whose file name, without its extension, is `name`
// (ignoring case).
Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path);

}  // namespace TALVO
