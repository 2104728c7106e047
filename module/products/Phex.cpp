// Version method of Phex. Everything product-related comes from the database inputs of the two
// methods it combines: the uninstall entry's version string, else a running process recognised by
// its command line. Those methods record their own statuses; this one records nothing.
#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "p2pdetect/Exports.h"

extern "C" int32_t PhexP2p_ProductVersion(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                          const TALVO::CSoftwareVersion* version,
                                          const TALVO::typeProperty* input,
                                          TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    if (GenericP2p_ProductVersion_VersionStringFinder(productId, lookupKey2, lookupKey3, version,
                                                      input, result) >= 0) {
        return 0;
    }
    // The running answer (1 or 0) is not the version answer: it goes into a property of its own.
    TALVO::typeProperty running;
    if (GenericP2p_IsRunningByArguments(productId, lookupKey2, lookupKey3, version, nullptr,
                                        &running) < 0) {
        return -1;
    }
    int32_t isRunning = 0;
    if (running.getVal(isRunning) < 0 || isRunning == 0) {
        return -1;
    }
    result->addVecVal(p2pdetect::kFoundVersion);
    return 0;
}
