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
// One record of a reading checked within the reading's scope, as P2P_CheckRunningProcess checks it,
// for a reading that passes each check the list that the one before left and nothing else
// (P2P_ParseXMLData): the candidates are held as the running executables' entries, and their texts
// are left empty until takeReadingCandidates. Outside a scope, P2P_CheckRunningProcess itself.
int32_t checkReadingRecord(std::vector<std::wstring>& candidates, const std::wstring& offset,
                           const std::wstring& dataSize, const std::wstring& data);
// The path numbers of the candidates that the last check of the reading left, as
// pathIdsOfCandidates gives them; null when not all are known.
const std::vector<uint32_t>* readingPathIds(const std::vector<std::wstring>& candidates);
// Fills in the texts of the candidates that the reading's last check left, and answers their
// images (imagesOfCandidates).
std::vector<MatchedImage> takeReadingCandidates(std::vector<std::wstring>& candidates);

// The number of `path` among the running executables' paths that the outermost scope's checks
// tested; nullopt when it is none of them or no check gathered them.
std::optional<uint32_t> pathIdOf(const std::wstring& path);

}  // namespace p2pdetect
