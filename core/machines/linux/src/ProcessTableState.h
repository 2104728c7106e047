// What a ProcessTable holds: /proc, which processes it holds, the clock of start times, the last
// listing's snapshot, and whether the system gives pidfds. Shared by the listings
// (ProcessTable.cpp) and the terminations (ProcessTermination.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "ProcessSnapshot.h"
#include "ProcessTable.h"
#include "TickClock.h"
#include "WineProcesses.h"

namespace TALVO {

struct ProcessTable::State {
    int proc = -1;                                     // /proc, for the paths below it
    std::shared_ptr<const procfs::WinePlaces> places;  // which processes the table holds
    procfs::TickClock clock;
    mutable std::mutex mutex;
    std::shared_ptr<const procfs::Snapshot> snapshot;
    std::atomic<bool> noPidfd{false};  // the system has no pidfd (before Linux 5.3), or refuses it

    std::shared_ptr<const procfs::Snapshot> current() const {
        const std::lock_guard lock(mutex);
        return snapshot;
    }
};

}  // namespace TALVO
