// The drive letters of a Wine prefix, read from its dosdevices without blocking on what they lead
// to, and the two ways between drive-letter paths and the files of this machine.
#include "WineDrives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "CaseInsensitivePath.h"
#include "Posix.h"
#include "ProcessNames.h"

namespace TALVO {

namespace {

// The longest folder path read back for a drive.
constexpr std::size_t kLongestFolderPath = std::size_t{1} << 16;

// The path of the file that a descriptor holds, as /proc/self/fd tells it; empty when it cannot
// be told.
std::string pathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    while (target.size() <= kLongestFolderPath) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target.starts_with('/') ? target : std::string();
        }
        target.resize(target.size() * 2);
    }
    return {};
}

}  // namespace

Outcome folderIdOf(const std::string& path, FolderId& id) {
    struct stat info {};
    if (path.find('\0') != std::string::npos) {
        return Outcome::NotFound;
    }
    if (::stat(path.c_str(), &info) != 0) {
        return posix::outcomeOfErrno(errno, posix::Subject::File);
    }
    id = FolderId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return Outcome::Ok;
}

std::string absoluteUnixPath(std::string_view path, std::string_view folder) {
    std::vector<std::string_view> components;
    const auto add = [&](std::string_view text) {
        std::size_t begin = 0;
        while (begin <= text.size()) {
            const std::size_t slash = text.find('/', begin);
            const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
            const std::string_view component = text.substr(begin, end - begin);
            if (component == "..") {
                if (!components.empty()) {
                    components.pop_back();
                }
            } else if (!component.empty() && component != ".") {
                components.push_back(component);
            }
            begin = end + 1;
        }
    };
    if (!path.starts_with('/')) {
        add(folder);
    }
    add(path);
    std::string absolute;
    for (const std::string_view component : components) {
        absolute += '/';
        absolute += component;
    }
    return absolute.empty() ? "/" : absolute;
}

WineDrives::WineDrives(const std::filesystem::path& prefix) {
    FolderId id;
    if (folderIdOf(prefix.string(), id) == Outcome::Ok) {
        prefixId_ = id;
    }
    // O_NONBLOCK: a dosdevices that is a FIFO is refused by O_DIRECTORY, never waited on.
    const int fd = ::open((prefix / "dosdevices").c_str(),
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        unlisted_ = errno != ENOENT;  // none at all: no drive is mapped
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        unlisted_ = true;
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            unlisted_ = errno != 0;
            break;
        }
        readEntry(::dirfd(dir.get()), entry->d_name);
    }
}

void WineDrives::readEntry(int dosdevices, const std::string& name) {
    if (name.size() != 2 || name[1] != ':') {
        return;  // "c::" (the device of a drive), "com1" and others
    }
    const char letter = name[0];
    const bool lower = letter >= 'a' && letter <= 'z';
    if (!lower && !(letter >= 'A' && letter <= 'Z')) {
        return;
    }
    Drive& drive = drives_[static_cast<std::size_t>(lower ? letter - 'a' : letter - 'A')];
    if (!lower && drive.lowerCase) {
        return;  // "c:" before "C:"
    }
    Drive read;
    read.lowerCase = lower;
    read.state = State::Broken;
    // O_PATH opens what the entry leads to without opening the file itself: a FIFO is not
    // waited on, and its type is read through the descriptor, not by a second lookup.
    const posix::Fd held(::openat(dosdevices, name.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    if (held.get() >= 0 && ::fstat(held.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string folder = pathOfDescriptor(held.get());
        if (!folder.empty()) {
            read.state = State::Folder;
            read.folder = std::move(folder);
            read.id =
                FolderId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
        }
    }
    drive = std::move(read);
}

Outcome WineDrives::resolve(std::wstring_view windowsPath, std::filesystem::path& file) const {
    wchar_t letter = 0;
    std::wstring_view rest;
    if (!splitDrivePath(windowsPath, letter, rest)) {
        return Outcome::Other;
    }
    const Drive& drive = drives_[static_cast<std::size_t>(letter - L'a')];
    switch (drive.state) {
        case State::Unmapped:
            return unlisted_ ? Outcome::Other : Outcome::NotFound;
        case State::Broken:
            return Outcome::Other;
        case State::Folder:
            break;
    }
    return resolveIgnoringCase(drive.folder, rest, file);
}

bool WineDrives::windowsPathOf(std::string_view unixPath, std::wstring& windowsPath) const {
    if (!unixPath.starts_with('/')) {
        return false;
    }
    bool anyFolder = false;
    for (const Drive& drive : drives_) {
        anyFolder = anyFolder || drive.state == State::Folder;
    }
    if (!anyFolder) {
        return false;
    }
    // The path itself, then each folder above it, up to "/".
    std::size_t end = unixPath.size();
    for (;;) {
        const std::string folder = end == 0 ? "/" : std::string(unixPath.substr(0, end));
        FolderId id;
        if (folderIdOf(folder, id) == Outcome::Ok) {
            for (std::size_t i = 0; i < drives_.size(); ++i) {
                if (drives_[i].state != State::Folder || drives_[i].id != id) {
                    continue;
                }
                std::string text = std::string(1, static_cast<char>('A' + i)) + ":\\";
                std::string_view rest = unixPath.substr(end);
                while (rest.starts_with('/')) {
                    rest.remove_prefix(1);
                }
                for (const char c : rest) {
                    text += c == '/' ? '\\' : c;
                }
                procfs::assignWide(windowsPath, text);
                return true;
            }
        }
        if (end == 0) {
            return false;
        }
        end = unixPath.rfind('/', end - 1);
    }
}

}  // namespace TALVO
