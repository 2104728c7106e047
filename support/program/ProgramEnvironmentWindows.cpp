#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "program/ProgramEnvironment.h"

namespace p2pdetect::program {
namespace {

std::string utf8(const wchar_t* text) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes) - 1);
    return out;
}

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            strings_.push_back(utf8(wide[i]));
        }
        ::LocalFree(wide);
    } else {
        // The system could not split its command line: the C runtime's arguments, as they are.
        strings_.assign(argv, argv + argc);
    }
    for (std::string& argument : strings_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

void useBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

namespace {

// A crash ends the process there and then, before the system's own handling of it could show a
// dialog or hand the process to Windows Error Reporting, which would write its memory to a dump.
LONG WINAPI endAtOnce(EXCEPTION_POINTERS* exception) {
    ::TerminateProcess(::GetCurrentProcess(), exception != nullptr && exception->ExceptionRecord
                                                  ? exception->ExceptionRecord->ExceptionCode
                                                  : 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void keepSecretsOutOfDumps() {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(endAtOnce);
    // What passes by the filter (a fail-fast end) still reaches the reporting: without the heap,
    // where the key and the texts are. Looked up, not linked: not every system has it.
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    constexpr DWORD kNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
    if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        if (const auto setFlags = reinterpret_cast<SetFlags>(
                reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "WerSetFlags")));
            setFlags != nullptr) {
            setFlags(kNoHeap);
        }
    }
}

std::filesystem::path programDirectory() {
    std::wstring name(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return std::filesystem::current_path();
        }
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace p2pdetect::program
