// A watch over the core's operations and the inputs lookup, for telling a question that was
// answered from one whose answer rests on a failure.
//
// Each operation has its own "not found": a process lookup answers -6 for a process that does not
// run, an uninstall search or a version read -1 for an entry or resource that is absent, a key
// read 2. Those are answers. Any other failing status (a process table that cannot be listed, a
// command line that may not be read, a fault of a machine description) is kept, with the
// operation's name and its first argument, while the host watches one question.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"

namespace p2phost {

struct FailedOperation {
    std::string operation;  // "GetProcessIdByEXE", "getInputsForMethod", ...
    std::string argument;   // the first argument, as text (UTF-8)
    int32_t status = 0;
};

class OperationWatch final : public TALVO::MachineWrapper {
  public:
    explicit OperationWatch(std::shared_ptr<TALVO::Machine> target);

    // Failures are kept only between begin and end, the length of one question: the calls of
    // `p2pdetect call` and everything else leave nothing behind.
    void begin();
    // The failures since begin, in the order they happened.
    std::vector<FailedOperation> end();

    // `services` with its inputs lookup watched: a product's inputs that cannot be looked up
    // (a negative status, or a triple no database lists) are a failure.
    std::shared_ptr<TALVO::HostServices> servicesOver(
        std::shared_ptr<TALVO::HostServices> services);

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

    // Keeps a failure (the services' watch adds its own).
    void note(const char* operation, std::string argument, int32_t status);

  private:
    std::mutex mutex_;
    bool watching_ = false;
    std::vector<FailedOperation> failures_;
};

}  // namespace p2phost
