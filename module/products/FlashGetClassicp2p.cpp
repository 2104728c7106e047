// Version method of FlashGet Classic (formerly JetCar), installed with a Wise uninstaller.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"
#include "products/DirectoryProbe.h"

namespace {

constexpr const char* kSourceFile = "FlashGetClassicp2p";

constexpr const wchar_t* kProductName = L"FlashGet(JetCar)";
constexpr const wchar_t* kUninstallString = L"UninstallString";

// The Wise installer writes UNWISE.EXE in upper case; the marker is matched exactly.
constexpr p2pdetect::DirectoryProbe kProbe{L"UNWISE.EXE", false, p2pdetect::QuoteRule::None,
                                           L"flashget.exe"};

}  // namespace

extern "C" int32_t FlashGetClassicP2p_ISoftwareProduct_ProductVersion(
    int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring uninstallString;
    int32_t status = p2pdetect::record(
        TALVO::CRegKey::RegUtil_GetProductValue(kProductName, kUninstallString, uninstallString),
        kSourceFile);
    if (status < 0) {
        return p2pdetect::record(status, kSourceFile);
    }
    status = p2pdetect::runDirectoryProbe(uninstallString, kProbe, kSourceFile).status;
    if (status >= 0) {
        result->addVecVal(p2pdetect::kFoundVersion);
    }
    return p2pdetect::record(status, kSourceFile);
}
