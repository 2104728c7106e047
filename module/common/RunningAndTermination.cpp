// The generic running check and termination methods.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

using p2pdetect::kP2pCommon;
using p2pdetect::kProcessName;
using p2pdetect::record;

// Answers from the signature detection when it succeeds, and otherwise from the process name of
// the first input record. The inputs load first, so a failure there returns -1 before either check
// runs.
extern "C" int32_t GenericP2p_IsRunning(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                        const TALVO::CSoftwareVersion* version,
                                        const TALVO::typeProperty*, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    TALVO::typeProperty inputs;
    if (p2pdetect::loadMethodInputs(productId, lookupKey2, lookupKey3, version, inputs) < 0) {
        return -1;
    }
    // The signature side knows the product's executables whatever they are called.
    if (P2P_IsRunningAdvancedDetection(productId, result) >= 0) {
        return 0;
    }
    TALVO::typeProperty first;
    inputs.getVecVal(0, first);
    std::wstring processName;
    const int32_t readStatus = record(first.getMapVal(kProcessName, processName), kP2pCommon);
    if (readStatus < 0) {
        return readStatus;
    }
    return record(P2PUtil_IsRunning(result, processName), kP2pCommon);
}

// Tries each record's process name, and falls back to the signature detection for a name that
// terminated nothing. The result is 1 when every name terminated something or the fallback reports
// 1, and 0 otherwise, also without records.
extern "C" int32_t GenericP2p_Terminate(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                        const TALVO::CSoftwareVersion* version,
                                        const TALVO::typeProperty*, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    // Set before the inputs are read, so that each error return below leaves 0 in the result.
    result->setVal(0);
    TALVO::typeProperty inputs;
    if (p2pdetect::loadMethodInputs(productId, lookupKey2, lookupKey3, version, inputs) < 0) {
        return -1;
    }
    const int32_t count = p2pdetect::recordCount(inputs);
    int32_t terminatedAll = count != 0 ? 1 : 0;
    for (int32_t index = 0; index < count; ++index) {
        TALVO::typeProperty inputRecord;
        inputs.getVecVal(index, inputRecord);
        std::wstring processName;
        const int32_t readStatus =
            record(inputRecord.getMapVal(kProcessName, processName), kP2pCommon);
        if (readStatus < 0) {
            return readStatus;
        }
        int32_t terminated = 0;
        const int32_t status =
            TALVO::CProcessUtils::TerminateAllProcessesByEXE(processName, terminated);
        if (status < 0) {
            return status;
        }
        if (terminated != 0) {
            continue;
        }
        // The name terminated nothing: the product's executables may run under other names.
        int32_t advancedTerminated = 0;
        if (P2P_TerminateAdvancedDetection(productId, advancedTerminated) >= 0 &&
            advancedTerminated == 1) {
            // The detection takes the product and not the record, so its success settles the whole
            // call: the remaining names are not tried, and an earlier record's miss no longer
            // counts.
            result->setVal(1);
            return 0;
        }
        // Later names are still tried, but terminating them by name cannot restore the 1: if the
        // first of two names misses both ways and the second terminates, the result is 0.
        terminatedAll = 0;
    }
    result->setVal(terminatedAll);
    return 0;
}
