// Version method of Skype 3.5, found through the icon path of its uninstall entry.
#include "TALVO/TALVOCore.h"
#include "common/UninstallEntryMethod.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const wchar_t* kExe = L"Skype.exe";

// "Skype", TRADE MARK SIGN, " 3.5": the display name as that release writes it. The icon path is
// "<dir>\Skype.exe,<index>": cutting at the executable and appending it again drops the icon
// index. Else the running executable's product version is read.
constexpr p2pdetect::UninstallEntryMethod kMethod{
    .sourceFile = "Skype",
    .entryName = L"Skype\u2122 3.5",
    .valueName = L"DisplayIcon",
    .probe = p2pdetect::DirectoryProbe{kExe, false, p2pdetect::QuoteRule::None, kExe},
    .fallback = {.exe = kExe, .readsProductVersion = true}};

}  // namespace

extern "C" int32_t SkypeP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                            const TALVO::CSoftwareVersion*,
                                                            const TALVO::typeProperty*,
                                                            TALVO::typeProperty* result) {
    return p2pdetect::runUninstallEntryMethod(kMethod, result);
}
