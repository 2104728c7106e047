// The file operations of p2pdb that differ between systems, one source file per platform
// (FileSystemPosix.cpp, FileSystemWindows.cpp), chosen by CMake. Files.cpp builds the whole-file
// reads and writes on them. Paths are UTF-8; descriptors are the C runtime's, and every failure
// leaves errno set.
#pragma once

#include <cstddef>
#include <string>

namespace p2pdb::fs {

int standardInput();
int standardOutput();

// Opens a file for reading, in binary: a descriptor, or -1. A directory is refused with EISDIR.
int openForReading(const std::string& path);
// Bytes read into `buffer` (0 at the end of the file), or -1.
long readSome(int descriptor, char* buffer, std::size_t size);
// Bytes written (at least one), or -1.
long writeSome(int descriptor, const char* data, std::size_t size);
// 0, or -1.
int closeFile(int descriptor);

// Creates a new file for writing, in binary, named `prefix` followed by characters that make
// the name unique in its directory, and stores the name in `name`: a descriptor, or -1.
int createUnique(const std::string& prefix, std::string& name);
// For a file made by createUnique: gives it the permissions of any newly created file and
// forces its content to the disk. false on failure.
bool commitFile(int descriptor);
// Puts `source` in the place of `target` in one step, replacing a file already there. false on
// failure.
bool replaceFile(const std::string& source, const std::string& target);
void removeFile(const std::string& path);

}  // namespace p2pdb::fs
