// The signature check: one signature record (offset, byte count, expected bytes) tested against
// the executables of the running processes, or against the candidates that earlier records left.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TALVO/HexDigit.h"
#include "TALVO/TALVOCore.h"
#include "common/DetectionCache.h"
#include "common/RunningImages.h"
#include "common/SignatureCheck.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace {

// Bytes of one file are read into a fixed buffer that holds the largest record, reused for every
// file.
constexpr std::size_t kReadBufferSize = p2pdetect::database::kLargestRecord;

bool isSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// The value that a base-16 wide-to-long conversion gives for a text of (at most) two characters:
// leading white space and a sign are accepted, reading stops at the first character that is not a
// hexadecimal digit, and a text without digits gives 0. A "0x" prefix needs a digit after it,
// which two characters cannot hold, so "0x" reads as 0.
int32_t pairValue(std::wstring_view pair) {
    std::size_t i = 0;
    while (i < pair.size() && isSpace(pair[i])) {
        ++i;
    }
    bool negative = false;
    if (i < pair.size() && (pair[i] == L'+' || pair[i] == L'-')) {
        negative = pair[i] == L'-';
        ++i;
    }
    int32_t value = 0;
    for (; i < pair.size() && TALVO::hexValue(pair[i]) >= 0; ++i) {
        value = value * 16 + TALVO::hexValue(pair[i]);
    }
    return negative ? -value : value;
}

// A record made ready for testing files: the expected value of each byte is worked out once per
// call, not once per file. Only the first `size` values are set.
struct Signature {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool testable = false;  // a byte count beyond the read buffer (or negative) matches nothing
    bool possible = true;  // false: a value no byte has (a sign before a digit), so no file matches
    std::array<int32_t, kReadBufferSize> expected;
    std::array<unsigned char, kReadBufferSize> bytes;  // the expected values as bytes

    Signature(const std::wstring& offsetText, const std::wstring& sizeText,
              const std::wstring& data) {
        offset = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(offsetText));
        size = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(sizeText));
        testable = size <= kReadBufferSize;
        if (!testable) {
            return;
        }
        const std::wstring_view digits(data);
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t at = 2 * i;
            // Pairs missing from a short text read as 0.
            expected[i] = at < digits.size() ? pairValue(digits.substr(at, 2)) : 0;
            possible = possible && expected[i] >= 0 && expected[i] <= 0xFF;
            bytes[i] = static_cast<unsigned char>(expected[i]);
        }
    }
};

enum class FileTest { Match, NoMatch, CannotOpen };

// Only the `size` bytes at `offset` are read; a file that ends before them, or a failed read,
// does not match, so no byte is compared that this file did not provide.
FileTest testOpened(int32_t descriptor, const Signature& signature,
                    std::array<unsigned char, kReadBufferSize>& buffer) {
    if (descriptor < 0) {
        return FileTest::CannotOpen;
    }
    bool match = false;
    const int32_t read = TALVO::CFileUtils::ReadBinarySubstringFromFile(
        descriptor, signature.offset, buffer.data(), signature.size);
    if (read >= 0 && static_cast<uint32_t>(read) == signature.size) {
        match = true;
        for (uint32_t i = 0; i < signature.size; ++i) {
            if (signature.expected[i] != buffer[i]) {
                match = false;
                break;
            }
        }
    }
    TALVO::CFileUtils::CloseFile(descriptor);
    return match ? FileTest::Match : FileTest::NoMatch;
}

// A file named by a caller's candidate path.
FileTest testFile(const std::wstring& path, const Signature& signature,
                  std::array<unsigned char, kReadBufferSize>& buffer) {
    return testOpened(TALVO::CFileUtils::OpenFileReadOnly(path), signature, buffer);
}

// The image that the process `pid` runs, whose path a lookup gave as `path`: never the file now
// at the path where the machine can read the image itself.
FileTest testImage(int32_t pid, const std::wstring& path, const Signature& signature,
                   std::array<unsigned char, kReadBufferSize>& buffer) {
    return testOpened(TALVO::CFileUtils::OpenProcessImage(pid, path), signature, buffer);
}

}  // namespace

namespace p2pdetect {

// What the outermost scope holds.
struct RunningExecutablesScope::Gathered {
    std::shared_ptr<const ReadingPlan> plan;
    // The running executables, gathered at the scope's first full pass, and by their positions
    // those that could not be opened by a pass of this scope: not tried again in it.
    std::shared_ptr<const RunningImages> running;
    std::vector<bool> cannotOpen;
    // The candidates that the scope's last check left, with the image of each, so that the next
    // check of those candidates tests the same images, not the files now at their paths.
    std::vector<std::wstring> lastPaths;
    std::vector<MatchedImage> lastImages;
    // Their paths' numbers among the running executables' paths; empty when not all are known.
    std::vector<uint32_t> lastPathIds;
    // Within a reading's own checks (checkReadingRecord): each candidate's entry among the
    // running executables, whose path it is; the candidates themselves are then left empty
    // texts until the reading takes them (takeReadingCandidates), and lastPaths is not kept.
    std::vector<uint32_t> lastEntries;
    bool lastByEntries = false;
};

}  // namespace p2pdetect

namespace {

// The outermost scope's on this thread; null outside a scope. A plain pointer: an object with a
// destructor at thread scope is destroyed, by some runtimes (MinGW's), after the storage of the
// thread's variables has gone.
thread_local p2pdetect::RunningExecutablesScope::Gathered* gatheredExecutables = nullptr;

}  // namespace

namespace p2pdetect {

RunningExecutablesScope::RunningExecutablesScope(std::shared_ptr<const ReadingPlan> plan) {
    if (gatheredExecutables == nullptr) {
        gathered_ = std::make_unique<Gathered>();
        gathered_->plan = std::move(plan);
        gatheredExecutables = gathered_.get();
    }
}

RunningExecutablesScope::~RunningExecutablesScope() {
    if (gathered_) {
        gatheredExecutables = nullptr;
    }
}

std::vector<MatchedImage> imagesOfCandidates(const std::vector<std::wstring>& candidates) {
    if (gatheredExecutables == nullptr || gatheredExecutables->lastPaths != candidates) {
        return std::vector<MatchedImage>(candidates.size());
    }
    return gatheredExecutables->lastImages;
}

const std::vector<uint32_t>* pathIdsOfCandidates(const std::vector<std::wstring>& candidates) {
    if (gatheredExecutables == nullptr ||
        gatheredExecutables->lastPathIds.size() != candidates.size() ||
        gatheredExecutables->lastPaths != candidates) {
        return nullptr;
    }
    return &gatheredExecutables->lastPathIds;
}

std::optional<uint32_t> pathIdOf(const std::wstring& path) {
    if (gatheredExecutables == nullptr || !gatheredExecutables->running) {
        return std::nullopt;
    }
    const auto found = gatheredExecutables->running->pathId.find(path);
    if (found == gatheredExecutables->running->pathId.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace p2pdetect

namespace {

// One record checked as P2P_CheckRunningProcess checks it. `byEntries`: the call is one of a
// reading's own checks, in the reading's scope, whose candidates are exactly what the scope's
// last check left: they are not compared, and they are kept as the running executables' entries
// (their texts left empty) rather than as copies of their paths.
int32_t checkRecord(std::vector<std::wstring>& candidates, const Signature& signature,
                    bool byEntries) {
    std::vector<std::wstring> previous;
    previous.swap(candidates);
    p2pdetect::detectionCache().clear();
    p2pdetect::RunningExecutablesScope::Gathered* const scope = gatheredExecutables;
    // The images of the previous candidates, where they are the last check's in this scope, and
    // the numbers of their paths while all are known; by entries, their entries as well.
    std::vector<p2pdetect::MatchedImage> previousImages;
    std::vector<uint32_t> previousIds;
    std::vector<uint32_t> previousEntries;
    bool idsKnown = false;
    if (byEntries) {
        previousImages.swap(scope->lastImages);
        previousIds.swap(scope->lastPathIds);
        previousEntries.swap(scope->lastEntries);
        idsKnown = previousIds.size() == previous.size();
    } else {
        previousImages = p2pdetect::imagesOfCandidates(previous);
        if (scope != nullptr) {
            previousIds.swap(scope->lastPathIds);
        }
        idsKnown = scope != nullptr && previousIds.size() == previous.size() &&
                   (previous.empty() || scope->lastPaths == previous);
    }
    std::vector<p2pdetect::MatchedImage> images;
    std::vector<uint32_t> pathIds;
    std::vector<uint32_t> entries;
    bool pathIdsKnown = idsKnown;

    if (signature.testable) {
        using Held = p2pdetect::RunningImages::Held;
        std::array<unsigned char, kReadBufferSize> buffer;
        // What the bytes held for the image at `position` tell; Unknown where none are held.
        const auto held = [&](const p2pdetect::RunningImages& running, std::size_t place,
                              uint32_t position) {
            return place == p2pdetect::ReadingPlan::kNone
                       ? Held::Unknown
                       : running.compare(place, position, signature.bytes.data(),
                                         signature.possible);
        };
        const p2pdetect::RecordPlace place{signature.offset, signature.size};
        if (previous.empty()) {
            pathIdsKnown = scope != nullptr;
            std::shared_ptr<const p2pdetect::RunningImages> running;
            std::vector<bool> ownCannotOpen;
            std::vector<bool>* cannotOpen = &ownCannotOpen;
            if (scope != nullptr) {
                if (!scope->running) {
                    scope->running = p2pdetect::runningImagesOf(scope->plan);
                    scope->cannotOpen = scope->running->cannotOpen;
                }
                running = scope->running;
                cannotOpen = &scope->cannotOpen;
            } else {
                running = p2pdetect::RunningImages::gather(nullptr);
                ownCannotOpen = running->cannotOpen;
            }
            const std::size_t heldPlace = running->heldPlace(place);
            // Many processes may run one image: it is tested once, and its path is a candidate
            // once per process that runs it, as if each had been tested.
            enum Match : unsigned char { Untested, Matches, Differs };
            std::vector<Match> matchOf(running->distinct.size(), Untested);
            for (std::size_t i = 0; i < running->order.size(); ++i) {
                const uint32_t position = running->order[i];
                if (matchOf[position] == Untested) {
                    FileTest tested = FileTest::CannotOpen;
                    if (!(*cannotOpen)[position]) {
                        const Held known = held(*running, heldPlace, position);
                        if (known != Held::Unknown) {
                            tested = known == Held::Match ? FileTest::Match : FileTest::NoMatch;
                        } else {
                            tested = testImage(running->pid(position), running->path(position),
                                               signature, buffer);
                            (*cannotOpen)[position] = tested == FileTest::CannotOpen;
                        }
                    }
                    matchOf[position] = tested == FileTest::Match ? Matches : Differs;
                }
                if (matchOf[position] == Matches) {
                    if (byEntries) {
                        candidates.emplace_back();
                        entries.push_back(static_cast<uint32_t>(i));
                    } else {
                        candidates.emplace_back(running->paths[i]);
                    }
                    images.push_back(running->images[i]);
                    pathIds.push_back(running->pathIds[i]);
                }
            }
        } else {
            const p2pdetect::RunningImages* const running =
                scope != nullptr ? scope->running.get() : nullptr;
            const std::size_t heldPlace =
                running != nullptr ? running->heldPlace(place) : p2pdetect::ReadingPlan::kNone;
            for (std::size_t i = 0; i < previous.size(); ++i) {
                const p2pdetect::MatchedImage& image = previousImages[i];
                // By entries the candidate's path is its entry's.
                const std::wstring& path =
                    byEntries ? running->paths[previousEntries[i]] : previous[i];
                FileTest tested = FileTest::NoMatch;
                if (image.pid == 0) {
                    tested = testFile(path, signature, buffer);
                } else {
                    Held known = Held::Unknown;
                    if (heldPlace != p2pdetect::ReadingPlan::kNone) {
                        if (const std::optional<uint32_t> position =
                                byEntries ? running->positionOfEntry(previousEntries[i])
                                          : running->positionOf(image, path)) {
                            known = held(*running, heldPlace, *position);
                        }
                    }
                    tested = known == Held::Unknown ? testImage(image.pid, path, signature, buffer)
                             : known == Held::Match ? FileTest::Match
                                                    : FileTest::NoMatch;
                }
                if (tested == FileTest::Match) {
                    candidates.push_back(std::move(previous[i]));
                    images.push_back(image);
                    if (byEntries) {
                        entries.push_back(previousEntries[i]);
                    }
                    if (pathIdsKnown) {
                        pathIds.push_back(previousIds[i]);
                    }
                }
            }
        }
    }
    if (scope != nullptr) {
        scope->lastByEntries = byEntries;
        if (byEntries) {
            // The texts are the reading's to take; none is kept to compare with.
            scope->lastPaths.clear();
            scope->lastEntries = std::move(entries);
        } else {
            scope->lastPaths = candidates;
            scope->lastEntries.clear();
        }
        scope->lastImages = std::move(images);
        if (pathIdsKnown && signature.testable) {
            scope->lastPathIds = std::move(pathIds);
        }
    }
    return candidates.empty() ? TALVO::kStatusNoSuchProcess : 0;
}

}  // namespace

namespace p2pdetect {

int32_t checkReadingRecord(std::vector<std::wstring>& candidates, const std::wstring& offset,
                           const std::wstring& dataSize, const std::wstring& data) {
    if (gatheredExecutables == nullptr) {
        return P2P_CheckRunningProcess(candidates, offset, dataSize, data);
    }
    return checkRecord(candidates, Signature(offset, dataSize, data), true);
}

const std::vector<uint32_t>* readingPathIds(const std::vector<std::wstring>& candidates) {
    if (gatheredExecutables == nullptr || !gatheredExecutables->lastByEntries) {
        return pathIdsOfCandidates(candidates);
    }
    return gatheredExecutables->lastPathIds.size() == candidates.size()
               ? &gatheredExecutables->lastPathIds
               : nullptr;
}

std::vector<MatchedImage> takeReadingCandidates(std::vector<std::wstring>& candidates) {
    RunningExecutablesScope::Gathered* const scope = gatheredExecutables;
    if (scope == nullptr || !scope->lastByEntries) {
        return imagesOfCandidates(candidates);
    }
    for (std::size_t i = 0; i < candidates.size() && i < scope->lastEntries.size(); ++i) {
        candidates[i] = scope->running->paths[scope->lastEntries[i]];
    }
    // From now on they are texts as any check leaves them.
    scope->lastPaths = candidates;
    scope->lastEntries.clear();
    scope->lastByEntries = false;
    return scope->lastImages;
}

}  // namespace p2pdetect

// A file that cannot be opened is passed over on its own: the paths after it are still tested.
extern "C" int32_t P2P_CheckRunningProcess(std::vector<std::wstring>& candidates,
                                           std::wstring offset, std::wstring dataSize,
                                           std::wstring data) {
    return checkRecord(candidates, Signature(offset, dataSize, data), false);
}
