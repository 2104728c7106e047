#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "program/Utf8Path.h"
#include "program/Wipe.h"

namespace p2pdb {
namespace {

namespace fs = p2pdetect::program::files;

std::string reason(int error) {
    return std::strerror(error);
}

enum class Read { Ok, Failed, TooLarge, OutOfMemory };

// Reads straight into the string, grown by hand so that each smaller buffer left behind is wiped
// first: what is read may be a key or a plaintext, and nothing of it stays in freed memory. Stops
// once more than `limit` bytes were read. The first buffer holds `expected` bytes (the file's
// size, 0 when unknown) and one more, so that the read that finds the end needs no larger one,
// and `spare` bytes more.
Read readAll(int descriptor, std::size_t limit, std::size_t expected, std::size_t spare,
             std::string& content) {
    constexpr std::size_t kFirstBuffer = 65536;
    const std::size_t first = expected > 0 ? std::min(expected, limit) + 1 : kFirstBuffer;
    std::string text;
    std::size_t used = 0;
    try {
        while (true) {
            if (used == text.size()) {
                const std::size_t size =
                    std::min(text.empty() ? first : 2 * text.size(), limit + 1) + spare;
                std::string larger(size, '\0');
                std::copy(text.begin(), text.end(), larger.begin());
                p2pdetect::program::wipe(text);
                text.swap(larger);
            }
            const long got = fs::readSome(descriptor, text.data() + used, text.size() - used);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                p2pdetect::program::wipe(text);
                errno = error;
                return Read::Failed;
            }
            used += static_cast<std::size_t>(got);
            if (used > limit) {
                p2pdetect::program::wipe(text);
                return Read::TooLarge;
            }
        }
    } catch (const std::bad_alloc&) {
        p2pdetect::program::wipe(text);
        return Read::OutOfMemory;
    }
    // What lies past `used` was never read into: zeros.
    text.resize(used);
    p2pdetect::program::wipe(content);
    content.swap(text);
    return Read::Ok;
}

}  // namespace

std::string inputName(std::string_view path) {
    return path == kStandardStream ? "standard input" : std::string(path);
}

std::string outputName(std::string_view path) {
    return path == kStandardStream ? "standard output" : std::string(path);
}

bool readWhole(const std::string& path, std::string& content, std::string& error,
               const InputKind& kind, std::size_t spare) {
    p2pdetect::program::wipe(content);
    const std::string name = inputName(path);
    const std::size_t limit = p2pdetect::input::effectiveLimit(kind.limit);
    const bool standard = path == kStandardStream;
    int descriptor = fs::standardInput();
    std::size_t expected = 0;
    if (!standard) {
        // A regular file only, checked on the descriptor it is read through: a FIFO in its place
        // would have the tool wait for a writer.
        namespace input = p2pdetect::input;
        const input::OpenedFile opened =
            input::openRegularFile(p2pdetect::program::pathFromUtf8(path));
        switch (opened.outcome) {
            case input::OpenOutcome::Ok:
                break;
            case input::OpenOutcome::IsDirectory:
                error = path + ": is a directory";
                return false;
            case input::OpenOutcome::NotRegular:
                error = path + ": is " + opened.kind + ", not " + kind.what;
                return false;
            case input::OpenOutcome::IsLink:
            case input::OpenOutcome::CannotOpen:
                error = path + ": cannot open: " + opened.reason;
                return false;
        }
        if (opened.size > limit) {
            input::closeInput(opened.descriptor);
            error = name + ": is larger than the limit of " + input::sizeText(limit) + " for " +
                    kind.what;
            return false;
        }
        descriptor = opened.descriptor;
        expected = static_cast<std::size_t>(opened.size);
    }
    const Read read = readAll(descriptor, limit, expected, spare, content);
    const int readError = errno;
    if (!standard) {
        fs::closeFile(descriptor);
    }
    switch (read) {
        case Read::Ok:
            return true;
        case Read::TooLarge:
            error = name + ": is larger than the limit of " + p2pdetect::input::sizeText(limit) +
                    " for " + kind.what;
            break;
        case Read::OutOfMemory:
            error = name + ": does not fit in memory";
            break;
        case Read::Failed:
            error = name + ": cannot read: " + reason(readError);
            break;
    }
    return false;
}

bool writeWhole(const std::string& path, std::string_view content, std::string& error,
                const WriteOptions& options) {
    if (path == kStandardStream) {
        if (!fs::writeAll(fs::standardOutput(), content)) {
            error = "standard output: cannot write: " + reason(errno);
            return false;
        }
        return true;
    }
    const fs::OutputResult written = fs::writeWholeFile(path, content, options);
    if (!written.ok()) {
        error = path + ": " + fs::outputFailureText(written);
        return false;
    }
    return true;
}

}  // namespace p2pdb
