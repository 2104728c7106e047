// Which prefix a Wine process runs in, by its environment; which processes a table of one prefix
// holds; and the Windows path of a Wine program, mapped through the drives of its prefix.
#include "WineProcesses.h"

#include <sys/stat.h>

#include <algorithm>

#include "Posix.h"
#include "ProcFiles.h"
#include "ProcessNames.h"

namespace TALVO::procfs {

namespace {

// The most prefixes whose drives a table keeps; the drives of any beyond are read each time.
constexpr std::size_t kMostPrefixesKept = 32;

// The value of the first entry NAME=value of an environment as /proc gives it (NUL-separated).
std::optional<std::string_view> variable(std::string_view environment, std::string_view name) {
    std::size_t at = 0;
    while (at < environment.size()) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry = environment.substr(at, end - at);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The prefix folder that the environment of the process names, as Wine takes it: Ok; NotFound
// when the process is gone; AccessDenied when its environment may not be read; Other when it
// names no absolute folder.
Outcome prefixFolderOf(int proc, int32_t pid, std::string& environment, std::string& folder) {
    if (const int error =
            readProcFile(proc, ProcPath(pid, "environ"), environment, kLongestCommandLine);
        error != 0) {
        return posix::outcomeOfErrno(error, posix::Subject::Process);
    }
    if (const auto prefix = variable(environment, "WINEPREFIX")) {
        folder = *prefix;
    } else if (const auto home = variable(environment, "HOME")) {
        folder = std::string(*home) + "/.wine";
    } else {
        return Outcome::Other;
    }
    return folder.starts_with('/') ? Outcome::Ok : Outcome::Other;
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Place WinePlaces::placeOf(int proc, int32_t pid, std::string& environment,
                          std::shared_ptr<const WineDrives>& drives) const {
    drives = scoped_ ? nullptr : drives_;
    if (scoped_ && !drives_) {
        return Place::Outside;  // the table of no prefix holds no process
    }
    std::string folder;
    const Outcome told = prefixFolderOf(proc, pid, environment, folder);
    if (told == Outcome::NotFound) {
        return Place::Gone;
    }
    FolderId id;
    const Outcome found = told == Outcome::Ok ? folderIdOf(folder, id) : told;
    if (!scoped_) {
        if (found == Outcome::Ok) {
            drives = drives_ && drives_->prefixId() == id ? drives_ : drivesOf(folder, id);
        }
        return Place::Inside;
    }
    if (found == Outcome::NotFound) {
        return Place::Outside;  // a folder that does not exist is no prefix, and not the table's
    }
    if (found != Outcome::Ok || !drives_ || !drives_->prefixId()) {
        return Place::Unknown;
    }
    if (id != *drives_->prefixId()) {
        return Place::Outside;
    }
    drives = drives_;
    return Place::Inside;
}

Outcome WinePlaces::admits(int proc, int32_t pid) const {
    if (!scoped_) {
        return Outcome::Ok;
    }
    std::string image;
    if (const int error = readProcLink(proc, ProcPath(pid, "exe"), image); error != 0) {
        // No image: a kernel thread, a zombie, or no such process; none is a Wine program.
        return posix::outcomeOfErrno(error, posix::Subject::Process);
    }
    if (!isWineLoader(unixFileName(withoutDeletedSuffix(image)))) {
        return Outcome::NotFound;
    }
    std::string environment;
    std::shared_ptr<const WineDrives> drives;
    switch (placeOf(proc, pid, environment, drives)) {
        case Place::Inside:
            return Outcome::Ok;
        case Place::Unknown:
            return Outcome::AccessDenied;
        case Place::Outside:
        case Place::Gone:
            break;
    }
    return Outcome::NotFound;
}

std::shared_ptr<const WineDrives> WinePlaces::drivesOf(const std::string& folder,
                                                       const FolderId& id) const {
    const std::lock_guard lock(mutex_);
    for (const auto& [kept, drives] : others_) {
        if (kept == id) {
            return drives;
        }
    }
    auto drives = std::make_shared<const WineDrives>(folder);
    if (others_.size() < kMostPrefixesKept) {
        others_.emplace_back(id, drives);
    }
    return drives;
}

bool windowsImagePath(int proc, int32_t pid, std::string_view image, const WineDrives* drives,
                      std::string& folder, std::wstring& path) {
    const auto slashed = [](std::string_view text) {
        std::string out(text);
        std::replace(out.begin(), out.end(), '\\', '/');
        return out;
    };
    if (image.size() >= 3 && isDriveLetter(image[0]) && image[1] == ':' &&
        (image[2] == '\\' || image[2] == '/')) {
        std::string text = absoluteUnixPath(slashed(image.substr(2)), "/");
        std::replace(text.begin(), text.end(), '/', '\\');
        const char letter = image[0] >= 'a' ? static_cast<char>(image[0] - 'a' + 'A') : image[0];
        assignWide(path, std::string(1, letter) + ":" + text);
        return true;
    }
    if (image.starts_with("\\\\")) {
        assignWide(path, image);  // a share of the network: as it is
        return true;
    }
    std::string file;
    if (image.starts_with('/')) {
        file = absoluteUnixPath(image, "/");
    } else {
        // Started by a relative name: the file of that name in its folder, if any.
        if (readProcLink(proc, ProcPath(pid, "cwd"), folder) != 0) {
            return false;
        }
        file = absoluteUnixPath(slashed(image), folder);
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return false;
        }
    }
    if (drives == nullptr || !drives->windowsPathOf(file, path)) {
        assignWide(path, file);
    }
    return true;
}

}  // namespace TALVO::procfs
