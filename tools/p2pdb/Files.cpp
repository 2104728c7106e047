#include "Files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "FileSystem.h"
#include "program/Utf8Path.h"

namespace p2pdb {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

bool readAll(int descriptor, std::string& content) {
    char buffer[65536];
    while (true) {
        const long got = fs::readSome(descriptor, buffer, sizeof buffer);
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
        const long put = fs::writeSome(descriptor, content.data(), content.size());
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
        if (!readAll(fs::standardInput(), content)) {
            error = "standard input: cannot read: " + reason(errno);
            return false;
        }
        return true;
    }
    const int descriptor = fs::openForReading(path);
    if (descriptor < 0) {
        error = path + (errno == EISDIR ? ": is a directory" : ": cannot open: " + reason(errno));
        return false;
    }
    const bool ok = readAll(descriptor, content);
    const int readError = errno;
    fs::closeFile(descriptor);
    if (!ok) {
        content.clear();
        error = path + ": cannot read: " + reason(readError);
        return false;
    }
    return true;
}

bool writeWhole(const std::string& path, std::string_view content, std::string& error) {
    if (path == kStandardStream) {
        if (!writeAll(fs::standardOutput(), content)) {
            error = "standard output: cannot write: " + reason(errno);
            return false;
        }
        return true;
    }
    const std::filesystem::path target = p2pdetect::program::pathFromUtf8(path);
    if (!target.has_filename()) {
        error = path + ": not a file name";
        return false;
    }
    using p2pdetect::program::pathFromUtf8;
    using p2pdetect::program::utf8Text;
    // Hidden and in the same directory, so that the rename stays on one file system.
// GCC 12 at -O3 takes the concatenation below (libstdc++ inserting "." at the front of the
// temporary string) for a memcpy of overlapping ranges of an impossible length and warns
// (-Wrestrict). The ranges never overlap: the warning is false, and silenced for this line only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string hiddenName = "." + utf8Text(target.filename()) + ".p2pdb-";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const std::string temporary = utf8Text(target.parent_path() / pathFromUtf8(hiddenName));
    std::string name;
    const int descriptor = fs::createUnique(temporary, name);
    if (descriptor < 0) {
        error = path + ": cannot create a temporary file in its directory: " + reason(errno);
        return false;
    }
    auto fail = [&](const char* what, int cause) {
        fs::removeFile(name);
        error = path + ": " + what + ": " + reason(cause);
        return false;
    };
    if (!writeAll(descriptor, content) || !fs::commitFile(descriptor)) {
        const int cause = errno;
        fs::closeFile(descriptor);
        return fail("cannot write", cause);
    }
    if (fs::closeFile(descriptor) != 0) {
        return fail("cannot write", errno);
    }
    if (!fs::replaceFile(name, path)) {
        return fail("cannot replace", errno);
    }
    return true;
}

}  // namespace p2pdb
