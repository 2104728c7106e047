// A layer over the platform primitives that never ends this program or the program that started
// it, whatever method asks for it: the termination of either is not passed on, and is answered
// as a process that survived its termination (Ok, Survived), so that nothing above this layer
// takes it for ended. The pids it withheld are kept with the reason, for the caller to say so.
// It lies above every other layer of terminations, just below the recorder, so that the dry run
// (WithheldTerminations) meets it as the real run does. Only the live machine has it: the pids
// of a described machine are not this system's.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "OwnProcesses.h"
#include "TALVO/Platform.h"
#include "TerminationLedger.h"

namespace p2phost {

class OwnProcessGuard final : public TALVO::PlatformWrapper {
  public:
    // `own` tells this program's pid and its parent's, asked at each termination.
    OwnProcessGuard(std::shared_ptr<TALVO::Platform> target,
                    std::function<OwnProcesses()> own = ownProcesses);

    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;

    // The pids withheld, each once, in the order first asked, with why.
    std::vector<NotEnded> withheld() const;

  private:
    const std::function<OwnProcesses()> own_;
    mutable std::mutex mutex_;
    std::vector<NotEnded> withheld_;
};

}  // namespace p2phost
