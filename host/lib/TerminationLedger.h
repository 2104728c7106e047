// A layer over the platform primitives that keeps, for each process whose termination reached
// it, whether the process was left running and why: it survived its termination, it refused it
// (access denied), or the termination failed. A process that ended, or that had ended by itself,
// is not kept. It lies below the layers that answer a termination without passing it on
// (WithheldTerminations, NamedTerminations, OwnProcessGuard), so that it sees only the
// terminations that the platform was asked for. terminate reports what it keeps, and exits
// non-zero when it keeps anything.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TALVO/Platform.h"

namespace p2phost {

// Why a process that a method asked to end is still running.
enum class NotEndedWhy : uint8_t {
    Survived,     // the termination was made, and the process did not end
    Refused,      // the process refused its termination (access denied)
    Failed,       // the termination failed
    ThisProgram,  // it is this program, which never ends itself (OwnProcessGuard)
    ItsParent,    // it is the program that started this one (OwnProcessGuard)
};

// The reason as the output gives it: "survived", "access denied", "failed", "it is
// this program", "it is this program's parent".
const char* notEndedText(NotEndedWhy why);

struct NotEnded {
    int32_t pid = 0;
    NotEndedWhy why = NotEndedWhy::Survived;
};

class TerminationLedger final : public TALVO::PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;

    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;

    // The processes left running, each once, in the order their termination was first asked
    // for, with the outcome of the last one asked; a process ended since is left out.
    std::vector<NotEnded> notEnded() const;

  private:
    mutable std::mutex mutex_;
    std::vector<NotEnded> kept_;
};

}  // namespace p2phost
