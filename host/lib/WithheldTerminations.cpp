/*
 * Records the pids of requested terminations and hides those processes, until passOn switches the
 * layer to forwarding. A caller runs a method, fetches what it reached with takeReached, and may
 * then call passOn before a run that ends processes. One mutex guards the record and the switch,
 * and is released before a termination is forwarded or the table is listed.
 */
#include "WithheldTerminations.h"

#include <unordered_map>
#include <utility>

namespace p2phost {

TALVO::Outcome WithheldTerminations::terminateProcess(int32_t pid, TALVO::Termination& what) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!passing_) {
            // A pid that is hidden already is refused here, which keeps duplicates out of order_.
            if (!hide(pid)) {
                return TALVO::Outcome::Gone;  // reported ended already
            }
            order_.push_back(pid);
            what = TALVO::Termination::Ended;
            return TALVO::Outcome::Ok;
        }
    }
    return target().terminateProcess(pid, what);
}

std::vector<ReachedProcess> WithheldTerminations::takeReached(TALVO::Machine& machine) {
    std::vector<int32_t> order;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        order.swap(order_);
        // Must come before the listing below, which would otherwise miss the very processes being
        // looked for.
        showAll();
    }
    std::unordered_map<int32_t, std::size_t> placeOf;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Remembers each pid's position, so the result follows the order asked and not the
        // table's: after requests for 40 and 12, process 12 goes to slot 1 even if listed first.
        placeOf.emplace(order[i], i);
    }
    std::vector<std::optional<ReachedProcess>> found(order.size());
    if (!order.empty()) {
        machine.visitListedProcesses([&](const TALVO::ProcessRow& row) {
            const auto place = placeOf.find(row.pid);
            if (place != placeOf.end() && !found[place->second]) {
                ReachedProcess& process = found[place->second].emplace();
                process.pid = row.pid;
                process.name.assign(row.name);
                if (row.path) {
                    process.path.emplace(*row.path);
                }
            }
            return true;
        });
    }
    std::vector<ReachedProcess> reached;
    for (std::optional<ReachedProcess>& process : found) {
        if (process) {
            reached.push_back(std::move(*process));
        }
    }
    // After the listing: a platform may hold its lock while it lists.
    for (ReachedProcess& process : reached) {
        std::wstring user;
        if (target().processUser(process.pid, user) == TALVO::Outcome::Ok) {
            process.user = std::move(user);
        }
    }
    return reached;
}

void WithheldTerminations::passOn() {
    // One lock covers the switch and the clearing, so another thread's termination is either
    // recorded before and dropped here, or forwarded.
    const std::lock_guard<std::mutex> lock(mutex_);
    passing_ = true;
    order_.clear();
    showAll();
}

}  // namespace p2phost
