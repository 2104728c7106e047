#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace p2pdb {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

bool readAll(int descriptor, std::string& content) {
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

bool writeAll(int descriptor, std::string_view content) {
    while (!content.empty()) {
        const ssize_t put = ::write(descriptor, content.data(), content.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The mode a file created by open(2) with 0666 would get.
mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string inputName(std::string_view path) {
    return path == kStandardStream ? "standard input" : std::string(path);
}

std::string outputName(std::string_view path) {
    return path == kStandardStream ? "standard output" : std::string(path);
}

bool readWhole(const std::string& path, std::string& content, std::string& error) {
    content.clear();
    if (path == kStandardStream) {
        if (!readAll(STDIN_FILENO, content)) {
            error = "standard input: cannot read: " + reason(errno);
            return false;
        }
        return true;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = path + ": cannot open: " + reason(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        error = path + ": is a directory";
        return false;
    }
    const bool ok = readAll(descriptor, content);
    const int readError = errno;
    ::close(descriptor);
    if (!ok) {
        content.clear();
        error = path + ": cannot read: " + reason(readError);
        return false;
    }
    return true;
}

bool writeWhole(const std::string& path, std::string_view content, std::string& error) {
    if (path == kStandardStream) {
        if (!writeAll(STDOUT_FILENO, content)) {
            error = "standard output: cannot write: " + reason(errno);
            return false;
        }
        return true;
    }
    const std::filesystem::path target(path);
    if (!target.has_filename()) {
        error = path + ": not a file name";
        return false;
    }
    // Hidden and in the same directory, so that the rename stays on one file system.
    std::filesystem::path temporary = target;
// GCC 12 at -O3 takes the concatenation below (libstdc++ inserting "." at the front of the
// temporary string) for a memcpy of overlapping ranges of an impossible length and warns
// (-Wrestrict). The ranges never overlap: the warning is false, and silenced for this line only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    temporary.replace_filename("." + target.filename().string() + ".p2pdb-XXXXXX");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    std::string name = temporary.string();
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        error = path + ": cannot create a temporary file in its directory: " + reason(errno);
        return false;
    }
    auto fail = [&](const char* what, int cause) {
        ::unlink(name.c_str());
        error = path + ": " + what + ": " + reason(cause);
        return false;
    };
    // mkstemp creates the file readable by its owner only; give it the mode of a new file.
    if (::fchmod(descriptor, creationMode()) != 0 || !writeAll(descriptor, content) ||
        ::fsync(descriptor) != 0) {
        const int cause = errno;
        ::close(descriptor);
        return fail("cannot write", cause);
    }
    if (::close(descriptor) != 0) {
        return fail("cannot write", errno);
    }
    if (::rename(name.c_str(), path.c_str()) != 0) {
        return fail("cannot replace", errno);
    }
    return true;
}

}  // namespace p2pdb
