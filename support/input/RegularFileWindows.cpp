/*
 * Opens input files on Windows through the C runtime's descriptors. Links and directories are told
 * from the path's attributes before opening; what remains is judged on the open descriptor, which
 * the caller gets only on success and must pass to closeInput.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "input/RegularFile.h"

namespace p2pdetect::input {

OpenedFile openRegularFile(const std::filesystem::path& file, FinalLink link) {
    OpenedFile opened;
    // The C runtime cannot open a directory, and says only EACCES when asked to.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    // A path without attributes, such as a missing file, goes on to _wopen, whose errno gives the
    // reason. Links are tested first, so a refused link to a directory is IsLink, not IsDirectory.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (link == FinalLink::Refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            opened.outcome = OpenOutcome::IsLink;
            return opened;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            opened.outcome = OpenOutcome::IsDirectory;
            return opened;
        }
    }
    // Without _O_BINARY the runtime would turn CR LF into LF and take Ctrl-Z as the end.
    const int descriptor = ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) {
        opened.outcome = OpenOutcome::CannotOpen;
        opened.reason = std::strerror(errno);
        return opened;
    }
    struct _stat64 status {};
    if (::_fstat64(descriptor, &status) != 0) {
        opened.outcome = OpenOutcome::CannotOpen;
        opened.reason = std::strerror(errno);
        ::_close(descriptor);
        return opened;
    }
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        opened.outcome = OpenOutcome::NotRegular;
        opened.kind = (status.st_mode & _S_IFMT) == _S_IFCHR ? "a device" : "a pipe";
        ::_close(descriptor);
        return opened;
    }
    opened.outcome = OpenOutcome::Ok;
    opened.descriptor = descriptor;
    opened.size = static_cast<std::uintmax_t>(status.st_size);
    return opened;
}

long readInput(int descriptor, char* buffer, std::size_t size) {
    // _read takes an unsigned count and returns an int, so a larger request is cut to 1 GiB;
    // readBounded simply asks again.
    constexpr std::size_t kLargestRead = 1u << 30;
    return ::_read(descriptor, buffer,
                   static_cast<unsigned>(size < kLargestRead ? size : kLargestRead));
}

void closeInput(int descriptor) {
    ::_close(descriptor);
}

}  // namespace p2pdetect::input
