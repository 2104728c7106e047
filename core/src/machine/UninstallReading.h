// UninstallReading: one reading of the uninstall entries of every root, from which the core
// answers its uninstall searches.
//
// A reading lists the Uninstall key of each root (kUninstallRoots, in that order) once, opens
// each entry once and reads its DisplayName once. It keeps the entries that have one, in root
// order and each root's enumeration order: their key names in one text and their DisplayNames in
// another, with offsets, and no open key (a live registry would otherwise hold one handle per
// entry). A value that a search asks of an entry is read when first asked, through the entry
// opened again, and kept for the reading's later searches.
//
// Whether it saw everything: a root's list, an entry or its DisplayName that could not be read
// (anything but "not there", or an entry that vanished meanwhile) makes it incomplete.
//
// Thread safety: once read, a reading may be searched from several threads at once; the kept
// values are under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TALVO/Platform.h"
#include "TALVO/Text.h"

namespace TALVO {

// Where uninstall entries live, in the order every uninstall search reads them.
struct UninstallRoot {
    RegistryRootKey root;
    RegistryView view;
};
inline constexpr std::array kUninstallRoots{
    UninstallRoot{RegistryRootKey::LocalMachine, RegistryView::Bits64},
    UninstallRoot{RegistryRootKey::LocalMachine, RegistryView::Bits32},
    UninstallRoot{RegistryRootKey::CurrentUser, RegistryView::Default},
};

// Whether a read that did not succeed leaves a search incomplete: anything but a key or value
// that is not there, or an entry that vanished during the search.
inline bool leftUnread(Outcome outcome) {
    return outcome != Outcome::Ok && outcome != Outcome::NotFound && outcome != Outcome::Gone;
}

class UninstallReading {
  public:
    // Reads the entries of every root from `platform`.
    static std::shared_ptr<UninstallReading> read(Platform& platform);

    // Whether every list, entry and DisplayName could be read.
    bool complete() const { return complete_; }
    // Whether it may answer later questions: complete, and no value asked of it failed.
    bool reusable() const;

    std::size_t size() const { return entries_.size(); }
    const UninstallRoot& whereOf(std::size_t entry) const {
        return kUninstallRoots[entries_[entry].root];
    }
    std::wstring_view keyName(std::size_t entry) const {
        return std::wstring_view(names_).substr(entries_[entry].name, entries_[entry].nameLength);
    }
    std::wstring_view displayName(std::size_t entry) const {
        return std::wstring_view(displays_).substr(entries_[entry].display,
                                                   entries_[entry].displayLength);
    }
    // The entry's key below its root: kUninstallKeyPath\NAME.
    std::wstring keyPath(std::size_t entry) const;

    // Visits the entries whose DisplayName contains `part`, in order; `visit(entry)` returns
    // true to stop.
    template <typename Visit>
    void forEachContaining(std::wstring_view part, Visit&& visit) const;
    // Visits the entries whose DisplayName is `name`, in order, as forEachContaining does.
    template <typename Visit>
    void forEachNamed(std::wstring_view name, Visit&& visit) const;

    // Opens the entry's key again.
    Outcome open(Platform& platform, std::size_t entry, std::unique_ptr<RegistryKey>& key) const;
    // The string value `valueName` of the entry (its DisplayName as the reading read it), else
    // read once per reading and kept: Ok, NotFound
    // (none, or the entry vanished since the reading) or the failure of its read. When the value
    // is read now, `key` is the entry's key it was read through; otherwise it is left empty.
    Outcome value(Platform& platform, std::size_t entry, const std::wstring& valueName,
                  std::wstring& value, std::unique_ptr<RegistryKey>& key) const;

  private:
    struct Entry {
        uint8_t root;  // its place in kUninstallRoots
        std::size_t name, nameLength;
        std::size_t display, displayLength;
    };
    struct Kept {
        Outcome outcome;
        std::wstring value;
    };

    std::wstring names_;     // the key names, one after another
    std::wstring displays_;  // the DisplayNames, one after another, in entry order
    std::vector<Entry> entries_;
    bool complete_ = true;

    mutable std::mutex mutex_;  // the kept values
    // Per value name (ignoring case, as the platform finds it), the outcome and text of each
    // entry asked.
    mutable std::unordered_map<std::wstring, std::unordered_map<std::size_t, Kept>, IgnoreCaseHash,
                               IgnoreCaseEqual>
        kept_;
    mutable bool valueUnread_ = false;  // a value asked could not be read
};

template <typename Visit>
void UninstallReading::forEachContaining(std::wstring_view part, Visit&& visit) const {
    if (part.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (visit(i)) {
                return;
            }
        }
        return;
    }
    // One search of the DisplayNames' joined text, each hit taken only when it lies within one
    // entry's DisplayName: the entries are contiguous in the text, in order.
    const std::wstring_view text(displays_);
    std::size_t i = 0;
    std::size_t from = 0;
    while (i < entries_.size()) {
        const std::size_t hit = text.find(part, from);
        if (hit == std::wstring_view::npos) {
            return;
        }
        while (i < entries_.size() && entries_[i].display + entries_[i].displayLength <= hit) {
            ++i;
        }
        if (i == entries_.size()) {
            return;
        }
        const std::size_t end = entries_[i].display + entries_[i].displayLength;
        if (hit + part.size() <= end) {
            if (visit(i)) {
                return;
            }
            from = end;  // the next entry's first character
            ++i;
        } else {
            from = hit + 1;  // a hit across entries: another may start within this one
        }
    }
}

template <typename Visit>
void UninstallReading::forEachNamed(std::wstring_view name, Visit&& visit) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].displayLength == name.size() && displayName(i) == name && visit(i)) {
            return;
        }
    }
}

}  // namespace TALVO
