// The running check and termination that answer from the detection cache.
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/DetectionCache.h"
#include "p2pdetect/Exports.h"

namespace {

// The part of a path after its last backslash (or slash, in the paths of a Linux machine), or
// the whole path when it holds none.
std::wstring exeFileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Any recognised executable that runs makes the product running: the answer is 1 when some
// successful lookup found a process, 0 when lookups succeeded and none did. Every path is looked
// up, so a later executable that is not running cannot hide an earlier one that is.
extern "C" int32_t P2P_IsRunningAdvancedDetection(int32_t productId, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    int32_t status = -1;
    bool anyRunning = false;
    for (const std::wstring& path : p2pdetect::detectionCache().copy(productId)) {
        int32_t pid = 0;
        if (TALVO::CProcessUtils::GetProcessPidByEXEAndPath(exeFileName(path), path, pid) < 0) {
            continue;
        }
        status = 0;
        anyRunning = anyRunning || pid != 0;
    }
    if (status == 0) {
        result->setVal(anyRunning ? 1 : 0);
    }
    return status;
}

// An executable that is not running is skipped, so that the running ones after it are still
// terminated. A process that survives its termination, or a termination that fails, ends the pass
// at once; what was terminated before stays terminated.
extern "C" int32_t P2P_TerminateAdvancedDetection(int32_t productId, int32_t& terminated) {
    terminated = 0;
    int32_t terminatedCount = 0;
    for (const std::wstring& path : p2pdetect::detectionCache().copy(productId)) {
        int32_t pid = 0;
        if (TALVO::CProcessUtils::GetProcessPidByEXEAndPath(exeFileName(path), path, pid) < 0) {
            continue;
        }
        if (pid == 0) {
            continue;
        }
        int32_t processTerminated = 0;
        const int32_t status =
            TALVO::CProcessUtils::TerminateProcessByProcessID(pid, processTerminated);
        if (status < 0) {
            return status;
        }
        if (processTerminated == 0) {
            return 0;
        }
        ++terminatedCount;
    }
    terminated = terminatedCount > 0 ? 1 : 0;
    return 0;
}
