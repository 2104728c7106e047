// Version method of Deepnet Explorer, whose file-sharing part is the library P2PBrowser.dll
// beside the browser.
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"
#include "products/DirectoryProbe.h"

namespace {

constexpr const char* kSourceFile = "DeepnetExplorerp2p";

constexpr const wchar_t* kDisplayNamePart = L"Deepnet Explorer";
constexpr const wchar_t* kUninstallString = L"UninstallString";
constexpr const wchar_t* kProcessName = L"Deepnet.exe";
constexpr const wchar_t* kLibrary = L"P2PBrowser.dll";

// The uninstall string may start with a quoted program that runs the uninstaller; the directory
// follows the first quote.
constexpr p2pdetect::DirectoryProbe kUninstallProbe{
    L"Uninstall.exe", false, p2pdetect::QuoteRule::DropThroughFirstQuote, kLibrary};
constexpr p2pdetect::DirectoryProbe kRunningProbe{kProcessName, false, p2pdetect::QuoteRule::None,
                                                  kLibrary};

}  // namespace

extern "C" int32_t DeepnetExplorerP2p_ISoftwareProduct_ProductVersion(
    int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring uninstallString;
    int32_t status = p2pdetect::record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                           kDisplayNamePart, kUninstallString, uninstallString),
                                       kSourceFile);
    if (status >= 0) {
        status = p2pdetect::runDirectoryProbe(uninstallString, kUninstallProbe, kSourceFile).status;
        if (status >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            return p2pdetect::record(0, kSourceFile);
        }
    }

    // The running browser: its "0.0" stays stored even when its library cannot be confirmed.
    if (GenericP2p_IsProcessRunning(result, false, kProcessName, false) < 0) {
        return p2pdetect::record(status, kSourceFile);
    }
    std::vector<std::wstring> paths;
    if (TALVO::CProcessUtils::GetExeFullPathFromProcessName(kProcessName, paths) < 0 ||
        paths.empty()) {
        return p2pdetect::record(status, kSourceFile);
    }
    std::wstring path = paths.front();
    const p2pdetect::ProbeResult library =
        p2pdetect::runDirectoryProbe(path, kRunningProbe, kSourceFile);
    if (!library.markerFound) {
        return p2pdetect::record(status, kSourceFile);
    }
    if (library.status < 0) {
        return p2pdetect::record(library.status, kSourceFile);
    }
    result->addVecVal(p2pdetect::kFoundVersion);
    return p2pdetect::record(0, kSourceFile);
}
