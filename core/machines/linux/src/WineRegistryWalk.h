// The walk of a key path through one registry file of a Wine prefix (WineRegistryFile.h), in the
// 64-bit view or the 32-bit one, links followed (the views and links as WinePrefix.cpp states
// them): a key path in, a key of the file or none out. Apart from the prefix's files so that it
// can be run on any text (the fuzz target wine_prefix_walk).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "WineRegistryFile.h"

namespace TALVO::wine {

// At most this many links are followed in one opening.
inline constexpr int kMaxLinksPerOpening = 16;

// A registry file's keys and where they lie in the registry's namespace ("REGISTRY\Machine"),
// which tells the links that lead into them. Safe to use from several threads at once.
struct PlacedHive {
    std::shared_ptr<const RegistryHive> tree;
    std::wstring place;

    // The components of a link's target below this hive; false when it leads elsewhere.
    bool targetBelow(std::wstring_view target, std::wstring_view& below) const;

    // The key that `path` names from the root (components separated by '\'; empty ones, as
    // around a leading or doubled separator, are none), in the 32-bit view when `view32`;
    // RegistryHive::kNoKey when there is none.
    RegistryHive::KeyId open(std::wstring_view path, bool view32) const;

  private:
    RegistryHive::KeyId walk(std::wstring_view path, bool view32, int& links) const;
    // The 32-bit form of a key: its Wow6432Node, when it has one.
    RegistryHive::KeyId redirected(RegistryHive::KeyId key, int& links) const;
    // The key itself, or the target of a link.
    RegistryHive::KeyId followed(RegistryHive::KeyId key, int& links) const;
};

}  // namespace TALVO::wine
