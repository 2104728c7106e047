// The one mapping of Win32 errors (and, through them, of NTSTATUS values) to the outcomes of the
// platform primitives.
#include "Win32.h"

namespace TALVO::win32 {

Outcome outcomeOfError(DWORD error, Subject subject) {
    switch (error) {
        case ERROR_SUCCESS:
            return Outcome::Ok;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_MOD_NOT_FOUND:
        case ERROR_NOT_FOUND:
        case ERROR_RESOURCE_DATA_NOT_FOUND:
        case ERROR_RESOURCE_TYPE_NOT_FOUND:
        case ERROR_RESOURCE_NAME_NOT_FOUND:
        case ERROR_RESOURCE_LANG_NOT_FOUND:
            return Outcome::NotFound;
        case ERROR_INVALID_PARAMETER:
            // OpenProcess answers it for a pid that no process has.
            return subject == Subject::Process ? Outcome::NotFound : Outcome::Other;
        case ERROR_BAD_FORMAT:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_FILE_INVALID:
            return subject == Subject::VersionResource ? Outcome::NotFound : Outcome::Other;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return Outcome::AccessDenied;
        case ERROR_KEY_DELETED:
            return Outcome::Gone;
        default:
            return Outcome::Other;
    }
}

Outcome outcomeOfLastError(Subject subject) {
    const DWORD error = GetLastError();
    // A call that failed without saying why still failed.
    return error == ERROR_SUCCESS ? Outcome::Other : outcomeOfError(error, subject);
}

Outcome outcomeOfStatus(LONG status, Subject subject) {
    if (status == 0) {
        return Outcome::Ok;
    }
    const auto toError = systemFunctions().rtlNtStatusToDosError;
    if (toError == nullptr) {
        return Outcome::Other;
    }
    const DWORD error = toError(status);
    return error == ERROR_SUCCESS ? Outcome::Other : outcomeOfError(error, subject);
}

}  // namespace TALVO::win32
