// The host's product database on top of a machine: a Machine that forwards every operation to
// the machine it wraps, except that it serves the catalog's records as the method inputs of
// (product id, 1..4, 0), one lookup key per question (questionLookupKey2).
//
// The wrapped machine's own answers win: a triple that its description lists under "inputs",
// and any lookup that a getInputsForMethod fault of the description matches, go to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Catalog.h"
#include "TALVO/Machine.h"
#include "TALVO/typeProperty.h"

namespace p2phost {

// What a machine description itself says about getInputsForMethod.
struct DescribedLookups {
    std::set<std::tuple<int32_t, int32_t, int32_t>> listed;  // (product, key2, key3) of "inputs"
    // The "arg" of every getInputsForMethod fault; nullopt for a fault that matches every call.
    std::vector<std::optional<int64_t>> faultProducts;

    bool answers(int32_t productId, int32_t key2, int32_t key3) const;
};

// Reads those parts of a description that the machine loader has already accepted.
DescribedLookups describedLookups(const std::filesystem::path& description);

class CatalogInputsMachine : public TALVO::Machine {
  public:
    CatalogInputsMachine(std::shared_ptr<TALVO::Machine> inner, const Catalog& catalog,
                         DescribedLookups described);

    int32_t getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                               TALVO::typeProperty& inputs) override;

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
    std::shared_ptr<TALVO::Machine> inner_;
    DescribedLookups described_;
    // (product id, key2) -> the records of that question; built once, read-only afterwards, so
    // the machine stays safe to call from several threads as the Machine interface requires.
    std::map<std::pair<int32_t, int32_t>, std::vector<TALVO::typeProperty>> catalogInputs_;
};

}  // namespace p2phost
