// Whole-file input and output for p2pdb. The path "-" stands for standard input or output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input/BoundedInput.h"
#include "program/FileSystem.h"
#include "program/WholeFileOutput.h"

namespace p2pdb {

inline constexpr std::string_view kStandardStream = "-";

// How a path is named in messages: "standard input" or "standard output" for "-".
std::string inputName(std::string_view path);
std::string outputName(std::string_view path);

// What an input is, for its limit and for messages.
struct InputKind {
    std::size_t limit;
    const char* what;  // "a database", ...
};
inline constexpr InputKind kDatabaseInput{p2pdetect::input::kDatabaseInputLimit, "a database"};
inline constexpr InputKind kKeyInput{p2pdetect::input::kKeyFileLimit, "a key file"};
inline constexpr InputKind kProgramInput{p2pdetect::input::kProgramInputLimit, "a program to sign"};

// Reads the whole file (or standard input), up to the kind's limit. On failure returns false
// with `error` set to a message that names the file (and the limit, for a file past it); what
// was read is wiped. A file is read into one buffer of its size (standard input into buffers
// that double), with room for `spare` bytes more, so that a caller that turns the content into
// something up to that much longer in place needs no second buffer.
bool readWhole(const std::string& path, std::string& content, std::string& error,
               const InputKind& kind = kDatabaseInput, std::size_t spare = 0);

// How writeWhole writes a file: its permissions, and whether a link is followed.
using WriteOptions = p2pdetect::program::files::OutputOptions;

// Writes `content` as the whole file at `path`, whole or not at all (WholeFileOutput.h): `path`
// holds either its earlier content or the new one, no one the file keeps out ever reads the
// content, and a link is refused unless followed. "-" writes to standard output.
bool writeWhole(const std::string& path, std::string_view content, std::string& error,
                const WriteOptions& options = {});

}  // namespace p2pdb
