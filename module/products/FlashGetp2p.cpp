// Version method of FlashGet: an uninstall entry with a display version is enough.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const char* kSourceFile = "FlashGetp2p";

constexpr const wchar_t* kDisplayNamePart = L"FlashGet";
constexpr const wchar_t* kDisplayVersion = L"DisplayVersion";

}  // namespace

extern "C" int32_t FlashGetP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                               const TALVO::CSoftwareVersion*,
                                                               const TALVO::typeProperty*,
                                                               TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring displayVersion;
    int32_t status = p2pdetect::record(TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
                                           kDisplayNamePart, kDisplayVersion, displayVersion),
                                       kSourceFile);
    if (status >= 0) {
        result->addVecVal(p2pdetect::kFoundVersion);
        status = 0;
    }
    return p2pdetect::record(status, kSourceFile);
}
