// A layer over the platform primitives that ends no process: each termination a method asks for
// is kept and answered as if the process had ended, and from then on the process is left out of
// this layer's listings and command lines, as an ended one leaves the table. A method thus runs
// to its end as it would if every termination succeeded, reaching the process after one it
// "ended" where that is the next of its name or path. terminate's dry run asks the product's
// method through it and lists what it reached.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TALVO/Platform.h"

namespace p2phost {

// A process a termination was asked for, as the process table shows it.
struct ReachedProcess {
    int32_t pid = 0;
    std::wstring name;
    std::optional<std::wstring> path;  // none when the platform cannot tell
};

class WithheldTerminations final : public TALVO::PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;

    // Keeps the pid; the process is left alone and reported ended.
    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;
    // The table without the processes reported ended.
    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override;
    TALVO::Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    // The platform's version until a termination is withheld; then none, so that the core lists
    // the table afresh (through this layer) for every lookup.
    std::optional<uint64_t> processTableVersion() override;

    // The processes of the terminations asked for since the last call, each once, in the order
    // first asked, with their names and paths from one listing of the process table; a process
    // that has ended by itself since is left out. The record is emptied.
    std::vector<ReachedProcess> takeReached();

  private:
    std::mutex mutex_;
    std::vector<int32_t> order_;
    std::unordered_set<int32_t> asked_;
};

}  // namespace p2phost
