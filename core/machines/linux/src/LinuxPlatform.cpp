// The Linux platform: the process table, the Windows installation's registry and drive letters,
// files through a table of descriptors, and version resources read from the files themselves.
#include "TALVO/LinuxPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "CaseInsensitivePath.h"
#include "Posix.h"
#include "ProcessTable.h"
#include "TALVO/PeVersionResource.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "WineDrives.h"
#include "WineProcesses.h"
#include "input/BoundedInput.h"
#include "machine/Guarded.h"

namespace TALVO {

namespace {

// Opens a file of this machine read-only; directories and other non-files are refused, as
// Windows refuses to open a directory as a file. The file is hostile: the open never waits (a FIFO
// or a device planted where an executable was is refused, not read), a link as the last component
// is refused rather than followed (a link planted at an executable's path names another file;
// the links of a Wine prefix's drives lie in the folders before it), and its type is checked on
// the descriptor that is then read.
Outcome openReadOnly(const std::filesystem::path& file, int& fd) {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // A refused link is there: it is refused, not absent, so that no answer says "no" for it.
        return errno == ELOOP ? Outcome::AccessDenied
                              : posix::outcomeOfErrno(errno, posix::Subject::File);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fd = -1;
        return Outcome::AccessDenied;
    }
    return Outcome::Ok;
}

// Reads up to `count` bytes at `offset`, as many as there are.
Outcome readFully(int fd, uint64_t offset, unsigned char* buffer, std::size_t count,
                  std::size_t& read) {
    read = 0;
    while (read < count) {
        const ssize_t got =
            ::pread(fd, buffer + read, count - read, static_cast<off_t>(offset + read));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posix::outcomeOfErrno(errno, posix::Subject::File);
        }
        if (got == 0) {
            break;
        }
        read += static_cast<std::size_t>(got);
    }
    return Outcome::Ok;
}

class FileBytes final : public ByteSource {
  public:
    FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        std::size_t got = 0;
        return readFully(fd_, offset, static_cast<unsigned char*>(buffer), count, got) ==
                   Outcome::Ok &&
               got == count;
    }

  private:
    int fd_;
    uint64_t size_;
};

// Opens the file of this machine that a primitive's `path` names, read-only.
Outcome openNamed(const LinuxPlatform& platform, const std::wstring& path, int& fd) {
    std::filesystem::path file;
    if (const Outcome found = platform.hostPath(path, file); found != Outcome::Ok) {
        return found;
    }
    return openReadOnly(file, fd);
}

// Which processes the table of `options` holds, and the drives that map its Wine programs'
// paths: the prefix's own for a prefix's table, else the default prefix's, for those whose own
// prefix cannot be told.
std::shared_ptr<const procfs::WinePlaces> placesOf(const LinuxPlatformOptions& options) {
    return std::make_shared<const procfs::WinePlaces>(
        options.windows ? options.windows->wineDrives() : nullptr,
        options.scope == ProcessScope::Prefix);
}

}  // namespace

WindowsInstallation::~WindowsInstallation() = default;

bool WindowsInstallation::windowsPathOf(const std::string& path, const std::string& folder,
                                        std::wstring& windowsPath) const {
    const std::shared_ptr<const WineDrives> drives = wineDrives();
    return drives && drives->windowsPathOf(absoluteUnixPath(path, folder), windowsPath);
}

// The signs of a change of the process table, and the number they were last seen under.
struct LinuxPlatform::TableWatch {
    std::atomic<uint64_t> listings{0};
    std::atomic<uint64_t> terminations{0};
    std::mutex mutex;
    std::array<uint64_t, 4> seen{};  // thread count, last pid, terminations, lifetime period
    uint64_t version = 0;
    bool any = false;

    static bool readLoadAverage(uint64_t& threads, uint64_t& lastPid) {
        // "0.10 0.05 0.01 2/345 6789": runnable/threads, then the last pid handed out.
        const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        char text[128];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) {
            return false;
        }
        text[got] = '\0';
        const char* slash = std::strchr(text, '/');
        if (slash == nullptr) {
            return false;
        }
        char* end = nullptr;
        threads = std::strtoull(slash + 1, &end, 10);
        if (end == slash + 1 || *end != ' ') {
            return false;
        }
        const char* pidText = end + 1;
        lastPid = std::strtoull(pidText, &end, 10);
        return end != pidText;
    }

    std::optional<uint64_t> current() {
        uint64_t threads = 0;
        uint64_t lastPid = 0;
        if (!readLoadAverage(threads, lastPid)) {
            return std::nullopt;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t period = (static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000) /
                                kTableVersionLifetimeMs;
        const std::array<uint64_t, 4> signs = {threads, lastPid, terminations.load(), period};
        const std::lock_guard lock(mutex);
        if (!any || signs != seen) {
            seen = signs;
            any = true;
            ++version;
        }
        return version;
    }
};

LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options)
    : options_(std::move(options)),
      processes_(options_.processes ? std::make_unique<ProcessTable>(placesOf(options_)) : nullptr),
      watch_(std::make_unique<TableWatch>()) {}

LinuxPlatform::~LinuxPlatform() {
    for (int fd : files_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

Outcome LinuxPlatform::listProcesses(const ProcessVisitor& visit) {
    if (!processes_) {
        return Outcome::Ok;
    }
    watch_->listings.fetch_add(1, std::memory_order_relaxed);
    return processes_->list(visit);
}

uint64_t LinuxPlatform::listingsMade() const {
    return watch_->listings.load(std::memory_order_relaxed);
}

Outcome LinuxPlatform::readCommandLine(int32_t pid, std::wstring& commandLine) {
    return processes_ ? processes_->commandLine(pid, commandLine) : Outcome::NotFound;
}

Outcome LinuxPlatform::processUser(int32_t pid, std::wstring& user) {
    return processes_ ? processes_->user(pid, user) : Outcome::NotFound;
}

Outcome LinuxPlatform::terminateProcess(int32_t pid, Termination& what) {
    if (!processes_) {
        return Outcome::NotFound;
    }
    const Outcome outcome = processes_->terminate(pid, what);
    watch_->terminations.fetch_add(1);
    return outcome;
}

std::optional<uint64_t> LinuxPlatform::processTableVersion() {
    // An offline volume's table is empty, and stays so.
    return processes_ ? watch_->current() : std::optional<uint64_t>(0);
}

Outcome LinuxPlatform::terminateProcessStartedAt(int32_t pid, uint64_t startTime,
                                                 Termination& what) {
    if (!processes_) {
        return Outcome::NotFound;
    }
    const Outcome outcome = processes_->terminateStartedAt(pid, startTime, what);
    watch_->terminations.fetch_add(1);
    return outcome;
}

std::optional<uint64_t> LinuxPlatform::startTimeSeen(int32_t pid) const {
    return processes_ ? processes_->startTimeSeen(pid) : std::nullopt;
}

Outcome LinuxPlatform::openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                               std::unique_ptr<RegistryKey>& key) {
    if (!options_.windows) {
        return Outcome::NotFound;
    }
    return guarded([&] { return options_.windows->openKey(root, view, path, key); });
}

std::optional<uint64_t> LinuxPlatform::registryVersion() {
    return options_.windows ? options_.windows->registryVersion() : std::optional<uint64_t>(0);
}

std::optional<RegistryLag> LinuxPlatform::registryLag() {
    return options_.windows ? options_.windows->registryLag() : std::nullopt;
}

std::vector<UnreadableSource> LinuxPlatform::unreadableSources() {
    return options_.windows ? options_.windows->unreadableSources()
                            : std::vector<UnreadableSource>{};
}

Outcome LinuxPlatform::hostPath(const std::wstring& path, std::filesystem::path& file) const {
    if (!path.empty() && path.front() == L'/') {
        if (path.find(L'\0') != std::wstring::npos) {
            return Outcome::NotFound;
        }
        file = unixNameFromWide(path);
        return Outcome::Ok;
    }
    wchar_t drive = 0;
    std::wstring_view rest;
    if (!options_.windows || !splitDrivePath(path, drive, rest)) {
        return Outcome::NotFound;
    }
    return options_.windows->resolvePath(path, file);
}

Outcome LinuxPlatform::openFile(const std::wstring& path, int32_t& descriptor) {
    return guarded([&] {
        int fd = -1;
        if (const Outcome opened = openNamed(*this, path, fd); opened != Outcome::Ok) {
            return opened;
        }
        return adopt(fd, descriptor);
    });
}

Outcome LinuxPlatform::openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                                        ImageSource& source) {
    return guarded([&] {
        if (!processes_) {
            return Outcome::NotFound;
        }
        int fd = -1;
        if (const Outcome opened = processes_->openImage(pid, path, fd); opened != Outcome::Ok) {
            return opened;
        }
        source = ImageSource::Running;
        if (fd < 0) {
            source = ImageSource::FileAtPath;
            if (const Outcome opened = openNamed(*this, path, fd); opened != Outcome::Ok) {
                return opened;
            }
        }
        return adopt(fd, descriptor);
    });
}

Outcome LinuxPlatform::adopt(int fd, int32_t& descriptor) {
    posix::Fd held(fd);
    const std::lock_guard<std::mutex> lock(filesMutex_);
    // The lowest free descriptor, as a C runtime hands them out.
    std::size_t free = 0;
    while (free < files_.size() && files_[free] >= 0) {
        ++free;
    }
    if (free == files_.size()) {
        files_.push_back(-1);
    }
    files_[free] = held.release();
    descriptor = static_cast<int32_t>(free);
    return Outcome::Ok;
}

Outcome LinuxPlatform::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                              uint32_t count, uint32_t& read) {
    read = 0;
    int fd = -1;
    {
        const std::lock_guard<std::mutex> lock(filesMutex_);
        if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= files_.size()) {
            return Outcome::NotFound;
        }
        // Duplicated, so that a close from another thread cannot hand the number to another file
        // while this read runs.
        const int open = files_[static_cast<std::size_t>(descriptor)];
        if (open < 0) {
            return Outcome::NotFound;
        }
        fd = ::fcntl(open, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) {
        return posix::outcomeOfErrno(errno, posix::Subject::File);
    }
    const posix::Fd held(fd);
    std::size_t got = 0;
    const Outcome outcome = readFully(fd, offset, buffer, count, got);
    read = static_cast<uint32_t>(got);
    return outcome;
}

Outcome LinuxPlatform::fileStamp(int32_t descriptor, FileStamp& stamp) {
    struct stat info {};
    {
        const std::lock_guard<std::mutex> lock(filesMutex_);
        if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= files_.size() ||
            files_[static_cast<std::size_t>(descriptor)] < 0) {
            return Outcome::NotFound;
        }
        if (::fstat(files_[static_cast<std::size_t>(descriptor)], &info) != 0) {
            return posix::outcomeOfErrno(errno, posix::Subject::File);
        }
    }
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t written = nanoseconds(info.st_mtim);
    const int64_t changed = nanoseconds(info.st_ctim);
    stamp = FileStamp{};
    stamp.volume = static_cast<uint64_t>(info.st_dev);
    stamp.file = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.written = static_cast<uint64_t>(written);
    stamp.changed = static_cast<uint64_t>(changed);
    stamp.settled = nanoseconds(now) - std::max(written, changed) >=
                    int64_t{kFileStampSettledSeconds} * 1'000'000'000;
    return Outcome::Ok;
}

Outcome LinuxPlatform::closeFile(int32_t descriptor) {
    const std::lock_guard<std::mutex> lock(filesMutex_);
    if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= files_.size() ||
        files_[static_cast<std::size_t>(descriptor)] < 0) {
        return Outcome::NotFound;
    }
    ::close(files_[static_cast<std::size_t>(descriptor)]);
    files_[static_cast<std::size_t>(descriptor)] = -1;
    return Outcome::Ok;
}

std::size_t LinuxPlatform::openDescriptorCount() const {
    const std::lock_guard<std::mutex> lock(filesMutex_);
    std::size_t open = 0;
    for (int fd : files_) {
        open += fd >= 0 ? 1 : 0;
    }
    return open;
}

Outcome LinuxPlatform::readWholeFile(const std::wstring& path, std::string& content) {
    const Outcome outcome = guarded([&] {
        int fd = -1;
        if (const Outcome opened = openNamed(*this, path, fd); opened != Outcome::Ok) {
            return opened;
        }
        const posix::Fd held(fd);
        // A file over the limit is refused from its size, unread. Read to the end, whatever the
        // size said: the file may grow or shrink meanwhile, so the read stops one byte past the
        // limit, and a file that grew past it is refused too. Read into `content` itself, whose
        // storage a caller may keep across calls; room for one chunk past the size lets the
        // read that finds the end need no reallocation.
        constexpr std::size_t kChunk = 65536;
        const std::size_t limit = p2pdetect::input::effectiveLimit(kWholeFileLimit);
        struct stat info {};
        std::size_t expected = 0;
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            if (static_cast<uint64_t>(info.st_size) > limit) {
                return Outcome::Other;
            }
            expected = static_cast<std::size_t>(info.st_size);
        }
        content.resize(std::min(expected + kChunk, limit + 1));
        std::size_t used = 0;
        for (;;) {
            if (content.size() - used < kChunk) {
                content.resize(std::min(used + std::max(used, kChunk), limit + 1));
            }
            const std::size_t ask = content.size() - used;
            std::size_t got = 0;
            if (const Outcome piece = readFully(
                    fd, used, reinterpret_cast<unsigned char*>(content.data()) + used, ask, got);
                piece != Outcome::Ok) {
                return piece;
            }
            used += got;
            if (used > limit) {
                return Outcome::Other;  // it grew past the limit while it was read
            }
            if (got < ask) {
                break;
            }
        }
        content.resize(used);
        return Outcome::Ok;
    });
    if (outcome != Outcome::Ok) {
        content.clear();
    }
    return outcome;
}

Outcome LinuxPlatform::readVersionResource(const std::wstring& path, VersionResource& resource) {
    return guarded([&] {
        int fd = -1;
        if (const Outcome opened = openNamed(*this, path, fd); opened != Outcome::Ok) {
            return opened;
        }
        const posix::Fd held(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return posix::outcomeOfErrno(errno, posix::Subject::File);
        }
        FileBytes bytes(fd, static_cast<uint64_t>(info.st_size));
        return parseVersionResource(bytes, resource);
    });
}

Outcome LinuxPlatform::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    return TALVO::loadedLibraryPath(name, path);
}

std::shared_ptr<WindowsInstallation> openWindowsRoot(const std::filesystem::path& root,
                                                     std::string& error) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(root, ignored)) {
        error = "'" + root.string() + "' is no folder";
        return nullptr;
    }
    if (std::filesystem::exists(root / "system.reg", ignored)) {
        return openWinePrefix(root, error);
    }
    std::filesystem::path hive;
    if (resolveIgnoringCase(root, L"Windows\\System32\\config\\SOFTWARE", hive) == Outcome::Ok) {
        return openWindowsVolume(root, error);
    }
    error = "'" + root.string() +
            "' is neither a Wine prefix (it has no system.reg) nor a Windows volume (it has no "
            "Windows\\System32\\config\\SOFTWARE)";
    return nullptr;
}

std::shared_ptr<WindowsInstallation> openDefaultWinePrefix(std::string& error) {
    error.clear();
    if (const char* named = std::getenv("WINEPREFIX"); named != nullptr && *named != '\0') {
        return openWinePrefix(named, error);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return nullptr;
    }
    const std::filesystem::path prefix = std::filesystem::path(home) / ".wine";
    std::error_code ignored;
    if (!std::filesystem::exists(prefix / "system.reg", ignored)) {
        return nullptr;
    }
    return openWinePrefix(prefix, error);
}

std::shared_ptr<Platform> openInstallationPlatform(const std::filesystem::path& root,
                                                   std::string& error, bool& unsupported) {
    unsupported = false;
    LinuxPlatformOptions options;
    options.windows = openWindowsRoot(root, error);
    if (!options.windows) {
        return nullptr;
    }
    // An offline volume's programs do not run here: its process table is empty. A prefix's
    // table holds the prefix's Wine processes, and no other process of this machine.
    options.processes = options.windows->runsHere();
    if (options.processes) {
        options.scope = ProcessScope::Prefix;
    }
    return std::make_shared<LinuxPlatform>(std::move(options));
}

std::shared_ptr<Platform> openLivePlatform(std::string& error) {
    LinuxPlatformOptions options;
    options.windows = openDefaultWinePrefix(error);
    if (!options.windows && !error.empty()) {
        return nullptr;
    }
    return std::make_shared<LinuxPlatform>(std::move(options));
}

}  // namespace TALVO
