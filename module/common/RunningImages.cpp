#include "common/RunningImages.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "TALVO/TALVOCore.h"

namespace p2pdetect {
namespace {

// The bytes of the places held for one image, and for all the images of one gathering: beyond
// them the check reads the files itself.
constexpr std::size_t kHeldBytesPerImage = std::size_t{256} << 10;
constexpr std::size_t kHeldBytesInAll = std::size_t{32} << 20;
// Places closer than this are read together: reading the bytes between them costs less than
// another read.
constexpr uint64_t kReadGap = 256;
// The most one coalesced read asks for.
constexpr uint64_t kLongestRead = uint64_t{256} << 10;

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

// The identity of an image whose file the machine identified.
struct IdentityHash {
    std::size_t operator()(const std::pair<uint64_t, uint64_t>& identity) const {
        return std::hash<uint64_t>{}(identity.first * 31 + identity.second);
    }
};

}  // namespace

std::size_t RunningImages::heldPlace(RecordPlace place) const {
    const std::size_t index = plan ? plan->find(place) : ReadingPlan::kNone;
    return index < held ? index : ReadingPlan::kNone;
}

RunningImages::Held RunningImages::compare(std::size_t place, uint32_t position,
                                           const unsigned char* expected, bool possible) const {
    switch (states_[place * capacity_ + position]) {
        case kUnknown:
            return Held::Unknown;
        case kShort:
            return Held::NoMatch;
        default:
            break;
    }
    const uint32_t size = plan->places()[place].size;
    if (!possible) {
        return Held::NoMatch;
    }
    return std::memcmp(bytes_.data() + column_[place] + std::size_t{position} * size, expected,
                       size) == 0
               ? Held::Match
               : Held::NoMatch;
}

std::optional<uint32_t> RunningImages::positionOf(const MatchedImage& image,
                                                  const std::wstring& path) const {
    const auto found = entryOfPid_.find(image.pid);
    if (found == entryOfPid_.end()) {
        return std::nullopt;
    }
    const uint32_t entry = found->second;
    const MatchedImage& mine = images[entry];
    if (paths[entry] != path || mine.identified != image.identified ||
        (mine.identified && !mine.sameImage(image))) {
        return std::nullopt;
    }
    // Without an identity the bytes held are those of the image that the position's first
    // process runs: they stand for this process's only where it is that one.
    if (!mine.identified && distinct[order[entry]] != entry) {
        return std::nullopt;
    }
    return order[entry];
}

std::optional<uint32_t> RunningImages::positionOfEntry(uint32_t entry) const {
    // An entry's pid is its own (a process is listed once), and its path and image its own.
    if (!images[entry].identified && distinct[order[entry]] != entry) {
        return std::nullopt;
    }
    return order[entry];
}

void RunningImages::read(int32_t descriptor, uint32_t position,
                         std::vector<unsigned char>& scratch) {
    if (!plan || reads_.empty()) {
        return;  // a gathering without a plan holds no bytes
    }
    const std::vector<RecordPlace>& places = plan->places();
    for (const Read& one : reads_) {
        const int32_t got = TALVO::CFileUtils::ReadBinarySubstringFromFile(
            descriptor, static_cast<uint32_t>(one.offset), scratch.data(), one.count);
        if (got < 0) {
            continue;  // unknown: the check reads these places itself
        }
        // The core reads fewer bytes than asked only where the file ends.
        const uint64_t end = one.offset + static_cast<uint64_t>(got);
        for (std::size_t k = one.first; k < one.last; ++k) {
            const uint32_t index = sorted_[k];
            const RecordPlace place = places[index];
            unsigned char& state = states_[index * capacity_ + position];
            if (uint64_t{place.offset} + place.size > end && place.size > 0) {
                state = kShort;
                continue;
            }
            state = kHeld;
            if (place.size > 0) {  // a place of no bytes holds none (and may have no column)
                std::memcpy(bytes_.data() + column_[index] + std::size_t{position} * place.size,
                            scratch.data() + (place.offset - one.offset), place.size);
            }
        }
    }
}

bool RunningImages::failsAsBefore() const {
    std::vector<std::wstring> names;
    std::vector<int32_t> lookedPids;
    std::vector<std::wstring> lookedPaths;
    for (const Failure& failure : failures) {
        int32_t status = 0;
        switch (failure.call) {
            case Failure::Call::Names:
                status = TALVO::CProcessUtils::GetProcessListOfNames(names);
                break;
            case Failure::Call::Images:
                status = TALVO::CProcessUtils::GetProcessImagesByEXE(failure.text, lookedPids,
                                                                     lookedPaths);
                break;
            case Failure::Call::Open:
            case Failure::Call::Stamp: {
                const int32_t descriptor =
                    TALVO::CFileUtils::OpenProcessImage(failure.pid, failure.text);
                status = descriptor;
                if (descriptor >= 0) {
                    TALVO::FileStamp stamp;
                    status = failure.call == Failure::Call::Stamp
                                 ? TALVO::CFileUtils::GetFileStamp(descriptor, stamp)
                                 : 0;
                    TALVO::CFileUtils::CloseFile(descriptor);
                }
                break;
            }
        }
        if (status != failure.status) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const RunningImages> RunningImages::gather(
    std::shared_ptr<const ReadingPlan> plan) {
    auto gathered = std::make_shared<RunningImages>();
    RunningImages& running = *gathered;
    running.plan = std::move(plan);

    using Call = Failure::Call;
    std::vector<std::wstring> names;
    if (const int32_t listed = TALVO::CProcessUtils::GetProcessListOfNames(names); listed < 0) {
        running.failures.push_back({Call::Names, {}, 0, listed});
    }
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
    std::vector<int32_t> pids;
    std::vector<int32_t> entryPids;
    std::vector<std::wstring> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (firstOfName[i] != i) {
            continue;
        }
        const int32_t found = TALVO::CProcessUtils::GetProcessImagesByEXE(names[i], pids, paths);
        if (found < 0 && found != TALVO::kStatusNoSuchProcess) {
            running.failures.push_back({Call::Images, names[i], 0, found});
        }
        for (std::size_t j = 0; j < paths.size() && j < pids.size(); ++j) {
            running.paths.push_back(std::move(paths[j]));
            entryPids.push_back(pids[j]);
        }
    }

    // The places held: the plan's first ones within the budgets, each with a column of room for
    // every entry (an upper bound of the images).
    const std::size_t entries = running.paths.size();
    running.capacity_ = entries;
    std::size_t perImage = 0;
    if (running.plan && entries > 0) {
        for (const RecordPlace& place : running.plan->places()) {
            const std::size_t cost = std::size_t{place.size} + 1;  // its bytes and its state
            if (perImage + cost > kHeldBytesPerImage ||
                (perImage + cost) > kHeldBytesInAll / entries) {
                break;
            }
            perImage += cost;
            ++running.held;
        }
    }
    if (running.held > 0) {
        const std::vector<RecordPlace>& places = running.plan->places();
        // Columns in the order of the places: column i starts after the bytes of the ones before.
        std::size_t at = 0;
        running.column_.resize(running.held);
        for (std::size_t i = 0; i < running.held; ++i) {
            running.column_[i] = at;
            at += std::size_t{places[i].size} * entries;
        }
        running.bytes_.resize(at);
        running.states_.assign(running.held * entries, kUnknown);
        running.sorted_.resize(running.held);
        for (std::size_t i = 0; i < running.held; ++i) {
            running.sorted_[i] = static_cast<uint32_t>(i);
        }
        std::sort(running.sorted_.begin(), running.sorted_.end(), [&](uint32_t a, uint32_t b) {
            return places[a].offset != places[b].offset ? places[a].offset < places[b].offset
                                                        : places[a].size < places[b].size;
        });
        for (std::size_t k = 0; k < running.sorted_.size(); ++k) {
            const RecordPlace place = places[running.sorted_[k]];
            const uint64_t end = uint64_t{place.offset} + place.size;
            if (!running.reads_.empty()) {
                Read& last = running.reads_.back();
                const uint64_t lastEnd = last.offset + last.count;
                if (place.offset <= lastEnd + kReadGap && end - last.offset <= kLongestRead) {
                    last.count = static_cast<uint32_t>(std::max(lastEnd, end) - last.offset);
                    last.last = k + 1;
                    continue;
                }
            }
            running.reads_.push_back(Read{place.offset, place.size, k, k + 1});
        }
    }
    std::vector<unsigned char> scratch;
    for (const Read& one : running.reads_) {
        scratch.resize(std::max<std::size_t>(scratch.size(), one.count));
    }

    // Each process's image opened once: its identity, and the places read where it is the first
    // process of that image. Images with an identity are told apart by it, the others by path.
    std::unordered_map<std::pair<uint64_t, uint64_t>, uint32_t, IdentityHash> byIdentity;
    std::unordered_map<std::wstring, uint32_t> byPath;
    running.images.reserve(entries);
    running.order.reserve(entries);
    for (std::size_t entry = 0; entry < entries; ++entry) {
        MatchedImage image;
        image.pid = entryPids[entry];
        const std::wstring& path = running.paths[entry];
        const int32_t descriptor = TALVO::CFileUtils::OpenProcessImage(image.pid, path);
        if (descriptor < 0) {
            running.failures.push_back({Call::Open, path, image.pid, descriptor});
        } else {
            TALVO::FileStamp stamp;
            const int32_t stamped = TALVO::CFileUtils::GetFileStamp(descriptor, stamp);
            if (stamped == 0) {
                image.identified = true;
                image.volume = stamp.volume;
                image.file = stamp.file;
            } else {
                running.failures.push_back({Call::Stamp, path, image.pid, stamped});
            }
        }
        const auto position = static_cast<uint32_t>(running.distinct.size());
        const bool first =
            image.identified
                ? byIdentity.emplace(std::make_pair(image.volume, image.file), position).second
                : byPath.emplace(path, position).second;
        if (first) {
            running.distinct.push_back(static_cast<uint32_t>(entry));
            running.cannotOpen.push_back(descriptor < 0);
            if (descriptor >= 0) {
                running.read(descriptor, position, scratch);
            }
            running.order.push_back(position);
        } else {
            running.order.push_back(image.identified
                                        ? byIdentity.at(std::make_pair(image.volume, image.file))
                                        : byPath.at(path));
        }
        if (descriptor >= 0) {
            TALVO::CFileUtils::CloseFile(descriptor);
        }
        running.images.push_back(image);
        running.pathIds.push_back(
            running.pathId.emplace(path, static_cast<uint32_t>(running.pathId.size()))
                .first->second);
        running.entryOfPid_.emplace(image.pid, static_cast<uint32_t>(entry));
    }
    return gathered;
}

std::shared_ptr<const RunningImages> runningImagesOf(
    const std::shared_ptr<const ReadingPlan>& plan) {
    static std::mutex mutex;
    static std::shared_ptr<const RunningImages> last;
    static uint64_t lastListing = 0;
    uint64_t listing = 0;
    const bool numbered = TALVO::CProcessUtils::GetProcessListingNumber(listing) == 0;
    std::lock_guard lock(mutex);
    if (numbered && last && lastListing == listing && last->plan == plan && last->failsAsBefore()) {
        return last;
    }
    last.reset();
    std::shared_ptr<const RunningImages> fresh = RunningImages::gather(plan);
    // Kept only where every lookup of the gathering answered from that listing.
    uint64_t after = 0;
    if (numbered && TALVO::CProcessUtils::GetProcessListingNumber(after) == 0 && after == listing) {
        last = fresh;
        lastListing = listing;
    }
    return fresh;
}

}  // namespace p2pdetect
