// The files of a machine that the platform reads whole (registry files, hives): opened without
// blocking and without following a final symbolic link, checked on the open descriptor to be a
// regular file, and read through that descriptor, so that what is read is what was checked.
// A FIFO, a device, a socket, a folder or a link there is refused at once, with the reason; a
// FIFO without a writer never makes the reading wait.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace TALVO::machinefile {

enum class Opened : uint8_t { Ok, Missing, Refused };

// Opens `file` for reading: on Ok, `fd` is the caller's descriptor (to close; -1 otherwise) and
// `info` its fstat. Otherwise `why` says why, without the file's name ("it is no file (a FIFO)",
// "it is no file (a symbolic link)", "too many open files", the system's reason); Missing when
// there is no file.
Opened openRegular(const std::filesystem::path& file, int& fd, struct stat& info, std::string& why);

// Reads up to `count` bytes at `offset` into `buffer`, as many as there are: `got` is the count
// read, fewer only at the end of the file. False, with `why`, when a read fails.
bool readAt(int fd, uint64_t offset, char* buffer, std::size_t count, std::size_t& got,
            std::string& why);

// The path by which another library opens the very file that `fd` holds ("/proc/self/fd/N").
std::string descriptorPath(int fd);

}  // namespace TALVO::machinefile
