/*
 * Stops terminations aimed at this program or its parent, answers them as survived, and forwards
 * the rest to the platform.
 */
#include "OwnProcessGuard.h"

#include <algorithm>
#include <utility>

namespace p2phost {

OwnProcessGuard::OwnProcessGuard(std::shared_ptr<TALVO::Platform> target,
                                 std::function<OwnProcesses()> own)
    : PlatformWrapper(std::move(target)), own_(std::move(own)) {}

TALVO::Outcome OwnProcessGuard::terminateProcess(int32_t pid, TALVO::Termination& what) {
    // The pids are asked for at each termination, so the check uses what own_ answers at that
    // moment.
    const OwnProcesses own = own_();
    NotEndedWhy why = NotEndedWhy::ThisProgram;
    if (pid == own.self) {
        why = NotEndedWhy::ThisProgram;
    } else if (own.parent > 0 && pid == own.parent) {
        why = NotEndedWhy::ItsParent;
    } else {
        return target().terminateProcess(pid, what);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Repeated requests for a pid leave one entry, with the reason found first.
        if (std::none_of(withheld_.begin(), withheld_.end(),
                         [&](const NotEnded& entry) { return entry.pid == pid; })) {
            withheld_.push_back(NotEnded{pid, why});
        }
    }
    what = TALVO::Termination::Survived;
    return TALVO::Outcome::Ok;
}

std::vector<NotEnded> OwnProcessGuard::withheld() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return withheld_;
}

}  // namespace p2phost
