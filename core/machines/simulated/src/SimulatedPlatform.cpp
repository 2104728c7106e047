/*
 * Answers process, registry and file questions from tables in memory that a description fills.
 * Rows live in vectors and refer to each other by position, because growth can move them; hash
 * indexes lead from a pid, a key path or a file path to the position. The public calls that touch
 * the tables take one mutex, and the helpers that find or make rows rely on their caller holding
 * it. Version counters rise when processes or registry keys are changed, and each stored file gets
 * a fresh write number.
 */
#include "SimulatedPlatform.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "input/BoundedInput.h"

namespace TALVO::sim_internal {

namespace {

// Stands for "no position": a key that was not found, a free descriptor, or no key put yet.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

constexpr std::wstring_view kLocalMachinePrefix = L"HKEY_LOCAL_MACHINE\\";
constexpr std::wstring_view kCurrentUserPrefix = L"HKEY_CURRENT_USER\\";
constexpr std::wstring_view kSoftware = L"SOFTWARE";
constexpr std::wstring_view kWow6432Node = L"Wow6432Node";
constexpr std::wstring_view kCoreModuleName = L"TALVOCore";

// Ended processes are dropped from the table once they are this many and outnumber the running.
constexpr std::size_t kCompactAfter = 64;

std::wstring fileNameOf(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

uint64_t endOfRuns(const SimFile& file) {
    uint64_t end = 0;
    for (const auto& [offset, run] : file.bytes) {
        // The runs need not be in order, so the furthest end counts: 10 bytes at 0 and 5 at 100
        // give 105. A file without runs ends at 0.
        end = std::max(end, offset + run.size());
    }
    return end;
}

// Copies the bytes of `file` that fall in [offset, offset + count) into `out` (already zeroed).
void copyRuns(const SimFile& file, uint64_t offset, uint64_t count, unsigned char* out) {
    const uint64_t end = offset + count;
    for (const auto& [runOffset, run] : file.bytes) {
        const uint64_t runEnd = runOffset + run.size();
        const uint64_t from = std::max(runOffset, offset);
        const uint64_t to = std::min(runEnd, end);
        // For a read of 10 bytes at 8 and a run of 10 bytes at 5, the overlap is 8 to 15: 7 bytes
        // are copied from the run's byte 3 to the start of the output. Where runs overlap each
        // other, the later one in the list wins. Bytes outside the runs are left as the caller set
        // them.
        if (from < to) {
            std::memcpy(out + (from - offset), run.data() + (from - runOffset),
                        static_cast<std::size_t>(to - from));
        }
    }
}

// A key path names the same key with or without trailing backslashes.
std::wstring_view withoutTrailingBackslashes(std::wstring_view path) {
    while (!path.empty() && path.back() == L'\\') {
        path.remove_suffix(1);
    }
    return path;
}

std::size_t rootIndex(RegistryRootKey root) {
    // These numbers are the positions at which the constructor puts the two root keys, so the
    // order there must match.
    return root == RegistryRootKey::LocalMachine ? 0 : 1;
}

// upperChar, without a call for ASCII.
wchar_t foldedChar(wchar_t c) {
    if (c >= L'a' && c <= L'z') {
        return static_cast<wchar_t>(c - L'a' + L'A');
    }
    // The conversion to unsigned matters where wchar_t is signed: a negative character would
    // otherwise count as ASCII and skip upperChar.
    return static_cast<std::make_unsigned_t<wchar_t>>(c) < 0x80 ? c : upperChar(c);
}

// The hash of a key's root and its path below the root, ignoring case.
std::size_t keyPathHash(std::size_t root, std::wstring_view path) {
    // This is FNV-1a taken over whole characters, with the root mixed into the start value so that
    // one path below two roots hashes differently. Characters are folded first because lookups
    // compare ignoring case: two spellings of one path must reach the same slot.
    uint64_t hash = 14695981039346656037ull ^ root;
    for (wchar_t c : path) {
        hash =
            (hash ^ static_cast<std::make_unsigned_t<wchar_t>>(foldedChar(c))) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// Whether no two of `values` have the same name, ignoring case.
bool namesDiffer(const SimValues& values) {
    constexpr std::size_t kScanned = 8;  // up to this many, compared pair by pair
    // Eight names need at most 28 comparisons and no allocation; longer lists go through a hash
    // set, whose views point into the list and need it unchanged meanwhile.
    if (values.size() <= kScanned) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (equalsIgnoreCase(values[i].first, values[j].first)) {
                    return false;
                }
            }
        }
        return true;
    }
    std::unordered_set<std::wstring_view, IgnoreCaseHash, IgnoreCaseEqual> names;
    names.reserve(values.size());
    for (const auto& [name, value] : values) {
        if (!names.insert(name).second) {
            return false;
        }
    }
    return true;
}

// Sets the value of that name (ignoring case) or appends it.
void putValue(SimValues& values, std::wstring name, std::wstring value) {
    for (auto& [existingName, existing] : values) {
        // A match keeps the name as first spelt and replaces only the text: putting "PATH" over
        // "Path" leaves "Path" with the new value.
        if (equalsIgnoreCase(existingName, name)) {
            existing = std::move(value);
            return;
        }
    }
    values.emplace_back(std::move(name), std::move(value));
}

// The path of a key as the 32-bit view of HKEY_LOCAL_MACHINE sees it: SOFTWARE\X is
// SOFTWARE\Wow6432Node\X; keys outside SOFTWARE are shared by both views.
std::wstring thirtyTwoBitPath(std::wstring_view path) {
    // SOFTWARE must be the whole first part of the path: "SOFTWARE\X" is redirected, "SOFTWAREX"
    // is not.
    const bool software = path.size() >= kSoftware.size() &&
                          equalsIgnoreCase(path.substr(0, kSoftware.size()), kSoftware) &&
                          (path.size() == kSoftware.size() || path[kSoftware.size()] == L'\\');
    if (!software) {
        return std::wstring(path);
    }
    // For the bare path "SOFTWARE" the start is held to 8, as substr throws when it begins past
    // the end; what lies below is then empty.
    std::wstring_view below = path.substr(std::min(path.size(), kSoftware.size() + 1));
    const std::wstring_view first = below.substr(0, below.find(L'\\'));
    // A path that already names Wow6432Node stays as it is, so redirecting twice gives the same
    // result as redirecting once.
    if (equalsIgnoreCase(first, kWow6432Node)) {
        return std::wstring(path);
    }
    std::wstring redirected(path.substr(0, kSoftware.size()));
    redirected += L'\\';
    redirected += kWow6432Node;
    if (!below.empty()) {
        redirected += L'\\';
        redirected += below;
    }
    return redirected;
}

// Splits a full key path into its root and the path below the root.
bool splitRegistryPath(const std::wstring& keyPath, RegistryRootKey& root, std::wstring& relative) {
    const std::wstring_view path = keyPath;
    for (const auto& [prefix, value] :
         {std::pair{kLocalMachinePrefix, RegistryRootKey::LocalMachine},
          std::pair{kCurrentUserPrefix, RegistryRootKey::CurrentUser}}) {
        // The prefixes end in a backslash, so a root's name alone is refused, and so is a root
        // followed by nothing but backslashes. "HKEY_CURRENT_USER\A\B\" gives the current user's
        // root and "A\B". On failure neither output is touched.
        if (path.size() > prefix.size() &&
            equalsIgnoreCase(path.substr(0, prefix.size()), prefix)) {
            const std::wstring_view below = withoutTrailingBackslashes(path.substr(prefix.size()));
            if (below.empty()) {
                return false;
            }
            root = value;
            relative.assign(below);
            return true;
        }
    }
    return false;
}

constexpr const char* kBadRegistryRoot =
    "the key must begin with HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ and name a key below it";

}  // namespace

// An open key: its position in the table, read under the platform's lock at each call.
class SimulatedPlatform::OpenKey final : public RegistryKey {
  public:
    // A position stays right while other keys are added, where a pointer could dangle once the
    // table grows. The platform is held by reference and must outlive the opened key.
    OpenKey(SimulatedPlatform& platform, std::size_t position)
        : platform_(platform), position_(position) {}

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        std::lock_guard lock(platform_.mutex_);
        names.clear();
        const Key& key = platform_.keys_[position_];
        names.reserve(key.children.size());
        // Children stand in the order they were made, not sorted, and the names keep that order.
        // Only the last part of each child's path is given.
        for (std::size_t child : key.children) {
            const Key& named = platform_.keys_[child];
            names.emplace_back(std::wstring_view(named.path).substr(named.nameStart));
        }
        return Outcome::Ok;
    }

    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        std::lock_guard lock(platform_.mutex_);
        for (const auto& [name, stored] : platform_.keys_[position_].values) {
            // The first match wins, which matters for uninstall entries, whose values may repeat a
            // name. On NotFound the caller's text is left as it was.
            if (equalsIgnoreCase(name, valueName)) {
                value = stored;
                return Outcome::Ok;
            }
        }
        return Outcome::NotFound;
    }

  private:
    SimulatedPlatform& platform_;
    std::size_t position_;
};

// Adds an entry to an open-addressing table with linear probing. It does not look for an equal
// key, so the caller must have searched first, as keyAt does.
void SimulatedPlatform::KeyIndex::insert(std::size_t hash, std::size_t position) {
    // The table stays at most half full, so each probe finds an empty slot and ends. The first
    // insert makes 16 slots; the ninth finds 2 * 9 > 16 and doubles them to 32. Sizes stay powers
    // of two, as the mask needs.
    if (2 * (size_ + 1) > slots_.size()) {
        std::vector<Slot> slots(std::max<std::size_t>(16, 2 * slots_.size()));
        const std::size_t mask = slots.size() - 1;
        for (const Slot& held : slots_) {
            if (held.position != kNone) {
                // Each slot keeps its full hash, so growing needs no look at the keys' paths. The
                // old table is replaced only once the new one is filled, so a failed allocation
                // leaves the index usable.
                std::size_t slot = held.hash & mask;
                while (slots[slot].position != kNone) {
                    slot = (slot + 1) & mask;
                }
                slots[slot] = held;
            }
        }
        slots_ = std::move(slots);
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot].position != kNone) {
        slot = (slot + 1) & mask;
    }
    slots_[slot] = Slot{hash, position};
    ++size_;
}

SimulatedPlatform::SimulatedPlatform() {
    // The roots take positions 0 and 1 and each names itself as its root. They are not entered in
    // the index, because keyAt answers an empty path without searching it.
    keys_.push_back(Key{L"HKEY_LOCAL_MACHINE", 0, 0, 0, {}, {}});
    keys_.push_back(Key{L"HKEY_CURRENT_USER", 0, 1, 0, {}, {}});
}

// --- Building.

std::string SimulatedPlatform::addProcess(SimProcess process) {
    std::lock_guard lock(mutex_);
    if (process.pid <= 0) {
        return "the pid must be positive, not " + std::to_string(process.pid);
    }
    // Only running processes are in this map, so the pid of an ended one can be given again. The
    // checks come before the table is touched: a refused process changes neither it nor its
    // version.
    if (processByPid_.count(process.pid) != 0) {
        return "the pid " + std::to_string(process.pid) + " is already in use";
    }
    if (process.name.empty()) {
        if (!process.path) {
            return "a process needs a name or a path";
        }
        process.name = fileNameOf(*process.path);
        if (process.name.empty()) {
            return "the path has no file name after its last backslash";
        }
    }
    // The size before the append is the position the new row will have, so this line must stay
    // ahead of the push.
    processByPid_.emplace(process.pid, processes_.size());
    processes_.push_back(Process{std::move(process), true});
    ++tableVersion_;
    return {};
}

void SimulatedPlatform::reserveProcesses(std::size_t count) {
    std::lock_guard lock(mutex_);
    // The count is in addition to the processes already held, not a total.
    processes_.reserve(processes_.size() + count);
    processByPid_.reserve(processByPid_.size() + count);
}

std::size_t SimulatedPlatform::keyAt(RegistryRootKey root, std::wstring_view path, bool create) {
    const std::size_t rootPosition = rootIndex(root);
    if (path.empty()) {
        return rootPosition;
    }
    const std::size_t hash = keyPathHash(rootPosition, path);
    const std::size_t found = keyByPath_.find(hash, [&](std::size_t position) {
        const Key& key = keys_[position];
        // Different paths can share a hash, so root and path are compared as well.
        return key.root == rootPosition && equalsIgnoreCase(key.path, path);
    });
    if (found != npos || !create) {
        // A lookup without create gives npos for a missing key, and callers must test for it
        // before indexing the table.
        return found;
    }
    return makeKey(rootPosition, path, hash);
}

// Makes the key at `path` below the root at `root`, a key not made yet whose hash is `hash`, and
// its parents before it.
std::size_t SimulatedPlatform::makeKey(std::size_t root, std::wstring_view path, std::size_t hash) {
    const auto slash = path.rfind(L'\\');
    // The parent is found or made through keyAt, which comes back here for a missing one: making
    // "A\B\C" in an empty root makes A, then A\B, then the key itself.
    const std::size_t parent =
        slash == std::wstring_view::npos
            ? root
            : keyAt(root == 0 ? RegistryRootKey::LocalMachine : RegistryRootKey::CurrentUser,
                    path.substr(0, slash), true);
    // Making the parents appends to the table, so the new key's position may be taken only after
    // that.
    const std::size_t position = keys_.size();
    keys_.push_back(Key{
        std::wstring(path), slash == std::wstring_view::npos ? 0 : slash + 1, root, hash, {}, {}});
    // Out of memory: no index entry or child is left naming a key that was not made.
    try {
        keys_[parent].children.push_back(position);
        try {
            keyByPath_.insert(hash, position);
        } catch (...) {
            // Each handler undoes only the steps that had succeeded before the failure. Parents
            // made on the way stay, as complete keys without this child.
            keys_[parent].children.pop_back();
            throw;
        }
    } catch (...) {
        keys_.pop_back();
        throw;
    }
    return position;
}

void SimulatedPlatform::addUninstallEntry(SimUninstallEntry entry) {
    std::lock_guard lock(mutex_);
    ++registryVersion_;
    ++uninstallEntries_;
    if (entry.key.empty()) {
        // The counter includes entries that bring their own key name, so an unnamed third entry
        // becomes "entry3" even if the first two were named.
        entry.key = L"entry" + std::to_wstring(uninstallEntries_);
    }
    std::wstring path(kUninstallKeyPath);
    path += L'\\';
    path += entry.key;
    // The reference holds because nothing below adds a key; another keyAt with create could move
    // the table.
    Key& key = keys_[keyAt(RegistryRootKey::LocalMachine, path, true)];
    for (auto& value : entry.values) {
        // Values are appended without looking for equal names, also when the key exists already,
        // so duplicates stay and a read finds the earliest.
        key.values.push_back(std::move(value));
    }
}

std::string SimulatedPlatform::putRegistryKey(const std::wstring& keyPath, std::size_t& position) {
    // A loader gives one key and then its values, each by the same full path: the key last put is
    // found again without splitting or hashing its path. Keys are never removed.
    if (lastKeyPosition_ != npos && keyPath == lastKeyPath_) {
        position = lastKeyPosition_;
        return {};
    }
    RegistryRootKey root = RegistryRootKey::LocalMachine;
    std::wstring relative;
    if (!splitRegistryPath(keyPath, root, relative)) {
        return kBadRegistryRoot;
    }
    // The path is taken as written, without the 32-bit redirection that openKey applies. A value
    // meant for the 32-bit view must therefore be put below SOFTWARE\Wow6432Node.
    position = keyAt(root, relative, true);
    lastKeyPath_ = keyPath;
    lastKeyPosition_ = position;
    return {};
}

std::string SimulatedPlatform::setRegistryValue(const std::wstring& keyPath,
                                                const std::wstring& valueName,
                                                const std::wstring& value) {
    std::lock_guard lock(mutex_);
    // The version rises before the path is checked, so a refused path counts as a change too.
    ++registryVersion_;
    std::size_t position = npos;
    if (std::string error = putRegistryKey(keyPath, position); !error.empty()) {
        return error;
    }
    putValue(keys_[position].values, valueName, value);
    return {};
}

std::string SimulatedPlatform::addRegistryKey(const std::wstring& keyPath, SimValues values) {
    std::lock_guard lock(mutex_);
    ++registryVersion_;
    std::size_t position = npos;
    if (std::string error = putRegistryKey(keyPath, position); !error.empty()) {
        return error;
    }
    SimValues& existing = keys_[position].values;
    // A key without values can take the whole list in one move, provided no name repeats.
    // Otherwise the values go in one by one and a later one replaces an earlier: "a"=1 and "A"=2
    // end as "a"=2.
    if (existing.empty() && namesDiffer(values)) {
        existing = std::move(values);
        return {};
    }
    for (auto& [name, value] : values) {
        putValue(existing, std::move(name), std::move(value));
    }
    return {};
}

std::string SimulatedPlatform::addRegistryKey(const std::wstring& keyPath) {
    std::lock_guard lock(mutex_);
    ++registryVersion_;
    std::size_t position = npos;
    return putRegistryKey(keyPath, position);
}

void SimulatedPlatform::putFile(const std::wstring& path, SimFile content) {
    // Must run before the content is moved away. A given size wins over the end of the runs: a
    // larger one leaves a tail that reads as zeros, a smaller one cuts the runs off.
    const uint64_t size = content.size.value_or(endOfRuns(content));
    const uint64_t written = ++filesPut_;
    // A replaced file keeps its position, so descriptors already open on it read the new content
    // from then on; the new write number tells the two apart.
    if (const auto it = fileByPath_.find(std::wstring_view(path)); it != fileByPath_.end()) {
        files_[it->second] = File{std::move(content), size, written};
        return;
    }
    fileByPath_.emplace(path, files_.size());
    files_.push_back(File{std::move(content), size, written});
}

void SimulatedPlatform::addFile(const std::wstring& path, SimFile file) {
    std::lock_guard lock(mutex_);
    putFile(path, std::move(file));
}

void SimulatedPlatform::setCoreLibrary(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    coreLibrary_ = path;
}

std::optional<std::wstring> SimulatedPlatform::coreLibrary() const {
    std::lock_guard lock(mutex_);
    return coreLibrary_;
}

// --- Observing.

std::vector<SimProcess> SimulatedPlatform::processes() const {
    std::lock_guard lock(mutex_);
    std::vector<SimProcess> out;
    out.reserve(processByPid_.size());
    // The order is that in which the processes were added, which compacting keeps as well.
    for (const Process& p : processes_) {
        if (p.running) {
            out.push_back(p.given);
        }
    }
    return out;
}

std::size_t SimulatedPlatform::openDescriptorCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(descriptors_.begin(), descriptors_.end(),
                                                  [](std::size_t index) { return index != npos; }));
}

// --- Processes.

Outcome SimulatedPlatform::listProcesses(const ProcessVisitor& visit) {
    std::lock_guard lock(mutex_);
    for (const Process& p : processes_) {
        if (!p.running) {
            continue;
        }
        ProcessRow row{p.given.pid, p.given.name, std::nullopt, p.given.pathOutcome};
        if (p.given.path) {
            row.path = *p.given.path;
        }
        // The visitor runs while the lock is held, so it must not wait for another thread that is
        // calling this platform. Its returning false ends the listing early, and the outcome is
        // still Ok.
        if (!visit(row)) {
            break;
        }
    }
    return Outcome::Ok;
}

Outcome SimulatedPlatform::readCommandLine(int32_t pid, std::wstring& commandLine) {
    std::lock_guard lock(mutex_);
    const auto it = processByPid_.find(pid);
    if (it == processByPid_.end()) {
        return Outcome::NotFound;
    }
    const SimProcess& p = processes_[it->second].given;
    // A given command line is used even when it is empty. Without one, the path in quotes stands
    // in, as in "C:\App\a.exe" with its quotation marks.
    if (p.commandLine) {
        commandLine = *p.commandLine;
    } else if (p.path) {
        commandLine.assign(1, L'"');
        commandLine += *p.path;
        commandLine += L'"';
    } else {
        commandLine.clear();  // no image path to start it from: the command line is empty
    }
    return Outcome::Ok;
}

Outcome SimulatedPlatform::processUser(int32_t pid, std::wstring& user) {
    std::lock_guard lock(mutex_);
    const auto it = processByPid_.find(pid);
    if (it == processByPid_.end()) {
        return Outcome::NotFound;
    }
    const std::optional<std::wstring>& given = processes_[it->second].given.user;
    // A user that was not given is answered with Other, which keeps it apart from NotFound for a
    // pid that is not running. An empty given user is Ok with an empty text.
    if (!given) {
        return Outcome::Other;
    }
    user = *given;
    return Outcome::Ok;
}

void SimulatedPlatform::compactProcesses() {
    std::erase_if(processes_, [](const Process& p) { return !p.running; });
    // Removing rows shifts the ones behind them, so every stored position is renewed. References
    // to rows from before this call no longer hold.
    processByPid_.clear();
    for (std::size_t i = 0; i < processes_.size(); ++i) {
        processByPid_.emplace(processes_[i].given.pid, i);
    }
    endedProcesses_ = 0;
}

Outcome SimulatedPlatform::terminateProcess(int32_t pid, Termination& what) {
    std::lock_guard lock(mutex_);
    const auto it = processByPid_.find(pid);
    if (it == processByPid_.end()) {
        return Outcome::NotFound;
    }
    Process& p = processes_[it->second];
    switch (p.given.termination) {
        case SimProcess::Termination::Ok:
            // The row stays in place, marked as ended, and only its pid is released, so other
            // positions remain right and ending a process is cheap.
            p.running = false;
            processByPid_.erase(it);
            ++tableVersion_;
            what = Termination::Ended;
            // With 64 ended, the table is compacted beside 63 running processes but not beside 64.
            // This must come last in the case, as the row's reference does not survive it.
            if (++endedProcesses_ >= kCompactAfter && endedProcesses_ > processByPid_.size()) {
                compactProcesses();
            }
            return Outcome::Ok;
        case SimProcess::Termination::Survive:
            what = Termination::Survived;
            return Outcome::Ok;
        case SimProcess::Termination::Fail:
            // Leads to Other below. As with a denied or unknown process, the caller's termination
            // value is not set.
            break;
        case SimProcess::Termination::Deny:
            return Outcome::AccessDenied;
    }
    return Outcome::Other;
}

std::optional<uint64_t> SimulatedPlatform::processTableVersion() {
    std::lock_guard lock(mutex_);
    return tableVersion_;
}

// --- Registry.

std::optional<uint64_t> SimulatedPlatform::registryVersion() {
    std::lock_guard lock(mutex_);
    return registryVersion_;
}

Outcome SimulatedPlatform::openKey(RegistryRootKey root, RegistryView view,
                                   const std::wstring& path, std::unique_ptr<RegistryKey>& key) {
    std::lock_guard lock(mutex_);
    const std::wstring_view trimmed = withoutTrailingBackslashes(path);
    const std::size_t position =
        view == RegistryView::Bits32 && root == RegistryRootKey::LocalMachine
            ? keyAt(root, thirtyTwoBitPath(trimmed), false)
            : keyAt(root, trimmed, false);
    if (position == npos) {
        return Outcome::NotFound;
    }
    key = std::make_unique<OpenKey>(*this, position);
    return Outcome::Ok;
}

// --- Files.

const SimulatedPlatform::File* SimulatedPlatform::fileAt(std::wstring_view path) const {
    const auto it = fileByPath_.find(path);
    // The pointer is good only under the lock, and until the next file is added, which may move
    // the table.
    return it == fileByPath_.end() ? nullptr : &files_[it->second];
}

SimulatedPlatform::File* SimulatedPlatform::fileOfDescriptor(int32_t descriptor) {
    if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= descriptors_.size()) {
        return nullptr;
    }
    const std::size_t index = descriptors_[static_cast<std::size_t>(descriptor)];
    // A free descriptor holds npos, which is beyond any file position, so this one test also turns
    // closed descriptors away.
    return index < files_.size() ? &files_[index] : nullptr;
}

Outcome SimulatedPlatform::openProcessImage(int32_t /*pid*/, const std::wstring& path,
                                            int32_t& descriptor, ImageSource& source) {
    // The source is set before the file is looked up, so it reads Running even when the open
    // fails. The pid plays no part, and the lock is taken inside openFile.
    source = ImageSource::Running;
    return openFile(path, descriptor);
}

Outcome SimulatedPlatform::openFile(const std::wstring& path, int32_t& descriptor) {
    std::lock_guard lock(mutex_);
    const File* file = fileAt(path);
    if (file == nullptr) {
        return Outcome::NotFound;
    }
    if (!file->content.canOpen) {
        return Outcome::AccessDenied;
    }
    const auto index = static_cast<std::size_t>(file - files_.data());
    // The lowest free descriptor, as a C runtime hands them out.
    for (std::size_t d = 0; d < descriptors_.size(); ++d) {
        // With 0, 1 and 2 open, closing 1 makes the next open return 1 again.
        if (descriptors_[d] == npos) {
            descriptors_[d] = index;
            descriptor = static_cast<int32_t>(d);
            return Outcome::Ok;
        }
    }
    // Descriptors are handed out as int32_t, so the table may not grow past what that type can
    // count.
    if (descriptors_.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return Outcome::Other;
    }
    descriptors_.push_back(index);
    descriptor = static_cast<int32_t>(descriptors_.size() - 1);
    return Outcome::Ok;
}

Outcome SimulatedPlatform::closeFile(int32_t descriptor) {
    std::lock_guard lock(mutex_);
    if (fileOfDescriptor(descriptor) == nullptr) {
        return Outcome::NotFound;
    }
    descriptors_[static_cast<std::size_t>(descriptor)] = npos;
    // Free entries at the end are dropped, so the table shrinks to the highest open descriptor.
    // After 1 and then 2 of three are closed, only entry 0 is left.
    while (!descriptors_.empty() && descriptors_.back() == npos) {
        descriptors_.pop_back();
    }
    return Outcome::Ok;
}

Outcome SimulatedPlatform::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                                  uint32_t count, uint32_t& read) {
    std::lock_guard lock(mutex_);
    read = 0;
    const File* file = fileOfDescriptor(descriptor);
    if (file == nullptr) {
        return Outcome::NotFound;
    }
    // Reading at or past the end is Ok with zero bytes. The test comes before the one for a null
    // buffer, since an empty vector's data may be null when nothing is asked for. It also keeps
    // the subtraction below from wrapping.
    if (offset >= file->size || count == 0) {
        return Outcome::Ok;
    }
    if (buffer == nullptr) {
        return Outcome::Other;
    }
    // For a size of 105, asking for 50 bytes at 100 gives 5. The result does not exceed the count,
    // so it fits the 32-bit output.
    const uint64_t n = std::min<uint64_t>(count, file->size - offset);
    // Gaps between runs must read as zeros, and copyRuns writes only what the runs cover.
    std::memset(buffer, 0, static_cast<std::size_t>(n));
    copyRuns(file->content, offset, n, buffer);
    read = static_cast<uint32_t>(n);
    return Outcome::Ok;
}

Outcome SimulatedPlatform::fileStamp(int32_t descriptor, FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    const File* file = fileOfDescriptor(descriptor);
    if (file == nullptr) {
        return Outcome::NotFound;
    }
    stamp = FileStamp{};
    // The position plus one, so that no file is numbered 0. A replaced file keeps this number and
    // shows the change in its write number.
    stamp.file = static_cast<uint64_t>(file - files_.data()) + 1;
    stamp.size = file->size;
    stamp.written = file->written;
    stamp.settled = true;
    return Outcome::Ok;
}

// --- Registry notes.

void SimulatedPlatform::setRegistryLag(std::optional<RegistryLag> lag) {
    std::lock_guard lock(mutex_);
    registryLag_ = std::move(lag);
}

void SimulatedPlatform::addUnreadableSource(UnreadableSource source) {
    std::lock_guard lock(mutex_);
    unreadableSources_.push_back(std::move(source));
}

std::optional<RegistryLag> SimulatedPlatform::registryLag() {
    std::lock_guard lock(mutex_);
    return registryLag_;
}

std::vector<UnreadableSource> SimulatedPlatform::unreadableSources() {
    std::lock_guard lock(mutex_);
    return unreadableSources_;
}

Outcome SimulatedPlatform::readWholeFile(const std::wstring& path, std::string& content) {
    std::lock_guard lock(mutex_);
    content.clear();
    const File* file = fileAt(path);
    if (file == nullptr) {
        return Outcome::NotFound;
    }
    if (!file->content.canOpen) {
        return Outcome::AccessDenied;
    }
    // A description may give any size, and readWholeFile materialises a sparse file: a file
    // over the limit is refused from its size, as the live platforms refuse it.
    if (file->size > p2pdetect::input::effectiveLimit(kWholeFileLimit)) {
        return Outcome::Other;
    }
    try {
        // The zeros fill the gaps between runs. If the memory cannot be had, the call answers
        // Other with empty content instead of letting the exception out.
        content.assign(static_cast<std::size_t>(file->size), '\0');
    } catch (const std::exception&) {
        content.clear();
        return Outcome::Other;
    }
    copyRuns(file->content, 0, file->size, reinterpret_cast<unsigned char*>(content.data()));
    return Outcome::Ok;
}

// --- Version resources and loaded libraries.

Outcome SimulatedPlatform::readVersionResource(const std::wstring& path,
                                               VersionResource& resource) {
    std::lock_guard lock(mutex_);
    const File* file = fileAt(path);
    if (file == nullptr) {
        return Outcome::NotFound;
    }
    resource = VersionResource{};
    // Whether the file can be opened is not asked here, so one that openFile denies still gives
    // its version texts.
    resource.productVersion = file->content.productVersion;
    resource.fileVersion = file->content.fileVersion;
    return Outcome::Ok;
}

Outcome SimulatedPlatform::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    std::lock_guard lock(mutex_);
    // Only this one module name is known, compared ignoring case and as a whole, so the name with
    // an extension is not found. The path is given as it was set, whether or not a file was added
    // there.
    if (!coreLibrary_ || !equalsIgnoreCase(name, kCoreModuleName)) {
        return Outcome::NotFound;
    }
    path = *coreLibrary_;
    return Outcome::Ok;
}

}  // namespace TALVO::sim_internal
