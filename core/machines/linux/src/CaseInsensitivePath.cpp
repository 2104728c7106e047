/*
 * Maps a Windows path onto names that exist on a case-sensitive disk. The text is first reduced to
 * a list of plain components without touching the disk, then walked down from the root one
 * component at a time. A directory is listed only when the exact spelling isn't there. Drive
 * letters are split off separately, and the rest that this yields has the form the walk takes.
 */
#include "CaseInsensitivePath.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace TALVO {

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The entry of `directory` named `component` ignoring case; the first in name order of several.
Outcome findEntry(const std::filesystem::path& directory, const std::wstring& component,
                  std::filesystem::path& entry) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return error == std::errc::permission_denied ? Outcome::AccessDenied : Outcome::NotFound;
    }
    std::vector<std::string> matches;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return Outcome::Other;
        }
        const std::string name = it->path().filename().string();
        if (equalsIgnoreCase(wideFromUnixName(name), component)) {
            matches.push_back(name);
        }
    }
    // A failed increment turns the iterator into the end one, so the loop stops as if the listing
    // were complete; without this check a match could be missed or wrongly chosen.
    if (error) {
        return Outcome::Other;
    }
    if (matches.empty()) {
        return Outcome::NotFound;
    }
    // Directory order is arbitrary, so the smallest name in byte order is taken: of "readme" and
    // "README", the latter.
    entry = directory / *std::min_element(matches.begin(), matches.end());
    return Outcome::Ok;
}

}  // namespace

Outcome resolveIgnoringCase(const std::filesystem::path& root, std::wstring_view relative,
                            std::filesystem::path& found) {
    std::vector<std::wstring> components;
    std::size_t begin = 0;
    // At begin == size the component is empty and dropped, as after the backslash of "a\".
    while (begin <= relative.size()) {
        std::size_t end = begin;
        while (end < relative.size() && !isSeparator(relative[end])) {
            ++end;
        }
        const std::wstring_view component = relative.substr(begin, end - begin);
        // Purely textual: "x\..\b" becomes "b" even when x does not exist.
        if (component == L"..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty() && component != L".") {
            components.emplace_back(component);
        }
        begin = end + 1;
    }

    std::filesystem::path current = root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string narrow = unixNameFromWide(components[i]);
        // A component holding a NUL cannot exist.
        if (narrow.find('\0') != std::string::npos) {
            return Outcome::NotFound;
        }
        std::filesystem::path next = current / narrow;
        std::error_code error;
        // The link itself is examined, so a dangling link counts as existing.
        const auto status = std::filesystem::symlink_status(next, error);
        if (!std::filesystem::exists(status)) {
            const Outcome outcome = findEntry(current, components[i], next);
            if (outcome != Outcome::Ok) {
                return outcome;
            }
        }
        // This follows links, so a link to a directory can be passed through.
        if (i + 1 < components.size() && !std::filesystem::is_directory(next, error)) {
            return Outcome::NotFound;
        }
        current = std::move(next);
    }
    found = std::move(current);
    return Outcome::Ok;
}

// On false neither output is written; `rest` views the caller's text and must not outlive it.
bool splitDrivePath(std::wstring_view windowsPath, wchar_t& drive, std::wstring_view& rest) {
    if (windowsPath.size() < 3 || windowsPath[1] != L':' || !isSeparator(windowsPath[2])) {
        return false;
    }
    const wchar_t letter = windowsPath[0];
    if (letter >= L'A' && letter <= L'Z') {
        drive = static_cast<wchar_t>(letter - L'A' + L'a');
    } else if (letter >= L'a' && letter <= L'z') {
        drive = letter;
    } else {
        return false;
    }
    // "C:\\x" gives "x", and "C:\" gives an empty rest.
    rest = windowsPath.substr(2);
    while (!rest.empty() && isSeparator(rest.front())) {
        rest.remove_prefix(1);
    }
    return true;
}

}  // namespace TALVO
