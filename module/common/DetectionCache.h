// The detection cache: for each product id, the executables that the signature-based detection
// recognised as the product's, in the order they were found: one entry per process that runs one
// (a path may occur more than once), with the process and the image it ran where the check read
// the process's image.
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

// The image a process ran when its bytes matched: the process, and the image's identity (its
// file's volume and number, as the machine's file stamp tells them) where the machine told it.
struct MatchedImage {
    int32_t pid = 0;  // 0: not known; the executable is then found by its path
    bool identified = false;
    uint64_t volume = 0;
    uint64_t file = 0;

    bool sameImage(const MatchedImage& other) const {
        return identified && other.identified && volume == other.volume && file == other.file;
    }
};

struct DetectedExecutable {
    std::wstring path;
    MatchedImage image;
};

class DetectionCache {
  public:
    // Replaces the product's list by a copy of `paths`, adding the product if absent; `images`,
    // where given, holds the image of each path, position by position.
    void store(int32_t productId, const std::vector<std::wstring>& paths,
               const std::vector<MatchedImage>& images = {});
    // Removes every product's entry.
    void clear();
    // A copy of the product's list of paths; empty for an absent product.
    std::vector<std::wstring> copy(int32_t productId) const;
    // The same with the image of each.
    std::vector<DetectedExecutable> executables(int32_t productId) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<int32_t, std::vector<DetectedExecutable>> entries_;
};

// The module's process-wide cache.
DetectionCache& detectionCache();

}  // namespace p2pdetect
