/*
 * Carries out the file operations through the C runtime and the wide Windows API, so that UTF-8
 * paths are turned into UTF-16 just before the call and do not pass through the ANSI code page.
 * Failures are told through errno: the C runtime sets it itself, while errors of direct Windows
 * calls are translated by errnoOf. File modes have no counterpart here and are 0 throughout. A
 * temporary file has a name from the start, so the sequence is createUnique, writeSome,
 * commitFile, closeFile, then replaceFile, or removeFile after a failure.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "program/FileSystem.h"

namespace p2pdetect::program::files {
namespace {

std::wstring wide(const std::string& utf8) {
    // The first call only counts the UTF-16 units, the second fills the buffer. The length is
    // given explicitly, so no terminating null is counted: the two bytes of "é" give a count of 1.
    // Empty text gives 0 and an empty string.
    const int count =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                          count);
    return out;
}

// Takes a length because the buffer in followLinks is longer than the name in it.
std::string narrow(const wchar_t* text, std::size_t length) {
    const int count = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                            nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), count, nullptr,
                          nullptr);
    return out;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The errno value closest to a Windows error of a file operation.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        // An unlisted error still becomes a nonzero errno, which matters because outputFailureText
        // reads 0 as "no reason known".
        default:
            return EIO;
    }
}

}  // namespace

int standardInput() {
    return ::_fileno(stdin);
}

int standardOutput() {
    return ::_fileno(stdout);
}

long readSome(int descriptor, char* buffer, std::size_t size) {
    // _read takes an unsigned count and refuses one above INT_MAX. A request for 3 GiB therefore
    // reads at most 1 GiB, and the caller has to ask again for the rest.
    constexpr std::size_t kLargestRead = 1u << 30;
    return ::_read(descriptor, buffer,
                   static_cast<unsigned>(size < kLargestRead ? size : kLargestRead));
}

// May write less than `size`, at most 1 GiB a call: the caller goes on from the count returned.
long writeSome(int descriptor, const char* data, std::size_t size) {
    constexpr std::size_t kLargestWrite = 1u << 30;
    return ::_write(descriptor, data,
                    static_cast<unsigned>(size < kLargestWrite ? size : kLargestWrite));
}

int closeFile(int descriptor) {
    return ::_close(descriptor);
}

// Zero stands for "no mode" here; masking it with another mode leaves it 0.
Mode defaultMode() {
    return 0;
}

Mode underUmask(Mode) {
    return 0;
}

// Only tells whether the path exists; the mode it yields is 0 either way.
bool modeOf(const std::string& path, Mode& mode) {
    mode = 0;
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Counts every reparse point as a link, junctions included. A path that cannot be queried is no
// link, so followLinks hands a missing file back unchanged.
bool isLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool followLinks(const std::string& path, std::string& target) {
    if (!isLink(path)) {
        target = path;
        return true;
    }
    // The system follows the reparse points to the file itself and names it; a link to nothing
    // fails here.
    const HANDLE file =
        ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return false;
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success the length leaves out the terminating null and is below the buffer size; when the
    // buffer is too small it is the size needed, null included. A name of 300 characters first
    // gives 301 against 260, the buffer grows to 302, and the second call returns 300.
    if (length >= name.size()) {
        name.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // Taken before CloseHandle, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (length == 0 || length >= name.size()) {
        errno = errnoOf(error);
        return false;
    }
    target = narrow(name.data(), length);
    return true;
}

int createUnique(const std::string& prefix, Mode, std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    // The bounds are inclusive: 36 characters and the null make sizeof 37, so the last index is 35
    // and the null is never drawn.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[letter(entropy)];
        }
        // A new file's permissions come from its folder: the mode has nothing to add.
        const int descriptor =
            ::_wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
        // Only a name already taken leads to another try. _O_EXCL makes the check and the creation
        // one step, so a file that another process has just made is not opened by mistake.
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    // After 100 taken names errno is still EEXIST from the last try.
    return -1;
}

Kind kindOf(const std::string& path, bool followLink) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Kind::Absent;
        }
        errno = errnoOf(error);
        return Kind::Unknown;
    }
    // Tested before the directory bit, since a junction or a link to a directory carries both.
    if (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Kind::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Kind::Directory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? Kind::Device : Kind::Regular;
}

// Without _O_CREAT a path that has vanished fails instead of becoming a new file; _O_BINARY keeps
// "\n" from being written as "\r\n".
int openDeviceForWriting(const std::string& path, bool) {
    return ::_wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

// ENOSYS is the one error on which writeWholeFile turns to createUnique; with another it would
// give up.
int createNameless(const std::string&, Mode) {
    // Every file has a name from its creation on.
    errno = ENOSYS;
    return -1;
}

// writeWholeFile comes here only with a descriptor from createNameless, which gives none on
// Windows.
bool nameUnique(int, const std::string&, std::string&) {
    errno = ENOSYS;
    return false;
}

// Forces the content to disk; done before the rename, so that the final name does not come to
// stand for data not yet stored.
bool commitFile(int descriptor) {
    return ::_commit(descriptor) == 0;
}

// Copying is not allowed to the move, so a target on another volume fails with EXDEV instead of
// being written piece by piece.
bool replaceFile(const std::string& source, const std::string& target) {
    // rename() of the C runtime refuses to replace an existing file.
    if (::MoveFileExW(wide(source).c_str(), wide(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    errno = isDirectory(wide(target)) ? EISDIR : errnoOf(::GetLastError());
    return false;
}

// The result is ignored: this is cleanup after a failure that is already being reported.
void removeFile(const std::string& path) {
    ::_wunlink(wide(path).c_str());
}

}  // namespace p2pdetect::program::files
