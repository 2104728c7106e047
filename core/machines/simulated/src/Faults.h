// The faults of a simulated machine: which operations a fault may name, the list of faults, and
// the layers that apply them over the core's operations and over the host services.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/SimulatedMachine.h"

namespace TALVO::sim_internal {

enum class Op : uint8_t {
    GetInputsForMethod,
    GetProcessIdByEXE,
    GetProcessIdListByEXE,
    GetProcessCommandLine,
    GetExeFullPathFromProcessName,
    GetProcessListOfNames,
    GetProcessPidByEXEAndPath,
    TerminateAllProcessesByEXE,
    TerminateProcessByProcessID,
    GetProductValueFromSubString,
    GetProductValue,
    GetProductKeysFromSubStr,
    GetProductInstallLocation,
    RegOpenKey,
    RegQueryValue,
    ReadStringFromRegistry,
    GetProductVersion,
    GetFileVersion,
    OpenFileReadOnly,
    CloseFile,
    ReadBinarySubstringFromFile,
    ReadWholeFile,
    CryptFromFileToData,  // a fault of the read of the database file
    GetModulePathFromName,
    GetSetting,
    Count,
};

// -1: not an operation a fault may name; 0: takes no argument; 1: a text first argument; 2: a
// numeric first argument.
int faultArgumentKind(std::string_view op);
// Whether a fault of `op` may give the out-value named `field` ("pid", "pids", "paths", "names",
// "text" or "terminated").
bool faultOutValueFits(std::string_view op, std::string_view field);

// The faults in the order they were added. Faults are only ever added, so a matched fault stays
// valid for the list's lifetime.
class FaultList {
  public:
    void add(SimFault fault);
    // The first matching fault of `op`, or null; with no fault for `op` one mask test.
    const SimFault* match(Op op) const;
    const SimFault* match(Op op, std::wstring_view arg) const;
    const SimFault* match(Op op, int64_t arg) const;

  private:
    struct Fault {
        Op op;
        SimFault fault;
    };
    bool any(Op op) const;
    // The first fault of `op` that has no argument or whose argument `argMatches`.
    template <typename ArgMatches>
    const SimFault* firstMatch(Op op, ArgMatches&& argMatches) const;

    mutable std::mutex mutex_;
    std::deque<Fault> faults_;
    std::atomic<uint32_t> mask_{0};  // one bit per Op that has at least one fault
};

// The faults as a layer over the core's operations.
class FaultLayer final : public MachineWrapper {
  public:
    FaultLayer(std::shared_ptr<Machine> operations, std::shared_ptr<const FaultList> faults);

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
    int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) override;

  private:
    std::shared_ptr<const FaultList> faults_;
};

// The host services of a description: its method inputs and settings, with their faults.
class DescriptionServices final : public HostServices {
  public:
    explicit DescriptionServices(std::shared_ptr<const FaultList> faults);

    void setInputs(int32_t productId, int32_t key2, int32_t key3, std::vector<typeProperty> records,
                   int32_t status);
    void setSetting(const std::wstring& name, const std::wstring& value);
    // The key the database was encrypted with: the default of the database key setting.
    void setDatabaseKey(const std::string& hexKey);

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        typeProperty& inputs) override;
    int32_t getSetting(const std::wstring& name, std::wstring& value) override;

  private:
    struct Inputs {
        std::vector<typeProperty> records;
        int32_t status = 0;
    };
    std::shared_ptr<const FaultList> faults_;
    mutable std::mutex mutex_;
    std::map<std::tuple<int32_t, int32_t, int32_t>, Inputs> inputs_;
    SimValues settings_;
    std::optional<std::string> databaseKey_;
};

}  // namespace TALVO::sim_internal
