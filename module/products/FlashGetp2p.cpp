// Version method of FlashGet: an uninstall entry with a display version is enough.
#include "TALVO/TALVOCore.h"
#include "common/UninstallEntryMethod.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr p2pdetect::UninstallEntryMethod kMethod{
    .sourceFile = "FlashGetp2p", .entryName = L"FlashGet", .valueName = L"DisplayVersion"};

}  // namespace

extern "C" int32_t FlashGetP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                               const TALVO::CSoftwareVersion*,
                                                               const TALVO::typeProperty*,
                                                               TALVO::typeProperty* result) {
    return p2pdetect::runUninstallEntryMethod(kMethod, result);
}
