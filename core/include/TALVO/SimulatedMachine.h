// SimulatedMachine: a Windows machine held in memory, for tests and for replaying a machine
// description (docs/machine-description.md gives the format; MachineDescription.h loads it).
//
// It has processes in a table order, uninstall entries in enumeration order, other registry
// keys, files with version texts and sparse bytes, the path of the loaded core library,
// settings, the host's product database (method inputs) and faults. Each Machine operation
// behaves as the real one would on such a machine; a fault makes one operation return a chosen
// status (and out-values) instead.
//
// Names of processes, files, registry keys and value names compare ignoring case, as on
// Windows; display names and command lines compare exactly.
//
// Thread safety: every operation, builder and observer takes the machine's lock, so a machine may
// be used from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Machine.h"
#include "TALVO/typeProperty.h"

namespace TALVO {

struct SimProcess {
    enum class Termination {
        Ok,       // a termination ends the process and it leaves the table
        Survive,  // the termination call succeeds but terminates nothing; the process stays
        Fail,     // the termination call fails with -1
    };
    int32_t pid = 0;
    std::optional<std::wstring> path;         // absent: no full path can be found for it
    std::wstring name;                        // empty: the part of `path` after its last backslash
    std::optional<std::wstring> commandLine;  // absent: `path` in double quotes
    Termination termination = Termination::Ok;
};

using SimValues = std::vector<std::pair<std::wstring, std::wstring>>;  // value name -> string

struct SimUninstallEntry {
    std::wstring key;  // empty: "entryN", N its 1-based position
    SimValues values;
};

struct SimFile {
    std::optional<std::wstring> productVersion;  // absent: the product version read fails
    std::optional<std::wstring> fileVersion;     // absent: the file version read fails
    // Byte runs at offsets; every other byte is 0.
    std::vector<std::pair<uint64_t, std::string>> bytes;
    std::optional<uint64_t> size;  // absent: the end of the last byte run
    bool canOpen = true;           // false: the file exists but cannot be opened
};

// One injected fault: the first fault whose `op` (and `arg`, when given) matches a call makes
// that call return `status`; with a non-negative status the given out-values come with it.
// `op` is a name of simulatedOperationNames(), optionally with its class ("CRegKey::Open"); a
// fault naming no operation never matches. List out-parameters are emptied on every fault.
struct SimFault {
    std::string op;  // operation name, e.g. "GetProcessIdByEXE"
    std::optional<std::variant<std::wstring, int64_t>> arg;  // the call's first argument
    int32_t status = -1;
    std::optional<int32_t> pid;
    std::optional<std::vector<int32_t>> pids;
    std::optional<std::vector<std::wstring>> paths;
    std::optional<std::vector<std::wstring>> names;
    std::optional<std::wstring> text;
    std::optional<int32_t> terminated;
};

// Names of the operations a fault may name.
TALVO_API const std::vector<std::string>& simulatedOperationNames();

class TALVO_API SimulatedMachine : public Machine {
  public:
    static constexpr const wchar_t* kDatabaseFileName = L"V2AZED_Detection_Database.dat";

    SimulatedMachine();
    ~SimulatedMachine() override;

    // --- Building. Each returns an error text, empty on success.
    std::string addProcess(SimProcess process);  // pid positive and unique; name or path given
    void addUninstallEntry(SimUninstallEntry entry);
    // `keyPath` begins with "HKEY_LOCAL_MACHINE\" or "HKEY_CURRENT_USER\".
    std::string setRegistryValue(const std::wstring& keyPath, const std::wstring& valueName,
                                 const std::wstring& value);
    std::string addRegistryKey(const std::wstring& keyPath);
    void addFile(const std::wstring& path, SimFile file);
    void setCoreLibrary(const std::wstring& path);
    // Encrypts `text` with `hexKey` as the database tool does and stores it as
    // kDatabaseFileName in the directory of the core library (which must be set first).
    std::string setDetectionDatabase(const std::string& hexKey, const std::string& text);
    void setSetting(const std::wstring& name, const std::wstring& value);
    // The method inputs of (product, key2, key3); a negative `status` makes the lookup fail.
    void setInputs(int32_t productId, int32_t key2, int32_t key3, std::vector<typeProperty> records,
                   int32_t status = 0);
    void addFault(SimFault fault);

    // --- Observing.
    // Pids that left the process table since the last call, in order.
    std::vector<int32_t> takeTerminatedPids();
    // The process table in order, each name filled in from its path where none was given.
    std::vector<SimProcess> processes() const;
    // Whether the machine itself answers the inputs lookup of (product, key2, key3): the triple
    // is listed, or a fault matches the lookup.
    bool answersInputs(int32_t productId, int32_t key2, int32_t key3) const;
    // Descriptors currently open (a test checks that every opened file was closed).
    std::size_t openDescriptorCount() const;

    // --- Machine.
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
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace TALVO
