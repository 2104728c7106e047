// The core's operations over the platform primitives: process lookups by name, terminations,
// the uninstall searches, key and value reads, version reads, files and the module path. Every
// platform shares these rules; each maps its own errors to the outcomes of Platform.h.
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "TALVO/Machine.h"
#include "TALVO/MatchObserver.h"
#include "TALVO/Text.h"
#include "machine/UninstallReading.h"

namespace TALVO {
namespace {

// Registry error codes of the key operations, by outcome.
int32_t registryStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return 0;
        case Outcome::NotFound:
        case Outcome::Gone:
            return kStatusRegistryNotFound;
        case Outcome::AccessDenied:
            return kStatusRegistryAccessDenied;
        case Outcome::Other:
            break;
    }
    return kStatusRegistryFailed;
}

// Statuses of the operations on one process, by outcome.
int32_t processStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return 0;
        case Outcome::NotFound:
        case Outcome::Gone:
            return kStatusNoSuchProcess;
        case Outcome::AccessDenied:
        case Outcome::Other:
            break;
    }
    return -1;
}

// Whether a row's image path could not be read: the process is there, but what it runs is not
// known, so a lookup that needs its path cannot say that it is not there.
bool pathUnread(const ProcessRow& row) {
    return !row.path &&
           (row.pathOutcome == Outcome::AccessDenied || row.pathOutcome == Outcome::Other);
}

// The status of a file open that did not give a descriptor: -1 for a file that is not there,
// another failing status for one that is there and could not be opened.
int32_t fileOpenStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::NotFound:
        case Outcome::Gone:
            return -1;
        case Outcome::AccessDenied:
            return kStatusFileAccessDenied;
        case Outcome::Ok:
        case Outcome::Other:
            break;
    }
    return kStatusFileFailed;
}

std::optional<RegistryRootKey> rootOf(uint32_t rootValue) {
    switch (rootValue) {
        case kRegistryRootLocalMachine:
            return RegistryRootKey::LocalMachine;
        case kRegistryRootCurrentUser:
            return RegistryRootKey::CurrentUser;
        default:
            return std::nullopt;
    }
}

// How a search by DisplayName ended.
enum class Search : uint8_t { Found, NotFound, Incomplete };

// A key that answers nothing: what the observer is handed for an entry that vanished between
// the search's reading and its telling (the match stands; its other values cannot be read).
class VanishedKey final : public RegistryKey {
  public:
    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        names.clear();
        return Outcome::Gone;
    }
    Outcome readString(const std::wstring&, std::wstring&) override { return Outcome::Gone; }
};

// Tells the observer, when there is one, of an uninstall entry that a search matched, through
// `key` when the search holds the entry open, else through the entry opened again (matches are
// few, and no key is held per entry).
void tellEntry(MatchObserver* observer, Platform& platform, const UninstallReading& reading,
               std::size_t entry, std::unique_ptr<RegistryKey> key = nullptr) {
    if (observer == nullptr) {
        return;
    }
    if (!key && reading.open(platform, entry, key) != Outcome::Ok) {
        key = std::make_unique<VanishedKey>();
    }
    const UninstallRoot& where = reading.whereOf(entry);
    const std::wstring keyPath = reading.keyPath(entry);
    observer->uninstallEntryMatched(
        {where.root, where.view, keyPath, reading.displayName(entry), *key});
}

// Tells the observer, when there is one, of a process row that a lookup answers with.
void tellProcess(MatchObserver* observer, const ProcessRow& row) {
    if (observer != nullptr) {
        observer->processMatched(row);
    }
}

// The value `valueName` of the first uninstall entry that `forEachMatch` visits and that has it.
// Incomplete: none was found in what could be read, and something could not be.
template <typename ForEachMatch>
Search firstEntryValue(Platform& platform, MatchObserver* observer, const UninstallReading& reading,
                       ForEachMatch&& forEachMatch, const std::wstring& valueName,
                       std::wstring& value) {
    bool found = false;
    bool valuesRead = true;  // every matching entry's value could be read, or was not there
    forEachMatch([&](std::size_t entry) {
        std::unique_ptr<RegistryKey> key;
        std::wstring read;
        const Outcome outcome = reading.value(platform, entry, valueName, read, key);
        if (outcome != Outcome::Ok) {
            valuesRead = valuesRead && !leftUnread(outcome);
            return false;
        }
        value = std::move(read);
        found = true;
        tellEntry(observer, platform, reading, entry, std::move(key));
        return true;
    });
    if (found) {
        return Search::Found;
    }
    return reading.complete() && valuesRead ? Search::NotFound : Search::Incomplete;
}

// A value search's status: 0, -1 (not found) or kStatusIncomplete.
int32_t valueSearchStatus(Search search) {
    return search == Search::Found ? 0 : search == Search::NotFound ? -1 : kStatusIncomplete;
}

// Asks for the memory at `address` to be brought into the cache, without waiting for it.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The number of a new listing, or of a call that answers from none: counted across every machine
// of the process, so that a caller that keeps work per listing never takes one machine's listing
// for another's when the machine in use is replaced.
uint64_t nextListingNumber() {
    static std::atomic<uint64_t> listings{0};
    return ++listings;
}

}  // namespace

// One listing of the process table with its rows by name, kept for the question in which it was
// made, or (outside a question) while the platform reports the same table version. Names and
// paths are held in one text, so that a listing allocates a few buffers, not one per process.
struct CoreMachine::ProcessListing {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Row {
        int32_t pid;
        std::size_t name, nameLength;
        std::size_t path, pathLength;  // path kNone: no full path
        Outcome pathOutcome;           // why there is none
    };
    uint64_t number = 0;              // this listing's (nextListingNumber)
    std::optional<uint64_t> version;  // the platform's table version when it was made
    uint64_t question = 0;            // the question it was made in; 0: none
    uint64_t terminations = 0;        // the core's terminations before it was made
    std::wstring text;
    std::vector<Row> rows;
    // The first row of each name, and per row the next row of the same name: the rows of a
    // name in table order. The first rows are found through an open-addressing table whose
    // slots hold a name's hash beside its first row, so that a lookup compares names only
    // where the hashes agree and reads the rows themselves in no other case.
    struct Slot {
        std::size_t hash = 0;
        std::size_t first = kNone;  // kNone: a free slot
    };
    std::vector<Slot> slots;  // a power of two in size, at most half of them taken
    std::vector<std::size_t> nextOfName;
    // Per row, the slot of its name. A lookup fetches the slot of a row a few after the first
    // row it found, so that a walk of the names in table order (the signature check's, one
    // lookup per name) finds each slot in the cache, not in memory.
    static constexpr std::size_t kAhead = 4;
    std::vector<std::size_t> slotOfRow;

    std::wstring_view nameOf(std::size_t i) const {
        return std::wstring_view(text).substr(rows[i].name, rows[i].nameLength);
    }

    ProcessRow row(std::size_t i) const {
        const Row& r = rows[i];
        ProcessRow out{r.pid, nameOf(i), std::nullopt, r.pathOutcome};
        if (r.path != kNone) {
            out.path = std::wstring_view(text).substr(r.path, r.pathLength);
        }
        return out;
    }

    void add(const ProcessRow& row) {
        Row r{row.pid, text.size(), row.name.size(), kNone, 0, row.pathOutcome};
        text += row.name;
        if (row.path) {
            r.path = text.size();
            r.pathLength = row.path->size();
            text += *row.path;
        }
        rows.push_back(r);
    }

    // The slot of the name (ignoring case) whose hash is `hash`: the one that holds its first
    // row, or the free slot where it would go.
    std::size_t slotOf(std::wstring_view name, std::size_t hash) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            if (slot.first == kNone ||
                (slot.hash == hash && IgnoreCaseEqual{}(nameOf(slot.first), name))) {
                return at;
            }
        }
    }

    // The first row of the name (ignoring case); kNone when no row has it.
    std::size_t firstOf(std::wstring_view name) const {
        const std::size_t first = slots[slotOf(name, IgnoreCaseHash{}(name))].first;
        if (first != kNone && first + kAhead < rows.size()) {
            prefetch(&slots[slotOfRow[first + kAhead]]);
        }
        return first;
    }

    void index() {
        std::size_t size = 16;
        while (size < 2 * rows.size()) {
            size *= 2;
        }
        slots.assign(size, Slot{});
        nextOfName.assign(rows.size(), kNone);
        slotOfRow.assign(rows.size(), 0);
        std::vector<std::size_t> lastOfFirst(rows.size(), kNone);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t hash = IgnoreCaseHash{}(nameOf(i));
            slotOfRow[i] = slotOf(nameOf(i), hash);
            Slot& slot = slots[slotOfRow[i]];
            if (slot.first == kNone) {
                slot = Slot{hash, i};
            } else {
                nextOfName[lastOfFirst[slot.first]] = i;
            }
            lastOfFirst[slot.first] = i;
        }
    }
};

// The machine's last listing, and what tells whether lookups may still answer from it: the
// questions begun and open, and the terminations asked of the platform.
struct CoreMachine::ProcessIndex {
    static constexpr std::size_t kNone = ProcessListing::kNone;
    using Listing = ProcessListing;

    std::mutex mutex;
    std::shared_ptr<const Listing> last;
    uint64_t questions = 0;     // questions begun so far
    uint64_t depth = 0;         // questions open, nested
    uint64_t terminations = 0;  // terminations asked of the platform so far

    // The question open now; 0 when none is.
    uint64_t openQuestion() const { return depth > 0 ? questions : 0; }

    // The last listing when the lookups may answer from it now: within a question, when it was
    // made in this question and nothing was terminated since; outside one, when the platform
    // reports the table version it was made at (and nothing was terminated since). Null
    // otherwise. Under the lock.
    std::shared_ptr<const Listing> currentLocked(const std::optional<uint64_t>& version) const {
        if (!last || last->terminations != terminations) {
            return nullptr;
        }
        if (const uint64_t question = openQuestion(); question != 0) {
            return last->question == question ? last : nullptr;
        }
        return version && last->question == 0 && last->version == version ? last : nullptr;
    }

    // Whether a listing made now is kept for later lookups.
    bool keeps(const std::optional<uint64_t>& version) const {
        return openQuestion() != 0 || version.has_value();
    }
};

CoreMachine::CoreMachine(std::shared_ptr<Platform> platform,
                         std::shared_ptr<MatchObserver> observer)
    : platform_(platform ? std::move(platform) : std::make_shared<EmptyPlatform>()),
      observer_(std::move(observer)),
      index_(std::make_unique<ProcessIndex>()),
      uninstall_(std::make_unique<UninstallIndex>()) {}

CoreMachine::~CoreMachine() = default;

MatchObserver::~MatchObserver() = default;

// --- Processes.

void CoreMachine::questionBegins() {
    std::lock_guard lock(index_->mutex);
    if (index_->depth++ == 0) {
        ++index_->questions;
    }
}

void CoreMachine::questionEnds() {
    std::lock_guard lock(index_->mutex);
    if (index_->depth > 0) {
        --index_->depth;
    }
}

// The listing that lookups answer from now, listing the table when none is current; null when
// no listing is kept (outside a question, on a platform that reports no table version: each
// lookup lists the table itself). `listed` is the outcome of the listing made, Ok when none was.
std::shared_ptr<const CoreMachine::ProcessListing> CoreMachine::currentListing(Outcome& listed) {
    listed = Outcome::Ok;
    {
        // Within a question the table's version does not matter: it is not even asked.
        std::lock_guard lock(index_->mutex);
        if (index_->openQuestion() != 0) {
            if (std::shared_ptr<const ProcessListing> listing =
                    index_->currentLocked(std::nullopt)) {
                return listing;
            }
        }
    }
    const std::optional<uint64_t> version = platform_->processTableVersion();
    std::shared_ptr<ProcessListing> fresh;
    {
        std::lock_guard lock(index_->mutex);
        if (std::shared_ptr<const ProcessListing> listing = index_->currentLocked(version)) {
            return listing;
        }
        if (!index_->keeps(version)) {
            return nullptr;
        }
        fresh = std::make_shared<ProcessListing>();
        fresh->version = version;
        fresh->question = index_->openQuestion();
        fresh->terminations = index_->terminations;
        // The table seldom changes much between listings: start at the last one's size.
        if (index_->last) {
            fresh->text.reserve(index_->last->text.size() + index_->last->text.size() / 8);
            fresh->rows.reserve(index_->last->rows.size() + index_->last->rows.size() / 8);
        }
    }
    listed = platform_->listProcesses([&](const ProcessRow& row) {
        fresh->add(row);
        return true;
    });
    if (listed != Outcome::Ok) {
        return nullptr;
    }
    fresh->index();
    std::lock_guard lock(index_->mutex);
    fresh->number = nextListingNumber();
    index_->last = fresh;
    return fresh;
}

// Visits every process in table order, from the current listing where one is kept.
template <typename Visit>
Outcome CoreMachine::visitProcesses(Visit&& visit) {
    Outcome listed = Outcome::Ok;
    const std::shared_ptr<const ProcessIndex::Listing> listing = currentListing(listed);
    if (listed != Outcome::Ok) {
        return listed;
    }
    if (!listing) {
        return platform_->listProcesses(visit);
    }
    for (std::size_t i = 0; i < listing->rows.size(); ++i) {
        if (!visit(listing->row(i))) {
            break;
        }
    }
    return Outcome::Ok;
}

Outcome CoreMachine::visitListedProcesses(const ProcessVisitor& visit) {
    return visitProcesses([&](const ProcessRow& row) { return visit(row); });
}

// Visits the processes of an executable name (ignoring case) in table order.
template <typename Visit>
Outcome CoreMachine::visitProcessesNamed(const std::wstring& exe, Visit&& visit) {
    Outcome listed = Outcome::Ok;
    const std::shared_ptr<const ProcessIndex::Listing> listing = currentListing(listed);
    if (listed != Outcome::Ok) {
        return listed;
    }
    if (!listing) {
        // No listing is kept: the table is listed for this lookup alone, filtered as it comes.
        return platform_->listProcesses(
            [&](const ProcessRow& row) { return !equalsIgnoreCase(row.name, exe) || visit(row); });
    }
    for (std::size_t i = listing->firstOf(exe); i != ProcessIndex::kNone;
         i = listing->nextOfName[i]) {
        if (!visit(listing->row(i))) {
            break;
        }
    }
    return Outcome::Ok;
}

int32_t CoreMachine::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    std::optional<int32_t> found;
    const Outcome listed = visitProcessesNamed(exe, [&](const ProcessRow& row) {
        found = row.pid;
        tellProcess(observer_.get(), row);
        return false;
    });
    pid = found.value_or(0);
    if (listed != Outcome::Ok) {
        pid = 0;
        return -1;
    }
    return found ? 0 : kStatusNoSuchProcess;
}

int32_t CoreMachine::GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) {
    pids.clear();
    const Outcome listed = visitProcessesNamed(exe, [&](const ProcessRow& row) {
        pids.push_back(row.pid);
        tellProcess(observer_.get(), row);
        return true;
    });
    if (listed != Outcome::Ok) {
        pids.clear();
        return -1;
    }
    return pids.empty() ? kStatusNoSuchProcess : 0;
}

int32_t CoreMachine::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    return processStatus(platform_->readCommandLine(pid, commandLine));
}

int32_t CoreMachine::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                   std::vector<std::wstring>& paths) {
    return processesWithPaths(exe, paths, nullptr);
}

// The paths of the processes of a name that have one, and with `pids` their pids, paired. The
// paths are written over the texts the vector already holds, so that a caller asking name after
// name with one vector allocates nothing for paths no longer than those before.
int32_t CoreMachine::processesWithPaths(const std::wstring& exe, std::vector<std::wstring>& paths,
                                        std::vector<int32_t>* pids) {
    if (pids != nullptr) {
        pids->clear();
    }
    std::size_t count = 0;
    bool unread = false;
    const Outcome listed = visitProcessesNamed(exe, [&](const ProcessRow& row) {
        if (row.path) {
            if (count < paths.size()) {
                paths[count].assign(*row.path);
            } else {
                paths.emplace_back(*row.path);
            }
            if (pids != nullptr) {
                pids->push_back(row.pid);
            }
            ++count;
            tellProcess(observer_.get(), row);
        }
        unread = unread || pathUnread(row);
        return true;
    });
    if (listed != Outcome::Ok) {
        paths.clear();
        if (pids != nullptr) {
            pids->clear();
        }
        return -1;
    }
    paths.resize(count);
    if (unread) {
        return kStatusIncomplete;  // with the paths that could be read
    }
    return paths.empty() ? kStatusNoSuchProcess : 0;
}

int32_t CoreMachine::GetProcessListOfNames(std::vector<std::wstring>& names) {
    // As for the paths of a name: the names are written over the texts the vector holds.
    std::size_t count = 0;
    const Outcome listed = visitProcesses([&](const ProcessRow& row) {
        if (count < names.size()) {
            names[count].assign(row.name);
        } else {
            names.emplace_back(row.name);
        }
        ++count;
        return true;
    });
    if (listed != Outcome::Ok) {
        names.clear();
        return -1;
    }
    names.resize(count);
    return 0;
}

int32_t CoreMachine::GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                               int32_t& pid) {
    pid = 0;
    bool unread = false;
    const Outcome listed = visitProcessesNamed(exe, [&](const ProcessRow& row) {
        if (row.path && equalsIgnoreCase(*row.path, path)) {
            pid = row.pid;
            tellProcess(observer_.get(), row);
            return false;
        }
        unread = unread || pathUnread(row);
        return true;
    });
    if (listed != Outcome::Ok) {
        pid = 0;
        return -1;
    }
    // A process found stands; none found, where a process of the name may run that image, is
    // no answer.
    return pid == 0 && unread ? kStatusIncomplete : 0;
}

int32_t CoreMachine::GetProcessImagesByEXE(const std::wstring& exe, std::vector<int32_t>& pids,
                                           std::vector<std::wstring>& paths) {
    return processesWithPaths(exe, paths, &pids);
}

int32_t CoreMachine::GetProcessListingNumber(uint64_t& number) {
    bool inQuestion = false;
    {
        std::lock_guard lock(index_->mutex);
        inQuestion = index_->openQuestion() != 0;
    }
    if (!inQuestion) {
        // Outside a question a listing is kept only while the table's version stands, which
        // tells nothing of the files its processes run: no two calls share a number.
        number = nextListingNumber();
        return 0;
    }
    Outcome listed = Outcome::Ok;
    const std::shared_ptr<const ProcessIndex::Listing> listing = currentListing(listed);
    if (listed != Outcome::Ok || !listing) {
        number = 0;
        return -1;
    }
    number = listing->number;
    return 0;
}

// A termination asked of the platform: the lookups after it answer from a new listing.
void CoreMachine::terminationAsked() {
    std::lock_guard lock(index_->mutex);
    ++index_->terminations;
}

int32_t CoreMachine::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    terminated = 0;
    std::vector<int32_t> named;
    if (visitProcessesNamed(exe, [&](const ProcessRow& row) {
            named.push_back(row.pid);
            return true;
        }) != Outcome::Ok) {
        return -1;
    }
    // A process that refuses its termination (another user's, a protected one) does not keep
    // the others of the name running: each is asked, and the call fails at the end. A
    // termination that fails for any other reason ends the call at once, as the platform may
    // be in no state to end anything.
    bool failed = false;
    for (int32_t pid : named) {
        terminationAsked();
        Termination what = Termination::Survived;
        switch (platform_->terminateProcess(pid, what)) {
            case Outcome::Ok:
                if (what == Termination::Ended) {
                    ++terminated;
                }
                break;
            case Outcome::NotFound:
            case Outcome::Gone:
                break;  // it ended by itself since the listing
            case Outcome::AccessDenied:
                failed = true;
                break;
            case Outcome::Other:
                return -1;  // those already ended stay ended
        }
    }
    return failed ? -1 : 0;
}

int32_t CoreMachine::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    terminated = 0;
    terminationAsked();
    Termination what = Termination::Survived;
    const Outcome outcome = platform_->terminateProcess(pid, what);
    if (outcome == Outcome::Ok && what == Termination::Ended) {
        terminated = 1;
    }
    return processStatus(outcome);
}

// --- Uninstall entries.

// The last reading of the uninstall entries, and what tells whether searches may still answer
// from it: the question it serves, and the platform's registry version when it was read.
struct CoreMachine::UninstallIndex {
    std::mutex mutex;
    std::shared_ptr<const UninstallReading> last;
    uint64_t question = 0;            // the question it serves; 0: none
    std::optional<uint64_t> version;  // the platform's registry version when it was read
};

// The reading that searches answer from now: within a question, the question's (the platform's
// registry version not even asked once it is made); otherwise, or at a question's first search,
// the last one while the platform reports the version it was read at and it saw everything; else
// a new one, kept when a question is open or the platform reports a version.
std::shared_ptr<const UninstallReading> CoreMachine::uninstallReading() {
    uint64_t question = 0;
    {
        std::lock_guard lock(index_->mutex);
        question = index_->openQuestion();
    }
    {
        std::lock_guard lock(uninstall_->mutex);
        if (question != 0 && uninstall_->last && uninstall_->question == question) {
            return uninstall_->last;
        }
    }
    // Asked before the reading: a change made while it reads shows at the next search.
    const std::optional<uint64_t> version = platform_->registryVersion();
    {
        std::lock_guard lock(uninstall_->mutex);
        if (version && uninstall_->last && uninstall_->version == version &&
            uninstall_->last->reusable()) {
            uninstall_->question = question;
            return uninstall_->last;
        }
    }
    std::shared_ptr<const UninstallReading> fresh = UninstallReading::read(*platform_);
    if (question != 0 || version) {
        std::lock_guard lock(uninstall_->mutex);
        uninstall_->last = fresh;
        uninstall_->question = question;
        uninstall_->version = version;
    }
    return fresh;
}

int32_t CoreMachine::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                          const std::wstring& valueName,
                                                          std::wstring& value) {
    const std::shared_ptr<const UninstallReading> reading = uninstallReading();
    const auto containing = [&](auto&& visit) {
        reading->forEachContaining(displayNamePart, visit);
    };
    return valueSearchStatus(
        firstEntryValue(*platform_, observer_.get(), *reading, containing, valueName, value));
}

int32_t CoreMachine::RegUtil_GetProductValue(const std::wstring& displayName,
                                             const std::wstring& valueName, std::wstring& value) {
    const std::shared_ptr<const UninstallReading> reading = uninstallReading();
    const auto named = [&](auto&& visit) { reading->forEachNamed(displayName, visit); };
    return valueSearchStatus(
        firstEntryValue(*platform_, observer_.get(), *reading, named, valueName, value));
}

int32_t CoreMachine::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                      std::vector<std::wstring>& keys) {
    keys.clear();
    const std::shared_ptr<const UninstallReading> reading = uninstallReading();
    reading->forEachContaining(displayNamePart, [&](std::size_t entry) {
        keys.emplace_back(reading->keyName(entry));
        tellEntry(observer_.get(), *platform_, *reading, entry);
        return false;
    });
    return reading->complete() ? 0 : kStatusIncomplete;
}

int32_t CoreMachine::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                       std::wstring& path) {
    const std::shared_ptr<const UninstallReading> reading = uninstallReading();
    const auto containing = [&](auto&& visit) {
        reading->forEachContaining(displayNamePart, visit);
    };
    switch (firstEntryValue(*platform_, observer_.get(), *reading, containing, L"InstallLocation",
                            path)) {
        case Search::Found:
            return 0;
        case Search::NotFound:
            return kStatusRegistryNotFound;
        case Search::Incomplete:
            break;
    }
    return kStatusRegistryFailed;
}

// --- Registry keys.

int32_t CoreMachine::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    const auto rootKey = rootOf(root);
    if (!rootKey) {
        return kStatusRegistryNotFound;
    }
    std::unique_ptr<RegistryKey> key;
    return registryStatus(platform_->openKey(*rootKey, RegistryView::Default, keyPath, key));
}

int32_t CoreMachine::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                   const std::wstring& valueName, std::wstring& value) {
    const auto rootKey = rootOf(root);
    if (!rootKey) {
        return kStatusRegistryNotFound;
    }
    std::unique_ptr<RegistryKey> key;
    if (const Outcome opened = platform_->openKey(*rootKey, RegistryView::Default, keyPath, key);
        opened != Outcome::Ok) {
        return registryStatus(opened);
    }
    std::wstring read;
    const Outcome got = key->readString(valueName, read);
    if (got == Outcome::Ok) {
        value = std::move(read);
    }
    return registryStatus(got);
}

int32_t CoreMachine::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                    const std::wstring& valueName,
                                                    std::wstring& value) {
    return RegQueryValue(root, keyPath, valueName, value) == 0 ? 0 : -1;
}

// --- Version resources.

namespace {

// The status of a version read that found no text: -1 when the file or its resource is absent,
// kStatusIncomplete when the file could not be read (a drive that does not resolve, a refusal).
int32_t versionReadStatus(Outcome outcome) {
    return outcome == Outcome::Ok || outcome == Outcome::NotFound ? -1 : kStatusIncomplete;
}

}  // namespace

int32_t CoreMachine::VersionUtil_GetProductVersion(const std::wstring& path,
                                                   std::wstring& version) {
    VersionResource resource;
    const Outcome read = platform_->readVersionResource(path, resource);
    if (read != Outcome::Ok || !resource.productVersion) {
        return versionReadStatus(read);
    }
    version = std::move(*resource.productVersion);
    return 0;
}

int32_t CoreMachine::VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) {
    VersionResource resource;
    const Outcome read = platform_->readVersionResource(path, resource);
    if (read != Outcome::Ok || !resource.fileVersion) {
        return versionReadStatus(read);
    }
    version = std::move(*resource.fileVersion);
    return 0;
}

// --- Files.

int32_t CoreMachine::OpenFileReadOnly(const std::wstring& path) {
    int32_t descriptor = -1;
    const Outcome opened = platform_->openFile(path, descriptor);
    if (opened != Outcome::Ok || descriptor < 0) {
        return fileOpenStatus(opened);
    }
    return descriptor;
}

int32_t CoreMachine::OpenProcessImage(int32_t pid, const std::wstring& path) {
    int32_t descriptor = -1;
    ImageSource source = ImageSource::FileAtPath;
    const Outcome opened = platform_->openProcessImage(pid, path, descriptor, source);
    if (opened != Outcome::Ok || descriptor < 0) {
        return fileOpenStatus(opened);
    }
    if (observer_) {
        observer_->processImageOpened(pid, path, source);
    }
    return descriptor;
}

int32_t CoreMachine::CloseFile(int32_t descriptor) {
    return platform_->closeFile(descriptor) == Outcome::Ok ? 0 : -1;
}

int32_t CoreMachine::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                 unsigned char* buffer, uint32_t count) {
    if (buffer == nullptr && count > 0) {
        return -1;
    }
    // The status carries the count, so one read returns at most INT32_MAX bytes.
    count = std::min(count, static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
    uint32_t read = 0;
    if (platform_->readAt(descriptor, offset, buffer, count, read) != Outcome::Ok) {
        return -1;
    }
    return static_cast<int32_t>(std::min(read, count));
}

int32_t CoreMachine::GetFileStamp(int32_t descriptor, FileStamp& stamp) {
    if (platform_->fileStamp(descriptor, stamp) != Outcome::Ok) {
        stamp = FileStamp{};
        return -1;
    }
    return 0;
}

int32_t CoreMachine::ReadWholeFile(const std::wstring& path, std::string& content) {
    content.clear();
    if (platform_->readWholeFile(path, content) != Outcome::Ok) {
        content.clear();
        return -1;
    }
    return 0;
}

// --- Loaded modules.

int32_t CoreMachine::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    std::wstring found;
    if (platform_->loadedLibraryPath(name, found) != Outcome::Ok) {
        return -1;
    }
    path = std::move(found);
    return 0;
}

}  // namespace TALVO
