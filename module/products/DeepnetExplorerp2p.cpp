// Version method of Deepnet Explorer, whose file-sharing part is the library P2PBrowser.dll
// beside the browser.
#include "TALVO/TALVOCore.h"
#include "common/UninstallEntryMethod.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const wchar_t* kProcessName = L"Deepnet.exe";
constexpr const wchar_t* kLibrary = L"P2PBrowser.dll";

// The uninstall string may start with a quoted program that runs the uninstaller; the directory
// follows the first quote. Else the running browser, whose library is looked for beside it: the
// browser's "0.0" stays stored even when its library cannot be confirmed.
constexpr p2pdetect::UninstallEntryMethod kMethod{
    .sourceFile = "DeepnetExplorerp2p",
    .entryName = L"Deepnet Explorer",
    .valueName = L"UninstallString",
    .probe = p2pdetect::DirectoryProbe{L"Uninstall.exe", false,
                                       p2pdetect::QuoteRule::DropThroughFirstQuote, kLibrary},
    .fallback = {.exe = kProcessName,
                 .readsProductVersion = false,
                 .besideExe = p2pdetect::DirectoryProbe{kProcessName, false,
                                                        p2pdetect::QuoteRule::None, kLibrary}}};

}  // namespace

extern "C" int32_t DeepnetExplorerP2p_ISoftwareProduct_ProductVersion(
    int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    return p2pdetect::runUninstallEntryMethod(kMethod, result);
}
