// The signature check's full pass over the running executables, gathered once for a whole
// database reading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/DetectionCache.h"

namespace p2pdetect {

// While one lives on a thread, the full passes of the signature checks made on that thread
// gather the running executables once, at the first pass, and every later pass tests the same
// list: one walk of the process table per database reading instead of one per record. Each
// pass's candidates are what a pass of its own would give on an unchanged process table. Scopes
// nest; the outermost one's list serves.
class RunningExecutablesScope {
  public:
    RunningExecutablesScope();
    ~RunningExecutablesScope();
    RunningExecutablesScope(const RunningExecutablesScope&) = delete;
    RunningExecutablesScope& operator=(const RunningExecutablesScope&) = delete;

    struct Gathered;

  private:
    std::unique_ptr<Gathered> gathered_;  // the outermost scope's list; null in an inner one
};

// The images of `candidates`, position by position, where they are what the last signature check
// of the outermost scope on this thread left; else unknown images (pid 0), found by their paths.
std::vector<MatchedImage> imagesOfCandidates(const std::vector<std::wstring>& candidates);

}  // namespace p2pdetect
