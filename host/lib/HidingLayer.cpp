/*
 * Keeps a set of pids under a mutex and answers for them as though they were gone, passing every
 * other request to the platform below. The lock covers only the set and is released before a call
 * goes down, so a slow platform call does not block other threads.
 */
#include "HidingLayer.h"

namespace p2phost {

bool HidingLayer::hide(int32_t pid) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hidden_.insert(pid).second;
}

void HidingLayer::showAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    hidden_.clear();
}

bool HidingLayer::hidden(int32_t pid) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hidden_.count(pid) != 0;
}

TALVO::Outcome HidingLayer::listProcesses(const TALVO::ProcessVisitor& visit) {
    // The listing works on a copy because the visitor may call back into this layer, for instance
    // to hide a pid; the mutex is not recursive, so holding it would deadlock. A pid hidden during
    // a listing is therefore left out from the next one on.
    std::unordered_set<int32_t> left;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        left = hidden_;
    }
    if (left.empty()) {
        return target().listProcesses(visit);
    }
    // A hidden row answers true without reaching the visitor, so the listing goes on past it.
    return target().listProcesses(
        [&](const TALVO::ProcessRow& row) { return left.count(row.pid) != 0 || visit(row); });
}

TALVO::Outcome HidingLayer::readCommandLine(int32_t pid, std::wstring& commandLine) {
    return hidden(pid) ? TALVO::Outcome::NotFound : target().readCommandLine(pid, commandLine);
}

TALVO::Outcome HidingLayer::processUser(int32_t pid, std::wstring& user) {
    return hidden(pid) ? TALVO::Outcome::NotFound : target().processUser(pid, user);
}

TALVO::Outcome HidingLayer::openProcessImage(int32_t pid, const std::wstring& path,
                                             int32_t& descriptor, TALVO::ImageSource& source) {
    return hidden(pid) ? TALVO::Outcome::NotFound
                       : target().openProcessImage(pid, path, descriptor, source);
}

std::optional<uint64_t> HidingLayer::processTableVersion() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!hidden_.empty()) {
            return std::nullopt;
        }
    }
    return target().processTableVersion();
}

}  // namespace p2phost
