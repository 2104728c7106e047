// The signature check: one signature record (offset, byte count, expected bytes) tested against
// the executables of the running processes, or against the candidates that earlier records left.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TALVO/HexDigit.h"
#include "TALVO/TALVOCore.h"
#include "common/DetectionCache.h"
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
// call, not once per file.
struct Signature {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool testable = false;  // a byte count beyond the read buffer (or negative) matches nothing
    std::array<int32_t, kReadBufferSize> expected{};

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

// The identity of the image the process `pid` runs, where it can be opened and the machine tells
// its file's stamp; the pid alone otherwise.
// `opened` tells whether the image could be opened at all.
p2pdetect::MatchedImage identifyImage(int32_t pid, const std::wstring& path, bool& opened) {
    p2pdetect::MatchedImage image;
    image.pid = pid;
    const int32_t descriptor = TALVO::CFileUtils::OpenProcessImage(pid, path);
    opened = descriptor >= 0;
    if (descriptor < 0) {
        return image;
    }
    TALVO::FileStamp stamp;
    if (TALVO::CFileUtils::GetFileStamp(descriptor, stamp) == 0) {
        image.identified = true;
        image.volume = stamp.volume;
        image.file = stamp.file;
    }
    TALVO::CFileUtils::CloseFile(descriptor);
    return image;
}

std::size_t textHash(std::wstring_view text) {
    return std::hash<std::wstring_view>{}(text);
}

// Asks for the memory at `address` to be brought into the cache, without waiting for it.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// For each of the items whose hashes are given, the position of the first item equal to it (its
// own position for the first of its kind); items i and j are equal when their hashes agree and
// `same(i, j)`. The items are placed in order in an open-addressing table, and the slot of an
// item a few places ahead is fetched while the current one is placed, so that the table's cache
// misses overlap instead of following one another.
constexpr uint32_t kFreeSlot = static_cast<uint32_t>(-1);
struct OccurrenceSlot {
    std::size_t hash = 0;
    uint32_t item = kFreeSlot;
};

template <typename Same>
std::vector<uint32_t> firstOccurrences(const std::vector<std::size_t>& hashes, Same&& same) {
    constexpr std::size_t kAhead = 8;
    using Slot = OccurrenceSlot;
    std::size_t size = 16;
    while (size < 2 * hashes.size()) {
        size *= 2;
    }
    std::vector<Slot> slots(size);
    const std::size_t mask = size - 1;
    std::vector<uint32_t> first(hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (i + kAhead < hashes.size()) {
            prefetch(&slots[hashes[i + kAhead] & mask]);
        }
        const std::size_t hash = hashes[i];
        for (std::size_t probe = hash & mask;; probe = (probe + 1) & mask) {
            Slot& slot = slots[probe];
            if (slot.item == kFreeSlot) {
                slot = Slot{hash, static_cast<uint32_t>(i)};
                first[i] = static_cast<uint32_t>(i);
                break;
            }
            if (slot.hash == hash && same(slot.item, i)) {
                first[i] = slot.item;
                break;
            }
        }
    }
    return first;
}

// The executables of the running processes as a full pass reaches them: one lookup of processes
// per distinct name (ignoring case), in the order of the listing of names, each path once per
// process that runs it. The first `given` entries of `paths` and `images` are the paths the
// lookups gave and the images their processes run, in order; each distinct image is kept once
// (`distinct`, the place of its first occurrence), and the processes' entries in order as
// positions among them (`order`), so that a pass tests each image once. Images are told apart by
// their identity, not by their paths: two processes of one path may run different images (one
// of them started before its file was replaced). Where the machine tells no identity, the path
// stands for it. Gathering again writes over the texts of `paths` rather than allocating new ones.
struct RunningExecutables {
    std::vector<std::wstring> names;  // the listing of names, kept for the next gathering
    std::vector<std::wstring> paths;
    std::vector<p2pdetect::MatchedImage> images;
    std::size_t given = 0;
    std::vector<uint32_t> distinct;
    std::vector<uint32_t> order;
    // By position among `distinct`: the file could not be opened by an earlier pass over this
    // list. Within one reading it is not tried again: it does not match.
    std::vector<bool> cannotOpen;

    const std::wstring& path(uint32_t position) const { return paths[distinct[position]]; }
    int32_t pid(uint32_t position) const { return images[distinct[position]].pid; }
};

void gatherRunningExecutables(RunningExecutables& executables) {
    // The names are listed into the texts of the last gathering into this list, which the core
    // writes over: a gathering again allocates nothing per process for names no longer than
    // before.
    std::vector<std::wstring>& names = executables.names;
    TALVO::CProcessUtils::GetProcessListOfNames(names);
    // The lookup by name gives the paths of every process of that name, so a name that several
    // processes carry (in upper case as the framework folds names, CStringUtils::ToUpper) is
    // looked up once.
    std::wstring folded;
    std::wstring otherFolded;
    std::vector<std::size_t> hashes(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        folded = names[i];
        TALVO::CStringUtils::ToUpper(folded);
        hashes[i] = textHash(folded);
    }
    const std::vector<uint32_t> firstOfName =
        firstOccurrences(hashes, [&](std::size_t earlier, std::size_t later) {
            folded = names[earlier];
            TALVO::CStringUtils::ToUpper(folded);
            otherFolded = names[later];
            TALVO::CStringUtils::ToUpper(otherFolded);
            return folded == otherFolded;
        });

    executables.given = 0;
    executables.images.clear();
    hashes.clear();
    std::vector<std::wstring> paths;
    std::vector<int32_t> pids;
    std::vector<bool> opened;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (firstOfName[i] != i) {
            continue;
        }
        TALVO::CProcessUtils::GetProcessImagesByEXE(names[i], pids, paths);
        for (std::size_t j = 0; j < paths.size() && j < pids.size(); ++j) {
            bool open = false;
            const p2pdetect::MatchedImage image = identifyImage(pids[j], paths[j], open);
            opened.push_back(open);
            if (executables.given < executables.paths.size()) {
                executables.paths[executables.given].assign(paths[j]);
            } else {
                executables.paths.push_back(paths[j]);
            }
            executables.images.push_back(image);
            ++executables.given;
            hashes.push_back(image.identified
                                 ? std::hash<uint64_t>{}(image.volume * 31 + image.file)
                                 : textHash(paths[j]));
        }
    }
    const std::vector<uint32_t> firstOfPath =
        firstOccurrences(hashes, [&](std::size_t earlier, std::size_t later) {
            const p2pdetect::MatchedImage& a = executables.images[earlier];
            const p2pdetect::MatchedImage& b = executables.images[later];
            if (a.identified || b.identified) {
                return a.sameImage(b);
            }
            return executables.paths[earlier] == executables.paths[later];
        });
    // The position among the distinct paths of each path that occurs first where it stands.
    std::vector<uint32_t> positionOf(executables.given);
    executables.distinct.clear();
    executables.order.clear();
    executables.order.reserve(executables.given);
    for (std::size_t i = 0; i < executables.given; ++i) {
        if (firstOfPath[i] == i) {
            positionOf[i] = static_cast<uint32_t>(executables.distinct.size());
            executables.distinct.push_back(static_cast<uint32_t>(i));
        }
        executables.order.push_back(positionOf[firstOfPath[i]]);
    }
    // An image that could not be opened to be told apart is not tried again within the reading.
    executables.cannotOpen.assign(executables.distinct.size(), false);
    for (std::size_t position = 0; position < executables.distinct.size(); ++position) {
        executables.cannotOpen[position] = !opened[executables.distinct[position]];
    }
}

}  // namespace

namespace p2pdetect {

// The list gathered for the outermost scope, owned by it.
struct RunningExecutablesScope::Gathered {
    bool gathered = false;
    RunningExecutables executables;
    // The candidates that the scope's last check left, with the image of each, so that the next
    // check of those candidates tests the same images, not the files now at their paths.
    std::vector<std::wstring> lastPaths;
    std::vector<MatchedImage> lastImages;
};

}  // namespace p2pdetect

namespace {

// The outermost scope's list on this thread; null outside a scope. A plain pointer: an object
// with a destructor at thread scope is destroyed, by some runtimes (MinGW's), after the storage
// of the thread's variables has gone.
thread_local p2pdetect::RunningExecutablesScope::Gathered* gatheredExecutables = nullptr;

}  // namespace

namespace p2pdetect {

namespace {

// The lists of scopes that have ended, for later scopes to gather into: a gathering writes over
// the texts of the last one rather than allocating its own.
class GatheredPool {
  public:
    std::unique_ptr<RunningExecutablesScope::Gathered> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return std::make_unique<RunningExecutablesScope::Gathered>();
        }
        std::unique_ptr<RunningExecutablesScope::Gathered> gathered = std::move(free_.back());
        free_.pop_back();
        gathered->gathered = false;
        gathered->lastPaths.clear();
        gathered->lastImages.clear();
        return gathered;
    }
    void give(std::unique_ptr<RunningExecutablesScope::Gathered> gathered) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(gathered));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<RunningExecutablesScope::Gathered>> free_;
};

GatheredPool& gatheredPool() {
    static GatheredPool pool;
    return pool;
}

}  // namespace

RunningExecutablesScope::RunningExecutablesScope() {
    if (gatheredExecutables == nullptr) {
        gathered_ = gatheredPool().take();
        gatheredExecutables = gathered_.get();
    }
}

RunningExecutablesScope::~RunningExecutablesScope() {
    if (gathered_) {
        gatheredExecutables = nullptr;
        gatheredPool().give(std::move(gathered_));
    }
}

std::vector<MatchedImage> imagesOfCandidates(const std::vector<std::wstring>& candidates) {
    if (gatheredExecutables == nullptr || gatheredExecutables->lastPaths != candidates) {
        return std::vector<MatchedImage>(candidates.size());
    }
    return gatheredExecutables->lastImages;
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

    if (signature.testable) {
        std::array<unsigned char, kReadBufferSize> buffer;
        if (previous.empty()) {
            RunningExecutables ownList;
            RunningExecutables* executables = &ownList;
            if (gatheredExecutables != nullptr) {
                if (!gatheredExecutables->gathered) {
                    gatherRunningExecutables(gatheredExecutables->executables);
                    gatheredExecutables->gathered = true;
                }
                executables = &gatheredExecutables->executables;
            } else {
                gatherRunningExecutables(ownList);
            }
            // Many processes may run one image: it is read once, and its path is a candidate
            // once per process that runs it, as if each had been tested.
            enum Match : unsigned char { Untested, Matches, Differs };
            std::vector<Match> matchOf(executables->distinct.size(), Untested);
            std::vector<bool>& cannotOpen = executables->cannotOpen;
            for (std::size_t i = 0; i < executables->order.size(); ++i) {
                const uint32_t position = executables->order[i];
                if (matchOf[position] == Untested) {
                    FileTest tested = FileTest::CannotOpen;
                    if (!cannotOpen[position]) {
                        tested = testImage(executables->pid(position), executables->path(position),
                                           signature, buffer);
                        cannotOpen[position] = tested == FileTest::CannotOpen;
                    }
                    matchOf[position] = tested == FileTest::Match ? Matches : Differs;
                }
                if (matchOf[position] == Matches) {
                    candidates.emplace_back(executables->paths[i]);
                    images.push_back(executables->images[i]);
                }
            }
        } else {
            for (std::size_t i = 0; i < previous.size(); ++i) {
                const p2pdetect::MatchedImage& image = previousImages[i];
                const FileTest tested = image.pid != 0
                                            ? testImage(image.pid, previous[i], signature, buffer)
                                            : testFile(previous[i], signature, buffer);
                if (tested == FileTest::Match) {
                    candidates.push_back(previous[i]);
                    images.push_back(image);
                }
            }
        }
    }
    if (gatheredExecutables != nullptr) {
        gatheredExecutables->lastPaths = candidates;
        gatheredExecutables->lastImages = std::move(images);
    }
    return candidates.empty() ? TALVO::kStatusNoSuchProcess : 0;
}
