#include "Files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "FileSystem.h"
#include "program/Utf8Path.h"
#include "program/Wipe.h"

namespace p2pdb {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

enum class Read { Ok, Failed, TooLarge, OutOfMemory };

// Reads to the end, or stops once more than `limit` bytes were read.
Read readAll(int descriptor, std::size_t limit, std::string& content) {
    char buffer[65536];
    try {
        while (true) {
            const std::size_t room = limit + 1 - content.size();
            const long got =
                fs::readSome(descriptor, buffer, room < sizeof buffer ? room : sizeof buffer);
            if (got == 0) {
                return Read::Ok;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Read::Failed;
            }
            content.append(buffer, static_cast<std::size_t>(got));
            if (content.size() > limit) {
                return Read::TooLarge;
            }
        }
    } catch (const std::bad_alloc&) {
        return Read::OutOfMemory;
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

bool readWhole(const std::string& path, std::string& content, std::string& error,
               const InputKind& kind) {
    content.clear();
    const std::string name = inputName(path);
    const std::size_t limit = p2pdetect::input::effectiveLimit(kind.limit);
    const bool standard = path == kStandardStream;
    const int descriptor = standard ? fs::standardInput() : fs::openForReading(path);
    if (descriptor < 0) {
        error = path + (errno == EISDIR ? ": is a directory" : ": cannot open: " + reason(errno));
        return false;
    }
    const Read read = readAll(descriptor, limit, content);
    const int readError = errno;
    if (!standard) {
        fs::closeFile(descriptor);
    }
    if (read == Read::Ok) {
        return true;
    }
    // What was read may be a secret (a key, a decrypted database).
    content.resize(content.capacity());
    p2pdetect::program::wipeBytes(content.data(), content.size());
    content.clear();
    content.shrink_to_fit();
    switch (read) {
        case Read::TooLarge:
            error = name + ": is larger than the limit of " + p2pdetect::input::sizeText(limit) +
                    " for " + kind.what;
            break;
        case Read::OutOfMemory:
            error = name + ": does not fit in memory";
            break;
        default:
            error = name + ": cannot read: " + reason(readError);
            break;
    }
    return false;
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
