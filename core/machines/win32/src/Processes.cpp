// Processes: the Toolhelp listing with image paths, command lines (the information class, else
// the PEB), the account of a process's token and termination of the process a listing saw.
#include "Win32.h"
// Toolhelp and the SID texts need the Windows headers first.
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace TALVO {
namespace {

using win32::Handle;
using win32::outcomeOfError;
using win32::outcomeOfLastError;
using win32::outcomeOfStatus;
using win32::Subject;

// The longest path Windows has, in characters.
constexpr DWORD kMaxPathChars = 32768;
// How long a termination waits for the process to be gone.
constexpr DWORD kTerminationWaitMs = 5000;
// The exit code of a process this platform ends.
constexpr UINT kTerminatedExitCode = 1;

// NTSTATUS values and information classes of NtQueryInformationProcess.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004u);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023u);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005u);
constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003u);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002u);
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
constexpr ULONG kProcessCommandLineInformation = 60;

// A UNICODE_STRING of this process's width.
struct UnicodeString {
    USHORT length;  // in bytes
    USHORT maximumLength;
    PWSTR buffer;
};

// The most ProcessCommandLineInformation can need: the UNICODE_STRING and 32767 characters.
constexpr ULONG kMaxCommandLineInformation = sizeof(UnicodeString) + 2 * kMaxPathChars;

// PROCESS_BASIC_INFORMATION of this process's width.
struct BasicInformation {
    LONG exitStatus;
    PVOID pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
};

// Where the command line lies in a PEB and its process parameters, by the target's width.
struct PebLayout {
    uint32_t pointerSize;
    uint32_t processParameters;  // offset of the parameters' address in the PEB
    uint32_t commandLine;        // offset of the command line's UNICODE_STRING in the parameters
    uint32_t commandLineBuffer;  // offset of its buffer's address in that UNICODE_STRING
};
constexpr PebLayout kPeb32{4, 0x10, 0x40, 4};
constexpr PebLayout kPeb64{8, 0x20, 0x70, 8};

// The image path of an open process; none, with `outcome` saying why, when it cannot be read.
std::optional<std::wstring> imagePathOf(HANDLE process, Outcome& outcome) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
            buffer.resize(size);
            if (buffer.empty()) {
                outcome = Outcome::NotFound;  // a process of the system's own, without an image
                return std::nullopt;
            }
            outcome = Outcome::Ok;
            return buffer;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxPathChars) {
            outcome =
                error == ERROR_INSUFFICIENT_BUFFER ? Outcome::Other : win32::outcomeOfError(error);
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<uint64_t> creationTimeOf(HANDLE process) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    return win32::ticksOf(created);
}

// The System Idle Process (pid 0) and the System process (pid 4) run no image of their own.
bool isSystemWithoutImage(DWORD pid) {
    return pid == 0 || pid == 4;
}

// Whether a process has ended (its handle may outlive it).
bool hasExited(HANDLE process) {
    switch (WaitForSingleObject(process, 0)) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            break;  // a handle without SYNCHRONIZE: ask for the exit code
    }
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

// Opens a process with the first of `rights` (richest first) that the system grants.
template <std::size_t N>
Outcome openProcess(int32_t pid, const DWORD (&rights)[N], Handle& process) {
    if (pid < 0) {
        return Outcome::NotFound;
    }
    DWORD error = ERROR_SUCCESS;
    for (DWORD access : rights) {
        Handle opened(OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
        if (opened) {
            process = std::move(opened);
            return Outcome::Ok;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED) {
            break;  // fewer rights would not help
        }
    }
    return error == ERROR_SUCCESS ? Outcome::Other : outcomeOfError(error, Subject::Process);
}

// Copies the UTF-16 text of `bytes` bytes at `from` into `text`.
void assignUtf16(const void* from, std::size_t bytes, std::wstring& text) {
    text.assign(bytes / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), from, text.size() * sizeof(wchar_t));
    }
}

// The command line through ProcessCommandLineInformation; none where the system lacks that
// class (before Windows 8.1, and under some emulations of Windows).
std::optional<Outcome> commandLineByInformationClass(HANDLE process, std::wstring& text) {
    const auto query = win32::systemFunctions().ntQueryInformationProcess;
    if (query == nullptr) {
        return std::nullopt;
    }
    // Aligned storage for a UNICODE_STRING and the text behind it.
    std::vector<uint64_t> storage((sizeof(UnicodeString) + 1024 + 7) / 8);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto size = static_cast<ULONG>(storage.size() * sizeof(uint64_t));
        ULONG needed = 0;
        const LONG status =
            query(process, kProcessCommandLineInformation, storage.data(), size, &needed);
        if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
            return std::nullopt;
        }
        if (status == kStatusInfoLengthMismatch || status == kStatusBufferTooSmall ||
            status == kStatusBufferOverflow) {
            // A command line holds at most 32767 characters; anything larger is not one.
            const ULONG next =
                needed > size ? needed : std::min(2 * size, kMaxCommandLineInformation);
            if (next <= size || next > kMaxCommandLineInformation) {
                return Outcome::Other;
            }
            storage.resize((next + 7) / 8);
            continue;
        }
        if (status < 0) {
            return outcomeOfStatus(status, Subject::Process);
        }
        UnicodeString line{};
        std::memcpy(&line, storage.data(), sizeof line);
        const auto* base = reinterpret_cast<const unsigned char*>(storage.data());
        const auto* at = reinterpret_cast<const unsigned char*>(line.buffer);
        if (line.length == 0) {
            text.clear();
            return Outcome::Ok;
        }
        // The text lies in the buffer the call filled, behind the UNICODE_STRING.
        if (at < base || at + line.length > base + size) {
            return Outcome::Other;
        }
        assignUtf16(at, line.length, text);
        return Outcome::Ok;
    }
    return Outcome::Other;
}

// Reads `size` bytes of another process's memory at `address`.
Outcome readRemote(HANDLE process, uint64_t address, void* into, std::size_t size) {
    if (address == 0 || address > UINTPTR_MAX - size) {
        return Outcome::Other;
    }
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           into, size, &got) ||
        got != size) {
        return outcomeOfLastError();
    }
    return Outcome::Ok;
}

Outcome readRemotePointer(HANDLE process, uint64_t address, uint32_t width, uint64_t& value) {
    uint32_t narrow = 0;
    value = 0;
    const Outcome read = width == 4 ? readRemote(process, address, &narrow, sizeof narrow)
                                    : readRemote(process, address, &value, sizeof value);
    if (width == 4) {
        value = narrow;
    }
    return read;
}

// The command line from the process's PEB: its process parameters hold it as a
// UNICODE_STRING. A 32-bit reader cannot reach a 64-bit process's PEB.
Outcome commandLineFromPeb(HANDLE process, std::wstring& text) {
    const win32::SystemFunctions& functions = win32::systemFunctions();
    if (functions.ntQueryInformationProcess == nullptr) {
        return Outcome::Other;
    }
    const std::optional<bool> targetUnderWow64 = win32::processUnderWow64(process);
    if (!targetUnderWow64) {
        return outcomeOfLastError(Subject::Process);
    }
    uint64_t peb = 0;
    PebLayout layout = kPeb32;
    // The PEB of a process of this reader's own width, from its basic information.
    const auto ownWidthPeb = [&]() -> Outcome {
        BasicInformation basic{};
        const LONG status = functions.ntQueryInformationProcess(process, kProcessBasicInformation,
                                                                &basic, sizeof basic, nullptr);
        if (status < 0) {
            return outcomeOfStatus(status, Subject::Process);
        }
        peb = reinterpret_cast<uintptr_t>(basic.pebBaseAddress);
        return Outcome::Ok;
    };
    if constexpr (sizeof(void*) == 4) {
        if (functions.selfUnderWow64 && !*targetUnderWow64) {
            return Outcome::Other;  // a 64-bit process, beyond a 32-bit reader's address space
        }
        // A 32-bit process; the basic information gives its 32-bit PEB.
        if (const Outcome got = ownWidthPeb(); got != Outcome::Ok) {
            return got;
        }
    } else if (*targetUnderWow64) {
        // A 32-bit process read from 64 bits: its 32-bit PEB has a class of its own.
        ULONG_PTR peb32 = 0;
        const LONG status = functions.ntQueryInformationProcess(process, kProcessWow64Information,
                                                                &peb32, sizeof peb32, nullptr);
        if (status < 0) {
            return outcomeOfStatus(status, Subject::Process);
        }
        peb = peb32;
    } else {
        if (const Outcome got = ownWidthPeb(); got != Outcome::Ok) {
            return got;
        }
        layout = kPeb64;
    }
    uint64_t parameters = 0;
    if (const Outcome read = readRemotePointer(process, peb + layout.processParameters,
                                               layout.pointerSize, parameters);
        read != Outcome::Ok) {
        return read;
    }
    USHORT length = 0;
    uint64_t buffer = 0;
    if (const Outcome read =
            readRemote(process, parameters + layout.commandLine, &length, sizeof length);
        read != Outcome::Ok) {
        return read;
    }
    if (const Outcome read =
            readRemotePointer(process, parameters + layout.commandLine + layout.commandLineBuffer,
                              layout.pointerSize, buffer);
        read != Outcome::Ok) {
        return read;
    }
    if (length % 2 != 0) {
        return Outcome::Other;
    }
    std::wstring line(length / 2, L'\0');
    if (length > 0) {
        if (const Outcome read = readRemote(process, buffer, line.data(), length);
            read != Outcome::Ok) {
            return read;
        }
    }
    text = std::move(line);
    return Outcome::Ok;
}

// The user SID of a process's token, in `storage` (aligned for a TOKEN_USER).
Outcome tokenUser(HANDLE process, std::vector<uint64_t>& storage, PSID& sid) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) {
        return outcomeOfLastError(Subject::Process);
    }
    const Handle token(opened);
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return outcomeOfLastError(Subject::Process);
    }
    // A TOKEN_USER and its SID take a few dozen bytes; anything far larger is no answer.
    if (needed < sizeof(TOKEN_USER) || needed > 4096) {
        return Outcome::Other;
    }
    storage.assign((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    if (!GetTokenInformation(token.get(), TokenUser, storage.data(), needed, &needed)) {
        return outcomeOfLastError(Subject::Process);
    }
    sid = reinterpret_cast<const TOKEN_USER*>(storage.data())->User.Sid;
    return IsValidSid(sid) ? Outcome::Ok : Outcome::Other;
}

// The text of a SID ("S-1-5-21-...").
Outcome sidText(PSID sid, std::wstring& text) {
    LPWSTR converted = nullptr;
    if (!ConvertSidToStringSidW(sid, &converted)) {
        return outcomeOfLastError();
    }
    text = converted;
    LocalFree(converted);
    return Outcome::Ok;
}

// "DOMAIN\user" of a SID (the user alone where the domain has no name); the SID's text when it
// cannot be looked up (no account of the machine or its domain has it, or no domain answers).
Outcome accountOf(PSID sid, std::wstring& account) {
    DWORD nameChars = 256;
    DWORD domainChars = 256;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring name(nameChars, L'\0');
        std::wstring domain(domainChars, L'\0');
        SID_NAME_USE use{};
        if (LookupAccountSidW(nullptr, sid, name.data(), &nameChars, domain.data(), &domainChars,
                              &use)) {
            name.resize(wcsnlen(name.c_str(), name.size()));
            domain.resize(wcsnlen(domain.c_str(), domain.size()));
            account = domain.empty() ? name : domain + L'\\' + name;
            return Outcome::Ok;
        }
        // Too small: the counts now say what is needed.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || nameChars > 32768 ||
            domainChars > 32768) {
            break;
        }
    }
    return sidText(sid, account);
}

}  // namespace

Outcome Win32Platform::listProcesses(const ProcessVisitor& visit) {
    return guarded([&] {
        Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) {
            return outcomeOfLastError();
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        if (!Process32FirstW(snapshot.get(), &entry)) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? Outcome::Ok : outcomeOfError(error);
        }
        // The creation time of every process this listing could open, to tell at termination
        // whether a pid still belongs to the process seen.
        std::unordered_map<DWORD, uint64_t> seen;
        std::vector<DWORD> unseen;
        bool complete = true;
        std::wstring name;
        do {
            name.assign(entry.szExeFile,
                        wcsnlen(entry.szExeFile, sizeof entry.szExeFile / sizeof(wchar_t)));
            std::optional<std::wstring> image;
            std::optional<uint64_t> created;
            Outcome imageOutcome = Outcome::NotFound;
            // Opened for the path only; a process that refuses keeps its row, without a path,
            // and its outcome says why.
            if (const Handle process(
                    OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
                process) {
                image = imagePathOf(process.get(), imageOutcome);
                created = creationTimeOf(process.get());
                if (!image && hasExited(process.get())) {
                    imageOutcome = Outcome::NotFound;  // it ended meanwhile
                }
            } else {
                // ERROR_INVALID_PARAMETER: it ended meanwhile (Subject::Process maps it to
                // NotFound); ERROR_ACCESS_DENIED: another user's, or a protected process.
                imageOutcome = outcomeOfLastError(Subject::Process);
            }
            if (created) {
                seen[entry.th32ProcessID] = *created;
            } else {
                unseen.push_back(entry.th32ProcessID);
            }
            ProcessRow row{static_cast<int32_t>(entry.th32ProcessID), name, std::nullopt,
                           imageOutcome};
            if (image) {
                row.path = *image;
            } else if (isSystemWithoutImage(entry.th32ProcessID) || name.empty()) {
                // No image to inspect: the system's own, or a process that Toolhelp shows
                // without a name while it starts or ends (as one that ends during the listing,
                // it is not there yet or any more).
                row.pathOutcome = Outcome::NotFound;
            }
            if (!visit(row)) {
                complete = false;
                break;
            }
        } while (Process32NextW(snapshot.get(), &entry));
        if (complete && GetLastError() != ERROR_NO_MORE_FILES) {
            return outcomeOfLastError();
        }
        std::lock_guard lock(state_->processMutex);
        if (complete) {
            state_->creationTimes = std::move(seen);
        } else {
            for (const auto& [pid, created] : seen) {
                state_->creationTimes[pid] = created;
            }
            for (DWORD pid : unseen) {
                state_->creationTimes.erase(pid);
            }
        }
        return Outcome::Ok;
    });
}

Outcome Win32Platform::readCommandLine(int32_t pid, std::wstring& commandLine) {
    return guarded([&] {
        // Reading the PEB takes PROCESS_VM_READ; the information class needs only the limited
        // right, so a process that refuses the first may still answer.
        static constexpr DWORD kRights[] = {
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
            PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION};
        Handle process;
        if (const Outcome opened = openProcess(pid, kRights, process); opened != Outcome::Ok) {
            return opened;
        }
        if (hasExited(process.get())) {
            return Outcome::Gone;
        }
        std::wstring text;
        const std::optional<Outcome> byClass = commandLineByInformationClass(process.get(), text);
        const Outcome read = byClass ? *byClass : commandLineFromPeb(process.get(), text);
        if (read != Outcome::Ok) {
            return hasExited(process.get()) ? Outcome::Gone : read;
        }
        commandLine = std::move(text);
        return Outcome::Ok;
    });
}

Outcome Win32Platform::processUser(int32_t pid, std::wstring& user) {
    return guarded([&] {
        static constexpr DWORD kRights[] = {PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                            PROCESS_QUERY_LIMITED_INFORMATION};
        Handle process;
        if (const Outcome opened = openProcess(pid, kRights, process); opened != Outcome::Ok) {
            return opened;
        }
        if (hasExited(process.get())) {
            return Outcome::Gone;
        }
        std::vector<uint64_t> storage;
        PSID sid = nullptr;
        if (const Outcome read = tokenUser(process.get(), storage, sid); read != Outcome::Ok) {
            return hasExited(process.get()) ? Outcome::Gone : read;
        }
        std::wstring account;
        if (const Outcome named = accountOf(sid, account); named != Outcome::Ok) {
            return named;
        }
        user = std::move(account);
        return Outcome::Ok;
    });
}

Outcome Win32Platform::terminateProcess(int32_t pid, Termination& what) {
    return terminate(pid, creationTimeSeen(pid), what);
}

Outcome Win32Platform::terminateProcessCreatedAt(int32_t pid, uint64_t creationTime,
                                                 Termination& what) {
    return terminate(pid, creationTime, what);
}

Outcome Win32Platform::terminate(int32_t pid, std::optional<uint64_t> creationTime,
                                 Termination& what) {
    return guarded([&] {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const uint64_t callBegan = win32::ticksOf(now);
        static constexpr DWORD kRights[] = {PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION |
                                            SYNCHRONIZE};
        Handle process;
        if (const Outcome opened = openProcess(pid, kRights, process); opened != Outcome::Ok) {
            return opened;
        }
        const std::optional<uint64_t> created = creationTimeOf(process.get());
        if (!created) {
            return outcomeOfLastError(Subject::Process);
        }
        if (hasExited(process.get())) {
            return Outcome::Gone;
        }
        // Another process under the pid: the one meant has ended, and this one is left alone.
        if (creationTime ? *created != *creationTime : *created > callBegan) {
            return Outcome::Gone;
        }
        if (!TerminateProcess(process.get(), kTerminatedExitCode)) {
            const DWORD error = GetLastError();
            // Ending a process that is already on its way out is refused as access denied.
            if (hasExited(process.get())) {
                return Outcome::Gone;
            }
            return outcomeOfError(error, Subject::Process);
        }
        const bool ended = WaitForSingleObject(process.get(), kTerminationWaitMs) == WAIT_OBJECT_0;
        what = ended ? Termination::Ended : Termination::Survived;
        if (ended) {
            std::lock_guard lock(state_->processMutex);
            state_->creationTimes.erase(static_cast<DWORD>(pid));
        }
        return Outcome::Ok;
    });
}

std::optional<uint64_t> Win32Platform::creationTimeSeen(int32_t pid) const {
    std::lock_guard lock(state_->processMutex);
    const auto it = state_->creationTimes.find(static_cast<DWORD>(pid));
    if (it == state_->creationTimes.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace TALVO
