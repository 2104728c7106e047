#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

#include "program/FileSystem.h"

namespace p2pdetect::program::files {
namespace {

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

int standardInput() {
    return STDIN_FILENO;
}

int standardOutput() {
    return STDOUT_FILENO;
}

int openForReading(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        errno = EISDIR;
        return -1;
    }
    return descriptor;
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
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[letter(entropy)];
        }
        // Created with `mode` narrowed by the umask, never wider than `mode`; then given exactly
        // `mode` before anything is written into it.
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                      static_cast<mode_t>(mode));
        if (descriptor >= 0) {
            if (::fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
                const int error = errno;
                ::close(descriptor);
                ::unlink(name.c_str());
                errno = error;
                return -1;
            }
            return descriptor;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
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
