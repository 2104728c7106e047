/*
 * Answers a version query with text fixed at build time; the other arguments are ignored, and a
 * null `result` still gives 0.
 */
#include <string_view>

#include "p2pdetect/Exports.h"

// The build hands in the project's version (module/CMakeLists.txt).
#ifndef P2PDETECT_MODULE_VERSION
#error "P2PDETECT_MODULE_VERSION is the project's version, defined by the build"
#endif

namespace {

// Joining the macro to a wide literal makes the whole text wide.
constexpr std::wstring_view kVersion = L"" P2PDETECT_MODULE_VERSION;

}  // namespace

extern "C" int32_t IP2P_GetModuleVersion(int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*,
                                         const TALVO::typeProperty*, TALVO::typeProperty* result) {
    if (result != nullptr) {
        result->setVal(std::wstring(kVersion));
    }
    return 0;
}
