// The core's static operations: each forwards to the machine in use.
#include <cstdint>
#include <optional>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"

namespace TALVO {

// `inputs` holds values only when the status is zero or above. It is reset before the lookup, and
// again after a failed one, so that a partly filled result does not reach the caller. No status at
// all from the host becomes -1.
int32_t CDbUtils::getInputsForMethod(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                     const CSoftwareVersion* /*version*/,
                                     const typeProperty* /*input*/, typeProperty& inputs) {
    inputs = typeProperty();
    const std::optional<int32_t> status =
        currentHostServices().lookUpInputs(productId, lookupKey2, lookupKey3, inputs);
    if (!status || *status < 0) {
        inputs = typeProperty();
    }
    return status.value_or(-1);
}

void CDbUtils::signatureFileKept(int32_t productId, const std::wstring& path,
                                 const std::vector<SignatureRecordPlace>& records) {
    currentHostServices().signatureFileKept(productId, path, records);
}

// The static operations that only forward (OperationList.h: Forwards).
#define TALVO_FORWARDER_Forwards(owner, name, parameters, arguments) \
    int32_t owner::name parameters {                                 \
        return currentMachine().name arguments;                      \
    }
// An entry marked Written gets no definition from the list; its function has to be written out by
// hand.
#define TALVO_FORWARDER_Written(owner, name, parameters, arguments)
// Pastes the entry's forwarder word onto the macro prefix, so the list itself chooses between a
// generated function and nothing. The fields for faults, roles and the like are ignored here.
#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    TALVO_FORWARDER_##forwarder(owner, name, parameters, arguments)
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION
#undef TALVO_FORWARDER_Forwards
#undef TALVO_FORWARDER_Written

RegistryRoot registryRoot(uint32_t rootValue) {
    return reinterpret_cast<RegistryRoot>(static_cast<std::uintptr_t>(rootValue));
}
// Keeps the low 32 bits, so 0x80000002 and its sign-extended 64-bit form 0xFFFFFFFF80000002 give
// the same value, and a value from registryRoot comes back unchanged.
uint32_t registryRootValue(RegistryRoot root) {
    return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(root));
}

// No system handle is held: a successful open only remembers root and path, which QueryValue hands
// to the machine each time. The access and create arguments have no effect.
int32_t CRegKey::Open(RegistryRoot root, const std::wstring& keyPath, uint32_t /*access*/,
                      bool /*create*/) {
    const uint32_t rootValue = registryRootValue(root);
    const int32_t status = currentMachine().RegOpenKey(rootValue, keyPath);
    if (status == 0) {
        m_root = rootValue;
        m_keyPath = keyPath;
    } else {
        // Any status but 0, positive ones included, leaves the key closed, even if an earlier Open
        // had succeeded. A root of 0 is the mark that QueryValue tests.
        m_root = 0;
        m_keyPath.clear();
    }
    return status;
}

int32_t CRegKey::QueryValue(const std::wstring& valueName, std::wstring& value) const {
    if (m_root == 0) {
        return kStatusRegistryNotFound;
    }
    return currentMachine().RegQueryValue(m_root, m_keyPath, valueName, value);
}

int32_t CRegKey::RegUtil_ReadStringFromRegistry(RegistryRoot root, const std::wstring& keyPath,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    return currentMachine().RegUtil_ReadStringFromRegistry(registryRootValue(root), keyPath,
                                                           valueName, value);
}

CFileVersionInfo::~CFileVersionInfo() = default;

uint32_t CFileVersionInfo::GetTransByIndex(uint32_t index) const {
    // An index past the end gives 0, which a caller cannot tell from a stored 0.
    return index < m_translations.size() ? m_translations[index] : 0;
}

int32_t CFileUtils::GetFileStamp(int32_t descriptor, FileStamp& stamp) {
    // Cleared first, so that fields the machine does not fill are not left over from an earlier
    // call.
    stamp = FileStamp{};
    return currentMachine().GetFileStamp(descriptor, stamp);
}

int32_t CryptoDES::Crypt_From_File_To_Data(std::string fileName, std::string key,
                                           std::string& data) {
    // Read into `data` and decrypted there: a caller that keeps the string across readings reuses
    // its storage, and the reading needs no other buffer of the file's size.
    const int32_t read =
        currentMachine().ReadWholeFile(CStringUtils::StringToWString(fileName), data);
    // The machine's own negative status is passed on, while Machine::Crypt_From_File_To_Data turns
    // each failed read into -1. Clearing drops any part already read, so encrypted bytes are not
    // taken for the result.
    if (read < 0) {
        data.clear();
        return read;
    }
    return DatabaseCipher::decryptInPlace(data, key);
}

int32_t CSettings::GetValue(const std::wstring& name, std::wstring& value) {
    return currentHostServices().getSetting(name, value);
}

int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    return currentMachine().rtLdrGetModulePathFromName(name, path);
}

}  // namespace TALVO
