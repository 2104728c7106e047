/*
 * Looks for a product through one value of its uninstall entry, and turns to a running process
 * only when that fails. The status of readEntryValue gates the optional directory probe, and a
 * negative status from either step goes to afterRunningProcess, which hands it back or replaces
 * it. Finds are appended to the caller's result.
 */
#include "common/UninstallEntryMethod.h"

#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/DirectoryProbe.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect {
namespace {

int32_t readEntryValue(const UninstallEntryMethod& method, std::wstring& value) {
    switch (method.match) {
        case EntryMatch::NameContains:
            return TALVO::CRegKey::RegUtil_GetProductValueFromSubString(method.entryName,
                                                                        method.valueName, value);
        case EntryMatch::NameIs:
            return TALVO::CRegKey::RegUtil_GetProductValue(method.entryName, method.valueName,
                                                           value);
    }
    // Reached only when match holds neither enumerator; the negative status then skips the probe
    // like a failed read.
    return -1;
}

// The call's status after the running process had its say; `entryStatus` is the status of the
// value's read or of the probe, kept where the process does not decide.
int32_t afterRunningProcess(const UninstallEntryMethod& method, int32_t entryStatus,
                            TALVO::typeProperty& result) {
    const RunningFallback& fallback = method.fallback;
    // The null test comes first, so the lookup never runs without an executable name.
    if (fallback.exe == nullptr || GenericP2p_IsProcessRunning(&result, false, fallback.exe,
                                                               fallback.readsProductVersion) < 0) {
        return entryStatus;
    }
    if (!fallback.besideExe) {
        return 0;
    }
    std::vector<std::wstring> paths;
    if (TALVO::CProcessUtils::GetExeFullPathFromProcessName(fallback.exe, paths) < 0 ||
        paths.empty()) {
        return entryStatus;
    }
    // Only the first path is probed, even when several were found.
    std::wstring path = paths.front();
    const ProbeResult beside = runDirectoryProbe(path, *fallback.besideExe, method.sourceFile);
    // The marker is tested before the status: without it, the probe's status is dropped.
    if (!beside.markerFound) {
        return entryStatus;
    }
    if (beside.status < 0) {
        return beside.status;
    }
    result.addVecVal(kFoundVersion);
    return 0;
}

}  // namespace

int32_t runUninstallEntryMethod(const UninstallEntryMethod& method, TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring value;
    int32_t status = record(readEntryValue(method, value), method.sourceFile);
    // After a failed read, value is not probed.
    if (status >= 0 && method.probe) {
        status = runDirectoryProbe(value, *method.probe, method.sourceFile).status;
    }
    if (status >= 0) {
        result->addVecVal(kFoundVersion);
        return 0;
    }
    // Here status is negative: with a read status of -1 and no fallback, -1 is recorded again and
    // returned.
    return record(afterRunningProcess(method, status, *result), method.sourceFile);
}

}  // namespace p2pdetect
