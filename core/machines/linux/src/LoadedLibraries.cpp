// The loaded libraries of this process, from the dynamic loader's list (dl_iterate_phdr).
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ProcessTable.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "machine/Guarded.h"

namespace TALVO {
namespace {

// The file name of a path without its extensions: "/opt/x/TALVOCore.so" -> "TALVOCore",
// "libc.so.6" -> "libc".
std::string_view stemOf(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

struct Search {
    const std::wstring* name;
    std::string found;
};

bool stemMatches(std::string_view path, const std::wstring& name) {
    return equalsIgnoreCase(wideFromUnixName(stemOf(path)), name);
}

int visitLibrary(dl_phdr_info* info, std::size_t, void* data) noexcept {
    try {
        auto& search = *static_cast<Search*>(data);
        const char* file = info->dlpi_name;
        // The main program has no name here; the system's own objects (the vDSO) no path.
        if (file == nullptr || std::string_view(file).find('/') == std::string_view::npos) {
            return 0;
        }
        if (stemMatches(file, *search.name)) {
            search.found = file;
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    return guarded([&] {
        if (name.empty()) {
            return Outcome::NotFound;
        }
        Search search{&name, {}};
        dl_iterate_phdr(visitLibrary, &search);
        if (search.found.empty()) {
            // The main program, as Windows counts its executable among the loaded modules.
            std::string self(PATH_MAX, '\0');
            const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) {
                return Outcome::NotFound;
            }
            self.resize(static_cast<std::size_t>(n));
            if (!stemMatches(self, name)) {
                return Outcome::NotFound;
            }
            search.found = std::move(self);
        }
        // A library loaded by a relative path: its full path.
        if (search.found.front() != '/') {
            char* resolved = ::realpath(search.found.c_str(), nullptr);
            if (resolved == nullptr) {
                return Outcome::NotFound;
            }
            search.found = resolved;
            std::free(resolved);
        }
        path = wideFromUnixName(search.found);
        return Outcome::Ok;
    });
}

}  // namespace TALVO
