#include "OperationWatch.h"

#include <utility>

#include "TALVO/TALVOCore.h"

namespace p2phost {

namespace {

std::string text(const std::wstring& value) {
    return TALVO::CStringUtils::WStringToString(value);
}

// How an operation's status reads: a success, its own "not found", or a failure.
bool failsBelowZeroExcept(int32_t status, int32_t notFound) {
    return status < 0 && status != notFound;
}
bool failsBelowZero(int32_t status) {
    return status < 0;
}
// The registry key reads answer registry codes: 0, and 2 for a key or value that is absent.
bool failsAsRegistryCode(int32_t status) {
    return status != 0 && status != TALVO::kStatusRegistryNotFound;
}

class WatchedServices final : public TALVO::HostServices {
  public:
    WatchedServices(std::shared_ptr<TALVO::HostServices> below, OperationWatch& watch)
        : below_(std::move(below)), watch_(watch) {}

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
        if (!status || *status < 0) {
            watch_.note("getInputsForMethod",
                        std::to_string(productId) + ", " + std::to_string(key2) + ", " +
                            std::to_string(key3),
                        status.value_or(-1));
        }
        return status;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        return below_->getSetting(name, value);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    OperationWatch& watch_;
};

}  // namespace

OperationWatch::OperationWatch(std::shared_ptr<TALVO::Machine> target)
    : MachineWrapper(std::move(target)) {}

void OperationWatch::begin() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    watching_ = true;
}

std::vector<FailedOperation> OperationWatch::end() {
    std::lock_guard lock(mutex_);
    watching_ = false;
    return std::exchange(failures_, {});
}

void OperationWatch::note(const char* operation, std::string argument, int32_t status) {
    std::lock_guard lock(mutex_);
    if (watching_) {
        failures_.push_back(FailedOperation{operation, std::move(argument), status});
    }
}

std::shared_ptr<TALVO::HostServices> OperationWatch::servicesOver(
    std::shared_ptr<TALVO::HostServices> services) {
    if (!services) {
        services = std::make_shared<TALVO::NoHostServices>();
    }
    return std::make_shared<WatchedServices>(std::move(services), *this);
}

#define P2P_WATCH(failing, name, argument, call) \
    const int32_t status = MachineWrapper::call; \
    if (failing) {                               \
        note(name, argument, status);            \
    }                                            \
    return status

int32_t OperationWatch::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    P2P_WATCH(failsBelowZeroExcept(status, TALVO::kStatusNoSuchProcess), "GetProcessIdByEXE",
              text(exe), GetProcessIdByEXE(exe, pid));
}

int32_t OperationWatch::GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) {
    P2P_WATCH(failsBelowZeroExcept(status, TALVO::kStatusNoSuchProcess), "GetProcessIdListByEXE",
              text(exe), GetProcessIdListByEXE(exe, pids));
}

int32_t OperationWatch::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    P2P_WATCH(failsBelowZeroExcept(status, TALVO::kStatusNoSuchProcess), "GetProcessCommandLine",
              std::to_string(pid), GetProcessCommandLine(pid, commandLine));
}

int32_t OperationWatch::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                      std::vector<std::wstring>& paths) {
    P2P_WATCH(failsBelowZeroExcept(status, TALVO::kStatusNoSuchProcess),
              "GetExeFullPathFromProcessName", text(exe),
              GetExeFullPathFromProcessName(exe, paths));
}

int32_t OperationWatch::GetProcessListOfNames(std::vector<std::wstring>& names) {
    P2P_WATCH(failsBelowZero(status), "GetProcessListOfNames", std::string(),
              GetProcessListOfNames(names));
}

int32_t OperationWatch::GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                                  int32_t& pid) {
    P2P_WATCH(failsBelowZero(status), "GetProcessPidByEXEAndPath", text(exe),
              GetProcessPidByEXEAndPath(exe, path, pid));
}

int32_t OperationWatch::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    P2P_WATCH(failsBelowZero(status), "TerminateAllProcessesByEXE", text(exe),
              TerminateAllProcessesByEXE(exe, terminated));
}

// -6: the process ended by itself before it could be ended.
int32_t OperationWatch::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    P2P_WATCH(failsBelowZeroExcept(status, TALVO::kStatusNoSuchProcess),
              "TerminateProcessByProcessID", std::to_string(pid),
              TerminateProcessByProcessID(pid, terminated));
}

int32_t OperationWatch::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                             const std::wstring& valueName,
                                                             std::wstring& value) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "RegUtil_GetProductValueFromSubString",
              text(displayNamePart),
              RegUtil_GetProductValueFromSubString(displayNamePart, valueName, value));
}

int32_t OperationWatch::RegUtil_GetProductValue(const std::wstring& displayName,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "RegUtil_GetProductValue", text(displayName),
              RegUtil_GetProductValue(displayName, valueName, value));
}

int32_t OperationWatch::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                         std::vector<std::wstring>& keys) {
    P2P_WATCH(failsBelowZero(status), "RegUtil_GetProductKeysFromSubStr", text(displayNamePart),
              RegUtil_GetProductKeysFromSubStr(displayNamePart, keys));
}

int32_t OperationWatch::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                          std::wstring& path) {
    P2P_WATCH(failsAsRegistryCode(status), "RegUtil_GetProductInstallLocation",
              text(displayNamePart), RegUtil_GetProductInstallLocation(displayNamePart, path));
}

int32_t OperationWatch::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    P2P_WATCH(failsAsRegistryCode(status), "RegOpenKey", text(keyPath), RegOpenKey(root, keyPath));
}

int32_t OperationWatch::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                      const std::wstring& valueName, std::wstring& value) {
    P2P_WATCH(failsAsRegistryCode(status), "RegQueryValue", text(keyPath),
              RegQueryValue(root, keyPath, valueName, value));
}

int32_t OperationWatch::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                       const std::wstring& valueName,
                                                       std::wstring& value) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "RegUtil_ReadStringFromRegistry", text(keyPath),
              RegUtil_ReadStringFromRegistry(root, keyPath, valueName, value));
}

int32_t OperationWatch::VersionUtil_GetProductVersion(const std::wstring& path,
                                                      std::wstring& version) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "VersionUtil_GetProductVersion", text(path),
              VersionUtil_GetProductVersion(path, version));
}

int32_t OperationWatch::VersionUtil_GetFileVersion(const std::wstring& path,
                                                   std::wstring& version) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "VersionUtil_GetFileVersion", text(path),
              VersionUtil_GetFileVersion(path, version));
}

int32_t OperationWatch::OpenFileReadOnly(const std::wstring& path) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "OpenFileReadOnly", text(path),
              OpenFileReadOnly(path));
}

int32_t OperationWatch::CloseFile(int32_t descriptor) {
    P2P_WATCH(failsBelowZero(status), "CloseFile", std::to_string(descriptor),
              CloseFile(descriptor));
}

int32_t OperationWatch::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                    unsigned char* buffer, uint32_t count) {
    P2P_WATCH(failsBelowZero(status), "ReadBinarySubstringFromFile", std::to_string(descriptor),
              ReadBinarySubstringFromFile(descriptor, offset, buffer, count));
}

int32_t OperationWatch::ReadWholeFile(const std::wstring& path, std::string& content) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "ReadWholeFile", text(path),
              ReadWholeFile(path, content));
}

int32_t OperationWatch::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    P2P_WATCH(failsBelowZeroExcept(status, -1), "rtLdrGetModulePathFromName", text(name),
              rtLdrGetModulePathFromName(name, path));
}

#undef P2P_WATCH

}  // namespace p2phost
