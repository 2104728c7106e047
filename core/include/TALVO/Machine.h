// Machine: the core's operations on the machine it runs on, and the machine in use.
//
// The static operations of the core's classes (CProcessUtils, CRegKey, CFileVersionInfo,
// CFileUtils, CryptoDES, rtLdrGetModulePathFromName) forward to the machine in use. The one
// implementation of these operations, CoreMachine, is written once above the platform
// primitives (Platform.h): every live platform and the simulated one share its lookups, searches
// and matching rules. Layers over the operations (a simulation's injected faults, a trace of the
// calls) derive from MachineWrapper.
//
// Each operation has the name and the status convention of the core operation that forwards to
// it: 0 or more on success, negative on failure, except where a comment names another
// convention.
//
// Thread safety: every implementation is safe to call from several threads at once, as far as
// its platform is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

// Registry roots as 32-bit values, as the framework passes them.
inline constexpr uint32_t kRegistryRootCurrentUser = 0x80000001u;
inline constexpr uint32_t kRegistryRootLocalMachine = 0x80000002u;

// Status of a process lookup that found no such process.
inline constexpr int32_t kStatusNoSuchProcess = -6;
// Statuses of the registry operations that answer with registry error codes.
inline constexpr int32_t kStatusRegistryNotFound = 2;
inline constexpr int32_t kStatusRegistryAccessDenied = 5;
inline constexpr int32_t kStatusRegistryFailed = 1;

// The uninstall key under each root that the uninstall searches read.
inline constexpr std::wstring_view kUninstallKeyPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class TALVO_API Machine {
  public:
    virtual ~Machine();

    // --- Processes. Names compare ignoring case; "table order" is the platform's listing.
    // 0 and the pid of the first process of that executable name; -6 and pid 0 when none runs.
    virtual int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) = 0;
    // Empties `pids`, then 0 and every pid of that name in table order; -6 when none runs.
    virtual int32_t GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) = 0;
    // 0 and the command line; -6 for a pid that is not (or no longer) running.
    virtual int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine) = 0;
    // Empties `paths`, then 0 and the full path of every process of that name that has one, in
    // table order; -6 when there is none.
    virtual int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                                  std::vector<std::wstring>& paths) = 0;
    // Empties `names`, then 0 and one executable name per process, in table order.
    virtual int32_t GetProcessListOfNames(std::vector<std::wstring>& names) = 0;
    // 0 and the pid of the first process with that name and full path (both ignoring case);
    // 0 and pid 0 when none.
    virtual int32_t GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                              int32_t& pid) = 0;
    // Terminates the processes of that name in table order; `terminated` counts those ended.
    // A process that cannot be ended stops the call with -1 (those already ended stay ended).
    virtual int32_t TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) = 0;
    // `terminated`: 1 when the process was ended, else 0. -6 for an unknown pid, -1 on failure.
    virtual int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated) = 0;

    // --- Registry: the uninstall entries, located by their DisplayName (compared exactly),
    // searched under the local machine's 64-bit view, its 32-bit view, then the current user.
    // Value names compare ignoring case.
    // 0 and the value `valueName` of the first entry whose DisplayName contains `displayNamePart`
    // and that has that value; -1 otherwise.
    virtual int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                         const std::wstring& valueName,
                                                         std::wstring& value) = 0;
    // The same for the first entry whose DisplayName equals `displayName`.
    virtual int32_t RegUtil_GetProductValue(const std::wstring& displayName,
                                            const std::wstring& valueName, std::wstring& value) = 0;
    // Empties `keys`, then 0 and the key name of every entry whose DisplayName contains the text.
    virtual int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                     std::vector<std::wstring>& keys) = 0;
    // 0 and the InstallLocation of the first entry whose DisplayName contains the text and that
    // has one; 2 (not found) otherwise.
    virtual int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                      std::wstring& path) = 0;
    // --- Registry: any key by root value and path, in the system's default view.
    // 0 when the key exists; 2 not found, 5 access denied, 1 another failure.
    virtual int32_t RegOpenKey(uint32_t root, const std::wstring& keyPath) = 0;
    // 0 and the string value; 2, 5 or 1 as for RegOpenKey.
    virtual int32_t RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring& value) = 0;
    // 0 and the string value; -1 otherwise.
    virtual int32_t RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                   const std::wstring& valueName,
                                                   std::wstring& value) = 0;

    // --- Version resources. 0 and the version text; -1 when the file or that text is absent.
    virtual int32_t VersionUtil_GetProductVersion(const std::wstring& path,
                                                  std::wstring& version) = 0;
    virtual int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) = 0;

    // --- Files.
    // A descriptor (0 or more), or -1 when the file is absent or cannot be opened.
    virtual int32_t OpenFileReadOnly(const std::wstring& path) = 0;
    // 0, or -1 for a descriptor that is not open.
    virtual int32_t CloseFile(int32_t descriptor) = 0;
    // Reads up to `count` bytes at `offset` into `buffer`: the number of bytes read (fewer at the
    // end of the file, at most INT32_MAX), or -1. Writes nothing past buffer + count.
    virtual int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                unsigned char* buffer, uint32_t count) = 0;
    // 0 and the stamp of an open file (Platform.h); -1 when the descriptor is not open or the
    // machine cannot tell (the default), and then the file may have changed.
    virtual int32_t GetFileStamp(int32_t /*descriptor*/, FileStamp& /*stamp*/) { return -1; }
    // 0 and the whole content of a file, read into `content` (whose storage is reused); -1 and
    // empty when it is absent or cannot be read.
    virtual int32_t ReadWholeFile(const std::wstring& path, std::string& content) = 0;

    // --- Loaded modules.
    // 0 and the full path of the loaded module of that name; -1 when it is not loaded.
    virtual int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) = 0;
};

// The core's operations over a platform's primitives: the one place of every lookup, search and
// matching rule. Where the platform tells the version of its process table, lookups by name are
// answered from an index of the last listing while the table is unchanged; otherwise each one
// lists the table. Safe across threads as its platform is.
class TALVO_API CoreMachine final : public Machine {
  public:
    explicit CoreMachine(std::shared_ptr<Platform> platform);
    ~CoreMachine() override;
    Platform& platform() const { return *platform_; }

    int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) override;
    int32_t GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) override;
    int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine) override;
    int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                          std::vector<std::wstring>& paths) override;
    int32_t GetProcessListOfNames(std::vector<std::wstring>& names) override;
    int32_t GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                      int32_t& pid) override;
    int32_t TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) override;
    int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated) override;
    int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                 const std::wstring& valueName,
                                                 std::wstring& value) override;
    int32_t RegUtil_GetProductValue(const std::wstring& displayName, const std::wstring& valueName,
                                    std::wstring& value) override;
    int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                             std::vector<std::wstring>& keys) override;
    int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                              std::wstring& path) override;
    int32_t RegOpenKey(uint32_t root, const std::wstring& keyPath) override;
    int32_t RegQueryValue(uint32_t root, const std::wstring& keyPath, const std::wstring& valueName,
                          std::wstring& value) override;
    int32_t RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                           const std::wstring& valueName,
                                           std::wstring& value) override;
    int32_t VersionUtil_GetProductVersion(const std::wstring& path, std::wstring& version) override;
    int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) override;
    int32_t OpenFileReadOnly(const std::wstring& path) override;
    int32_t CloseFile(int32_t descriptor) override;
    int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset, unsigned char* buffer,
                                        uint32_t count) override;
    int32_t GetFileStamp(int32_t descriptor, FileStamp& stamp) override;
    int32_t ReadWholeFile(const std::wstring& path, std::string& content) override;
    int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) override;

  private:
    struct ProcessIndex;
    template <typename Visit>
    Outcome visitProcesses(Visit&& visit);
    template <typename Visit>
    Outcome visitProcessesNamed(const std::wstring& exe, Visit&& visit);

    std::shared_ptr<Platform> platform_;
    std::unique_ptr<ProcessIndex> index_;
};

// Forwards every operation to another machine: a base for layers that change or watch a few
// operations (a simulation's faults, test doubles). Safe across threads as its target is.
class TALVO_API MachineWrapper : public Machine {
  public:
    explicit MachineWrapper(std::shared_ptr<Machine> target);
    Machine& target() const { return *target_; }

    int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) override;
    int32_t GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) override;
    int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine) override;
    int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                          std::vector<std::wstring>& paths) override;
    int32_t GetProcessListOfNames(std::vector<std::wstring>& names) override;
    int32_t GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                      int32_t& pid) override;
    int32_t TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) override;
    int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated) override;
    int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                 const std::wstring& valueName,
                                                 std::wstring& value) override;
    int32_t RegUtil_GetProductValue(const std::wstring& displayName, const std::wstring& valueName,
                                    std::wstring& value) override;
    int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                             std::vector<std::wstring>& keys) override;
    int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                              std::wstring& path) override;
    int32_t RegOpenKey(uint32_t root, const std::wstring& keyPath) override;
    int32_t RegQueryValue(uint32_t root, const std::wstring& keyPath, const std::wstring& valueName,
                          std::wstring& value) override;
    int32_t RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                           const std::wstring& valueName,
                                           std::wstring& value) override;
    int32_t VersionUtil_GetProductVersion(const std::wstring& path, std::wstring& version) override;
    int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) override;
    int32_t OpenFileReadOnly(const std::wstring& path) override;
    int32_t CloseFile(int32_t descriptor) override;
    int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset, unsigned char* buffer,
                                        uint32_t count) override;
    int32_t GetFileStamp(int32_t descriptor, FileStamp& stamp) override;
    int32_t ReadWholeFile(const std::wstring& path, std::string& content) override;
    int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) override;

  private:
    std::shared_ptr<Machine> target_;
};

// Makes `machine` the machine in use; the core's static operations forward to it from now on.
// Null puts a machine with nothing on it in use (CoreMachine over EmptyPlatform), the machine
// in use before any call. Replace the machine only while no call into the core runs.
TALVO_API void useMachine(std::shared_ptr<Machine> machine);
TALVO_API Machine& currentMachine();
TALVO_API std::shared_ptr<Machine> currentMachineShared();

}  // namespace TALVO
