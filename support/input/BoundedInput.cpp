/*
 * Reads files and lines up to a byte limit and words the message for a failed read. A file goes
 * from readFile through openRegularFile and a check of its size to readBounded, which counts the
 * bytes again as they arrive; readFile then closes the descriptor. readLine does the same for a
 * stream, one character at a time. Both apply effectiveLimit themselves, and readFailure applies
 * it again so that its message names the limit really used.
 */
#include "input/BoundedInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "program/Wipe.h"

namespace p2pdetect::input {
namespace {

constexpr std::size_t kPiece = 65536;

// Reads at most `limit` + 1 bytes of the descriptor into `content`; a text ends after its first
// NUL byte.
ReadResult readBounded(int descriptor, std::size_t limit, Content kind, std::string& content) {
    content.clear();
    char piece[kPiece];
    // A secret's bytes pass through the piece, and through every smaller storage that the content
    // grows out of: it is read in one piece into storage reserved up front, and the piece wiped.
    struct WipePiece {
        char* piece;
        bool secret;
        // Runs on every way out of readBounded, the early returns included, so each of them wipes
        // the piece.
        ~WipePiece() {
            if (secret) {
                program::wipeBytes(piece, kPiece);
            }
        }
    } wipePiece{piece, kind == Content::Secret};
    try {
        if (kind == Content::Secret) {
            // For a limit of 4096 this reserves 4097 bytes: the extra one is the byte that proves
            // a file too long, and it is appended before the refusal.
            content.reserve(std::min(limit + 1, kPiece));
        }
        for (;;) {
            // The content holds at most the limit here, so room is at least 1 and a read of 0
            // means the end. With a limit of 100, a file of 100 bytes leaves room for 1 more:
            // reading 0 accepts it, reading 1 makes 101 and refuses it.
            const std::size_t room = limit + 1 - content.size();
            const long read = readInput(descriptor, piece, std::min(room, sizeof piece));
            if (read < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Saved first, since the wipe may change errno.
                const int error = errno;
                program::wipe(content);
                return {ReadStatus::CannotRead, std::strerror(error)};
            }
            if (read == 0) {
                break;
            }
            const auto got = static_cast<std::size_t>(read);
            if (kind == Content::Text) {
                if (const void* nul = std::memchr(piece, '\0', got); nul != nullptr) {
                    // The + 1 keeps the NUL: of "ab", NUL, "cd" the content gets three bytes.
                    content.append(piece, static_cast<const char*>(nul) - piece + 1);
                    return {};
                }
            }
            content.append(piece, got);
            if (content.size() > limit) {
                // Wiped before shrink_to_fit, which may free the storage with the bytes still in
                // it.
                program::wipe(content);
                content.shrink_to_fit();
                return {ReadStatus::TooLarge, {}};
            }
        }
    } catch (const std::bad_alloc&) {
        program::wipe(content);
        content.shrink_to_fit();
        return {ReadStatus::OutOfMemory, {}};
    }
    return {};
}

}  // namespace

std::size_t effectiveLimit(std::size_t limit) {
    const char* setting = std::getenv("P2PDETECT_TEST_INPUT_LIMIT");
    if (setting == nullptr || *setting == '\0') {
        return limit;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long lowered = std::strtoull(setting, &end, 10);
    // Text after the digits, as in "4k", or a number out of range leaves the limit as it was.
    if (errno != 0 || *end != '\0') {
        return limit;
    }
    return lowered < limit ? static_cast<std::size_t>(lowered) : limit;
}

// A unit is used only when it divides evenly: 4096 gives "4 KiB", 1572864 gives "1536 KiB" because
// it is one and a half MiB, and 1500 gives "1500 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

ReadResult readFile(const std::filesystem::path& file, std::size_t limit, std::string& content,
                    Content kind, FinalLink link) {
    content.clear();
    limit = effectiveLimit(limit);
    const OpenedFile opened = openRegularFile(file, link);
    switch (opened.outcome) {
        case OpenOutcome::Ok:
            break;
        case OpenOutcome::IsDirectory:
            return {ReadStatus::IsDirectory, {}};
        case OpenOutcome::NotRegular:
            return {ReadStatus::NotRegular, opened.kind};
        case OpenOutcome::IsLink:
            return {ReadStatus::IsLink, {}};
        case OpenOutcome::CannotOpen:
            return {ReadStatus::CannotOpen, opened.reason};
    }
    ReadResult result;
    // A file known to be too long is refused unread. readBounded still counts, as the file can
    // grow after its size was taken.
    if (opened.size > limit) {
        result = {ReadStatus::TooLarge, {}};
    } else {
        result = readBounded(opened.descriptor, limit, kind, content);
    }
    closeInput(opened.descriptor);
    return result;
}

std::string readFailure(const std::string& name, const ReadResult& result, std::string_view what,
                        std::size_t limit) {
    switch (result.status) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::IsDirectory:
            return name + ": is a directory, not " + std::string(what);
        case ReadStatus::NotRegular:
            return name + ": is " + (result.reason.empty() ? "no regular file" : result.reason) +
                   ", not " + std::string(what);
        case ReadStatus::IsLink:
            return name + ": is a symbolic link, which is not followed here";
        case ReadStatus::CannotOpen:
            return name + ": cannot be opened for reading" +
                   (result.reason.empty() ? "" : ": " + result.reason);
        case ReadStatus::CannotRead:
            return name + ": cannot be read" + (result.reason.empty() ? "" : ": " + result.reason);
        case ReadStatus::TooLarge:
            return name + ": is larger than the limit of " + sizeText(effectiveLimit(limit)) +
                   " for " + std::string(what);
        case ReadStatus::OutOfMemory:
            return name + ": does not fit in memory";
    }
    return name + ": cannot be read";
}

bool readLine(std::istream& in, std::size_t limit, std::string& line, bool& tooLong) {
    limit = effectiveLimit(limit);
    line.clear();
    tooLong = false;
    bool any = false;
    // Reading the buffer directly leaves the stream's state alone, so the end is marked by hand. A
    // last line without '\n' returns true with eofbit set; the next call finds the stream not good
    // and returns false.
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr || !in.good()) {
        in.setstate(std::ios::eofbit);
        return false;
    }
    for (;;) {
        const std::streambuf::int_type c = buffer->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        any = true;
        const char ch = std::streambuf::traits_type::to_char_type(c);
        if (ch == '\n') {
            return true;
        }
        if (tooLong) {
            continue;
        }
        // Tested after the newline, so with a limit of 3 "abc" passes and the fourth byte of
        // "abcd" sets tooLong. The rest of that line is dropped up to its '\n', and the next call
        // starts on the next line.
        if (line.size() >= limit) {
            tooLong = true;
            line.clear();
            line.shrink_to_fit();
            continue;
        }
        line.push_back(ch);
    }
}

}  // namespace p2pdetect::input
