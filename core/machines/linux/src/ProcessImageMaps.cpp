#include "ProcessImageMaps.h"

#include <cstddef>

#include "ProcessNames.h"
#include "TALVO/Text.h"

namespace TALVO::procfs {

namespace {

// A hexadecimal number without its leading zeros ("00400000" is "400000"; "0" stays), as the
// names of /proc/PID/map_files give the bounds of a range while maps pads them.
std::string_view unpadded(std::string_view number) {
    while (number.size() > 1 && number.front() == '0') {
        number.remove_prefix(1);
    }
    return number;
}

// The next field of a maps line from `at`: its text, with `at` after it.
std::string_view nextField(std::string_view line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    return line.substr(start, at - start);
}

}  // namespace

std::optional<std::string> mappedImageRange(std::string_view maps, std::wstring_view windowsImage) {
    const std::size_t separator = windowsImage.find_last_of(L"\\/");
    const std::wstring_view wanted =
        separator == std::wstring_view::npos ? windowsImage : windowsImage.substr(separator + 1);
    if (wanted.empty()) {
        return std::nullopt;
    }
    std::wstring name;
    while (!maps.empty()) {
        const std::size_t end = maps.find('\n');
        const std::string_view line = maps.substr(0, end);
        maps = end == std::string_view::npos ? std::string_view() : maps.substr(end + 1);
        // "start-end perms offset dev inode pathname": the path, where there is one, follows
        // the fifth field after padding.
        std::size_t at = 0;
        const std::string_view range = nextField(line, at);
        for (int field = 0; field < 4; ++field) {
            nextField(line, at);
        }
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        const std::string_view file = line.substr(at);
        if (range.find('-') == std::string_view::npos || file.empty() || file.front() != '/') {
            continue;
        }
        assignWide(name, unixFileName(withoutDeletedSuffix(file)));
        if (equalsIgnoreCase(name, wanted)) {
            const std::size_t dash = range.find('-');
            return std::string(unpadded(range.substr(0, dash))) + "-" +
                   std::string(unpadded(range.substr(dash + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace TALVO::procfs
