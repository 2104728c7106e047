#include "Faults.h"

#include <array>
#include <utility>

#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "p2pdetect/DetectionDatabase.h"

namespace TALVO::sim_internal {

namespace {

enum class ArgKind : uint8_t { None, Text, Number };

enum OutValue : uint8_t {
    kOutNone = 0,
    kOutPid = 1,
    kOutPids = 2,
    kOutPaths = 4,
    kOutNames = 8,
    kOutText = 16,
    kOutTerminated = 32,
};

struct OpInfo {
    std::string_view name;
    std::string_view owner;  // the core class whose static operation forwards here, or empty
    Op op;
    ArgKind arg;
    uint8_t outValues;
};

// Every name a fault may use. "Open"/"QueryValue" are the names that CRegKey gives the two
// registry key operations; the machine's own names are accepted as well.
constexpr std::array kOperations{
    OpInfo{"getInputsForMethod", "CDbUtils", Op::GetInputsForMethod, ArgKind::Number, kOutNone},
    OpInfo{"GetProcessIdByEXE", "CProcessUtils", Op::GetProcessIdByEXE, ArgKind::Text, kOutPid},
    OpInfo{"GetProcessIdListByEXE", "CProcessUtils", Op::GetProcessIdListByEXE, ArgKind::Text,
           kOutPids},
    OpInfo{"GetProcessCommandLine", "CProcessUtils", Op::GetProcessCommandLine, ArgKind::Number,
           kOutText},
    OpInfo{"GetExeFullPathFromProcessName", "CProcessUtils", Op::GetExeFullPathFromProcessName,
           ArgKind::Text, kOutPaths},
    OpInfo{"GetProcessListOfNames", "CProcessUtils", Op::GetProcessListOfNames, ArgKind::None,
           kOutNames},
    OpInfo{"GetProcessPidByEXEAndPath", "CProcessUtils", Op::GetProcessPidByEXEAndPath,
           ArgKind::Text, kOutPid},
    OpInfo{"TerminateAllProcessesByEXE", "CProcessUtils", Op::TerminateAllProcessesByEXE,
           ArgKind::Text, kOutTerminated},
    OpInfo{"TerminateProcessByProcessID", "CProcessUtils", Op::TerminateProcessByProcessID,
           ArgKind::Number, kOutTerminated},
    OpInfo{"RegUtil_GetProductValueFromSubString", "CRegKey", Op::GetProductValueFromSubString,
           ArgKind::Text, kOutText},
    OpInfo{"RegUtil_GetProductValue", "CRegKey", Op::GetProductValue, ArgKind::Text, kOutText},
    OpInfo{"RegUtil_GetProductKeysFromSubStr", "CRegKey", Op::GetProductKeysFromSubStr,
           ArgKind::Text, kOutNames},
    OpInfo{"RegUtil_GetProductInstallLocation", "CRegKey", Op::GetProductInstallLocation,
           ArgKind::Text, kOutText},
    OpInfo{"Open", "CRegKey", Op::RegOpenKey, ArgKind::Number, kOutNone},
    OpInfo{"RegOpenKey", "", Op::RegOpenKey, ArgKind::Number, kOutNone},
    OpInfo{"QueryValue", "CRegKey", Op::RegQueryValue, ArgKind::Number, kOutText},
    OpInfo{"RegQueryValue", "", Op::RegQueryValue, ArgKind::Number, kOutText},
    OpInfo{"RegUtil_ReadStringFromRegistry", "CRegKey", Op::ReadStringFromRegistry, ArgKind::Number,
           kOutText},
    OpInfo{"VersionUtil_GetProductVersion", "CFileVersionInfo", Op::GetProductVersion,
           ArgKind::Text, kOutText},
    OpInfo{"VersionUtil_GetFileVersion", "CFileVersionInfo", Op::GetFileVersion, ArgKind::Text,
           kOutText},
    OpInfo{"OpenFileReadOnly", "CFileUtils", Op::OpenFileReadOnly, ArgKind::Text, kOutNone},
    OpInfo{"CloseFile", "CFileUtils", Op::CloseFile, ArgKind::Number, kOutNone},
    OpInfo{"ReadBinarySubstringFromFile", "CFileUtils", Op::ReadBinarySubstringFromFile,
           ArgKind::Number, kOutNone},
    OpInfo{"ReadWholeFile", "", Op::ReadWholeFile, ArgKind::Text, kOutText},
    OpInfo{"Crypt_From_File_To_Data", "CryptoDES", Op::CryptFromFileToData, ArgKind::Text,
           kOutText},
    OpInfo{"rtLdrGetModulePathFromName", "", Op::GetModulePathFromName, ArgKind::Text, kOutText},
    OpInfo{"GetSetting", "", Op::GetSetting, ArgKind::Text, kOutText},
};

static_assert(static_cast<std::size_t>(Op::Count) <= 32, "the fault mask holds 32 operations");

// Accepts "Name" and "Owner::Name" (the owner must be the class that really has the operation).
const OpInfo* findOperation(std::string_view op) {
    std::string_view owner;
    std::string_view name = op;
    if (const auto sep = op.rfind("::"); sep != std::string_view::npos) {
        owner = op.substr(0, sep);
        name = op.substr(sep + 2);
        if (owner.empty()) {
            return nullptr;
        }
    }
    for (const OpInfo& info : kOperations) {
        if (info.name == name) {
            if (!owner.empty() && owner != info.owner) {
                return nullptr;
            }
            return &info;
        }
    }
    return nullptr;
}

uint32_t opBit(Op op) {
    return uint32_t{1} << static_cast<unsigned>(op);
}

// Out-values of a fault: lists are emptied whatever the status; the given values come only with
// a non-negative status.
void applyText(const SimFault& f, std::wstring& text) {
    if (f.status >= 0 && f.text) {
        text = *f.text;
    }
}
void applyPid(const SimFault& f, int32_t& pid) {
    if (f.status >= 0 && f.pid) {
        pid = *f.pid;
    }
}
void applyTerminated(const SimFault& f, int32_t& terminated) {
    if (f.status >= 0 && f.terminated) {
        terminated = *f.terminated;
    }
}
void applyList(const SimFault& f, const std::optional<std::vector<std::wstring>>& given,
               std::vector<std::wstring>& list) {
    list.clear();
    if (f.status >= 0 && given) {
        list = *given;
    }
}

}  // namespace

int faultArgumentKind(std::string_view op) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return -1;
    }
    switch (info->arg) {
        case ArgKind::None:
            return 0;
        case ArgKind::Text:
            return 1;
        case ArgKind::Number:
            return 2;
    }
    return -1;
}

bool faultOutValueFits(std::string_view op, std::string_view field) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return false;
    }
    uint8_t bit = kOutNone;
    if (field == "pid") {
        bit = kOutPid;
    } else if (field == "pids") {
        bit = kOutPids;
    } else if (field == "paths") {
        bit = kOutPaths;
    } else if (field == "names") {
        bit = kOutNames;
    } else if (field == "text") {
        bit = kOutText;
    } else if (field == "terminated") {
        bit = kOutTerminated;
    }
    return bit != kOutNone && (info->outValues & bit) != 0;
}

}  // namespace TALVO::sim_internal

namespace TALVO {

const std::vector<std::string>& simulatedOperationNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        all.reserve(sim_internal::kOperations.size());
        for (const sim_internal::OpInfo& info : sim_internal::kOperations) {
            all.emplace_back(info.name);
        }
        return all;
    }();
    return names;
}

}  // namespace TALVO

namespace TALVO::sim_internal {

// --- The fault list.

void FaultList::add(SimFault fault) {
    const OpInfo* info = findOperation(fault.op);
    if (info == nullptr) {
        return;  // names no operation, so it could never match
    }
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{info->op, std::move(fault)});
    mask_.fetch_or(opBit(info->op), std::memory_order_release);
}

bool FaultList::any(Op op) const {
    return (mask_.load(std::memory_order_acquire) & opBit(op)) != 0;
}

template <typename ArgMatches>
const SimFault* FaultList::firstMatch(Op op, ArgMatches&& argMatches) const {
    if (!any(op)) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (const Fault& f : faults_) {
        if (f.op == op && (!f.fault.arg || argMatches(*f.fault.arg))) {
            return &f.fault;
        }
    }
    return nullptr;
}

const SimFault* FaultList::match(Op op) const {
    return firstMatch(op, [](const auto&) { return false; });
}

const SimFault* FaultList::match(Op op, std::wstring_view arg) const {
    return firstMatch(op, [arg](const std::variant<std::wstring, int64_t>& given) {
        const auto* text = std::get_if<std::wstring>(&given);
        return text != nullptr && equalsIgnoreCase(*text, arg);
    });
}

const SimFault* FaultList::match(Op op, int64_t arg) const {
    return firstMatch(op, [arg](const std::variant<std::wstring, int64_t>& given) {
        const auto* number = std::get_if<int64_t>(&given);
        return number != nullptr && *number == arg;
    });
}

// --- The layer over the operations.

FaultLayer::FaultLayer(std::shared_ptr<Machine> operations, std::shared_ptr<const FaultList> faults)
    : MachineWrapper(std::move(operations)), faults_(std::move(faults)) {}

int32_t FaultLayer::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    if (const SimFault* f = faults_->match(Op::GetProcessIdByEXE, exe)) {
        applyPid(*f, pid);
        return f->status;
    }
    return target().GetProcessIdByEXE(exe, pid);
}

int32_t FaultLayer::GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) {
    if (const SimFault* f = faults_->match(Op::GetProcessIdListByEXE, exe)) {
        pids.clear();
        if (f->status >= 0 && f->pids) {
            pids = *f->pids;
        }
        return f->status;
    }
    return target().GetProcessIdListByEXE(exe, pids);
}

int32_t FaultLayer::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    if (const SimFault* f = faults_->match(Op::GetProcessCommandLine, int64_t{pid})) {
        applyText(*f, commandLine);
        return f->status;
    }
    return target().GetProcessCommandLine(pid, commandLine);
}

int32_t FaultLayer::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                  std::vector<std::wstring>& paths) {
    if (const SimFault* f = faults_->match(Op::GetExeFullPathFromProcessName, exe)) {
        applyList(*f, f->paths, paths);
        return f->status;
    }
    return target().GetExeFullPathFromProcessName(exe, paths);
}

int32_t FaultLayer::GetProcessListOfNames(std::vector<std::wstring>& names) {
    if (const SimFault* f = faults_->match(Op::GetProcessListOfNames)) {
        applyList(*f, f->names, names);
        return f->status;
    }
    return target().GetProcessListOfNames(names);
}

int32_t FaultLayer::GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                              int32_t& pid) {
    if (const SimFault* f = faults_->match(Op::GetProcessPidByEXEAndPath, exe)) {
        applyPid(*f, pid);
        return f->status;
    }
    return target().GetProcessPidByEXEAndPath(exe, path, pid);
}

int32_t FaultLayer::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    if (const SimFault* f = faults_->match(Op::TerminateAllProcessesByEXE, exe)) {
        applyTerminated(*f, terminated);
        return f->status;
    }
    return target().TerminateAllProcessesByEXE(exe, terminated);
}

int32_t FaultLayer::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    if (const SimFault* f = faults_->match(Op::TerminateProcessByProcessID, int64_t{pid})) {
        applyTerminated(*f, terminated);
        return f->status;
    }
    return target().TerminateProcessByProcessID(pid, terminated);
}

int32_t FaultLayer::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                         const std::wstring& valueName,
                                                         std::wstring& value) {
    if (const SimFault* f = faults_->match(Op::GetProductValueFromSubString, displayNamePart)) {
        applyText(*f, value);
        return f->status;
    }
    return target().RegUtil_GetProductValueFromSubString(displayNamePart, valueName, value);
}

int32_t FaultLayer::RegUtil_GetProductValue(const std::wstring& displayName,
                                            const std::wstring& valueName, std::wstring& value) {
    if (const SimFault* f = faults_->match(Op::GetProductValue, displayName)) {
        applyText(*f, value);
        return f->status;
    }
    return target().RegUtil_GetProductValue(displayName, valueName, value);
}

int32_t FaultLayer::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                     std::vector<std::wstring>& keys) {
    if (const SimFault* f = faults_->match(Op::GetProductKeysFromSubStr, displayNamePart)) {
        applyList(*f, f->names, keys);
        return f->status;
    }
    return target().RegUtil_GetProductKeysFromSubStr(displayNamePart, keys);
}

int32_t FaultLayer::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                      std::wstring& path) {
    if (const SimFault* f = faults_->match(Op::GetProductInstallLocation, displayNamePart)) {
        applyText(*f, path);
        return f->status;
    }
    return target().RegUtil_GetProductInstallLocation(displayNamePart, path);
}

int32_t FaultLayer::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    if (const SimFault* f = faults_->match(Op::RegOpenKey, int64_t{root})) {
        return f->status;
    }
    return target().RegOpenKey(root, keyPath);
}

int32_t FaultLayer::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring& value) {
    if (const SimFault* f = faults_->match(Op::RegQueryValue, int64_t{root})) {
        applyText(*f, value);
        return f->status;
    }
    return target().RegQueryValue(root, keyPath, valueName, value);
}

int32_t FaultLayer::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                   const std::wstring& valueName,
                                                   std::wstring& value) {
    if (const SimFault* f = faults_->match(Op::ReadStringFromRegistry, int64_t{root})) {
        applyText(*f, value);
        return f->status;
    }
    return target().RegUtil_ReadStringFromRegistry(root, keyPath, valueName, value);
}

int32_t FaultLayer::VersionUtil_GetProductVersion(const std::wstring& path, std::wstring& version) {
    if (const SimFault* f = faults_->match(Op::GetProductVersion, path)) {
        applyText(*f, version);
        return f->status;
    }
    return target().VersionUtil_GetProductVersion(path, version);
}

int32_t FaultLayer::VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) {
    if (const SimFault* f = faults_->match(Op::GetFileVersion, path)) {
        applyText(*f, version);
        return f->status;
    }
    return target().VersionUtil_GetFileVersion(path, version);
}

int32_t FaultLayer::OpenFileReadOnly(const std::wstring& path) {
    if (const SimFault* f = faults_->match(Op::OpenFileReadOnly, path)) {
        return f->status;
    }
    return target().OpenFileReadOnly(path);
}

int32_t FaultLayer::CloseFile(int32_t descriptor) {
    if (const SimFault* f = faults_->match(Op::CloseFile, int64_t{descriptor})) {
        return f->status;
    }
    return target().CloseFile(descriptor);
}

int32_t FaultLayer::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                unsigned char* buffer, uint32_t count) {
    if (const SimFault* f = faults_->match(Op::ReadBinarySubstringFromFile, int64_t{descriptor})) {
        return f->status;
    }
    return target().ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
}

int32_t FaultLayer::ReadWholeFile(const std::wstring& path, std::string& content) {
    const SimFault* f = faults_->match(Op::ReadWholeFile, path);
    if (f == nullptr) {
        f = faults_->match(Op::CryptFromFileToData, path);
    }
    if (f != nullptr) {
        content.clear();
        if (f->status >= 0 && f->text) {
            content = CStringUtils::WStringToString(*f->text);
        }
        return f->status;
    }
    return target().ReadWholeFile(path, content);
}

int32_t FaultLayer::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    if (const SimFault* f = faults_->match(Op::GetModulePathFromName, name)) {
        applyText(*f, path);
        return f->status;
    }
    return target().rtLdrGetModulePathFromName(name, path);
}

// --- The host services of a description.

DescriptionServices::DescriptionServices(std::shared_ptr<const FaultList> faults)
    : faults_(std::move(faults)) {}

void DescriptionServices::setInputs(int32_t productId, int32_t key2, int32_t key3,
                                    std::vector<typeProperty> records, int32_t status) {
    std::lock_guard lock(mutex_);
    inputs_[{productId, key2, key3}] = Inputs{std::move(records), status};
}

void DescriptionServices::setSetting(const std::wstring& name, const std::wstring& value) {
    std::lock_guard lock(mutex_);
    for (auto& [existingName, existingValue] : settings_) {
        if (existingName == name) {
            existingValue = value;
            return;
        }
    }
    settings_.emplace_back(name, value);
}

void DescriptionServices::setDatabaseKey(const std::string& hexKey) {
    std::lock_guard lock(mutex_);
    databaseKey_ = hexKey;
}

std::optional<int32_t> DescriptionServices::lookUpInputs(int32_t productId, int32_t key2,
                                                         int32_t key3, typeProperty& inputs) {
    inputs = typeProperty();
    if (const SimFault* f = faults_->match(Op::GetInputsForMethod, int64_t{productId})) {
        return f->status;
    }
    std::lock_guard lock(mutex_);
    const auto it = inputs_.find({productId, key2, key3});
    if (it == inputs_.end()) {
        return std::nullopt;
    }
    if (it->second.status < 0) {
        return it->second.status;
    }
    for (const typeProperty& record : it->second.records) {
        inputs.addVecRecord(record);
    }
    return 0;
}

int32_t DescriptionServices::getSetting(const std::wstring& name, std::wstring& value) {
    if (const SimFault* f = faults_->match(Op::GetSetting, name)) {
        applyText(*f, value);
        return f->status;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [settingName, settingValue] : settings_) {
        if (settingName == name) {
            value = settingValue;
            return 0;
        }
    }
    if (name == p2pdetect::database::kKeySetting && databaseKey_) {
        // The key is hexadecimal digits only, so widening is a plain copy.
        value.assign(databaseKey_->begin(), databaseKey_->end());
        return 0;
    }
    return -1;
}

}  // namespace TALVO::sim_internal
