// What Windows tells of itself for the provenance: the computer's name, the system's version
// (RtlGetVersion, which no compatibility setting bends), and the user and whether the process's
// token is elevated or an administrator's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "Provenance.h"
#include "TALVO/TALVOCore.h"

namespace p2phost {

namespace {

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

std::string computerName() {
    // On input the count is the buffer's capacity with its terminator; on success it is the name's
    // length without it, so it can be used as it stands. A failure gives an empty name.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &chars) ? narrow(std::wstring(name, chars)) : std::string();
}

std::string versionText() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The handle takes no reference on the module, so there is nothing to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto getVersion = ntdll == nullptr
                                ? nullptr
                                : reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(
                                      GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    // The size tells the call which form of the structure it was given, so it must be set
    // beforehand.
    info.dwOSVersionInfoSize = sizeof info;
    if (getVersion == nullptr || getVersion(&info) != 0) {
        return std::string();
    }
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string userName() {
    wchar_t name[257] = {};
    DWORD chars = 257;
    // Unlike GetComputerNameW, this call counts the terminator: "anna" gives 5, of which 4 are
    // kept. The check for zero keeps the subtraction from wrapping.
    return GetUserNameW(name, &chars) && chars > 0 ? narrow(std::wstring(name, chars - 1))
                                                   : std::string();
}

// Either test is enough. If the token cannot be opened or queried, the elevation test counts as
// not met and the group test still decides.
bool elevatedOrAdministrator() {
    HANDLE token = nullptr;
    bool elevated = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        elevated =
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
            elevation.TokenIsElevated != 0;
        CloseHandle(token);
    }
    if (elevated) {
        return true;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    // A null token means the caller's own. Only an enabled group counts, so an administrator
    // running with the filtered token of User Account Control is not a member here.
    BOOL member = FALSE;
    const bool checked = CheckTokenMembership(nullptr, administrators, &member) != 0;
    FreeSid(administrators);
    return checked && member != FALSE;
}

}  // namespace

// Each fact is read independently, so a failed one leaves an empty string or false without
// stopping the rest. The machine id is never set here and is reported as null.
SystemFacts systemFacts() {
    SystemFacts facts;
    facts.hostName = computerName();
    facts.osName = "Windows";
    facts.osVersion = versionText();
    facts.userName = userName();
    facts.privileged = elevatedOrAdministrator();
    return facts;
}

}  // namespace p2phost
