#include <windows.h>

#include <cwchar>
#include <string>

#include "DynamicLibrary.h"
#include "program/Utf8Path.h"

namespace p2phost {
namespace {

// The system's message for an error code, in UTF-8 and without the trailing line break; the
// number when there is none.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    const std::string number = "error " + std::to_string(code);
    if (message.empty()) {
        return number;
    }
    return p2pdetect::program::utf8Text(std::filesystem::path(message)) + " (" + number + ")";
}

}  // namespace

DynamicLibrary::OpenResult DynamicLibrary::open(const std::filesystem::path& file) {
    // LoadLibraryW searches the system's directories for a name without a directory; an
    // absolute path also makes the library's own imports resolve from beside it first.
    std::error_code ec;
    std::filesystem::path openPath = std::filesystem::absolute(file, ec);
    if (ec) {
        openPath = file;
    }
    openPath.make_preferred();
    // No error dialog box for a library that cannot be loaded.
    const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = ::LoadLibraryExW(openPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = ::GetLastError();
    ::SetErrorMode(previousMode);
    if (handle == nullptr) {
        return {nullptr, systemMessage(error)};
    }
    return {std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle)), {}};
}

DynamicLibrary::~DynamicLibrary() {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const std::string& name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

}  // namespace p2phost
