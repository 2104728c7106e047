/*
 * Collects negative statuses with the file and line that reported them until the host takes the
 * whole batch; reporting and taking share one list behind a mutex.
 */
#include <mutex>

#include "TALVO/TALVOCore.h"

namespace TALVO {
namespace {

// Entries wait here until the host takes them; none is dropped.
struct ErrorStore {
    std::mutex mutex;
    std::vector<ErrorEntry> entries;
};

ErrorStore& store() {
    static ErrorStore instance;
    return instance;
}

}  // namespace

int32_t CErrorInfo::addIfError(int32_t status, const char* file, int32_t line) {
    // Zero and positive statuses pass through without taking the lock.
    if (status >= 0) {
        return status;
    }
    ErrorStore& s = store();
    std::lock_guard lock(s.mutex);
    s.entries.push_back(ErrorEntry{status, file != nullptr ? file : "", line});
    return status;
}

std::vector<ErrorEntry> CErrorInfo::takeEntries() {
    ErrorStore& s = store();
    std::lock_guard lock(s.mutex);
    std::vector<ErrorEntry> taken;
    // The swap empties the store without copying entries, keeping the lock short.
    taken.swap(s.entries);
    return taken;
}

}  // namespace TALVO
