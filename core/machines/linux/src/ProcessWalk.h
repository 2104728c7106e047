// One walk of /proc for a listing: every process looked at in ascending pid order, each visited
// as it is seen, and the snapshot that the next listing starts from.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ProcessObservation.h"
#include "ProcessSnapshot.h"
#include "TALVO/Platform.h"
#include "TickClock.h"

namespace TALVO::procfs {

class Walk {
  public:
    // `before` is what the last listing saw (none before the first), `mark` the last pid handed
    // out as the walk begins, `places` which processes the table holds.
    Walk(int proc, const TickClock& clock, const Snapshot* before, std::optional<uint32_t> mark,
         const WinePlaces& places, const ProcessVisitor& visit);

    // Looks at each process as the directory gives it, while its entry is fresh in the system's
    // caches, until the visitor stops the walk: 0, or the errno of a failed read of `dir`.
    int walkEntries(DIR* dir);
    // Looks at the pids that came out of order, in ascending order, unless the walk stopped.
    void walkLate();
    // A walk stopped early keeps what earlier ones saw beyond the point it reached.
    void keepBeyondStop();
    // What this walk saw, in ascending pid order.
    std::shared_ptr<Snapshot> snapshot() { return std::move(after_); }

  private:
    // Looks at one pid and visits it when it runs; false when the visitor stops the walk.
    bool look(int32_t pid, const Seen* previous);
    // What the last listing saw of a pid, for pids that come in ascending order.
    const Seen* previousInOrder(int32_t pid);

    Observer observer_;
    const Snapshot* const before_;
    const ProcessVisitor& visit_;
    std::shared_ptr<Snapshot> after_;
    std::size_t cursor_ = 0;  // in before_'s rows
    std::optional<int32_t> stoppedAt_;
    std::vector<int32_t> late_;  // pids that came out of order
    int32_t last_ = 0;           // the highest pid looked at in order
    bool going_ = true;
};

}  // namespace TALVO::procfs
