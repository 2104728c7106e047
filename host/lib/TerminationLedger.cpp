/*
 * Passes each termination to the layer below and then updates a list, by pid, of the processes
 * left running. The list follows the latest outcome, so a later success removes an earlier
 * failure. A mutex guards the list, and notEnded returns a copy of it.
 */
#include "TerminationLedger.h"

#include <algorithm>
#include <optional>

namespace p2phost {

const char* notEndedText(NotEndedWhy why) {
    switch (why) {
        case NotEndedWhy::Survived:
            return "survived";
        case NotEndedWhy::Refused:
            return "access denied";
        case NotEndedWhy::Failed:
            return "failed";
        case NotEndedWhy::ThisProgram:
            return "it is this program";
        case NotEndedWhy::ItsParent:
            return "it is this program's parent";
    }
    return "failed";
}

TALVO::Outcome TerminationLedger::terminateProcess(int32_t pid, TALVO::Termination& what) {
    // Preset so that an Ok from below that leaves the out-value untouched counts as a process
    // still running.
    what = TALVO::Termination::Survived;
    const TALVO::Outcome outcome = target().terminateProcess(pid, what);
    std::optional<NotEndedWhy> left;
    switch (outcome) {
        case TALVO::Outcome::Ok:
            if (what == TALVO::Termination::Survived) {
                left = NotEndedWhy::Survived;
            }
            break;
        case TALVO::Outcome::AccessDenied:
            left = NotEndedWhy::Refused;
            break;
        case TALVO::Outcome::Other:
            left = NotEndedWhy::Failed;
            break;
        case TALVO::Outcome::NotFound:
        case TALVO::Outcome::Gone:
            break;  // it had ended by itself
    }
    // Taken only after the platform call, so that a slow termination does not hold up notEnded or
    // another thread.
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                   [&](const NotEnded& entry) { return entry.pid == pid; });
    if (!left) {
        if (kept != kept_.end()) {
            kept_.erase(kept);
        }
    } else if (kept != kept_.end()) {
        // Changing the entry in place keeps its position: if 7 and 9 were refused and 7 then
        // survives, 7 is still listed first.
        kept->why = *left;
    } else {
        kept_.push_back(NotEnded{pid, *left});
    }
    return outcome;
}

std::vector<NotEnded> TerminationLedger::notEnded() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

}  // namespace p2phost
