// The file operations of the programs (p2pdb, p2pdetect) that differ between systems, one source
// file per platform (FileSystemPosix.cpp, FileSystemWindows.cpp), chosen by CMake. p2pdb's
// Files.cpp builds its whole-file reads and writes on them, p2pdetect's snapshot its file. Paths
// are UTF-8; descriptors are the C runtime's, and every failure leaves errno set. Input files are
// opened through input/RegularFile.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace p2pdetect::program::files {

int standardInput();
int standardOutput();

// Bytes read into `buffer` (0 at the end of the file), or -1.
long readSome(int descriptor, char* buffer, std::size_t size);
// Bytes written (at least one), or -1.
long writeSome(int descriptor, const char* data, std::size_t size);
// Writes all of `content`, retrying interrupted and partial writes. false on failure.
bool writeAll(int descriptor, std::string_view content);
// 0, or -1.
int closeFile(int descriptor);

// The permissions a written file gets: POSIX permission bits. Windows keeps no such bits: a new
// file there gets the permissions that its folder gives new files, and the values are ignored.
using Mode = unsigned;
// Readable and writable by the owner only.
inline constexpr Mode kOwnerOnly = 0600;
// What a file created by open(2) with 0666 would get under the process's umask.
Mode defaultMode();
// `mode` as the process's umask lets a newly created file have it, as a plain copy does.
Mode underUmask(Mode mode);
// The permission bits of the file at `path` (following links); false when there is none.
bool modeOf(const std::string& path, Mode& mode);

// Whether `path` itself (not what it names) is a symbolic link; on Windows, any reparse point.
bool isLink(const std::string& path);
// The file that `path` names once every link on the way is followed, which need not exist yet.
// false on failure (ELOOP for a loop of links).
bool followLinks(const std::string& path, std::string& target);

// What is at a path. A link is one only when links are not followed.
enum class Kind { Absent, Regular, Directory, Device, Link, Other, Unknown };
// What `path` is (what it names when `followLink`); Unknown, with errno set, when the system
// does not say.
Kind kindOf(const std::string& path, bool followLink);
// Opens the device at `path` for writing, without waiting and without creating anything: a
// descriptor, or -1 (ENODEV when what is there is no device, ELOOP for a link not followed).
int openDeviceForWriting(const std::string& path, bool followLink);

// Creates a file for writing in `folder` that has no name until nameUnique gives it one, with
// the permissions `mode` from the start: a descriptor, or -1. ENOSYS when the system or the
// folder's file system makes no such files (createUnique then makes a named one); a run that
// ends before the file is named leaves nothing behind.
int createNameless(const std::string& folder, Mode mode);
// Gives a file made by createNameless a name: `prefix` followed by characters that make it
// unique in its directory, stored in `name`. false on failure.
bool nameUnique(int descriptor, const std::string& prefix, std::string& name);

// Creates a new file for writing, in binary, named `prefix` followed by characters that make
// the name unique in its directory, with the permissions `mode` from the start (whatever the
// umask), and stores the name in `name`: a descriptor, or -1.
int createUnique(const std::string& prefix, Mode mode, std::string& name);
// Forces the content of a file made by createUnique to the disk. false on failure.
bool commitFile(int descriptor);
// Puts `source` in the place of `target` in one step, replacing a file already there. false on
// failure.
bool replaceFile(const std::string& source, const std::string& target);
void removeFile(const std::string& path);

}  // namespace p2pdetect::program::files
