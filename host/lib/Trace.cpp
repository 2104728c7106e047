#include "Trace.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "TALVO/TALVOCore.h"
#include "TALVO/typeProperty.h"
#include "json/StrictJson.h"
#include "p2pdetect/DetectionDatabase.h"

namespace p2phost {

namespace {

std::string textOf(const std::wstring& text) {
    return p2pdetect::json::jsonQuoted(TALVO::CStringUtils::WStringToString(text));
}

std::string quotedList(const std::vector<std::wstring>& texts) {
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list += (i == 0 ? "" : ", ") + textOf(texts[i]);
    }
    return list + "]";
}

std::string numberList(const std::vector<int32_t>& numbers) {
    std::string list = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        list += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    }
    return list + "]";
}

std::string rootName(uint32_t root) {
    if (root == TALVO::kRegistryRootLocalMachine) {
        return "HKEY_LOCAL_MACHINE";
    }
    if (root == TALVO::kRegistryRootCurrentUser) {
        return "HKEY_CURRENT_USER";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, root);
    return text;
}

// One operation's line: its name and arguments, then what it answered.
class Line {
  public:
    explicit Line(const char* operation) : text_(operation) { text_ += '('; }

    Line& arg(const std::wstring& text) { return raw(textOf(text)); }
    Line& arg(int64_t number) { return raw(std::to_string(number)); }
    Line& root(uint32_t root) { return raw(rootName(root)); }

    // "-> STATUS", then what the operation gave besides, where it succeeded.
    void write(const TraceSink& sink, int32_t status, const std::string& gave = {}) {
        text_ += ") -> " + std::to_string(status);
        if (!gave.empty()) {
            text_ += ' ' + gave;
        }
        sink(text_);
    }

  private:
    Line& raw(const std::string& text) {
        if (arguments_++ > 0) {
            text_ += ", ";
        }
        text_ += text;
        return *this;
    }

    std::string text_;
    int arguments_ = 0;
};

std::string recordsText(const TALVO::typeProperty& inputs) {
    const std::vector<TALVO::typeProperty>& records = inputs.records();
    std::string text = std::to_string(records.size()) +
                       (records.size() == 1 ? " record" : " records") +
                       (records.empty() ? "" : ":");
    for (const TALVO::typeProperty& record : records) {
        text += " {";
        bool first = true;
        for (const auto& [key, value] : record.mapEntries()) {
            text += (first ? "" : ", ") + textOf(key) + ": " + textOf(value);
            first = false;
        }
        text += '}';
    }
    return text;
}

}  // namespace

TraceSink stderrTraceSink() {
    return [](const std::string& line) {
        const std::string whole = "trace: " + line + "\n";
        std::fwrite(whole.data(), 1, whole.size(), stderr);
    };
}

TraceMachine::TraceMachine(std::shared_ptr<TALVO::Machine> target, TraceSink sink)
    : MachineWrapper(std::move(target)), sink_(std::move(sink)) {}

int32_t TraceMachine::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    const int32_t status = MachineWrapper::GetProcessIdByEXE(exe, pid);
    Line("GetProcessIdByEXE")
        .arg(exe)
        .write(sink_, status, status >= 0 ? "pid " + std::to_string(pid) : std::string());
    return status;
}

int32_t TraceMachine::GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids) {
    const int32_t status = MachineWrapper::GetProcessIdListByEXE(exe, pids);
    Line("GetProcessIdListByEXE")
        .arg(exe)
        .write(sink_, status, status >= 0 ? "pids " + numberList(pids) : std::string());
    return status;
}

int32_t TraceMachine::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    const int32_t status = MachineWrapper::GetProcessCommandLine(pid, commandLine);
    Line("GetProcessCommandLine")
        .arg(pid)
        .write(sink_, status, status >= 0 ? textOf(commandLine) : std::string());
    return status;
}

int32_t TraceMachine::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                    std::vector<std::wstring>& paths) {
    const int32_t status = MachineWrapper::GetExeFullPathFromProcessName(exe, paths);
    Line("GetExeFullPathFromProcessName")
        .arg(exe)
        .write(sink_, status, status >= 0 ? quotedList(paths) : std::string());
    return status;
}

int32_t TraceMachine::GetProcessListOfNames(std::vector<std::wstring>& names) {
    const int32_t status = MachineWrapper::GetProcessListOfNames(names);
    Line("GetProcessListOfNames")
        .write(sink_, status, status >= 0 ? quotedList(names) : std::string());
    return status;
}

int32_t TraceMachine::GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                                int32_t& pid) {
    const int32_t status = MachineWrapper::GetProcessPidByEXEAndPath(exe, path, pid);
    Line("GetProcessPidByEXEAndPath")
        .arg(exe)
        .arg(path)
        .write(sink_, status, status >= 0 ? "pid " + std::to_string(pid) : std::string());
    return status;
}

int32_t TraceMachine::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    const int32_t status = MachineWrapper::TerminateAllProcessesByEXE(exe, terminated);
    Line("TerminateAllProcessesByEXE")
        .arg(exe)
        .write(sink_, status, "terminated " + std::to_string(terminated));
    return status;
}

int32_t TraceMachine::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    const int32_t status = MachineWrapper::TerminateProcessByProcessID(pid, terminated);
    Line("TerminateProcessByProcessID")
        .arg(pid)
        .write(sink_, status, "terminated " + std::to_string(terminated));
    return status;
}

int32_t TraceMachine::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                           const std::wstring& valueName,
                                                           std::wstring& value) {
    const int32_t status =
        MachineWrapper::RegUtil_GetProductValueFromSubString(displayNamePart, valueName, value);
    Line("RegUtil_GetProductValueFromSubString")
        .arg(displayNamePart)
        .arg(valueName)
        .write(sink_, status, status >= 0 ? textOf(value) : std::string());
    return status;
}

int32_t TraceMachine::RegUtil_GetProductValue(const std::wstring& displayName,
                                              const std::wstring& valueName, std::wstring& value) {
    const int32_t status = MachineWrapper::RegUtil_GetProductValue(displayName, valueName, value);
    Line("RegUtil_GetProductValue")
        .arg(displayName)
        .arg(valueName)
        .write(sink_, status, status >= 0 ? textOf(value) : std::string());
    return status;
}

int32_t TraceMachine::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                       std::vector<std::wstring>& keys) {
    const int32_t status = MachineWrapper::RegUtil_GetProductKeysFromSubStr(displayNamePart, keys);
    Line("RegUtil_GetProductKeysFromSubStr")
        .arg(displayNamePart)
        .write(sink_, status, status >= 0 ? quotedList(keys) : std::string());
    return status;
}

int32_t TraceMachine::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                        std::wstring& path) {
    const int32_t status = MachineWrapper::RegUtil_GetProductInstallLocation(displayNamePart, path);
    Line("RegUtil_GetProductInstallLocation")
        .arg(displayNamePart)
        .write(sink_, status, status == 0 ? textOf(path) : std::string());
    return status;
}

int32_t TraceMachine::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    const int32_t status = MachineWrapper::RegOpenKey(root, keyPath);
    Line("RegOpenKey").root(root).arg(keyPath).write(sink_, status);
    return status;
}

int32_t TraceMachine::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                    const std::wstring& valueName, std::wstring& value) {
    const int32_t status = MachineWrapper::RegQueryValue(root, keyPath, valueName, value);
    Line("RegQueryValue")
        .root(root)
        .arg(keyPath)
        .arg(valueName)
        .write(sink_, status, status == 0 ? textOf(value) : std::string());
    return status;
}

int32_t TraceMachine::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                     const std::wstring& valueName,
                                                     std::wstring& value) {
    const int32_t status =
        MachineWrapper::RegUtil_ReadStringFromRegistry(root, keyPath, valueName, value);
    Line("RegUtil_ReadStringFromRegistry")
        .root(root)
        .arg(keyPath)
        .arg(valueName)
        .write(sink_, status, status >= 0 ? textOf(value) : std::string());
    return status;
}

int32_t TraceMachine::VersionUtil_GetProductVersion(const std::wstring& path,
                                                    std::wstring& version) {
    const int32_t status = MachineWrapper::VersionUtil_GetProductVersion(path, version);
    Line("VersionUtil_GetProductVersion")
        .arg(path)
        .write(sink_, status, status >= 0 ? textOf(version) : std::string());
    return status;
}

int32_t TraceMachine::VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) {
    const int32_t status = MachineWrapper::VersionUtil_GetFileVersion(path, version);
    Line("VersionUtil_GetFileVersion")
        .arg(path)
        .write(sink_, status, status >= 0 ? textOf(version) : std::string());
    return status;
}

int32_t TraceMachine::OpenFileReadOnly(const std::wstring& path) {
    const int32_t descriptor = MachineWrapper::OpenFileReadOnly(path);
    Line("OpenFileReadOnly").arg(path).write(sink_, descriptor);
    return descriptor;
}

int32_t TraceMachine::CloseFile(int32_t descriptor) {
    const int32_t status = MachineWrapper::CloseFile(descriptor);
    Line("CloseFile").arg(descriptor).write(sink_, status);
    return status;
}

int32_t TraceMachine::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                  unsigned char* buffer, uint32_t count) {
    const int32_t read =
        MachineWrapper::ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
    Line("ReadBinarySubstringFromFile").arg(descriptor).arg(offset).arg(count).write(sink_, read);
    return read;
}

int32_t TraceMachine::GetFileStamp(int32_t descriptor, TALVO::FileStamp& stamp) {
    const int32_t status = MachineWrapper::GetFileStamp(descriptor, stamp);
    Line("GetFileStamp")
        .arg(descriptor)
        .write(sink_, status,
               status >= 0 ? "size " + std::to_string(stamp.size) +
                                 (stamp.settled ? ", settled" : ", not settled")
                           : std::string());
    return status;
}

int32_t TraceMachine::ReadWholeFile(const std::wstring& path, std::string& content) {
    const int32_t status = MachineWrapper::ReadWholeFile(path, content);
    Line("ReadWholeFile")
        .arg(path)
        .write(sink_, status,
               status >= 0 ? std::to_string(content.size()) + " bytes" : std::string());
    return status;
}

int32_t TraceMachine::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    const int32_t status = MachineWrapper::rtLdrGetModulePathFromName(name, path);
    Line("rtLdrGetModulePathFromName")
        .arg(name)
        .write(sink_, status, status >= 0 ? textOf(path) : std::string());
    return status;
}

TraceServices::TraceServices(std::shared_ptr<TALVO::HostServices> below, TraceSink sink)
    : below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()),
      sink_(std::move(sink)) {}

std::optional<int32_t> TraceServices::lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                                   TALVO::typeProperty& inputs) {
    const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
    // The core answers -1 for a triple that no database lists.
    Line("CDbUtils::getInputsForMethod")
        .arg(productId)
        .arg(key2)
        .arg(key3)
        .write(sink_, status.value_or(-1),
               !status        ? "(not listed)"
               : *status >= 0 ? recordsText(inputs)
                              : std::string());
    return status;
}

int32_t TraceServices::getSetting(const std::wstring& name, std::wstring& value) {
    const int32_t status = below_->getSetting(name, value);
    const bool secret = name == p2pdetect::database::kKeySetting;
    Line("CSettings::GetValue")
        .arg(name)
        .write(sink_, status,
               status < 0 ? std::string()
               : secret   ? "(the key, not shown)"
                          : textOf(value));
    return status;
}

}  // namespace p2phost
