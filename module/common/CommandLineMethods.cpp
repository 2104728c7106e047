// Processes recognised by their executable name together with a text of their command line, for
// products whose executable alone does not tell them apart (such as a Java runtime).
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

using p2pdetect::kP2pCommon;
using p2pdetect::kProcessArguments;
using p2pdetect::kProcessName;
using p2pdetect::record;

namespace {

// The running check answers only for the products that the export list gives it; the termination
// takes any.
bool decidedByCommandLine(int32_t productId) {
    for (const int32_t id : p2pdetect::listed::GenericP2p_IsRunningByArguments.productIds) {
        if (id == productId) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int32_t GenericP2p_ProcessIdsByArguments(int32_t productId, int32_t lookupKey2,
                                                    int32_t lookupKey3,
                                                    const TALVO::CSoftwareVersion* version,
                                                    std::vector<int32_t>* pids) {
    if (pids == nullptr) {
        return -1;
    }
    TALVO::typeProperty inputs;
    if (p2pdetect::loadMethodInputs(productId, lookupKey2, lookupKey3, version, inputs) < 0) {
        return -1;
    }
    const int32_t count = p2pdetect::recordCount(inputs);
    if (count <= 0) {
        return -1;
    }
    int32_t status = 0;
    for (int32_t index = 0; index < count; ++index) {
        TALVO::typeProperty inputRecord;
        inputs.getVecVal(index, inputRecord);
        std::wstring processName;
        status = record(inputRecord.getMapVal(kProcessName, processName), kP2pCommon);
        if (status < 0) {
            return status;
        }
        std::wstring arguments;
        status = record(inputRecord.getMapVal(kProcessArguments, arguments), kP2pCommon);
        if (status < 0) {
            return status;
        }
        std::vector<int32_t> candidates;
        // An executable that does not run (or cannot be listed) leaves this record without match.
        if (TALVO::CProcessUtils::GetProcessIdListByEXE(processName, candidates) < 0) {
            continue;
        }
        status = 0;
        for (const int32_t pid : candidates) {
            std::wstring commandLine;
            if (TALVO::CProcessUtils::GetProcessCommandLine(pid, commandLine) < 0) {
                return -1;
            }
            // Exact and case-sensitive; an empty text is in every command line. A process that
            // matches several records is listed once per record.
            if (commandLine.find(arguments) != std::wstring::npos) {
                pids->push_back(pid);
            }
        }
    }
    return status;
}

extern "C" int32_t GenericP2p_IsRunningByArguments(int32_t productId, int32_t lookupKey2,
                                                   int32_t lookupKey3,
                                                   const TALVO::CSoftwareVersion* version,
                                                   const TALVO::typeProperty*,
                                                   TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    if (!decidedByCommandLine(productId)) {
        return record(-1, kP2pCommon);
    }
    std::vector<int32_t> pids;
    if (GenericP2p_ProcessIdsByArguments(productId, lookupKey2, lookupKey3, version, &pids) < 0) {
        return record(-1, kP2pCommon);
    }
    result->setVal(pids.empty() ? 0 : 1);
    return record(0, kP2pCommon);
}

extern "C" int32_t GenericP2p_TerminateByArguments(int32_t productId, int32_t lookupKey2,
                                                   int32_t lookupKey3,
                                                   const TALVO::CSoftwareVersion* version,
                                                   const TALVO::typeProperty*,
                                                   TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::vector<int32_t> pids;
    if (GenericP2p_ProcessIdsByArguments(productId, lookupKey2, lookupKey3, version, &pids) < 0) {
        return -1;
    }
    // A process listed by two records is terminated once: a second termination would find it
    // gone, fail, and leave the ids after it running.
    std::unordered_set<int32_t> terminatedPids;
    for (const int32_t pid : pids) {
        if (!terminatedPids.insert(pid).second) {
            continue;
        }
        int32_t terminated = 0;
        const int32_t status = TALVO::CProcessUtils::TerminateProcessByProcessID(pid, terminated);
        if (status < 0) {
            return status;
        }
    }
    result->setVal(pids.empty() ? 0 : 1);
    return 0;
}
