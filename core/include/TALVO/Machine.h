// Machine: the one interface through which the core library reaches the machine it runs on.
//
// Everything that touches processes, command lines, termination, the registry, files, version
// resources, loaded modules or the host's product database goes through the machine in use. The
// static operations of the core's classes (CProcessUtils, CRegKey, ...) forward to it; nothing
// else in the project reaches the operating system. Implementations: the simulated machine
// (SimulatedMachine.h) and the real machines of each platform.
//
// Each operation has the name and the status convention of the core operation that forwards to
// it: 0 or more on success, negative on failure, except where a comment names another
// convention. OS errors are mapped to these statuses inside each implementation.
//
// Thread safety: every implementation is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TALVO/Export.h"

namespace TALVO {

class typeProperty;

// Registry roots as 32-bit values, as the framework passes them.
inline constexpr uint32_t kRegistryRootCurrentUser = 0x80000001u;
inline constexpr uint32_t kRegistryRootLocalMachine = 0x80000002u;

// Status of a process lookup that found no such process.
inline constexpr int32_t kStatusNoSuchProcess = -6;
// Status of a registry operation that found no key or value (the registry's "not found").
inline constexpr int32_t kStatusRegistryNotFound = 2;

class TALVO_API Machine {
  public:
    virtual ~Machine();

    // --- The host's product database.
    // Fills `inputs` with the input records of (productId, key2, key3).
    virtual int32_t getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                                       typeProperty& inputs) = 0;

    // --- Processes.
    // 0 and the pid of the first process of that executable name; -6 when none runs.
    virtual int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) = 0;
    // Empties `pids`, then 0 and every pid of that name in table order; -6 when none runs.
    virtual int32_t GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) = 0;
    virtual int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine) = 0;
    // Empties `paths`, then 0 and the full path of every process of that name that has one.
    virtual int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                                  std::vector<std::wstring>& paths) = 0;
    // Empties `names`, then 0 and one executable name per process, in table order.
    virtual int32_t GetProcessListOfNames(std::vector<std::wstring>& names) = 0;
    // 0 and the pid of the first process with that name and full path; 0 and pid 0 when none.
    virtual int32_t GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                              int32_t& pid) = 0;
    // `terminated`: how many processes were terminated.
    virtual int32_t TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) = 0;
    // `terminated`: 1 when the process was terminated, else 0.
    virtual int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated) = 0;

    // --- Registry: the uninstall entries, located by their DisplayName.
    virtual int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                         const std::wstring& valueName,
                                                         std::wstring& value) = 0;
    virtual int32_t RegUtil_GetProductValue(const std::wstring& displayName,
                                            const std::wstring& valueName, std::wstring& value) = 0;
    virtual int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                     std::vector<std::wstring>& keys) = 0;
    // 0 on success, 2 (not found) otherwise.
    virtual int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                      std::wstring& path) = 0;
    // --- Registry: any key by root and path.
    // 0 when the key exists, 2 (not found) otherwise.
    virtual int32_t RegOpenKey(uint32_t root, const std::wstring& keyPath) = 0;
    // 0 and the value, 2 (not found) otherwise.
    virtual int32_t RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring& value) = 0;
    // 0 and the value; -1 otherwise.
    virtual int32_t RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                   const std::wstring& valueName,
                                                   std::wstring& value) = 0;

    // --- Version resources.
    virtual int32_t VersionUtil_GetProductVersion(const std::wstring& path,
                                                  std::wstring& version) = 0;
    virtual int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) = 0;

    // --- Files.
    // A descriptor (0 or more), or -1 when the file is absent or cannot be opened.
    virtual int32_t OpenFileReadOnly(const std::wstring& path) = 0;
    virtual int32_t CloseFile(int32_t descriptor) = 0;
    // Reads up to `count` bytes at `offset` into `buffer`; the number of bytes read (fewer at the
    // end of the file), or negative for a bad descriptor. Writes nothing past buffer + count.
    virtual int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                unsigned char* buffer, uint32_t count) = 0;
    // The whole content of a file; -1 when it is absent or cannot be opened.
    virtual int32_t ReadWholeFile(const std::wstring& path, std::string& content) = 0;
    // Decrypts a detection database file (the format of DatabaseCipher.h). The default reads
    // the file with ReadWholeFile and decrypts it; machines override it only to inject faults.
    virtual int32_t Crypt_From_File_To_Data(const std::string& fileName, const std::string& key,
                                            std::string& data);

    // --- Loaded modules.
    // 0 and the full path of the loaded module of that name; -1 when it is not loaded.
    virtual int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) = 0;

    // --- Settings that the host delivers to modules. 0 and the value; -1 when not set.
    virtual int32_t GetSetting(const std::wstring& name, std::wstring& value) = 0;
};

// Forwards every operation to another machine: a base for machines that change only a few
// operations (the host's inputs layer, test doubles). Safe across threads as its target is.
class TALVO_API MachineWrapper : public Machine {
  public:
    explicit MachineWrapper(std::shared_ptr<Machine> target);
    Machine& target() const { return *target_; }

    int32_t getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                               typeProperty& inputs) override;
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
    int32_t ReadWholeFile(const std::wstring& path, std::string& content) override;
    int32_t Crypt_From_File_To_Data(const std::string& fileName, const std::string& key,
                                    std::string& data) override;
    int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) override;
    int32_t GetSetting(const std::wstring& name, std::wstring& value) override;

  private:
    std::shared_ptr<Machine> target_;
};

// Makes `machine` the machine in use; the core's static operations forward to it from now on.
// Replace the machine only while no call into the core runs.
TALVO_API void useMachine(std::shared_ptr<Machine> machine);
// The machine in use. Before any useMachine, a machine on which every operation fails with -1
// (-6 for process lookups) and nothing exists.
TALVO_API Machine& currentMachine();
TALVO_API std::shared_ptr<Machine> currentMachineShared();

// A machine with nothing on it: every lookup finds nothing, every operation fails. The default
// machine in use, and a base for doubles that override only what they need.
class TALVO_API EmptyMachine : public Machine {
  public:
    int32_t getInputsForMethod(int32_t, int32_t, int32_t, typeProperty&) override { return -1; }
    int32_t GetProcessIdByEXE(const std::wstring&, int32_t& pid) override;
    int32_t GetProcessIdListByEXE(const std::wstring&, std::vector<int32_t>& pids) override;
    int32_t GetProcessCommandLine(int32_t, std::wstring&) override { return kStatusNoSuchProcess; }
    int32_t GetExeFullPathFromProcessName(const std::wstring&,
                                          std::vector<std::wstring>& paths) override;
    int32_t GetProcessListOfNames(std::vector<std::wstring>& names) override;
    int32_t GetProcessPidByEXEAndPath(const std::wstring&, const std::wstring&,
                                      int32_t& pid) override;
    int32_t TerminateAllProcessesByEXE(const std::wstring&, int32_t& terminated) override;
    int32_t TerminateProcessByProcessID(int32_t, int32_t& terminated) override;
    int32_t RegUtil_GetProductValueFromSubString(const std::wstring&, const std::wstring&,
                                                 std::wstring&) override {
        return -1;
    }
    int32_t RegUtil_GetProductValue(const std::wstring&, const std::wstring&,
                                    std::wstring&) override {
        return -1;
    }
    int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring&,
                                             std::vector<std::wstring>& keys) override;
    int32_t RegUtil_GetProductInstallLocation(const std::wstring&, std::wstring&) override {
        return kStatusRegistryNotFound;
    }
    int32_t RegOpenKey(uint32_t, const std::wstring&) override { return kStatusRegistryNotFound; }
    int32_t RegQueryValue(uint32_t, const std::wstring&, const std::wstring&,
                          std::wstring&) override {
        return kStatusRegistryNotFound;
    }
    int32_t RegUtil_ReadStringFromRegistry(uint32_t, const std::wstring&, const std::wstring&,
                                           std::wstring&) override {
        return -1;
    }
    int32_t VersionUtil_GetProductVersion(const std::wstring&, std::wstring&) override {
        return -1;
    }
    int32_t VersionUtil_GetFileVersion(const std::wstring&, std::wstring&) override { return -1; }
    int32_t OpenFileReadOnly(const std::wstring&) override { return -1; }
    int32_t CloseFile(int32_t) override { return -1; }
    int32_t ReadBinarySubstringFromFile(int32_t, uint32_t, unsigned char*, uint32_t) override {
        return -1;
    }
    int32_t ReadWholeFile(const std::wstring&, std::string&) override { return -1; }
    int32_t rtLdrGetModulePathFromName(const std::wstring&, std::wstring&) override { return -1; }
    int32_t GetSetting(const std::wstring&, std::wstring&) override { return -1; }
};

}  // namespace TALVO
