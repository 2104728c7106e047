// The walk of /proc: pids in the directory's order, those that came out of order after them, and
// the rows of the last listing kept beyond the point where a visitor stopped.
#include "ProcessWalk.h"

#include <algorithm>
#include <cerrno>

namespace TALVO::procfs {

// Builds the next snapshot by merging fresh looks at processes with the rows of the last one.
// walkEntries must run first, then walkLate, then keepBeyondStop, and snapshot() last, as it moves
// the result out. Both walks go through look, which records a row and turns going_ false once the
// visitor declines.
Walk::Walk(int proc, const TickClock& clock, const Snapshot* before, std::optional<uint32_t> mark,
           const WinePlaces& places, const ProcessVisitor& visit)
    : observer_(proc, clock, before, mark, places),
      before_(before),
      visit_(visit),
      after_(std::make_shared<Snapshot>()) {
    if (before_) {
        after_->rows.reserve(before_->rows.size() + before_->rows.size() / 8 + 16);
        after_->names.reserve(before_->names.size());
    }
}

bool Walk::look(int32_t pid, const Seen* previous) {
    Seen seen;
    ProcessRow row;
    switch (observer_.observe(pid, previous, *after_, seen, row)) {
        case Found::Gone:
            return true;
        case Found::Ended:
        case Found::Outside:
            // Recorded without a visit, so the next walk finds these pids in its previous rows;
            // true here means only that the walk goes on.
            after_->rows.push_back(seen);
            return true;
        case Found::Running:
            break;
    }
    // Recorded before the visitor is asked, so the pid that stops the walk is in the snapshot too.
    after_->rows.push_back(seen);
    if (!visit_(row)) {
        stoppedAt_ = pid;
        return false;
    }
    return true;
}

const Seen* Walk::previousInOrder(int32_t pid) {
    if (!before_) {
        return nullptr;
    }
    // The cursor never moves back, so pids must come in ascending order; late ones use find
    // instead.
    while (cursor_ < before_->rows.size() && before_->rows[cursor_].pid < pid) {
        ++cursor_;
    }
    if (cursor_ < before_->rows.size() && before_->rows[cursor_].pid == pid) {
        return &before_->rows[cursor_];
    }
    return nullptr;
}

int Walk::walkEntries(DIR* dir) {
    // /proc gives pids in ascending order; one that came out of order is looked at after the
    // others.
    while (going_) {
        // readdir returns null both at the end and on failure; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return errno;
        }
        const std::optional<int32_t> pid = pidOf(entry->d_name);
        if (!pid) {
            continue;
        }
        // With 5, 9, 7 the 7 waits in late_ and last_ stays 9; a repeated pid waits too.
        if (*pid <= last_) {
            late_.push_back(*pid);
            continue;
        }
        last_ = *pid;
        going_ = look(*pid, previousInOrder(*pid));
    }
    return 0;
}

void Walk::walkLate() {
    if (late_.empty()) {
        return;
    }
    std::sort(late_.begin(), late_.end());
    late_.erase(std::unique(late_.begin(), late_.end()), late_.end());
    for (std::size_t i = 0; going_ && i < late_.size(); ++i) {
        // A linear scan, because late rows appended at the end break the pid order.
        const bool seenAlready =
            std::any_of(after_->rows.begin(), after_->rows.end(),
                        [&](const Seen& seen) { return seen.pid == late_[i]; });
        if (!seenAlready) {
            going_ = look(late_[i], before_ ? before_->find(late_[i]) : nullptr);
        }
    }
    std::sort(after_->rows.begin(), after_->rows.end(), byPid);
}

void Walk::keepBeyondStop() {
    // After a complete walk nothing is carried over, so vanished processes drop out.
    if (!stoppedAt_ || !before_) {
        return;
    }
    for (const Seen& seen : before_->rows) {
        if (seen.pid > *stoppedAt_ &&
            !std::binary_search(after_->rows.begin(), after_->rows.end(), seen, byPid)) {
            Seen kept = seen;
            if (kept.image == Image::None) {
                // The old offset points into the old names; if 120 bytes are already stored, the
                // copied name starts at 120.
                kept.nameOffset = static_cast<uint32_t>(after_->names.size());
                after_->names += before_->nameOf(seen);
            }
            after_->rows.push_back(kept);
        }
    }
    std::sort(after_->rows.begin(), after_->rows.end(), byPid);
}

}  // namespace TALVO::procfs
