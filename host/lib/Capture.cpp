/*
 * Passes calls through to a target platform and keeps what they answer in one CaptureRecord. The
 * platform methods, the open keys they hand out and the services layer all write to one shared
 * State, whose mutex guards the record and the indexes into it. The target is asked first, without
 * that mutex held, and its answer is stored afterwards. Where a question is asked again, the first
 * answer kept stands, while file bytes from separate reads are merged. Terminating a process is
 * the exception: it is refused without asking the target. A caller takes the result as a copy from
 * record().
 */
#include "Capture.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "TALVO/typeProperty.h"
#include "p2pdetect/DetectionDatabase.h"

namespace p2phost {

using TALVO::CapturedFile;
using TALVO::CapturedInputs;
using TALVO::CapturedKey;
using TALVO::CapturedProcess;
using TALVO::CapturedRead;
using TALVO::CapturedValue;
using TALVO::CaptureRecord;
using TALVO::Outcome;
using TALVO::RegistryRootKey;
using TALVO::RegistryView;

namespace {

using IgnoreCaseIndex =
    std::unordered_map<std::wstring, std::size_t, TALVO::IgnoreCaseHash, TALVO::IgnoreCaseEqual>;

std::wstring_view withoutTrailingBackslashes(std::wstring_view path) {
    while (!path.empty() && path.back() == L'\\') {
        path.remove_suffix(1);
    }
    return path;
}

// A key as one (root, view, path) names it: the same key for paths that differ only in case.
std::wstring keyIdentity(RegistryRootKey root, RegistryView view, std::wstring_view path) {
    // For LocalMachine, a view whose value is 1 and the path Software\A, this gives M1\Software\A.
    // Case is left as it is here; the index that holds the identities ignores it.
    std::wstring identity;
    identity += root == RegistryRootKey::LocalMachine ? L'M' : L'U';
    // One character for the view keeps the prefix at a fixed length, so different roots, views and
    // paths cannot run together into one identity.
    identity += static_cast<wchar_t>(L'0' + static_cast<int>(view));
    identity += L'\\';
    identity += path;
    return identity;
}

}  // namespace

// The indexes hold positions, not pointers, because the vectors in the record move when they grow.
// Keys and files are only appended, so their positions last; processes may be inserted in the
// middle, so theirs are renumbered. seeRow and keepUser lock the mutex themselves and must not be
// called with it held. The other methods do not lock: their callers must hold it.
struct Capture::State {
    mutable std::mutex mutex;
    CaptureRecord record;
    std::unordered_map<int32_t, std::size_t> processByPid;
    IgnoreCaseIndex keyByIdentity;
    IgnoreCaseIndex fileByPath;
    // Files open now, by descriptor: openFile and openProcessImage add an entry and closeFile
    // removes it.
    std::unordered_map<int32_t, std::size_t> fileByDescriptor;
    std::set<std::tuple<int32_t, int32_t, int32_t>> inputsSeen;
    std::set<std::wstring> settingsSeen;  // setting names compare exactly

    // A row of a listing. `cursor` is where the listing stands in the table kept so far: a pid
    // not seen before goes there, so that listings cut short and later ones merge in order.
    // Returns whether the pid is new to the record.
    bool seeRow(const TALVO::ProcessRow& row, std::size_t& cursor) {
        std::lock_guard lock(mutex);
        if (const auto it = processByPid.find(row.pid); it != processByPid.end()) {
            // A known pid keeps its first name and path and only moves the cursor behind itself,
            // so that the next new pid lands after it.
            cursor = it->second + 1;
            return false;
        }
        CapturedProcess process;
        process.pid = row.pid;
        process.name.assign(row.name);
        if (row.path) {
            process.path.emplace(*row.path);
        } else {
            // Kept only when there is no path, to say why.
            process.pathOutcome = row.pathOutcome;
        }
        auto& processes = record.processes;
        // With 10, 20, 30 kept and a listing of 10, 25, the cursor stands at 1 after 10, so 25
        // goes in there and the table becomes 10, 25, 20, 30.
        cursor = std::min(cursor, processes.size());
        processes.insert(processes.begin() + static_cast<std::ptrdiff_t>(cursor),
                         std::move(process));
        // A process added at the end moves no other. One put in earlier shifts everything behind
        // it, so each position from the cursor on is written again; a stale one would attach users
        // and command lines to the wrong process.
        if (cursor + 1 == processes.size()) {
            processByPid.emplace(row.pid, cursor);
        } else {
            for (std::size_t i = cursor; i < processes.size(); ++i) {
                processByPid[processes[i].pid] = i;
            }
        }
        ++cursor;
        return true;
    }

    // The first user stays. A pid that no listing has shown is ignored, since it has no entry to
    // hold the user.
    void keepUser(int32_t pid, const std::wstring& user) {
        std::lock_guard lock(mutex);
        if (const auto it = processByPid.find(pid); it != processByPid.end()) {
            CapturedProcess& process = record.processes[it->second];
            if (!process.user) {
                process.user = user;
            }
        }
    }

    // The position is taken from the size before the key is appended, so the two agree only while
    // the caller holds the mutex. `found` counts only for a new entry; a later call with another
    // value does not change it.
    std::size_t keyAt(RegistryRootKey root, RegistryView view, std::wstring_view path, bool found) {
        const auto [it, fresh] =
            keyByIdentity.try_emplace(keyIdentity(root, view, path), record.keys.size());
        if (fresh) {
            CapturedKey key;
            key.root = root;
            key.view = view;
            key.path.assign(path);
            key.found = found;
            record.keys.push_back(std::move(key));
        }
        return it->second;
    }

    // Paths that differ only in case share one entry, which keeps the spelling seen first. The
    // reference is good only until another file is added, as that may move the vector.
    CapturedFile& fileAt(const std::wstring& path) {
        const auto [it, fresh] = fileByPath.try_emplace(path, record.files.size());
        if (fresh) {
            record.files.push_back(CapturedFile{});
            record.files.back().path = path;
        }
        return record.files[it->second];
    }

    // Only success and denied access say that there is a file, so other outcomes add no entry. The
    // first of the two stands: a file denied once and opened later keeps `opens` false.
    void noteOpen(const std::wstring& path, Outcome outcome) {
        if (outcome != Outcome::Ok && outcome != Outcome::AccessDenied) {
            return;
        }
        CapturedFile& file = fileAt(path);
        if (!file.opens) {
            file.opens = outcome == Outcome::Ok;
        }
    }

    // Keeps file.runs as stretches of known bytes, by start offset, that neither overlap nor
    // touch. With "abcd" at 0, adding "XYZ" at 2 covers 2 to 5 and leaves one run at 0, "abcdZ".
    static void addBytes(CapturedFile& file, uint64_t offset, std::string_view bytes) {
        // An empty read would otherwise leave a run with no bytes in it.
        if (bytes.empty()) {
            return;
        }
        uint64_t start = offset;
        uint64_t end = offset + bytes.size();
        std::string merged(bytes);
        // Runs that touch [start, end) join it; the bytes read first are kept where they meet.
        auto it = file.runs.upper_bound(start);
        // upper_bound gives the first run that starts after `start`. Since runs lie apart, only
        // the one just before it can reach back far enough to join.
        if (it != file.runs.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second.size() >= start) {
                it = before;
            }
        }
        // The test is <= so that a run starting exactly at `end` joins too; with < two touching
        // runs would stay separate.
        while (it != file.runs.end() && it->first <= end) {
            const uint64_t runStart = it->first;
            const std::string& run = it->second;
            const uint64_t runEnd = runStart + run.size();
            const uint64_t newStart = std::min(start, runStart);
            const uint64_t newEnd = std::max(end, runEnd);
            // The zero bytes are only room to write into: the two stretches touch or overlap, so
            // between them they cover all of it.
            std::string joined(static_cast<std::size_t>(newEnd - newStart), '\0');
            joined.replace(static_cast<std::size_t>(start - newStart), merged.size(), merged);
            // Written second, so that the older run wins where both have bytes.
            joined.replace(static_cast<std::size_t>(runStart - newStart), run.size(), run);
            merged = std::move(joined);
            start = newStart;
            end = newEnd;
            it = file.runs.erase(it);
        }
        file.runs.emplace(start, std::move(merged));
    }

    // Keeps the smallest bound seen; the first one is compared with itself.
    static void sizeAtMost(CapturedFile& file, uint64_t size) {
        file.sizeAtMost = std::min(file.sizeAtMost.value_or(size), size);
    }
};

namespace {

// An open key that keeps what it answers in the record of the key at `index`.
class CapturedOpenKey final : public TALVO::RegistryKey {
  public:
    // Holds a plain reference to the State, so the key must not be used after the Capture and its
    // services layers are gone. The index stays right because keys are only appended.
    CapturedOpenKey(Capture::State& state, std::size_t index,
                    std::unique_ptr<TALVO::RegistryKey> key)
        : state_(state), index_(index), key_(std::move(key)) {}

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        const Outcome outcome = key_->subkeyNames(names);
        // Only a listing that succeeded is kept, and an empty one counts: it is stored as an empty
        // list, apart from a key whose subkeys were never asked for.
        if (outcome == Outcome::Ok) {
            std::lock_guard lock(state_.mutex);
            CapturedKey& key = state_.record.keys[index_];
            if (!key.subkeys) {
                key.subkeys = names;
            }
        }
        return outcome;
    }

    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        const Outcome outcome = key_->readString(valueName, value);
        // Other failures do not tell whether the value exists, so nothing is kept and a later read
        // may still fill it in.
        if (outcome != Outcome::Ok && outcome != Outcome::NotFound) {
            return outcome;
        }
        std::lock_guard lock(state_.mutex);
        std::vector<CapturedValue>& values = state_.record.keys[index_].values;
        const bool seen = std::any_of(values.begin(), values.end(), [&](const CapturedValue& v) {
            return TALVO::equalsIgnoreCase(v.name, valueName);
        });
        if (!seen) {
            // A value that was not found is kept by name without content, which differs from a
            // value that was never asked for.
            values.push_back(CapturedValue{
                valueName, outcome == Outcome::Ok ? std::optional(value) : std::nullopt});
        }
        return outcome;
    }

    std::optional<std::wstring> owner() const override { return key_->owner(); }

  private:
    Capture::State& state_;
    std::size_t index_;
    std::unique_ptr<TALVO::RegistryKey> key_;
};

// The services layer: the inputs and settings that `below` answers, the key apart.
class CapturedServices final : public TALVO::HostServices {
  public:
    // A missing layer below is replaced by NoHostServices, so the methods can call below_ without
    // testing it.
    CapturedServices(std::shared_ptr<Capture::State> state,
                     std::shared_ptr<TALVO::HostServices> below)
        : state_(std::move(state)),
          below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()) {}

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
        // No status means nothing to keep. The triple is not marked as seen either, so a later
        // lookup that does answer is recorded.
        if (!status) {
            return status;
        }
        std::lock_guard lock(state_->mutex);
        if (state_->inputsSeen.emplace(productId, key2, key3).second) {
            CapturedInputs captured{productId, key2, key3, *status, {}};
            // The first status for a triple is kept even when it is negative, but then without
            // records.
            if (*status >= 0) {
                for (const TALVO::typeProperty& record : inputs.records()) {
                    captured.records.push_back(record.mapEntries());
                }
            }
            state_->record.inputs.push_back(std::move(captured));
        }
        return status;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        const int32_t status = below_->getSetting(name, value);
        std::lock_guard lock(state_->mutex);
        // The value of this setting never enters the record, only whether it was given. Once true,
        // the flag stays true even if a later lookup fails.
        if (name == p2pdetect::database::kKeySetting) {
            state_->record.databaseKeyGiven = state_->record.databaseKeyGiven || status >= 0;
        } else if (status >= 0 && state_->settingsSeen.insert(name).second) {
            // A failed lookup stops at the status test before the name is marked as seen, so a
            // later success is still recorded.
            state_->record.settings.emplace_back(name, value);
        }
        return status;
    }

    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        below_->signatureFileKept(productId, path, records);
    }

  private:
    std::shared_ptr<Capture::State> state_;
    std::shared_ptr<TALVO::HostServices> below_;
};

}  // namespace

Capture::Capture(std::shared_ptr<TALVO::Platform> target)
    : PlatformWrapper(std::move(target)), state_(std::make_shared<State>()) {
    // Goes through this->target() because the parameter of the same name hides the method and has
    // been moved from.
    state_->record.runsProcesses = this->target().runsProcesses();
}

Capture::~Capture() = default;

Outcome Capture::listProcesses(const TALVO::ProcessVisitor& visit) {
    std::size_t cursor = 0;
    std::vector<int32_t> fresh;
    const Outcome outcome = target().listProcesses([&](const TALVO::ProcessRow& row) {
        // The row is recorded before the visitor sees it, so it is kept even if the visitor ends
        // the listing there.
        if (state_->seeRow(row, cursor)) {
            fresh.push_back(row.pid);
        }
        return visit(row);
    });
    // The user of each process new to the record, asked once, after the listing: a platform may
    // hold its lock while it lists.
    for (int32_t pid : fresh) {
        std::wstring user;
        // A user that cannot be read is passed over; the caller still gets the outcome of the
        // listing itself.
        if (target().processUser(pid, user) == Outcome::Ok) {
            state_->keepUser(pid, user);
        }
    }
    return outcome;
}

Outcome Capture::processUser(int32_t pid, std::wstring& user) {
    const Outcome outcome = target().processUser(pid, user);
    if (outcome == Outcome::Ok) {
        state_->keepUser(pid, user);
    }
    return outcome;
}

Outcome Capture::readCommandLine(int32_t pid, std::wstring& commandLine) {
    const Outcome outcome = target().readCommandLine(pid, commandLine);
    if (outcome == Outcome::Ok) {
        std::lock_guard lock(state_->mutex);
        // The command line of a pid that no listing has shown goes back to the caller but is not
        // recorded.
        if (const auto it = state_->processByPid.find(pid); it != state_->processByPid.end()) {
            CapturedProcess& process = state_->record.processes[it->second];
            if (!process.commandLine) {
                process.commandLine = commandLine;
            }
        }
    }
    return outcome;
}

// The target is never asked, so no process ends through a Capture, and the caller sees the refusal
// as denied access.
Outcome Capture::terminateProcess(int32_t, TALVO::Termination&) {
    return Outcome::AccessDenied;
}

Outcome Capture::openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                         std::unique_ptr<TALVO::RegistryKey>& key) {
    std::unique_ptr<TALVO::RegistryKey> opened;
    const Outcome outcome = target().openKey(root, view, path, opened);
    // Only these two outcomes settle whether the key exists. With any other, nothing is recorded
    // and `key` is left as it was.
    if (outcome != Outcome::Ok && outcome != Outcome::NotFound) {
        return outcome;
    }
    // The wrapper below calls through the opened key, so it is made only when there is an object
    // as well as success.
    const bool found = outcome == Outcome::Ok && opened;
    std::size_t index = 0;
    {
        std::lock_guard lock(state_->mutex);
        index = state_->keyAt(root, view, withoutTrailingBackslashes(path), found);
    }
    if (found) {
        key = std::make_unique<CapturedOpenKey>(*state_, index, std::move(opened));
    }
    return outcome;
}

Outcome Capture::openFile(const std::wstring& path, int32_t& descriptor) {
    const Outcome outcome = target().openFile(path, descriptor);
    std::lock_guard lock(state_->mutex);
    state_->noteOpen(path, outcome);
    if (outcome == Outcome::Ok) {
        // The find cannot miss: noteOpen has just made sure of an entry for a file that opened.
        // Assigning replaces whatever an earlier use of the same descriptor left.
        state_->fileByDescriptor[descriptor] = state_->fileByPath.find(path)->second;
    }
    return outcome;
}

Outcome Capture::openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                                  TALVO::ImageSource& source) {
    const Outcome outcome = target().openProcessImage(pid, path, descriptor, source);
    std::lock_guard lock(state_->mutex);
    state_->noteOpen(path, outcome);
    if (outcome == Outcome::Ok) {
        // The image is kept under the path that was asked for, so readAt stores its bytes just
        // like those of a file opened by openFile.
        state_->fileByDescriptor[descriptor] = state_->fileByPath.find(path)->second;
    }
    return outcome;
}

Outcome Capture::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                        uint32_t& read) {
    const Outcome outcome = target().readAt(descriptor, offset, buffer, count, read);
    if (outcome != Outcome::Ok || (buffer == nullptr && count > 0)) {
        return outcome;
    }
    std::lock_guard lock(state_->mutex);
    const auto it = state_->fileByDescriptor.find(descriptor);
    // A descriptor that was not opened through this object has no file to belong to; the read
    // still goes through, unrecorded.
    if (it == state_->fileByDescriptor.end()) {
        return outcome;
    }
    CapturedFile& file = state_->record.files[it->second];
    // Capped at the size of the buffer, so that a larger `read` cannot make the lines below go
    // past its end.
    const uint32_t got = std::min(read, count);
    State::addBytes(file, offset, std::string_view(reinterpret_cast<const char*>(buffer), got));
    // A read that came back short puts a bound on the size: 20 bytes for 50 asked at offset 100
    // mean at most 120.
    if (got < count) {
        State::sizeAtMost(file, offset + got);
    }
    file.reads.push_back(CapturedRead{offset, count, got});
    return outcome;
}

Outcome Capture::closeFile(int32_t descriptor) {
    const Outcome outcome = target().closeFile(descriptor);
    std::lock_guard lock(state_->mutex);
    // Forgotten whatever the outcome, so later reads on this number are not credited to the file.
    state_->fileByDescriptor.erase(descriptor);
    return outcome;
}

Outcome Capture::readWholeFile(const std::wstring& path, std::string& content) {
    const Outcome outcome = target().readWholeFile(path, content);
    std::lock_guard lock(state_->mutex);
    state_->noteOpen(path, outcome);
    if (outcome == Outcome::Ok) {
        CapturedFile& file = state_->fileAt(path);
        // Fills the gaps around what was read piecewise before; bytes already kept stay as they
        // are.
        State::addBytes(file, 0, content);
        State::sizeAtMost(file, content.size());
        file.readWhole = true;
    }
    return outcome;
}

Outcome Capture::readVersionResource(const std::wstring& path, TALVO::VersionResource& resource) {
    const Outcome outcome = target().readVersionResource(path, resource);
    if (outcome == Outcome::Ok) {
        std::lock_guard lock(state_->mutex);
        CapturedFile& file = state_->fileAt(path);
        // A flag of its own, so that a resource with empty versions also counts as read. The file
        // gets an entry here even if it was never opened, with `opens` still unset.
        if (!file.versionRead) {
            file.versionRead = true;
            file.productVersion = resource.productVersion;
            file.fileVersion = resource.fileVersion;
        }
    }
    return outcome;
}

Outcome Capture::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    const Outcome outcome = target().loadedLibraryPath(name, path);
    // The path of this one library is kept; those of others are only passed on.
    if (outcome == Outcome::Ok && TALVO::equalsIgnoreCase(name, L"TALVOCore")) {
        std::lock_guard lock(state_->mutex);
        if (!state_->record.coreLibrary) {
            state_->record.coreLibrary = path;
        }
    }
    return outcome;
}

std::shared_ptr<TALVO::HostServices> Capture::servicesOver(
    std::shared_ptr<TALVO::HostServices> below) {
    // The layer shares ownership of the State, so it may outlive the Capture, and what it keeps
    // goes into the same record.
    return std::make_shared<CapturedServices>(state_, std::move(below));
}

CaptureRecord Capture::record() const {
    // The platform's notes on its registry, asked outside the lock: a platform may take its own.
    std::optional<TALVO::RegistryLag> lag = target().registryLag();
    std::vector<TALVO::UnreadableSource> unreadable = target().unreadableSources();
    std::lock_guard lock(state_->mutex);
    // Copied under the lock, so the caller gets one consistent state that later calls do not
    // change. The platform's notes go into the copy alone and are asked for anew each time.
    CaptureRecord copy = state_->record;
    copy.registryLag = std::move(lag);
    copy.unreadableSources = std::move(unreadable);
    return copy;
}

}  // namespace p2phost
