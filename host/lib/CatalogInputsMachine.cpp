#include "CatalogInputsMachine.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "StrictJson.h"

namespace p2phost {

namespace {

bool isInputsLookupOperation(const std::string& op) {
    return op == "getInputsForMethod" || op == "CDbUtils::getInputsForMethod";
}

int32_t int32Or(const Json& object, const char* key, int32_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    std::string error;
    return toInt32(*it, error).value_or(fallback);
}

}  // namespace

bool DescribedLookups::answers(int32_t productId, int32_t key2, int32_t key3) const {
    if (listed.contains({productId, key2, key3})) {
        return true;
    }
    return std::any_of(faultProducts.begin(), faultProducts.end(),
                       [productId](const std::optional<int64_t>& product) {
                           return !product || *product == productId;
                       });
}

DescribedLookups describedLookups(const std::filesystem::path& description) {
    DescribedLookups described;
    std::ifstream in(description, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    JsonParseResult parsed = parseStrictJson(content.str());
    if (!parsed.value || !parsed.value->is_object()) {
        return described;
    }
    const Json& root = *parsed.value;
    if (const auto inputs = root.find("inputs"); inputs != root.end() && inputs->is_array()) {
        for (const Json& entry : *inputs) {
            if (entry.is_object() && entry.contains("product")) {
                described.listed.insert({int32Or(entry, "product", 0), int32Or(entry, "key2", 0),
                                         int32Or(entry, "key3", 0)});
            }
        }
    }
    if (const auto faults = root.find("faults"); faults != root.end() && faults->is_array()) {
        for (const Json& fault : *faults) {
            if (!fault.is_object() || !fault.contains("op") || !fault["op"].is_string() ||
                !isInputsLookupOperation(fault["op"].get<std::string>())) {
                continue;
            }
            const auto arg = fault.find("arg");
            if (arg == fault.end()) {
                described.faultProducts.emplace_back(std::nullopt);
            } else if (arg->is_number_integer()) {
                described.faultProducts.emplace_back(arg->get<int64_t>());
            }
        }
    }
    return described;
}

CatalogInputsMachine::CatalogInputsMachine(std::shared_ptr<TALVO::Machine> inner,
                                           const Catalog& catalog, DescribedLookups described)
    : inner_(std::move(inner)), described_(std::move(described)) {
    for (const Product& product : catalog.products) {
        for (Question question : kQuestions) {
            if (const auto& asked = product.question(question)) {
                catalogInputs_[{product.id, questionLookupKey2(question)}] = inputRecords(*asked);
            }
        }
    }
}

int32_t CatalogInputsMachine::getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                                                 TALVO::typeProperty& inputs) {
    if (key3 == 0 && !described_.answers(productId, key2, key3)) {
        if (const auto it = catalogInputs_.find({productId, key2}); it != catalogInputs_.end()) {
            inputs = TALVO::typeProperty();
            for (const TALVO::typeProperty& record : it->second) {
                inputs.addVecRecord(record);
            }
            return 0;
        }
    }
    return inner_->getInputsForMethod(productId, key2, key3, inputs);
}

int32_t CatalogInputsMachine::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    return inner_->GetProcessIdByEXE(exe, pid);
}
int32_t CatalogInputsMachine::GetProcessIdListByEXE(const std::wstring& exe,
                                                    std::vector<int32_t>& pids) {
    return inner_->GetProcessIdListByEXE(exe, pids);
}
int32_t CatalogInputsMachine::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    return inner_->GetProcessCommandLine(pid, commandLine);
}
int32_t CatalogInputsMachine::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                            std::vector<std::wstring>& paths) {
    return inner_->GetExeFullPathFromProcessName(exe, paths);
}
int32_t CatalogInputsMachine::GetProcessListOfNames(std::vector<std::wstring>& names) {
    return inner_->GetProcessListOfNames(names);
}
int32_t CatalogInputsMachine::GetProcessPidByEXEAndPath(const std::wstring& exe,
                                                        const std::wstring& path, int32_t& pid) {
    return inner_->GetProcessPidByEXEAndPath(exe, path, pid);
}
int32_t CatalogInputsMachine::TerminateAllProcessesByEXE(const std::wstring& exe,
                                                         int32_t& terminated) {
    return inner_->TerminateAllProcessesByEXE(exe, terminated);
}
int32_t CatalogInputsMachine::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    return inner_->TerminateProcessByProcessID(pid, terminated);
}
int32_t CatalogInputsMachine::RegUtil_GetProductValueFromSubString(
    const std::wstring& displayNamePart, const std::wstring& valueName, std::wstring& value) {
    return inner_->RegUtil_GetProductValueFromSubString(displayNamePart, valueName, value);
}
int32_t CatalogInputsMachine::RegUtil_GetProductValue(const std::wstring& displayName,
                                                      const std::wstring& valueName,
                                                      std::wstring& value) {
    return inner_->RegUtil_GetProductValue(displayName, valueName, value);
}
int32_t CatalogInputsMachine::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                               std::vector<std::wstring>& keys) {
    return inner_->RegUtil_GetProductKeysFromSubStr(displayNamePart, keys);
}
int32_t CatalogInputsMachine::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                                std::wstring& path) {
    return inner_->RegUtil_GetProductInstallLocation(displayNamePart, path);
}
int32_t CatalogInputsMachine::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    return inner_->RegOpenKey(root, keyPath);
}
int32_t CatalogInputsMachine::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                            const std::wstring& valueName, std::wstring& value) {
    return inner_->RegQueryValue(root, keyPath, valueName, value);
}
int32_t CatalogInputsMachine::RegUtil_ReadStringFromRegistry(uint32_t root,
                                                             const std::wstring& keyPath,
                                                             const std::wstring& valueName,
                                                             std::wstring& value) {
    return inner_->RegUtil_ReadStringFromRegistry(root, keyPath, valueName, value);
}
int32_t CatalogInputsMachine::VersionUtil_GetProductVersion(const std::wstring& path,
                                                            std::wstring& version) {
    return inner_->VersionUtil_GetProductVersion(path, version);
}
int32_t CatalogInputsMachine::VersionUtil_GetFileVersion(const std::wstring& path,
                                                         std::wstring& version) {
    return inner_->VersionUtil_GetFileVersion(path, version);
}
int32_t CatalogInputsMachine::OpenFileReadOnly(const std::wstring& path) {
    return inner_->OpenFileReadOnly(path);
}
int32_t CatalogInputsMachine::CloseFile(int32_t descriptor) {
    return inner_->CloseFile(descriptor);
}
int32_t CatalogInputsMachine::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                          unsigned char* buffer, uint32_t count) {
    return inner_->ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
}
int32_t CatalogInputsMachine::ReadWholeFile(const std::wstring& path, std::string& content) {
    return inner_->ReadWholeFile(path, content);
}
int32_t CatalogInputsMachine::Crypt_From_File_To_Data(const std::string& fileName,
                                                      const std::string& key, std::string& data) {
    return inner_->Crypt_From_File_To_Data(fileName, key, data);
}
int32_t CatalogInputsMachine::rtLdrGetModulePathFromName(const std::wstring& name,
                                                         std::wstring& path) {
    return inner_->rtLdrGetModulePathFromName(name, path);
}
int32_t CatalogInputsMachine::GetSetting(const std::wstring& name, std::wstring& value) {
    return inner_->GetSetting(name, value);
}

}  // namespace p2phost
