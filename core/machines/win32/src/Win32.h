// What the sources of the Win32 platform share: the Windows headers, the one mapping of Win32
// errors to outcomes, handles that close themselves, the system functions looked up at run
// time, and the state of a Win32Platform.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TALVO/Platform.h"
#include "TALVO/Win32Platform.h"
#include "machine/Guarded.h"

namespace TALVO::win32 {

// What an error is about: ERROR_INVALID_PARAMETER from OpenProcess means that no process has
// that pid, and a file that is no executable image has no version resource; elsewhere these are
// plain failures.
enum class Subject : uint8_t { Process, VersionResource, Other };

// The one mapping of Win32 errors to outcomes.
Outcome outcomeOfError(DWORD error, Subject subject = Subject::Other);
// The outcome of the calling thread's last error.
Outcome outcomeOfLastError(Subject subject = Subject::Other);
// An NTSTATUS, through its Win32 error.
Outcome outcomeOfStatus(LONG status, Subject subject = Subject::Other);

// A kernel handle, closed when destroyed. Both null and INVALID_HANDLE_VALUE mean none.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

  private:
    HANDLE handle_ = nullptr;
};

// Functions of the system that not every Windows has, looked up once.
struct SystemFunctions {
    using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
    using Wow64RevertFn = BOOL(WINAPI*)(PVOID);

    NtQueryInformationProcessFn ntQueryInformationProcess = nullptr;
    RtlNtStatusToDosErrorFn rtlNtStatusToDosError = nullptr;
    IsWow64Process2Fn isWow64Process2 = nullptr;
    IsWow64ProcessFn isWow64Process = nullptr;
    Wow64DisableFn wow64DisableRedirection = nullptr;
    Wow64RevertFn wow64RevertRedirection = nullptr;

    // This process runs under WoW64: a 32-bit process on a 64-bit Windows.
    bool selfUnderWow64 = false;
    // The system folder (System32), without a trailing backslash; empty when unknown.
    std::wstring systemFolder;
};
const SystemFunctions& systemFunctions();

// Whether `process` runs under WoW64; none when that cannot be told.
std::optional<bool> processUnderWow64(HANDLE process);

// Turns the WoW64 file-system redirection off for the calling thread while it lives, when
// `path` lies in the system folder and this process is redirected; otherwise does nothing.
class RedirectionOff {
  public:
    explicit RedirectionOff(const std::wstring& path);
    ~RedirectionOff();
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

  private:
    bool off_ = false;
    PVOID previous_ = nullptr;
};

// Opens a file read-only, sharing it with readers and writers; the outcome of the open.
Outcome openForReading(const std::wstring& path, Handle& file);

// Casts the address that GetProcAddress returns to the function type it has.
template <typename Function>
Function procedure(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// 100-nanosecond ticks since 1601 of a FILETIME.
inline uint64_t ticksOf(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace TALVO::win32

namespace TALVO {

// An open file of a descriptor: closed when the last reader lets go of it, so that a close
// while another thread reads waits for nothing and closes nothing under it.
struct Win32OpenFile {
    win32::Handle handle;
};

struct Win32Platform::State {
    // Creation times of processes, by pid, as the listings saw them.
    mutable std::mutex processMutex;
    std::unordered_map<DWORD, uint64_t> creationTimes;

    // Descriptors index this table; a free slot is null.
    mutable std::mutex fileMutex;
    std::vector<std::shared_ptr<Win32OpenFile>> files;
};

}  // namespace TALVO
