// Version method of Azureus and of its successor Vuze, which installs the same executable.
#include <string>

#include "TALVO/TALVOCore.h"
#include "common/DirectoryProbe.h"
#include "common/UninstallEntryMethod.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const char* kSourceFile = "AzureusAndVuzep2p";

constexpr const wchar_t* kAzureusDisplayNamePart = L"Azureus";
constexpr const wchar_t* kVuzeProductName = L"Vuze";
constexpr const wchar_t* kUninstallString = L"UninstallString";
constexpr const wchar_t* kAzureusExe = L"Azureus.exe";

// Both products keep Azureus.exe beside their uninstaller; the uninstall string may name it in
// any case and may be quoted.
constexpr p2pdetect::DirectoryProbe kProbe{L"uninstall.exe", true,
                                           p2pdetect::QuoteRule::StripLeadingQuote, kAzureusExe};

// Azureus is found only through its own entry; a running Azureus.exe is no evidence.
constexpr p2pdetect::UninstallEntryMethod kAzureusMethod{.sourceFile = kSourceFile,
                                                         .entryName = kAzureusDisplayNamePart,
                                                         .valueName = kUninstallString,
                                                         .probe = kProbe};

// Confirms an uninstall string through the directory probe and appends "0.0" only after the probe
// succeeds. A negative probe status goes back with nothing appended here, and vuzeVersion records
// it.
int32_t probeInstallation(std::wstring& uninstallString, TALVO::typeProperty& result) {
    const p2pdetect::ProbeResult probe =
        p2pdetect::runDirectoryProbe(uninstallString, kProbe, kSourceFile);
    if (probe.status < 0) {
        return probe.status;
    }
    result.addVecVal(p2pdetect::kFoundVersion);
    return 0;
}

// Weighs the evidence in a fixed order. Once Vuze's own uninstall string is read, the probe alone
// decides: if it fails, its status is the answer and no process is looked for. Without that
// string, an Azureus entry rules Vuze out, so a running Azureus.exe counts only when both lookups
// have failed.
int32_t vuzeVersion(TALVO::typeProperty& result) {
    std::wstring uninstallString;
    int32_t status = p2pdetect::record(TALVO::CRegKey::RegUtil_GetProductValue(
                                           kVuzeProductName, kUninstallString, uninstallString),
                                       kSourceFile);
    if (status >= 0) {
        status = probeInstallation(uninstallString, result);
    } else {
        std::wstring azureusUninstallString;
        status = p2pdetect::record(
            TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                kAzureusDisplayNamePart, kUninstallString, azureusUninstallString),
            kSourceFile);
        if (status >= 0) {
            // The running Azureus.exe would be that installation's, not a Vuze one.
            status = -1;
        } else if (GenericP2p_IsProcessRunning(&result, false, kAzureusExe, false) >= 0) {
            // The routine has already appended "0.0", so appending here would store it twice. If
            // it fails instead, `status` keeps the Azureus lookup's negative value, which becomes
            // the answer.
            status = 0;
        }
    }
    // A status of 0 passes through unchanged. A failed Azureus lookup, recorded at its call, is
    // recorded again here if it is the final answer.
    return p2pdetect::record(status, kSourceFile);
}

}  // namespace

extern "C" int32_t AzureusAndVuzep2p_ISoftwareProduct_ProductVersion(int32_t productId, int32_t,
                                                                     int32_t,
                                                                     const TALVO::CSoftwareVersion*,
                                                                     const TALVO::typeProperty*,
                                                                     TALVO::typeProperty* result) {
    // Must come before the switch, since the Vuze branch dereferences `result`; this -1 is not
    // recorded.
    if (result == nullptr) {
        return -1;
    }
    // The id picks the evidence: 8310 accepts an uninstall entry only, 8680 may fall back to the
    // running process, and another id such as 8550 gets a recorded -1.
    switch (productId) {
        case p2pdetect::kAzureusProductId:
            return p2pdetect::runUninstallEntryMethod(kAzureusMethod, result);
        case p2pdetect::kVuzeProductId:
            return vuzeVersion(*result);
        default:
            return p2pdetect::record(-1, kSourceFile);
    }
}
