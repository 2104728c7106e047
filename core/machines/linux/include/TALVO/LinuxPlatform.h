// LinuxPlatform: the live platform of Linux, the primitives of Platform.h over this machine's
// processes and the Windows side of a Windows installation seen from Linux.
//
// Processes come from /proc, one walk per listing. A program that runs under Wine (whose
// executable is the Wine loader) shows the name and full path of its Windows image, taken from
// its command line, as the Win32 platform under Wine shows it: a Unix path, or a path relative
// to the process's folder, is given through the drives of the process's prefix
// ("C:\rel dir\short.exe"). Every other process shows its executable's file name and image
// path. Terminations end a process at once, and only the process that the lookup saw under that
// pid.
//
// Which processes a platform sees is its options' scope: every process of this machine (the live
// machine), or only the Wine processes of its Wine prefix (a prefix named by the caller, whose
// registry and files are that prefix's): then no other process is listed, read or ended, whoever
// asks (NotFound). A process whose prefix cannot be told (another user's, seen by a user who is
// not root) may be one of the prefix's: it is listed by name without a path, as a process that
// could not be inspected (ProcessRow::pathOutcome AccessDenied), and is never ended
// (AccessDenied). An offline volume has no processes.
//
// The Windows side (registry, and files named by drive-letter paths) is a WindowsInstallation:
// a Wine prefix, whose programs run on this machine, or a Windows system volume mounted on this
// machine, offline (no processes run on it). Without one, the registry is empty and every key
// is NotFound. Paths that begin with '/' are this machine's own files, as they are; a Windows
// path ("C:\Program Files\x.exe") is resolved through the installation's drive letters, each
// component found ignoring case, as Windows does.
//
// Version resources are read from the PE files themselves (PeVersionResource.h).
//
// Thread safety: every member is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

class WineDrives;  // the drive letters of a Wine prefix (src/WineDrives.h)

// A Windows installation seen from Linux: its registry and its drive letters.
class TALVO_API WindowsInstallation {
  public:
    virtual ~WindowsInstallation();

    // Opens a key as Platform::openKey does.
    virtual Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                            std::unique_ptr<RegistryKey>& key) = 0;
    // The file of this machine that a Windows path names ("C:\dir\file.exe"; drive letter in
    // either case, backslashes or slashes), each component found ignoring case. NotFound when
    // the drive is not mapped or a component does not exist; Other for a drive that does not
    // resolve (its folder cannot be found or is no folder), and for a path that is no absolute
    // drive-letter path.
    virtual Outcome resolvePath(const std::wstring& windowsPath, std::filesystem::path& file) = 0;
    // The drives of a Wine prefix and where its folder lies, by which the process table tells
    // the prefix's processes and their Windows paths; null for a volume.
    virtual std::shared_ptr<const WineDrives> wineDrives() const { return nullptr; }
    // The drive-letter path that Wine gives the file of this machine at `path` (absolute, or
    // relative to `folder`), through the drive whose folder is the nearest above it:
    // "C:\rel dir\short.exe", "Z:\tmp\x.exe" for a file outside every other drive where Z: is
    // "/". False where no drive holds it, and for a volume.
    bool windowsPathOf(const std::string& path, const std::string& folder,
                       std::wstring& windowsPath) const;
    // Whether this installation's programs run on this machine (a Wine prefix): then the
    // process table is this machine's. False for an offline volume.
    virtual bool runsHere() const = 0;
    // What it is, for messages: "Wine prefix /home/ann/.wine", "Windows volume /mnt/win".
    virtual std::string description() const = 0;
    // A number that changes whenever the keys it opens may have changed
    // (Platform::registryVersion): a Wine prefix's is constant, its files being read once, when
    // it is opened; a volume's follows the stamps of its hive files. None: it cannot tell.
    virtual std::optional<uint64_t> registryVersion() const { return std::nullopt; }
    // Why its registry may lag behind the system's (Platform::registryLag): a Wine prefix whose
    // server ran, or could not be told not to, when its registry files were read. None for a
    // volume.
    virtual std::optional<RegistryLag> registryLag() const { return std::nullopt; }
    // The parts of its registry it could not read so far (Platform::unreadableSources): a
    // volume's user hives that could not be opened, or opened again. None for a prefix, whose
    // registry files are read whole when it is opened.
    virtual std::vector<UnreadableSource> unreadableSources() const { return {}; }
};

// A Wine prefix: system.reg (the local machine, both registry views of a 64-bit prefix) and
// user.reg (the current user), read once, read-only; drive letters from dosdevices, read once
// (a drive whose entry leads to no folder does not resolve). Whether the prefix's Wine server
// runs is looked at before the files are read (src/WineServer.h): while it runs, the files may
// lack its latest changes, which registryLag says. Null, with `error` saying why, when
// the folder is no readable prefix.
TALVO_API std::shared_ptr<WindowsInstallation> openWinePrefix(const std::filesystem::path& prefix,
                                                              std::string& error);
// A mounted Windows system volume: the SOFTWARE hive for the local machine's SOFTWARE key (the
// 32-bit view of a 64-bit Windows, also its default view, from SOFTWARE\Wow6432Node); for the
// current user, every user's NTUSER.DAT (under Users and Documents and Settings, links skipped,
// in name order) read as one: a key exists when it exists in any user's hive, its subkeys are
// the union, a value is the first such user's. The hives are opened when the volume is opened
// (at most a few user hives at once, the others again on use); a user hive that cannot be read
// fails the current user's keys, and description() and unreadableSources() name it and why. Drive
// C: is the mount point. Null, with `error`, when the folder holds no readable Windows
// installation.
TALVO_API std::shared_ptr<WindowsInstallation> openWindowsVolume(
    const std::filesystem::path& mountPoint, std::string& error);
// Either, by what the folder holds: system.reg makes it a Wine prefix, the hive
// Windows\System32\config\SOFTWARE (any case) a Windows volume.
TALVO_API std::shared_ptr<WindowsInstallation> openWindowsRoot(const std::filesystem::path& root,
                                                               std::string& error);
// The installation a live scan sees: $WINEPREFIX when set, else ~/.wine when it exists, else
// none (null, `error` empty). A prefix that is named but cannot be read is an error. Its
// platform (openLivePlatform) sees every process of this machine.
TALVO_API std::shared_ptr<WindowsInstallation> openDefaultWinePrefix(std::string& error);

// Which processes a platform sees.
enum class ProcessScope : uint8_t {
    Machine,  // every process of this machine; Wine programs by the drives of their own prefix
    Prefix,   // only the Wine processes of the Wine prefix `windows` (none when it is no prefix)
};

struct LinuxPlatformOptions {
    std::shared_ptr<WindowsInstallation> windows;  // null: an empty registry
    bool processes = true;  // false: an empty process table (an offline volume)
    ProcessScope scope = ProcessScope::Machine;
};

class ProcessTable;

class TALVO_API LinuxPlatform final : public Platform {
  public:
    explicit LinuxPlatform(LinuxPlatformOptions options);
    ~LinuxPlatform() override;
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    bool runsProcesses() const override { return options_.processes; }
    Outcome listProcesses(const ProcessVisitor& visit) override;
    Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    Outcome terminateProcess(int32_t pid, Termination& what) override;
    // The real uid of /proc/PID/status, named by the user database (getpwuid_r), else its number.
    Outcome processUser(int32_t pid, std::wstring& user) override;
    // Changes when a process or thread was created or ended anywhere on this machine (the
    // system's thread count and last pid, from /proc/loadavg), when this platform ended one, and
    // at least every kTableVersionLifetime, so that an exec (which changes neither count) is seen
    // within that time. None when /proc/loadavg cannot be read: every lookup lists afresh.
    std::optional<uint64_t> processTableVersion() override;
    static constexpr int kTableVersionLifetimeMs = 100;
    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override;
    // The installation's; without one, the empty registry's, which never changes.
    std::optional<uint64_t> registryVersion() override;
    // The installation's; none without one.
    std::optional<RegistryLag> registryLag() override;
    std::vector<UnreadableSource> unreadableSources() override;
    Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) override;
    Outcome closeFile(int32_t descriptor) override;
    Outcome fileStamp(int32_t descriptor, FileStamp& stamp) override;
    // The image itself (ProcessTable::openImage); the file at the path for a Windows program
    // whose mapping may not be opened, which `source` then says.
    Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                             ImageSource& source) override;
    Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    Outcome readVersionResource(const std::wstring& path, VersionResource& resource) override;
    Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

    // The file of this machine that a path given to a primitive names: '/' paths as they are,
    // drive-letter paths through the Windows installation.
    Outcome hostPath(const std::wstring& path, std::filesystem::path& file) const;
    const WindowsInstallation* windows() const { return options_.windows.get(); }
    // How many descriptors are open.
    std::size_t openDescriptorCount() const;
    // How many listings of the process table it made (walks of /proc), for the tests and the
    // benchmarks that count what a question costs.
    uint64_t listingsMade() const;

    // Ends the process of that pid only if it started at `startTime` (clock ticks since boot,
    // field 22 of /proc/PID/stat); Gone when another process holds the pid now.
    Outcome terminateProcessStartedAt(int32_t pid, uint64_t startTime, Termination& what);
    // The start time that the listings recorded for the process of that pid; none when no
    // listing saw it.
    std::optional<uint64_t> startTimeSeen(int32_t pid) const;

  private:
    // Keeps the system's descriptor `fd` under the lowest free descriptor of this platform.
    Outcome adopt(int fd, int32_t& descriptor);

    LinuxPlatformOptions options_;
    std::unique_ptr<ProcessTable> processes_;
    struct TableWatch;
    std::unique_ptr<TableWatch> watch_;
    mutable std::mutex filesMutex_;
    std::vector<int> files_;  // descriptor -> the system's file descriptor, -1 when free
};

}  // namespace TALVO
