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

// A file that cannot be opened is passed over on its own: the paths after it are still tested.
extern "C" int32_t P2P_CheckRunningProcess(std::vector<std::wstring>& candidates,
                                           std::wstring offset, std::wstring dataSize,
                                           std::wstring data) {
    const Signature signature(offset, dataSize, data);
    std::vector<std::wstring> previous;
    previous.swap(candidates);
    p2pdetect::detectionCache().clear();
    // The images of the previous candidates, where they are the last check's on this thread.
    const std::vector<p2pdetect::MatchedImage> previousImages =
        p2pdetect::imagesOfCandidates(previous);
    std::vector<p2pdetect::MatchedImage> images;
    // The numbers of the candidates' paths, while all are known.
    std::vector<uint32_t> previousIds;
    if (gatheredExecutables != nullptr) {
        previousIds.swap(gatheredExecutables->lastPathIds);
    }
    const bool idsKnown = gatheredExecutables != nullptr && previousIds.size() == previous.size() &&
                          (previous.empty() || gatheredExecutables->lastPaths == previous);
    std::vector<uint32_t> pathIds;
    bool pathIdsKnown = idsKnown;

    if (signature.testable) {
        using Held = p2pdetect::RunningImages::Held;
        std::array<unsigned char, kReadBufferSize> buffer;
        p2pdetect::RunningExecutablesScope::Gathered* const scope = gatheredExecutables;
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
                    candidates.emplace_back(running->paths[i]);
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
                FileTest tested = FileTest::NoMatch;
                if (image.pid == 0) {
                    tested = testFile(previous[i], signature, buffer);
                } else {
                    Held known = Held::Unknown;
                    if (heldPlace != p2pdetect::ReadingPlan::kNone) {
                        if (const std::optional<uint32_t> position =
                                running->positionOf(image, previous[i])) {
                            known = held(*running, heldPlace, *position);
                        }
                    }
                    tested = known == Held::Unknown
                                 ? testImage(image.pid, previous[i], signature, buffer)
                             : known == Held::Match ? FileTest::Match
                                                    : FileTest::NoMatch;
                }
                if (tested == FileTest::Match) {
                    candidates.push_back(std::move(previous[i]));
                    images.push_back(image);
                    if (pathIdsKnown) {
                        pathIds.push_back(previousIds[i]);
                    }
                }
            }
        }
    }
    if (gatheredExecutables != nullptr) {
        gatheredExecutables->lastPaths = candidates;
        gatheredExecutables->lastImages = std::move(images);
        if (pathIdsKnown && signature.testable) {
            gatheredExecutables->lastPathIds = std::move(pathIds);
        }
    }
    return candidates.empty() ? TALVO::kStatusNoSuchProcess : 0;
}
