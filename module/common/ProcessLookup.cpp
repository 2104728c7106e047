// Whether a process of a given executable name runs: the common fallback of the running check and
// of the version methods.
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

using p2pdetect::kP2pCommon;
using p2pdetect::record;

extern "C" int32_t GenericP2p_IsProcessRunning(TALVO::typeProperty* result, bool skipVersionRead,
                                               std::wstring exeName, bool useProductVersion) {
    if (result == nullptr) {
        return -1;
    }
    int32_t pid = 0;
    // Every failed lookup counts as "not running" here, -6 included: the version methods take
    // -1 as a product not found.
    if (TALVO::CProcessUtils::GetProcessIdByEXE(exeName, pid) < 0 || pid == 0) {
        return record(-1, kP2pCommon);
    }
    if (!skipVersionRead) {
        std::vector<std::wstring> paths;
        // A lookup that succeeds without a path gives nothing to read, which is a failure too.
        if (TALVO::CProcessUtils::GetExeFullPathFromProcessName(exeName, paths) < 0 ||
            paths.empty()) {
            return record(-1, kP2pCommon);
        }
        std::wstring versionText;
        const int32_t versionStatus =
            useProductVersion
                ? TALVO::CFileVersionInfo::VersionUtil_GetProductVersion(paths.front(), versionText)
                : TALVO::CFileVersionInfo::VersionUtil_GetFileVersion(paths.front(), versionText);
        // Only the presence of the process counts; a missing version resource is noted and
        // changes nothing.
        record(versionStatus, kP2pCommon);
    }
    result->addVecVal(p2pdetect::kFoundVersion);
    return record(0, kP2pCommon);
}

extern "C" int32_t P2PUtil_IsRunning(TALVO::typeProperty* result, std::wstring exeName) {
    if (result == nullptr) {
        return -1;
    }
    int32_t pid = 0;
    int32_t status = TALVO::CProcessUtils::GetProcessIdByEXE(exeName, pid);
    if (status >= 0) {
        result->setVal(pid != 0 ? 1 : 0);
        status = 0;
    } else if (status == TALVO::kStatusNoSuchProcess) {
        result->setVal(0);
        status = 0;
    } else {
        status = -1;
    }
    return record(status, kP2pCommon);
}
