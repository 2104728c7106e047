// The helper program of the Win32 platform tests: copied under product-like names and started
// with known command lines. It signals the event named after "--ready" once it runs, then waits
// to be ended; should the test that started it die, it leaves by itself after a while.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// Long enough for any test, short enough not to linger after a crashed one.
constexpr DWORD kLifetimeMs = 120 * 1000;

// The word after "--ready " in the command line.
std::wstring readyEventName(const wchar_t* commandLine) {
    const wchar_t* const flag = std::wcsstr(commandLine, L"--ready ");
    if (flag == nullptr) {
        return {};
    }
    const wchar_t* begin = flag + std::wcslen(L"--ready ");
    const wchar_t* end = begin;
    while (*end != L'\0' && *end != L' ') {
        ++end;
    }
    return std::wstring(begin, end);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::wstring name = readyEventName(GetCommandLineW());
    if (!name.empty()) {
        if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
            SetEvent(ready);
            CloseHandle(ready);
        }
    }
    Sleep(kLifetimeMs);
    return 0;
}
