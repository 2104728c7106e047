// Version method of NeoNapster, installed with a Wise uninstaller.
#include "TALVO/TALVOCore.h"
#include "common/UninstallEntryMethod.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const wchar_t* kProcessName = L"NeoNapster.exe";

// The uninstall string is "<dir>\UNWISE.EXE <log file>"; the marker is matched exactly. Else the
// running executable's product version is read.
constexpr p2pdetect::UninstallEntryMethod kMethod{
    .sourceFile = "NeoNapster",
    .entryName = L"NeoNapster",
    .valueName = L"UninstallString",
    .probe =
        p2pdetect::DirectoryProbe{L"UNWISE.EXE", false, p2pdetect::QuoteRule::None, kProcessName},
    .fallback = {.exe = kProcessName, .readsProductVersion = true}};

}  // namespace

extern "C" int32_t NeoNapsterP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                                 const TALVO::CSoftwareVersion*,
                                                                 const TALVO::typeProperty*,
                                                                 TALVO::typeProperty* result) {
    return p2pdetect::runUninstallEntryMethod(kMethod, result);
}
