/*
 * Forwards a termination only when its pid is in the fixed set, and otherwise hides the process
 * and reports it as having survived.
 */
#include "NamedTerminations.h"

#include <utility>

namespace p2phost {

NamedTerminations::NamedTerminations(std::shared_ptr<TALVO::Platform> target,
                                     std::set<int32_t> named)
    : HidingLayer(std::move(target)), named_(std::move(named)) {}

TALVO::Outcome NamedTerminations::terminateProcess(int32_t pid, TALVO::Termination& what) {
    // With an empty set no pid passes this test, so nothing is ended.
    if (named_.count(pid) != 0) {
        return target().terminateProcess(pid, what);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Hiding and recording happen under one lock, and a pid is recorded only when hide answers
        // true.
        if (hide(pid)) {
            left_.push_back(pid);
        }
    }
    what = TALVO::Termination::Survived;
    return TALVO::Outcome::Ok;
}

std::vector<int32_t> NamedTerminations::left() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return left_;
}

}  // namespace p2phost
