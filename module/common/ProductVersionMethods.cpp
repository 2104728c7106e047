// The generic product-version methods: each is its record test and a description for the shared
// record loop (ProductVersionFamily.h). The registry values and version texts read here only
// prove that the product is there; the answer is always "0.0".
#include <span>
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/ProductVersionFamily.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

using p2pdetect::kP2pCommon;
using p2pdetect::ProcessFallback;
using p2pdetect::ProductVersionMethod;
using p2pdetect::record;
using p2pdetect::RecordVerdict;
using p2pdetect::runProductVersionMethod;
using p2pdetect::VersionRecordFields;
namespace listed = p2pdetect::listed;

namespace {

// The keys that the export list gives the method, in its reading order.
template <const p2pdetect::ExportFacts& kListed>
constexpr std::span<const p2pdetect::InputKey> listedKeys() {
    static_assert(p2pdetect::fillsFields(kListed.keys),
                  "a generic version method reads only keys that fill a record field");
    return kListed.keys;
}

// The uninstaller's name must stand in the value as the record writes it: no change of case, and
// an empty name is found anywhere.
RecordVerdict uninstallerNamed(int32_t readStatus, const std::wstring& valueText,
                               const std::wstring& uninstallerName) {
    if (readStatus < 0) {
        return RecordVerdict::failed(readStatus);
    }
    return valueText.find(uninstallerName) != std::wstring::npos ? RecordVerdict::found()
                                                                 : RecordVerdict::failed(-1);
}

// The value is an uninstall command or path in which the uninstaller's name follows the
// product's directory; without ".EXE" it is taken as the directory itself. The product's
// executable in that directory must carry a product version.
RecordVerdict executableHasProductVersion(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t readStatus = record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                          fields.displayName, fields.valueName, valueText),
                                      kP2pCommon);
    if (readStatus < 0) {
        return RecordVerdict::failed(readStatus);
    }
    std::wstring uninstallerName = fields.uninstallerName;
    // Both in upper case, so the names and the extension match whatever case the registry keeps.
    TALVO::CStringUtils::ToUpper(valueText);
    TALVO::CStringUtils::ToUpper(uninstallerName);
    const auto uninstallerAt = valueText.find(uninstallerName);
    if (uninstallerAt == std::wstring::npos) {
        return RecordVerdict::failed(-1);
    }
    if (valueText.find(L".EXE") == std::wstring::npos) {
        valueText += L'\\';
    } else {
        // The kept part ends with the separator before the uninstaller's name.
        valueText.resize(uninstallerAt);
        if (!valueText.empty() && valueText.front() == L'"') {
            valueText.erase(0, 1);
        }
    }
    valueText += fields.processName;
    std::wstring versionText;
    const int32_t versionStatus = record(
        TALVO::CFileVersionInfo::VersionUtil_GetProductVersion(valueText, versionText), kP2pCommon);
    return versionStatus < 0 ? RecordVerdict::failed(versionStatus) : RecordVerdict::found();
}

RecordVerdict hasDisplayVersion(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t status = record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                      fields.displayName, L"DisplayVersion", valueText),
                                  kP2pCommon);
    return status < 0 ? RecordVerdict::failed(status) : RecordVerdict::found();
}

RecordVerdict valueNamesUninstaller(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t status = record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                      fields.displayName, fields.valueName, valueText),
                                  kP2pCommon);
    return uninstallerNamed(status, valueText, fields.uninstallerName);
}

RecordVerdict exactEntryNamesUninstaller(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t status = record(
        TALVO::CRegKey::RegUtil_GetProductValue(fields.displayName, fields.valueName, valueText),
        kP2pCommon);
    return uninstallerNamed(status, valueText, fields.uninstallerName);
}

RecordVerdict valueReadable(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t status = record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                      fields.displayName, fields.valueName, valueText),
                                  kP2pCommon);
    return status < 0 ? RecordVerdict::failed(status) : RecordVerdict::found();
}

// The lookup's status is not recorded: a product without an uninstall entry is no error here.
RecordVerdict hasUninstallEntry(const VersionRecordFields& fields) {
    std::vector<std::wstring> entryKeys;
    const int32_t status =
        TALVO::CRegKey::RegUtil_GetProductKeysFromSubStr(fields.displayName, entryKeys);
    if (status < 0) {
        return RecordVerdict::failed(status);
    }
    return entryKeys.empty() ? RecordVerdict::failed(-1) : RecordVerdict::found();
}

// The first readable value decides the call. A value without a version string is a failure
// (-1), never the read's own success status, so that a caller taking 0 or more as its answer does
// not report a product that was not found.
RecordVerdict valueHoldsVersion(const VersionRecordFields& fields) {
    std::wstring valueText;
    const int32_t status = TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
        fields.displayName, fields.valueName, valueText);
    if (status < 0) {
        return RecordVerdict::failed(status);
    }
    std::wstring versionText;
    return TALVO::CStringUtils::GetVersionFromString(valueText, versionText) >= 0
               ? RecordVerdict::found()
               : RecordVerdict::endsCall(-1);
}

}  // namespace

extern "C" int32_t GenericP2p_ProductVersion(int32_t productId, int32_t lookupKey2,
                                             int32_t lookupKey3,
                                             const TALVO::CSoftwareVersion* version,
                                             const TALVO::typeProperty*,
                                             TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion>(),
        .test = executableHasProductVersion};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

extern "C" int32_t GenericP2p_ProductVersion_DisplayVersion(int32_t productId, int32_t lookupKey2,
                                                            int32_t lookupKey3,
                                                            const TALVO::CSoftwareVersion* version,
                                                            const TALVO::typeProperty*,
                                                            TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_DisplayVersion>(),
        .test = hasDisplayVersion,
        .signatureProductId = 8600};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

extern "C" int32_t GenericP2p_ProductVersion_RunningProcess(int32_t productId, int32_t lookupKey2,
                                                            int32_t lookupKey3,
                                                            const TALVO::CSoftwareVersion* version,
                                                            const TALVO::typeProperty*,
                                                            TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_RunningProcess>(),
        .signatureProductId = 8210};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

extern "C" int32_t GenericP2p_ProductVersion_Return_0(int32_t productId, int32_t lookupKey2,
                                                      int32_t lookupKey3,
                                                      const TALVO::CSoftwareVersion* version,
                                                      const TALVO::typeProperty*,
                                                      TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_Return_0>(),
        .test = valueNamesUninstaller,
        .signatureProductId = 8030};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

// "UNINSTALLER_EXE" must be present although the value is not examined.
extern "C" int32_t GenericP2p_ProductVersionMethod1(int32_t productId, int32_t lookupKey2,
                                                    int32_t lookupKey3,
                                                    const TALVO::CSoftwareVersion* version,
                                                    const TALVO::typeProperty*,
                                                    TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersionMethod1>(), .test = valueReadable};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

extern "C" int32_t GenericP2p_ProductVersion_DisplayNameOnly(int32_t productId, int32_t lookupKey2,
                                                             int32_t lookupKey3,
                                                             const TALVO::CSoftwareVersion* version,
                                                             const TALVO::typeProperty*,
                                                             TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_DisplayNameOnly>(),
        .test = hasUninstallEntry,
        .fallback = ProcessFallback::BeforeTest};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

// Records nothing but its key reads: the Phex method builds on it and takes its status as final.
extern "C" int32_t GenericP2p_ProductVersion_VersionStringFinder(
    int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
    const TALVO::CSoftwareVersion* version, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_VersionStringFinder>(),
        .test = valueHoldsVersion,
        .recordsFinalStatus = false};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}

extern "C" int32_t GenericP2p_ProductVersion_Return_0_NoSubstring(
    int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
    const TALVO::CSoftwareVersion* version, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    static const ProductVersionMethod kMethod{
        .keys = listedKeys<listed::GenericP2p_ProductVersion_Return_0_NoSubstring>(),
        .test = exactEntryNamesUninstaller};
    return runProductVersionMethod(kMethod, productId, lookupKey2, lookupKey3, version, result);
}
