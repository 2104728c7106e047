// The system functions that not every Windows has, this process's WoW64 state, the file-system
// redirection of the system folder, and opening a file for reading.
#include <cwchar>
#include <string_view>

#include "Win32.h"

namespace TALVO::win32 {
namespace {

// Four characters, \\?\, that may stand before the drive letter of a path. The system folder is
// held without them, so they have to come off before the two are compared.
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";

// Empty when the system gives no folder, or when four buffer sizes in a row were too small.
std::wstring systemFolderPath() {
    std::wstring folder(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) {
            return {};
        }
        // A length below the buffer's size means success and leaves out the terminator:
        // C:\Windows\System32 gives 19 in a buffer of 260. Otherwise it is the size needed, and
        // the next attempt uses a larger buffer.
        if (length < folder.size()) {
            folder.resize(length);
            // inSystemFolder expects the separator right after the folder's length, so a backslash
            // kept here would make it miss the files below the folder.
            while (!folder.empty() && folder.back() == L'\\') {
                folder.pop_back();
            }
            return folder;
        }
        folder.resize(length + 1);
    }
    return {};
}

bool startsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
    // The size test comes first because the comparison reads prefix.size() characters of `text`.
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path` names the system folder or something below it.
bool inSystemFolder(std::wstring_view path, const std::wstring& folder) {
    // An empty folder is a prefix of every path, so an unknown folder has to be turned away here.
    if (folder.empty()) {
        return false;
    }
    if (path.substr(0, kLongPathPrefix.size()) == kLongPathPrefix) {
        path.remove_prefix(kLongPathPrefix.size());
    }
    if (!startsWithIgnoringCase(path, folder)) {
        return false;
    }
    // The match must end at a separator: C:\Windows\System32x\a.dll shares the 19 characters but
    // has an x at index 19. Testing for equal sizes first keeps that index in range.
    return path.size() == folder.size() || path[folder.size()] == L'\\' ||
           path[folder.size()] == L'/';
}

// Whether `process` runs under WoW64, by the functions found so far.
std::optional<bool> wow64StateOf(const SystemFunctions& functions, HANDLE process) {
    USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT nativeMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    if (functions.isWow64Process2 != nullptr &&
        functions.isWow64Process2(process, &processMachine, &nativeMachine)) {
        // The system reports an unknown process machine for a process that is not under WoW64. If
        // this call fails, the older function below is asked instead.
        return processMachine != IMAGE_FILE_MACHINE_UNKNOWN;
    }
    if (functions.isWow64Process == nullptr) {
        return false;  // a Windows older than WoW64
    }
    BOOL wow64 = FALSE;
    if (!functions.isWow64Process(process, &wow64)) {
        return std::nullopt;
    }
    return wow64 != FALSE;
}

}  // namespace

const SystemFunctions& systemFunctions() {
    static const SystemFunctions functions = [] {
        SystemFunctions found;
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        found.ntQueryInformationProcess = procedure<SystemFunctions::NtQueryInformationProcessFn>(
            ntdll, "NtQueryInformationProcess");
        found.rtlNtStatusToDosError =
            procedure<SystemFunctions::RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        found.isWow64Process2 =
            procedure<SystemFunctions::IsWow64Process2Fn>(kernel32, "IsWow64Process2");
        found.isWow64Process =
            procedure<SystemFunctions::IsWow64ProcessFn>(kernel32, "IsWow64Process");
        found.wow64DisableRedirection =
            procedure<SystemFunctions::Wow64DisableFn>(kernel32, "Wow64DisableWow64FsRedirection");
        found.wow64RevertRedirection =
            procedure<SystemFunctions::Wow64RevertFn>(kernel32, "Wow64RevertWow64FsRedirection");
        // Needs the two WoW64 functions stored above. It passes `found` directly, since
        // processUnderWow64 would enter systemFunctions again while its static is still being
        // initialised. A state that cannot be told counts as not redirected.
        found.selfUnderWow64 = wow64StateOf(found, GetCurrentProcess()).value_or(false);
        try {
            found.systemFolder = systemFolderPath();
        } catch (...) {
            found.systemFolder.clear();  // no redirection is turned off
        }
        return found;
    }();
    return functions;
}

std::optional<bool> processUnderWow64(HANDLE process) {
    return wow64StateOf(systemFunctions(), process);
}

RedirectionOff::RedirectionOff(const std::wstring& path) {
    const SystemFunctions& functions = systemFunctions();
    // Both functions must exist before anything is turned off, or the thread could not be put
    // back.
    if (!functions.selfUnderWow64 || functions.wow64DisableRedirection == nullptr ||
        functions.wow64RevertRedirection == nullptr ||
        !inSystemFolder(path, functions.systemFolder)) {
        return;
    }
    off_ = functions.wow64DisableRedirection(&previous_) != FALSE;
}

// Has to run on the thread that ran the constructor, as redirection is a per-thread setting.
RedirectionOff::~RedirectionOff() {
    if (off_) {
        systemFunctions().wow64RevertRedirection(previous_);
    }
}

Outcome openForReading(const std::wstring& path, Handle& file) {
    // A path with a NUL in it would name another file to the system.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return Outcome::NotFound;
    }
    // Lives until the function returns, so it covers the open. On failure the outcome is read from
    // the last error before the destructor's revert call can change it.
    const RedirectionOff redirection(path);
    Handle opened(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened) {
        return outcomeOfLastError();
    }
    // Closes whatever handle `file` held before; on failure `file` is left as it was.
    file = std::move(opened);
    return Outcome::Ok;
}

}  // namespace TALVO::win32
