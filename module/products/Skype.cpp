// Version method of Skype 3.5, found through the icon path of its uninstall entry.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"
#include "products/DirectoryProbe.h"

namespace {

constexpr const char* kSourceFile = "Skype";

// "Skype", TRADE MARK SIGN, " 3.5": the display name as that release writes it.
constexpr const wchar_t* kDisplayNamePart = L"Skype\u2122 3.5";
constexpr const wchar_t* kDisplayIcon = L"DisplayIcon";
constexpr const wchar_t* kExe = L"Skype.exe";

// The icon path is "<dir>\Skype.exe,<index>": cutting at the executable and appending it again
// drops the icon index.
constexpr p2pdetect::DirectoryProbe kProbe{kExe, false, p2pdetect::QuoteRule::None, kExe};

}  // namespace

extern "C" int32_t SkypeP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                            const TALVO::CSoftwareVersion*,
                                                            const TALVO::typeProperty*,
                                                            TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring displayIcon;
    int32_t status = p2pdetect::record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                           kDisplayNamePart, kDisplayIcon, displayIcon),
                                       kSourceFile);
    if (status >= 0) {
        status = p2pdetect::runDirectoryProbe(displayIcon, kProbe, kSourceFile).status;
        if (status >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            return p2pdetect::record(0, kSourceFile);
        }
    }
    if (GenericP2p_IsProcessRunning(result, false, kExe, true) >= 0) {
        status = 0;
    }
    return p2pdetect::record(status, kSourceFile);
}
