// Methods that answer for a whole set of applications at once, given only as the executable
// names of the first input record; no registry and no signature detection take part.
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/FirstRecordValues.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

using p2pdetect::firstRecordValues;
using p2pdetect::kP2pCommon;
using p2pdetect::record;

extern "C" int32_t AnyP2P_IsRunning(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                    const TALVO::CSoftwareVersion* version,
                                    const TALVO::typeProperty*, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::vector<std::wstring> executables;
    if (firstRecordValues(productId, lookupKey2, lookupKey3, version, executables) < 0) {
        return -2;
    }
    for (const std::wstring& executable : executables) {
        int32_t pid = 0;
        // A failed lookup, "no such process" included, only means that this one does not run.
        if (TALVO::CProcessUtils::GetProcessIdByEXE(executable, pid) >= 0 && pid != 0) {
            result->setVal(1);
            return 0;
        }
    }
    result->setVal(0);
    return 0;
}

// The outcome is the status alone: unlike the single-product terminations, nothing is stored.
extern "C" int32_t AnyP2P_TerminateProcess(int32_t productId, int32_t lookupKey2,
                                           int32_t lookupKey3,
                                           const TALVO::CSoftwareVersion* version,
                                           const TALVO::typeProperty*,
                                           TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::vector<std::wstring> executables;
    if (firstRecordValues(productId, lookupKey2, lookupKey3, version, executables) < 0) {
        return -2;
    }
    int32_t status = 0;
    for (const std::wstring& executable : executables) {
        int32_t terminated = 0;
        status = TALVO::CProcessUtils::TerminateAllProcessesByEXE(executable, terminated);
        if (status < 0) {
            return status;
        }
    }
    return status;
}

extern "C" int32_t AnyP2P_GetProductVersion(int32_t productId, int32_t lookupKey2,
                                            int32_t lookupKey3,
                                            const TALVO::CSoftwareVersion* version,
                                            const TALVO::typeProperty*,
                                            TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::vector<std::wstring> executables;
    if (firstRecordValues(productId, lookupKey2, lookupKey3, version, executables) < 0) {
        return -2;
    }
    // Every name is looked up, so that each one's failures are recorded by the process routine.
    int32_t foundCount = 0;
    for (const std::wstring& executable : executables) {
        if (GenericP2p_IsProcessRunning(result, false, executable, false) >= 0) {
            ++foundCount;
        }
    }
    if (foundCount == 0) {
        return -2;
    }
    // The process routine appended one "0.0" per name found; the answer is a single one.
    result->clear();
    result->addVecVal(p2pdetect::kFoundVersion);
    return record(0, kP2pCommon);
}
