// One call into the module, with what it left behind: the statuses the module recorded during
// the call and the pids that its terminations ended. Whatever earlier work left behind belongs
// to no call and is dropped first. A call is a question of its own (TALVO::Question: its lookups
// answer from one listing), unless it is part of a larger one that its caller opened.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/Platform.h"
#include "TALVO/TALVOCore.h"

namespace p2phost {

struct CallEvidence {
    std::vector<TALVO::ErrorEntry> recorded;
    std::vector<int32_t> terminatedPids;
};

// Runs `call()` and returns its evidence. `terminations` may be null (a call that needs no
// machine).
template <typename Call>
CallEvidence bracketCall(TALVO::TerminationRecorder* terminations, Call&& call) {
    TALVO::CErrorInfo::takeEntries();
    if (terminations != nullptr) {
        terminations->takeEndedPids();
    }
    {
        const TALVO::Question question;
        std::forward<Call>(call)();
    }
    CallEvidence evidence;
    evidence.recorded = TALVO::CErrorInfo::takeEntries();
    if (terminations != nullptr) {
        evidence.terminatedPids = terminations->takeEndedPids();
    }
    return evidence;
}

}  // namespace p2phost
