// The parent of this process from a snapshot of the process table: Windows keeps the pid of the
// process that created each one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "OwnProcesses.h"

namespace p2phost {

OwnProcesses ownProcesses() {
    const DWORD self = GetCurrentProcessId();
    OwnProcesses own{static_cast<int32_t>(self), 0};
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return own;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            own.parent = static_cast<int32_t>(entry.th32ParentProcessID);
            break;
        }
    }
    CloseHandle(snapshot);
    return own;
}

}  // namespace p2phost
