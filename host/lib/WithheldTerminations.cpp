#include "WithheldTerminations.h"

#include <unordered_map>
#include <utility>

namespace p2phost {

TALVO::Outcome WithheldTerminations::terminateProcess(int32_t pid, TALVO::Termination& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!asked_.insert(pid).second) {
        return TALVO::Outcome::Gone;  // reported ended already
    }
    order_.push_back(pid);
    what = TALVO::Termination::Ended;
    return TALVO::Outcome::Ok;
}

TALVO::Outcome WithheldTerminations::listProcesses(const TALVO::ProcessVisitor& visit) {
    std::unordered_set<int32_t> ended;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended = asked_;
    }
    if (ended.empty()) {
        return target().listProcesses(visit);
    }
    return target().listProcesses(
        [&](const TALVO::ProcessRow& row) { return ended.count(row.pid) != 0 || visit(row); });
}

TALVO::Outcome WithheldTerminations::readCommandLine(int32_t pid, std::wstring& commandLine) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (asked_.count(pid) != 0) {
            return TALVO::Outcome::NotFound;
        }
    }
    return target().readCommandLine(pid, commandLine);
}

std::optional<uint64_t> WithheldTerminations::processTableVersion() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!asked_.empty()) {
            return std::nullopt;
        }
    }
    return target().processTableVersion();
}

std::vector<ReachedProcess> WithheldTerminations::takeReached() {
    std::vector<int32_t> order;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        order.swap(order_);
        asked_.clear();
    }
    std::unordered_map<int32_t, std::size_t> placeOf;
    for (std::size_t i = 0; i < order.size(); ++i) {
        placeOf.emplace(order[i], i);
    }
    std::vector<std::optional<ReachedProcess>> found(order.size());
    if (!order.empty()) {
        target().listProcesses([&](const TALVO::ProcessRow& row) {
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
    return reached;
}

}  // namespace p2phost
