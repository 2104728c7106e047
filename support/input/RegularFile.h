// Opening an input file without ever waiting on it: a path that names a pipe (a FIFO planted in
// place of a file), a device or a socket is refused from what the open descriptor is, before
// anything is read, and what is then read comes through that same descriptor. One source file per
// platform (RegularFilePosix.cpp, RegularFileWindows.cpp), chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace p2pdetect::input {

// Whether the last component of a path may be a symbolic link (on Windows, a reparse point).
enum class FinalLink : uint8_t { Follow, Refuse };

enum class OpenOutcome : uint8_t {
    Ok,
    IsDirectory,
    NotRegular,  // `kind` says what it is
    IsLink,      // refused as asked
    CannotOpen,  // `reason` says why
};

struct OpenedFile {
    OpenOutcome outcome = OpenOutcome::CannotOpen;
    int descriptor = -1;      // the C runtime's, open for reading in binary, for Ok only
    std::uintmax_t size = 0;  // the size the descriptor gave, for Ok
    std::string kind;         // "a FIFO", "a character device", ... for NotRegular
    std::string reason;       // the system's reason, for CannotOpen
};

// Opens `file` for reading, without waiting, and checks on the descriptor that it is a regular
// file. The caller closes the descriptor (closeInput).
OpenedFile openRegularFile(const std::filesystem::path& file, FinalLink link = FinalLink::Follow);

// Bytes read into `buffer` (0 at the end), or -1 with errno set.
long readInput(int descriptor, char* buffer, std::size_t size);
void closeInput(int descriptor);

}  // namespace p2pdetect::input
