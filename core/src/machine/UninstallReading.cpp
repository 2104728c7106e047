/*
 * Reads the uninstall entries of each root into compact text buffers and answers value queries
 * about them. read builds the whole entry list before anyone else holds the object, so the names
 * and offsets need no lock. Later value calls go back to the platform for what was not read yet
 * and keep each outcome, failures included, under the mutex.
 */
#include "machine/UninstallReading.h"

#include <utility>

#include "TALVO/CoreValues.h"

namespace TALVO {

namespace {

constexpr std::wstring_view kDisplayName = L"DisplayName";

}  // namespace

std::shared_ptr<UninstallReading> UninstallReading::read(Platform& platform) {
    auto reading = std::make_shared<UninstallReading>();
    std::wstring path(kUninstallKeyPath);
    const std::size_t listPathLength = path.size();
    std::vector<std::wstring> names;
    std::wstring displayName;
    const std::wstring valueName(kDisplayName);
    for (std::size_t root = 0; root < kUninstallRoots.size(); ++root) {
        const UninstallRoot& where = kUninstallRoots[root];
        // Cuts off the separator and entry name that the previous root's loop left in the shared
        // path buffer.
        path.resize(listPathLength);
        std::unique_ptr<RegistryKey> list;
        Outcome outcome = platform.openKey(where.root, where.view, path, list);
        if (outcome == Outcome::Ok) {
            outcome = list->subkeyNames(names);
        }
        // The names are already copied out, so the list's key is closed before any entry is
        // opened.
        list.reset();
        if (outcome != Outcome::Ok) {
            // Once false, complete_ stays false. A root without an Uninstall key gives NotFound,
            // which leaves it as it was.
            reading->complete_ = reading->complete_ && !leftUnread(outcome);
            continue;
        }
        path += L'\\';
        for (const std::wstring& name : names) {
            // Keeps the list path and its backslash, dropping the previous entry's name.
            path.resize(listPathLength + 1);
            path += name;
            std::unique_ptr<RegistryKey> entry;
            outcome = platform.openKey(where.root, where.view, path, entry);
            if (outcome == Outcome::Ok) {
                outcome = entry->readString(valueName, displayName);
            }
            if (outcome != Outcome::Ok) {
                reading->complete_ = reading->complete_ && !leftUnread(outcome);
                continue;
            }
            // The offsets are the buffer sizes before appending, so this has to come before the
            // two appends. With key names "App" and "Tool", the entries get name offsets 0 and 3
            // and lengths 3 and 4.
            reading->entries_.push_back(Entry{static_cast<uint8_t>(root), reading->names_.size(),
                                              name.size(), reading->displays_.size(),
                                              displayName.size()});
            reading->names_ += name;
            reading->displays_ += displayName;
        }
    }
    return reading;
}

bool UninstallReading::reusable() const {
    // Guards valueUnread_, which value may set from another thread; complete_ no longer changes
    // after read.
    std::lock_guard lock(mutex_);
    return complete_ && !valueUnread_;
}

std::wstring UninstallReading::keyPath(std::size_t entry) const {
    std::wstring path(kUninstallKeyPath);
    path += L'\\';
    path += keyName(entry);
    return path;
}

Outcome UninstallReading::open(Platform& platform, std::size_t entry,
                               std::unique_ptr<RegistryKey>& key) const {
    const UninstallRoot& where = whereOf(entry);
    return platform.openKey(where.root, where.view, keyPath(entry), key);
}

Outcome UninstallReading::value(Platform& platform, std::size_t entry,
                                const std::wstring& valueName, std::wstring& value,
                                std::unique_ptr<RegistryKey>& key) const {
    // Drops any key the caller passed in, so an answer from memory leaves it empty.
    key.reset();
    if (equalsIgnoreCase(valueName, kDisplayName)) {
        value.assign(displayName(entry));  // read with the entry
        return Outcome::Ok;
    }
    {
        std::lock_guard lock(mutex_);
        if (const auto named = kept_.find(valueName); named != kept_.end()) {
            if (const auto it = named->second.find(entry); it != named->second.end()) {
                // On a kept failure the caller's `value` is left untouched.
                if (it->second.outcome == Outcome::Ok) {
                    value = it->second.value;
                }
                return it->second.outcome;
            }
        }
    }
    // Read outside the lock: two threads asking at once may both read it, and keep one answer.
    std::wstring read;
    Outcome outcome = open(platform, entry, key);
    if (outcome == Outcome::Ok) {
        outcome = key->readString(valueName, read);
    } else {
        key.reset();
        if (outcome == Outcome::Gone) {
            outcome = Outcome::NotFound;  // the entry vanished since the reading: passed over
        }
    }
    std::lock_guard lock(mutex_);
    valueUnread_ = valueUnread_ || leftUnread(outcome);
    // Creates the slot or finds the one a concurrent reader has just filled; the later answer
    // replaces the earlier.
    Kept& kept = kept_[valueName][entry];
    kept.outcome = outcome;
    if (outcome == Outcome::Ok) {
        // Copied before the move below, which leaves `read` without dependable content.
        kept.value = read;
        value = std::move(read);
    }
    return outcome;
}

}  // namespace TALVO
