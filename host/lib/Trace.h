// The trace of --trace: every core operation that a call makes, with its arguments and its
// outcome, one line each on stderr, so that a user sees what the module looked at and what it
// found, such as
//
//   trace: RegUtil_GetProductValue("Skype", "DisplayVersion") -> -1
//   trace: GetProcessIdByEXE("Skype.exe") -> 0 pid 1204
//
// The same for what the host services give: the method inputs and the settings (a setting's
// value is shown, except the detection database key, which is never printed).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"

namespace p2phost {

// Where a trace writes its lines (each without its newline); the default writes
// "trace: LINE\n" to stderr in one write.
using TraceSink = std::function<void(const std::string& line)>;
TraceSink stderrTraceSink();

// Writes every operation on the machine below, then answers as it does. Safe across threads as
// its target is (each line is written whole).
class TraceMachine final : public TALVO::MachineWrapper {
  public:
    TraceMachine(std::shared_ptr<TALVO::Machine> target, TraceSink sink = stderrTraceSink());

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
    int32_t GetFileStamp(int32_t descriptor, TALVO::FileStamp& stamp) override;
    int32_t ReadWholeFile(const std::wstring& path, std::string& content) override;
    int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) override;

  private:
    TraceSink sink_;
};

// Writes every inputs lookup and settings read of the services below, then answers as they do.
class TraceServices final : public TALVO::HostServices {
  public:
    TraceServices(std::shared_ptr<TALVO::HostServices> below, TraceSink sink = stderrTraceSink());

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override;
    int32_t getSetting(const std::wstring& name, std::wstring& value) override;

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    TraceSink sink_;
};

}  // namespace p2phost
