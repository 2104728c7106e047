/*
 * Keeps the executables found for each product in one map behind one mutex. `store` builds its
 * copy before locking and `clear` frees the old lists after unlocking, while readers copy under
 * the lock and get no reference into the map.
 */
#include "common/DetectionCache.h"

namespace p2pdetect {

void DetectionCache::store(int32_t productId, const std::vector<std::wstring>& paths,
                           const std::vector<MatchedImage>& images) {
    std::vector<DetectedExecutable> copied;  // copied outside the lock
    copied.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Images are paired only when the counts match; with 2 images for 3 paths, all three get
        // the default image with pid 0.
        copied.push_back(DetectedExecutable{
            paths[i], images.size() == paths.size() ? images[i] : MatchedImage{}});
    }
    std::lock_guard lock(mutex_);
    entries_[productId] = std::move(copied);
}

void DetectionCache::clear() {
    std::unordered_map<int32_t, std::vector<DetectedExecutable>> released;
    {
        std::lock_guard lock(mutex_);
        // The old lists are freed when `released` goes out of scope, after the lock is released.
        released.swap(entries_);
    }
}

std::vector<std::wstring> DetectionCache::copy(int32_t productId) const {
    std::vector<std::wstring> paths;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(productId);
    if (it != entries_.end()) {
        for (const DetectedExecutable& executable : it->second) {
            paths.push_back(executable.path);
        }
    }
    return paths;
}

std::vector<DetectedExecutable> DetectionCache::executables(int32_t productId) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(productId);
    return it == entries_.end() ? std::vector<DetectedExecutable>{} : it->second;
}

DetectionCache& detectionCache() {
    static DetectionCache cache;
    return cache;
}

}  // namespace p2pdetect
