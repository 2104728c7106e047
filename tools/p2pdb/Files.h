// Whole-file input and output for p2pdb. The path "-" stands for standard input or output.
#pragma once

#include <string>
#include <string_view>

#include "program/FileSystem.h"

namespace p2pdb {

inline constexpr std::string_view kStandardStream = "-";

// How a path is named in messages: "standard input" or "standard output" for "-".
std::string inputName(std::string_view path);
std::string outputName(std::string_view path);

// Reads the whole file (or standard input). On failure returns false with `error` set to a
// message that names the file.
bool readWhole(const std::string& path, std::string& content, std::string& error);

// How writeWhole writes a file.
struct WriteOptions {
    // The permissions of the new file.
    p2pdetect::program::files::Mode mode = p2pdetect::program::files::defaultMode();
    // When the file exists already: its permissions, but none that `mode` lacks.
    bool narrowToExisting = false;
    // A path that is a symbolic link is refused, or with this, the file it names is written
    // (and the link kept).
    bool followLinks = false;
};

// Writes `content` as the whole file at `path`: into a temporary file of the same directory,
// created with the file's permissions and renamed over `path` only once everything is written
// and flushed, and removed on any failure, so that `path` holds either its earlier content or
// the new one, and no one the file keeps out ever reads the content. "-" writes to standard
// output.
bool writeWhole(const std::string& path, std::string_view content, std::string& error,
                const WriteOptions& options = {});

}  // namespace p2pdb
