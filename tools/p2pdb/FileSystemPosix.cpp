/*
 * Wraps POSIX calls as the descriptor-level operations, leaving errno as the failing call set it.
 * To replace a file, createUnique makes a temporary one, which is written, passed to commitFile
 * and closed before replaceFile renames it, so the target name never points at half-written
 * content.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileSystem.h"

namespace p2pdb::fs {
namespace {

// The mode a file created by open(2) with 0666 would get.
mode_t creationMode() {
    // The mask can be read only by setting it, so the next call puts it back. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int standardInput() {
    return STDIN_FILENO;
}

int standardOutput() {
    return STDOUT_FILENO;
}

int openForReading(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        // Set after close, which may change errno itself.
        errno = EISDIR;
        return -1;
    }
    return descriptor;
}

long readSome(int descriptor, char* buffer, std::size_t size) {
    return ::read(descriptor, buffer, size);
}

long writeSome(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}

int closeFile(int descriptor) {
    return ::close(descriptor);
}

int createUnique(const std::string& prefix, std::string& name) {
    // mkostemp overwrites the six X characters in place, so `name` ends up holding the real file
    // name.
    name = prefix + "XXXXXX";
    return ::mkostemp(name.data(), O_CLOEXEC);
}

bool commitFile(int descriptor) {
    // mkostemp creates the file readable by its owner only.
    return ::fchmod(descriptor, creationMode()) == 0 && ::fsync(descriptor) == 0;
}

bool replaceFile(const std::string& source, const std::string& target) {
    return ::rename(source.c_str(), target.c_str()) == 0;
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace p2pdb::fs
