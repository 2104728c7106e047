// The signature check's full pass over the running executables, gathered once for the readings
// of one database text within one listing of the process table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DetectionCache.h"
#include "common/ReadingPlan.h"

namespace p2pdetect {

struct RunningImages;

// While one lives on a thread, the signature checks made on that thread answer from the running
// executables gathered for `plan` in the current listing (runningImagesOf): gathered at the
// first full pass, and shared by every later check and reading of the same plan in that listing.
// A record whose place the plan holds is answered from the bytes read at the one open of each
// image; any other is read from the files, as without a scope. Each pass's candidates are what a
// pass of its own would give on an unchanged machine. Scopes nest; the outermost one's serves.
class RunningExecutablesScope {
  public:
    explicit RunningExecutablesScope(std::shared_ptr<const ReadingPlan> plan);
    ~RunningExecutablesScope();
    RunningExecutablesScope(const RunningExecutablesScope&) = delete;
    RunningExecutablesScope& operator=(const RunningExecutablesScope&) = delete;

    struct Gathered;

  private:
    std::unique_ptr<Gathered> gathered_;  // the outermost scope's; null in an inner one
};

// The images of `candidates`, position by position, where they are what the last signature check
// of the outermost scope on this thread left; else unknown images (pid 0), found by their paths.
std::vector<MatchedImage> imagesOfCandidates(const std::vector<std::wstring>& candidates);

// The numbers of the paths of `candidates` among the running executables' paths
// (RunningImages::pathIds), position by position, where they are what the last signature check of
// the outermost scope on this thread left; else null. Valid until the next check.
const std::vector<uint32_t>* pathIdsOfCandidates(const std::vector<std::wstring>& candidates);
// The number of `path` among the running executables' paths that the outermost scope's checks
// tested; nullopt when it is none of them or no check gathered them.
std::optional<uint32_t> pathIdOf(const std::wstring& path);

}  // namespace p2pdetect
