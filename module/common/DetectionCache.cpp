#include "common/DetectionCache.h"

namespace p2pdetect {

void DetectionCache::store(int32_t productId, const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> copied(paths);  // copied outside the lock
    std::lock_guard lock(mutex_);
    entries_[productId] = std::move(copied);
}

void DetectionCache::clear() {
    std::unordered_map<int32_t, std::vector<std::wstring>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }
}

std::vector<std::wstring> DetectionCache::copy(int32_t productId) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(productId);
    return it == entries_.end() ? std::vector<std::wstring>{} : it->second;
}

DetectionCache& detectionCache() {
    static DetectionCache cache;
    return cache;
}

}  // namespace p2pdetect
