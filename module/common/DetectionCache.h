// The detection cache: for each product id, the full paths of the executables that the
// signature-based detection recognised as the product's, in the order they were found (a path
// may occur more than once).
//
// One process-wide instance lives for the module's load time. The database reading fills it, the
// signature check empties it, and the advanced running check and termination read it.
//
// Thread safety: every operation runs under one lock, so calls on several threads at once are
// safe; a copy is taken whole, never half-way through a store or a clear.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace p2pdetect {

class DetectionCache {
  public:
    // Replaces the product's list by a copy of `paths`, adding the product if absent.
    void store(int32_t productId, const std::vector<std::wstring>& paths);
    // Removes every product's entry.
    void clear();
    // A copy of the product's list; empty for an absent product.
    std::vector<std::wstring> copy(int32_t productId) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<int32_t, std::vector<std::wstring>> entries_;
};

// The module's process-wide cache.
DetectionCache& detectionCache();

}  // namespace p2pdetect
