// libFuzzer target: the walk of key paths through a Wine prefix's registry file, its views and
// its links (WineRegistryWalk.h), over the tree that arbitrary text makes. Every key of the tree
// is opened by its path in both views and through every spelling of the separators, and so is
// every link's target. Besides the sanitizers' findings: an opening ends (at most a bounded
// number of links), gives a key of the tree or none, gives the same key however the path's
// separators are doubled, and where no key on the path is a link or has a Wow6432Node the
// 64-bit and 32-bit views agree with the plain walk of subkeys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WineRegistryFile.h"
#include "WineRegistryWalk.h"

namespace {

using TALVO::wine::RegistryHive;
using KeyId = RegistryHive::KeyId;

// Checked in every opening; at most this many keys of a tree are opened.
constexpr std::size_t kMostKeys = 512;

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

struct Walked {
    KeyId key;
    std::wstring path;
    bool plain;  // no key on the path, the root included, is a link or has a Wow6432Node
};

bool plainKey(const RegistryHive& tree, KeyId key) {
    return !tree.isLink(key) && tree.subkey(key, L"Wow6432Node") == RegistryHive::kNoKey;
}

void openEveryWay(const TALVO::wine::PlacedHive& hive, const Walked& walked) {
    const RegistryHive& tree = *hive.tree;
    for (const bool view32 : {false, true}) {
        const KeyId found = hive.open(walked.path, view32);
        check(found == RegistryHive::kNoKey || found < tree.keyCount());
        std::wstring doubled = L"\\";
        for (const wchar_t c : walked.path) {
            doubled += c;
            if (c == L'\\') {
                doubled += L'\\';
            }
        }
        doubled += L"\\";
        check(hive.open(doubled, view32) == found);
        if (walked.plain) {
            check(found == walked.key);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = std::make_shared<RegistryHive>();
    std::string error;
    if (!TALVO::wine::readRegistryText(text, "fuzz.reg", *tree, error)) {
        check(!error.empty());
        return 0;
    }
    TALVO::wine::PlacedHive hive;
    hive.place =
        tree->relativeTo().empty() ? std::wstring(L"REGISTRY\\Machine") : tree->relativeTo();
    hive.tree = tree;

    // The keys by their paths, breadth first from the root; a name that holds a separator or is
    // empty names no key by a path, and is not followed.
    std::vector<Walked> pending{{RegistryHive::root(), L"", plainKey(*tree, RegistryHive::root())}};
    for (std::size_t next = 0; next < pending.size() && next < kMostKeys; ++next) {
        const Walked walked = pending[next];
        openEveryWay(hive, walked);
        for (const KeyId child : tree->subkeys(walked.key)) {
            const std::wstring& name = tree->name(child);
            if (name.empty() || name.find(L'\\') != std::wstring::npos ||
                tree->subkey(walked.key, name) != child) {
                continue;  // unnamed, or a name found first at another key ignoring case
            }
            pending.push_back({child, walked.path.empty() ? name : walked.path + L"\\" + name,
                               walked.plain && plainKey(*tree, child)});
        }
        // A link's target, as the link names it.
        if (tree->isLink(walked.key)) {
            if (const auto* target = tree->value(walked.key, L"SymbolicLinkValue")) {
                const std::wstring named = TALVO::wine::storedText(target->data);
                std::wstring_view below;
                if (hive.targetBelow(named, below)) {
                    (void)hive.open(below, false);
                    (void)hive.open(below, true);
                }
            }
        }
    }
    return 0;
}
