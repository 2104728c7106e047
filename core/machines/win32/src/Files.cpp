// Files through a table of descriptors, whole-file reads, version resources and the paths of
// loaded libraries.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "Win32.h"
#include "input/BoundedInput.h"

namespace TALVO {
namespace {

using win32::Handle;
using win32::outcomeOfError;
using win32::outcomeOfLastError;

// The fixed block of a version resource starts with this value; readVersionResource ignores a
// block that carries another.
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// Serves three ends in readWholeFile: the spare room past the reported size, the least free room
// before a read, and the size assumed when the file's size cannot be had.
constexpr DWORD kWholeFileChunk = 64 * 1024;
// Ends the buffer doubling in loadedLibraryPath: once a buffer of at least this many characters is
// still too short, the search gives up.
constexpr std::size_t kMaxPathChars = 32768;

// "a.b.c.d" of a version's two 32-bit halves.
std::wstring versionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return std::to_wstring(mostSignificant >> 16) + L'.' +
           std::to_wstring(mostSignificant & 0xFFFFu) + L'.' +
           std::to_wstring(leastSignificant >> 16) + L'.' +
           std::to_wstring(leastSignificant & 0xFFFFu);
}

// Ignores case, so "A.DLL" passes, and so does ".dll" alone. The length test comes first because
// the pointer to the last four characters would otherwise start before the name. Lengths are
// passed since a view need not end in a null character.
bool endsWithDll(std::wstring_view name) {
    constexpr std::wstring_view kDll = L".dll";
    return name.size() >= kDll.size() &&
           CompareStringOrdinal(name.data() + (name.size() - kDll.size()),
                                static_cast<int>(kDll.size()), kDll.data(),
                                static_cast<int>(kDll.size()), TRUE) == CSTR_EQUAL;
}

// Reads up to `count` bytes at `offset`; the count read, fewer at the end of the file.
Outcome readFileAt(HANDLE file, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) {
    // Counts the bytes gathered so far and doubles as the write position in the buffer. One
    // ReadFile may deliver less than asked, so the loop goes on until the count is met or the end
    // is found.
    read = 0;
    while (read < count) {
        // The sum cannot wrap: an offset of 2^63 or more leaves the loop on its first pass, and a
        // smaller one plus a 32-bit count stays below 2^64.
        const uint64_t at = offset + read;
        // Offsets of 2^63 and beyond are none a file can have (and some mean "the current
        // position" to the system): the end of the file.
        if (at > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            break;
        }
        // Each read names its own offset, split into two 32-bit halves (0x100000005 becomes 5 and
        // 1), so threads that share the handle do not depend on its file position.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(file, buffer + read, count - read, &got, &where)) {
            const DWORD error = GetLastError();
            // With an explicit offset, the end of the file may come back as this error and not as
            // a read of zero bytes. Both count as success and keep what was read before.
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            // A failure partway reports no bytes, though the buffer may already hold some from
            // earlier passes.
            read = 0;
            return outcomeOfError(error);
        }
        if (got == 0) {
            break;
        }
        read += got;
    }
    return Outcome::Ok;
}

}  // namespace

Outcome Win32Platform::openProcessImage(int32_t /*pid*/, const std::wstring& path,
                                        int32_t& descriptor, ImageSource& source) {
    // Set before the open, so the caller gets it even when openFile fails. The pid plays no part:
    // the path alone decides which file is opened.
    source = ImageSource::Running;
    return openFile(path, descriptor);
}

Outcome Win32Platform::openFile(const std::wstring& path, int32_t& descriptor) {
    return guarded([&] {
        // The file is opened before the lock is taken, so a slow open does not hold up other users
        // of the table. If a later step fails, the shared pointer still owns the entry and lets go
        // of it.
        auto open = std::make_shared<Win32OpenFile>();
        if (const Outcome opened = win32::openForReading(path, open->handle);
            opened != Outcome::Ok) {
            return opened;
        }
        std::lock_guard lock(state_->fileMutex);
        std::vector<std::shared_ptr<Win32OpenFile>>& files = state_->files;
        // The lowest free descriptor, as a C runtime hands them out.
        const auto free = std::find(files.begin(), files.end(), nullptr);
        // Closed descriptors leave null slots, which are filled before the table grows: with 0 and
        // 2 open, the next file gets 1. A number can therefore come to mean another file after it
        // is closed.
        if (free != files.end()) {
            *free = std::move(open);
            descriptor = static_cast<int32_t>(free - files.begin());
            return Outcome::Ok;
        }
        // The new descriptor will be the present size of the table, which has to fit an int32_t.
        if (files.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            return Outcome::Other;
        }
        files.push_back(std::move(open));
        descriptor = static_cast<int32_t>(files.size() - 1);
        return Outcome::Ok;
    });
}

std::shared_ptr<Win32OpenFile> Win32Platform::openFileOf(int32_t descriptor) const {
    std::lock_guard lock(state_->fileMutex);
    // The sign is tested before the cast, which would turn a negative descriptor into a huge
    // index. A slot within range may itself be null, so callers must test the result in either
    // case.
    if (descriptor >= 0 && static_cast<std::size_t>(descriptor) < state_->files.size()) {
        return state_->files[static_cast<std::size_t>(descriptor)];
    }
    return nullptr;
}

Outcome Win32Platform::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                              uint32_t count, uint32_t& read) {
    read = 0;
    return guarded([&] {
        // This copy keeps the file open through the read even if closeFile empties the slot
        // meanwhile. The table's lock is already released, so reads do not wait for one another on
        // it.
        const std::shared_ptr<Win32OpenFile> open = openFileOf(descriptor);
        if (!open) {
            return Outcome::NotFound;
        }
        // Tested before the buffer, so a null buffer is accepted when nothing is asked for; the
        // descriptor must be open all the same.
        if (count == 0) {
            return Outcome::Ok;
        }
        if (buffer == nullptr) {
            return Outcome::Other;
        }
        return readFileAt(open->handle.get(), offset, buffer, count, read);
    });
}

Outcome Win32Platform::fileStamp(int32_t descriptor, FileStamp& stamp) {
    return guarded([&] {
        const std::shared_ptr<Win32OpenFile> open = openFileOf(descriptor);
        if (!open) {
            return Outcome::NotFound;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(open->handle.get(), &info)) {
            return outcomeOfLastError();
        }
        // The high half is widened before the shift, as shifting a 32-bit value by 32 bits is
        // undefined. High 1 and low 2 give 4294967298.
        const auto join = [](DWORD high, DWORD low) {
            return (static_cast<uint64_t>(high) << 32) | low;
        };
        stamp = FileStamp{};
        stamp.volume = info.dwVolumeSerialNumber;
        stamp.file = join(info.nFileIndexHigh, info.nFileIndexLow);
        stamp.size = join(info.nFileSizeHigh, info.nFileSizeLow);
        stamp.written =
            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        constexpr uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
        const uint64_t nowTicks = join(now.dwHighDateTime, now.dwLowDateTime);
        // A write time too close to the present is not settled, since another write could follow
        // without a visible change of time. The first comparison also guards the unsigned
        // subtraction: a write time in the future would wrap to a huge age and pass as settled.
        stamp.settled = nowTicks >= stamp.written &&
                        nowTicks - stamp.written >= kFileStampSettledSeconds * kTicksPerSecond;
        return Outcome::Ok;
    });
}

Outcome Win32Platform::closeFile(int32_t descriptor) {
    return guarded([&] {
        // Declared outside the locked block so that it outlives the lock; if this is the last
        // reference, the file is released after the mutex is free.
        std::shared_ptr<Win32OpenFile> closing;
        {
            std::lock_guard lock(state_->fileMutex);
            std::vector<std::shared_ptr<Win32OpenFile>>& files = state_->files;
            if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= files.size() ||
                !files[static_cast<std::size_t>(descriptor)]) {
                return Outcome::NotFound;
            }
            closing = std::move(files[static_cast<std::size_t>(descriptor)]);
            files[static_cast<std::size_t>(descriptor)] = nullptr;
            // Only trailing empty slots are dropped, so open descriptors keep their positions.
            // With 0, 1 and 2 open, closing 1 leaves a gap; closing 2 then removes both slots and
            // leaves a table of one.
            while (!files.empty() && !files.back()) {
                files.pop_back();
            }
        }
        return Outcome::Ok;  // the handle closes with the last reader, outside the lock
    });
}

std::size_t Win32Platform::openDescriptorCount() const {
    std::lock_guard lock(state_->fileMutex);
    // The table's size would count the gaps too. A file closed while a reader still holds it is no
    // longer counted.
    return static_cast<std::size_t>(
        std::count_if(state_->files.begin(), state_->files.end(),
                      [](const std::shared_ptr<Win32OpenFile>& open) { return open != nullptr; }));
}

Outcome Win32Platform::readWholeFile(const std::wstring& path, std::string& content) {
    content.clear();
    const Outcome outcome = guarded([&] {
        Handle file;
        if (const Outcome opened = win32::openForReading(path, file); opened != Outcome::Ok) {
            return opened;
        }
        // A file over the limit is refused from its size, unread. Read to the end, whatever the
        // size said: the file may grow or shrink meanwhile, so the read stops one byte past the
        // limit, and a file that grew past it is refused too. Read into `content` itself, whose
        // storage a caller may keep across calls; room for one chunk past the size lets the
        // read that finds the end need no reallocation.
        const std::size_t limit = p2pdetect::input::effectiveLimit(kWholeFileLimit);
        LARGE_INTEGER size{};
        // Stands in for the size when it cannot be queried; the loop below finds the real end
        // either way.
        std::size_t expected = kWholeFileChunk;
        if (GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0) {
            if (static_cast<uint64_t>(size.QuadPart) > limit) {
                return Outcome::Other;
            }
            expected = static_cast<std::size_t>(size.QuadPart);
        }
        // With a limit well above it, a file of 100,000 bytes gets 165,536. After its bytes are
        // read exactly one chunk is free, so the test below does not grow the buffer before the
        // read that returns zero.
        content.resize(std::min<std::size_t>(expected + kWholeFileChunk, limit + 1));
        std::size_t used = 0;
        for (;;) {
            // Growth at least doubles what is used, which keeps the number of reallocations low
            // for a growing file. The cap of limit + 1 leaves at least one free byte while `used`
            // is within the limit, so a read of zero bytes always means the end and not a full
            // buffer.
            if (content.size() - used < kWholeFileChunk) {
                content.resize(std::min<std::size_t>(
                    used + std::max<std::size_t>(used, kWholeFileChunk), limit + 1));
            }
            const auto ask = static_cast<DWORD>(
                std::min<std::size_t>(content.size() - used, std::numeric_limits<DWORD>::max()));
            DWORD got = 0;
            // No offset is given: the handle is private to this call, and each read continues
            // where the last one stopped.
            if (!ReadFile(file.get(), content.data() + used, ask, &got, nullptr)) {
                return outcomeOfLastError();
            }
            if (got == 0) {
                break;
            }
            used += got;
            if (used > limit) {
                return Outcome::Other;  // it grew past the limit while it was read
            }
        }
        // Cuts off the unused room, which resize had filled with zeros.
        content.resize(used);
        return Outcome::Ok;
    });
    // Covers every failure, including those after some bytes had arrived, so a caller never sees
    // part of a file.
    if (outcome != Outcome::Ok) {
        content.clear();
    }
    return outcome;
}

Outcome Win32Platform::readVersionResource(const std::wstring& path, VersionResource& resource) {
    return guarded([&] {
        // The calls below take a null-terminated string, so a path with a null inside would be cut
        // there and name another file.
        if (path.empty() || path.find(L'\0') != std::wstring::npos) {
            return Outcome::NotFound;
        }
        // Lives until the lambda returns, so that both calls that open the file by its path run
        // under it.
        const win32::RedirectionOff redirection(path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) {
            // A size of zero is the failure sign. The subject turns errors such as a bad
            // executable format into NotFound: such a file has no version resource to read.
            return outcomeOfLastError(win32::Subject::VersionResource);
        }
        std::vector<unsigned char> data(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
            return outcomeOfLastError(win32::Subject::VersionResource);
        }
        // Filled apart and moved out at the end, so `resource` keeps its old value on failure. A
        // resource without a usable fixed block still gives Ok, with the fields below left unset.
        VersionResource read;
        void* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(data.data(), L"\\", &fixed, &length) && fixed != nullptr &&
            length >= sizeof(VS_FIXEDFILEINFO)) {
            VS_FIXEDFILEINFO info{};
            // Copied out because the pointer leads into a plain byte buffer; the length was
            // checked first, so the copy stays within the block.
            std::memcpy(&info, fixed, sizeof info);
            if (info.dwSignature == kFixedFileInfoSignature) {
                read.fixed = FixedFileInfo{
                    info.dwSignature,     info.dwStrucVersion,     info.dwFileVersionMS,
                    info.dwFileVersionLS, info.dwProductVersionMS, info.dwProductVersionLS,
                    info.dwFileFlagsMask, info.dwFileFlags,        info.dwFileOS,
                    info.dwFileType,      info.dwFileSubtype,      info.dwFileDateMS,
                    info.dwFileDateLS};
                read.productVersion = versionText(info.dwProductVersionMS, info.dwProductVersionLS);
                read.fileVersion = versionText(info.dwFileVersionMS, info.dwFileVersionLS);
            }
        }
        resource = std::move(read);
        return Outcome::Ok;
    });
}

Outcome Win32Platform::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    return guarded([&] {
        if (name.empty() || name.find(L'\0') != std::wstring::npos) {
            return Outcome::NotFound;
        }
        // Held (its count raised) while its path is read, so that it cannot be unloaded meanwhile.
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(0, name.c_str(), &module)) {
            // Saved at once, before another system call can replace the thread's last error.
            DWORD error = GetLastError();
            // A name such as "a.b" already has a dot, so its extension may not be supplied by the
            // system; the second try asks for "a.b.dll". If that fails too, its error is the one
            // reported.
            if (!endsWithDll(name)) {
                const std::wstring withExtension = name + L".dll";
                if (!GetModuleHandleExW(0, withExtension.c_str(), &module)) {
                    error = GetLastError();
                }
            }
            if (module == nullptr) {
                return error == ERROR_SUCCESS ? Outcome::NotFound : outcomeOfError(error);
            }
        }
        // Gives back the count raised by the lookup on each way out of the loop, including an
        // exception while the buffer grows.
        struct Release {
            HMODULE module;
            ~Release() { FreeLibrary(module); }
        } release{module};
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                return outcomeOfLastError();
            }
            // A path that was cut short returns the full buffer size, so only a smaller length
            // proves it complete. From 260 characters the buffer doubles up to 33,280, the first
            // size past the bound, and is tried once at that size before giving up.
            if (length < buffer.size()) {
                buffer.resize(length);
                path = std::move(buffer);
                return Outcome::Ok;
            }
            if (buffer.size() >= kMaxPathChars) {
                return Outcome::Other;
            }
            buffer.resize(buffer.size() * 2);  // cut short: a longer buffer
        }
    });
}

}  // namespace TALVO
