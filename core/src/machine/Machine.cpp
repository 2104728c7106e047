#include "TALVO/Machine.h"

#include <atomic>
#include <mutex>

namespace TALVO {
namespace {

// The machine in use. Calls read the raw pointer without a lock; `owner` keeps the machine alive
// until the next useMachine, which callers make only while no call runs.
struct MachineSlot {
    std::mutex mutex;
    std::shared_ptr<Machine> owner = emptyMachine();
    std::atomic<Machine*> current{owner.get()};

    static std::shared_ptr<Machine> emptyMachine() {
        return std::make_shared<CoreMachine>(std::make_shared<EmptyPlatform>());
    }
};

MachineSlot& slot() {
    static MachineSlot instance;
    return instance;
}

}  // namespace

Machine::~Machine() = default;

void useMachine(std::shared_ptr<Machine> machine) {
    MachineSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.owner = machine ? std::move(machine) : MachineSlot::emptyMachine();
    s.current.store(s.owner.get(), std::memory_order_release);
}

Machine& currentMachine() {
    return *slot().current.load(std::memory_order_acquire);
}

std::shared_ptr<Machine> currentMachineShared() {
    MachineSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.owner;
}

MachineWrapper::MachineWrapper(std::shared_ptr<Machine> target)
    : target_(target ? std::move(target) : MachineSlot::emptyMachine()) {}

int32_t MachineWrapper::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    return target_->GetProcessIdByEXE(exe, pid);
}
int32_t MachineWrapper::GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) {
    return target_->GetProcessIdListByEXE(exe, pids);
}
int32_t MachineWrapper::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    return target_->GetProcessCommandLine(pid, commandLine);
}
int32_t MachineWrapper::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                      std::vector<std::wstring>& paths) {
    return target_->GetExeFullPathFromProcessName(exe, paths);
}
int32_t MachineWrapper::GetProcessListOfNames(std::vector<std::wstring>& names) {
    return target_->GetProcessListOfNames(names);
}
int32_t MachineWrapper::GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                                  int32_t& pid) {
    return target_->GetProcessPidByEXEAndPath(exe, path, pid);
}
int32_t MachineWrapper::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    return target_->TerminateAllProcessesByEXE(exe, terminated);
}
int32_t MachineWrapper::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    return target_->TerminateProcessByProcessID(pid, terminated);
}
int32_t MachineWrapper::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                             const std::wstring& valueName,
                                                             std::wstring& value) {
    return target_->RegUtil_GetProductValueFromSubString(displayNamePart, valueName, value);
}
int32_t MachineWrapper::RegUtil_GetProductValue(const std::wstring& displayName,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    return target_->RegUtil_GetProductValue(displayName, valueName, value);
}
int32_t MachineWrapper::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                         std::vector<std::wstring>& keys) {
    return target_->RegUtil_GetProductKeysFromSubStr(displayNamePart, keys);
}
int32_t MachineWrapper::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                          std::wstring& path) {
    return target_->RegUtil_GetProductInstallLocation(displayNamePart, path);
}
int32_t MachineWrapper::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    return target_->RegOpenKey(root, keyPath);
}
int32_t MachineWrapper::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                      const std::wstring& valueName, std::wstring& value) {
    return target_->RegQueryValue(root, keyPath, valueName, value);
}
int32_t MachineWrapper::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                       const std::wstring& valueName,
                                                       std::wstring& value) {
    return target_->RegUtil_ReadStringFromRegistry(root, keyPath, valueName, value);
}
int32_t MachineWrapper::VersionUtil_GetProductVersion(const std::wstring& path,
                                                      std::wstring& version) {
    return target_->VersionUtil_GetProductVersion(path, version);
}
int32_t MachineWrapper::VersionUtil_GetFileVersion(const std::wstring& path,
                                                   std::wstring& version) {
    return target_->VersionUtil_GetFileVersion(path, version);
}
int32_t MachineWrapper::OpenFileReadOnly(const std::wstring& path) {
    return target_->OpenFileReadOnly(path);
}
int32_t MachineWrapper::CloseFile(int32_t descriptor) {
    return target_->CloseFile(descriptor);
}
int32_t MachineWrapper::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                    unsigned char* buffer, uint32_t count) {
    return target_->ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
}
int32_t MachineWrapper::GetFileStamp(int32_t descriptor, FileStamp& stamp) {
    return target_->GetFileStamp(descriptor, stamp);
}
int32_t MachineWrapper::ReadWholeFile(const std::wstring& path, std::string& content) {
    return target_->ReadWholeFile(path, content);
}
int32_t MachineWrapper::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    return target_->rtLdrGetModulePathFromName(name, path);
}

}  // namespace TALVO
