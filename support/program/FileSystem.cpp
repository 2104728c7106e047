/*
 * Hands the unwritten rest of a text to writeSome until none is left; empty content succeeds
 * without a call.
 */
#include "program/FileSystem.h"

#include <cerrno>

namespace p2pdetect::program::files {

bool writeAll(int descriptor, std::string_view content) {
    while (!content.empty()) {
        const long put = writeSome(descriptor, content.data(), content.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes put by earlier passes stay in the file.
            return false;
        }
        // After 4 of 10 bytes, the next pass offers the last 6.
        content.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace p2pdetect::program::files
