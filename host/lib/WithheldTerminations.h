// A layer over the platform primitives that ends no process: each termination a method asks for
// is kept and answered as if the process had ended, and from then on the process is left out of
// this layer's listings and command lines, as an ended one leaves the table (HidingLayer). A
// method thus runs to its end as it would if every termination succeeded, reaching the process
// after one it "ended" where that is the next of its name or path. terminate's dry run asks the
// product's method through it and lists what it reached; terminate --pid does so too before it
// ends anything, to check that the method matches every pid named, and then lets the
// terminations through (passOn).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HidingLayer.h"
#include "TALVO/Machine.h"
#include "TALVO/Platform.h"

namespace p2phost {

// A process a termination was asked for, as the process table shows it.
struct ReachedProcess {
    int32_t pid = 0;
    std::wstring name;
    std::optional<std::wstring> path;  // none when the platform cannot tell
    std::optional<std::wstring> user;  // the account it runs as; none when the platform cannot tell
};

class WithheldTerminations final : public HidingLayer {
  public:
    using HidingLayer::HidingLayer;

    // Keeps the pid; the process is left alone, reported ended and left out from now on. After
    // passOn(), passes the termination on to the platform.
    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;

    // The processes of the terminations asked for since the last call, each once, in the order
    // first asked, with their names and paths from the listing that `machine`'s lookups answer
    // from (the machine over this layer, so that the table is not listed behind its back) and
    // their users; a process that has ended by itself since is left out. The record is emptied,
    // and every process is shown again first: a listing that the machine made while they were
    // hidden must not be current then (within a question, ask it in a new one).
    std::vector<ReachedProcess> takeReached(TALVO::Machine& machine);

    // From now on every termination goes through to the platform, as if this layer were not
    // there: the run that ends processes after a run that only looked. What was kept is dropped.
    void passOn();

  private:
    std::mutex mutex_;
    std::vector<int32_t> order_;
    bool passing_ = false;
};

}  // namespace p2phost
