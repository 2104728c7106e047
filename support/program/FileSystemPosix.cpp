#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>

#include "program/FileSystem.h"

namespace p2pdetect::program::files {
namespace {

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Tries names of `prefix` and six random letters until `attempt` (given a name) succeeds or
// fails with anything but EEXIST.
template <typename Attempt>
bool tryUniqueNames(const std::string& prefix, std::string& name, Attempt attempt) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int tried = 0; tried < 100; ++tried) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[letter(entropy)];
        }
        if (attempt(name)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// Gives an open descriptor exactly `mode`; closes it (and removes `name`, when given) if not.
bool setMode(int descriptor, Mode mode, const char* name) {
    if (::fchmod(descriptor, static_cast<mode_t>(mode)) == 0) {
        return true;
    }
    const int error = errno;
    ::close(descriptor);
    if (name != nullptr) {
        ::unlink(name);
    }
    errno = error;
    return false;
}

}  // namespace

int standardInput() {
    return STDIN_FILENO;
}

int standardOutput() {
    return STDOUT_FILENO;
}

long readSome(int descriptor, char* buffer, std::size_t size) {
    return ::read(descriptor, buffer, size);
}

long writeSome(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}

int closeFile(int descriptor) {
    return ::close(descriptor);
}

Mode defaultMode() {
    return 0666 & ~currentUmask();
}

Mode underUmask(Mode mode) {
    return mode & ~currentUmask();
}

bool modeOf(const std::string& path, Mode& mode) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    mode = status.st_mode & 07777;
    return true;
}

bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool followLinks(const std::string& path, std::string& target) {
    // As many links as the kernel follows in one lookup (its ELOOP limit).
    constexpr int kLongestChain = 40;
    target = path;
    for (int hop = 0; hop < kLongestChain; ++hop) {
        if (!isLink(target)) {
            return true;
        }
        std::string named(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), named.data(), named.size());
        if (length < 0) {
            return false;
        }
        named.resize(static_cast<std::size_t>(length));
        if (named.front() != '/') {
            // Relative to the link's own folder.
            const std::size_t slash = target.find_last_of('/');
            named =
                (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + named;
        }
        target = named;
    }
    errno = ELOOP;
    return false;
}

int createUnique(const std::string& prefix, Mode mode, std::string& name) {
    int descriptor = -1;
    const bool created = tryUniqueNames(prefix, name, [&](const std::string& candidate) {
        // Created with `mode` narrowed by the umask, never wider than `mode`; then given exactly
        // `mode` before anything is written into it.
        descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(mode));
        return descriptor >= 0;
    });
    if (!created || !setMode(descriptor, mode, name.c_str())) {
        return -1;
    }
    return descriptor;
}

Kind kindOf(const std::string& path, bool followLink) {
    struct stat status {};
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        return errno == ENOENT ? Kind::Absent : Kind::Unknown;
    }
    if (S_ISREG(status.st_mode)) {
        return Kind::Regular;
    }
    if (S_ISDIR(status.st_mode)) {
        return Kind::Directory;
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return Kind::Device;
    }
    return S_ISLNK(status.st_mode) ? Kind::Link : Kind::Other;
}

int openDeviceForWriting(const std::string& path, bool followLink) {
    // Without waiting: what is there by now may be a pipe, whose opening waits for a reader.
    const int descriptor = ::open(
        path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor < 0) {
        return -1;
    }
    struct stat status {};
    const bool statted = ::fstat(descriptor, &status) == 0;
    if (!statted || !(S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))) {
        const int error = statted ? ENODEV : errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    // Writes wait as they do for any file.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

int createNameless(const std::string& folder, Mode mode) {
#ifdef O_TMPFILE
    const int descriptor =
        ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (descriptor < 0) {
        // The kernel or the file system does not make such files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            errno = ENOSYS;
        }
        return -1;
    }
    return setMode(descriptor, mode, nullptr) ? descriptor : -1;
#else
    (void)folder;
    (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

bool nameUnique(int descriptor, const std::string& prefix, std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    return tryUniqueNames(prefix, name, [&](const std::string& candidate) {
        // Through the descriptor's entry in /proc, which any process may link; AT_EMPTY_PATH,
        // without /proc, needs a privilege.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
            return ::linkat(descriptor, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0;
        }
        return false;
    });
}

bool commitFile(int descriptor) {
    return ::fsync(descriptor) == 0;
}

bool replaceFile(const std::string& source, const std::string& target) {
    return ::rename(source.c_str(), target.c_str()) == 0;
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace p2pdetect::program::files
