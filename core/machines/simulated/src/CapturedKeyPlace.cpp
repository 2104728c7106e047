/*
 * Turns a captured key, given as root, view and path, into the component names where it lies in
 * one shared tree, and into a readable text for messages.
 */
#include "CapturedKeyPlace.h"

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace TALVO::sim_internal {

namespace {

constexpr std::wstring_view kSoftware = L"SOFTWARE";
constexpr std::wstring_view kWow6432Node = L"Wow6432Node";

std::string utf8(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

std::vector<std::wstring> splitKeyPath(std::wstring_view path) {
    std::vector<std::wstring> names;
    // An empty path means the root itself and gives no names, where the loop would give one empty
    // name.
    if (path.empty()) {
        return names;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find(L'\\', start);
        // For the last component `slash` is npos, and substr clamps the oversized count to the
        // end.
        names.emplace_back(path.substr(start, slash - start));
        if (slash == std::wstring_view::npos) {
            return names;
        }
        start = slash + 1;
    }
}

}  // namespace

std::size_t rootIndex(RegistryRootKey root) {
    return root == RegistryRootKey::LocalMachine ? 0 : 1;
}

std::vector<std::wstring> placeOf(const CapturedKey& key) {
    std::vector<std::wstring> names = splitKeyPath(key.path);
    // The 32-bit view of SOFTWARE\Foo becomes SOFTWARE, Wow6432Node, Foo. A path already naming
    // Wow6432Node stays as it is, so the node is not inserted twice.
    if (key.root == RegistryRootKey::LocalMachine && key.view == RegistryView::Bits32 &&
        !names.empty() && equalsIgnoreCase(names[0], kSoftware) &&
        !(names.size() > 1 && equalsIgnoreCase(names[1], kWow6432Node))) {
        names.insert(names.begin() + 1, std::wstring(kWow6432Node));
    }
    return names;
}

std::string keyText(const CapturedKey& key) {
    std::string text = utf8(std::wstring(kRootNames[rootIndex(key.root)]));
    if (!key.path.empty()) {
        text += "\\" + utf8(key.path);
    }
    switch (key.view) {
        case RegistryView::Default:
            break;
        case RegistryView::Bits64:
            text += " (64-bit view)";
            break;
        case RegistryView::Bits32:
            text += " (32-bit view)";
            break;
    }
    return text;
}

}  // namespace TALVO::sim_internal
