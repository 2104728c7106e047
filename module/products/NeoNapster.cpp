// Version method of NeoNapster, installed with a Wise uninstaller.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"
#include "products/DirectoryProbe.h"

namespace {

constexpr const char* kSourceFile = "NeoNapster";

constexpr const wchar_t* kDisplayNamePart = L"NeoNapster";
constexpr const wchar_t* kUninstallString = L"UninstallString";
constexpr const wchar_t* kProcessName = L"NeoNapster.exe";

// The uninstall string is "<dir>\UNWISE.EXE <log file>"; the marker is matched exactly.
constexpr p2pdetect::DirectoryProbe kProbe{L"UNWISE.EXE", false, p2pdetect::QuoteRule::None,
                                           kProcessName};

}  // namespace

extern "C" int32_t NeoNapsterP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                                 const TALVO::CSoftwareVersion*,
                                                                 const TALVO::typeProperty*,
                                                                 TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring uninstallString;
    int32_t status = p2pdetect::record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                           kDisplayNamePart, kUninstallString, uninstallString),
                                       kSourceFile);
    if (status >= 0) {
        status = p2pdetect::runDirectoryProbe(uninstallString, kProbe, kSourceFile).status;
        if (status >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            return p2pdetect::record(0, kSourceFile);
        }
    }
    if (GenericP2p_IsProcessRunning(result, false, kProcessName, true) >= 0) {
        status = 0;
    }
    return p2pdetect::record(status, kSourceFile);
}
