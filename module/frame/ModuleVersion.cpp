#include "p2pdetect/Exports.h"

extern "C" int32_t IP2P_GetModuleVersion(int32_t, int32_t, int32_t, const TALVO::CSoftwareVersion*,
                                         const TALVO::typeProperty*, TALVO::typeProperty* result) {
    if (result != nullptr) {
        result->setVal(std::wstring(p2pdetect::kModuleVersion));
    }
    return 0;
}
