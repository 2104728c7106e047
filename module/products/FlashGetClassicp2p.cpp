// Version method of FlashGet Classic (formerly JetCar), installed with a Wise uninstaller.
#include "TALVO/TALVOCore.h"
#include "common/UninstallEntryMethod.h"
#include "p2pdetect/Exports.h"

namespace {

// The entry of exactly that name; the Wise installer writes UNWISE.EXE in upper case, and the
// marker is matched exactly. A running process is no evidence.
constexpr p2pdetect::UninstallEntryMethod kMethod{
    .sourceFile = "FlashGetClassicp2p",
    .entryName = L"FlashGet(JetCar)",
    .match = p2pdetect::EntryMatch::NameIs,
    .valueName = L"UninstallString",
    .probe = p2pdetect::DirectoryProbe{L"UNWISE.EXE", false, p2pdetect::QuoteRule::None,
                                       L"flashget.exe"}};

}  // namespace

extern "C" int32_t FlashGetClassicP2p_ISoftwareProduct_ProductVersion(
    int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*, const TALVO::typeProperty*,
    TALVO::typeProperty* result) {
    return p2pdetect::runUninstallEntryMethod(kMethod, result);
}
