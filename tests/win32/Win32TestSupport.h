// What the Win32 platform tests share: names unique to one test process, a temporary folder, the
// helper program started under product-like names (and always stopped), and registry keys
// written for a test and deleted after it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The core's operations of these names are members, not the Windows functions these macros
// pick between.
#undef RegOpenKey
#undef RegQueryValue

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TALVO::win32_test {

inline std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// A tag unique to this test process and call, for file, process and key names.
inline std::wstring uniqueTag() {
    static LONG counter = 0;
    return std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64() % 100000) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
}

// The full, long form of a path (no 8.3 parts), as the system reports image paths.
inline std::wstring longPath(const std::wstring& path) {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    buffer.resize(length);
    return buffer;
}

inline std::wstring folderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// The folder of this test program, where the helper program and the core library lie.
inline std::wstring programFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return folderOf(buffer);
}

inline std::wstring helperProgram() {
    return programFolder() + L"\\p2pdetect_win32_helper.exe";
}

inline bool writeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        content.empty() ||
        (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size());
    CloseHandle(file);
    return ok;
}

// A folder under the temporary folder, removed with everything in it when destroyed.
class TempFolder {
  public:
    TempFolder() {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
        path_ = longPath(temp + L"p2pdetect-win32-" + uniqueTag());
        created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
        path_ = longPath(path_);
    }
    ~TempFolder() {
        if (created_) {
            removeTree(path_);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool created() const { return created_; }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

  private:
    static void removeTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring child = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    removeTree(child);
                } else {
                    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring path_;
    bool created_ = false;
};

// One run of the helper program from `image` with `arguments`; ended (if it still runs) and its
// handles closed when destroyed, whatever the test did.
class HelperProcess {
  public:
    HelperProcess(const std::wstring& image, const std::wstring& arguments)
        : image_(image), readyName_(L"p2pdetect-win32-ready-" + uniqueTag()) {
        const std::wstring& readyName = readyName_;
        commandLine_ = L"\"" + image + L"\" --ready " + readyName;
        if (!arguments.empty()) {
            commandLine_ += L" " + arguments;
        }
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        if (ready == nullptr) {
            return;
        }
        std::wstring mutableLine = commandLine_;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(image.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
            pid_ = info.dwProcessId;
            HANDLE waitFor[] = {ready, process_};
            started_ = WaitForMultipleObjects(2, waitFor, FALSE, 20000) == WAIT_OBJECT_0;
        }
        CloseHandle(ready);
    }
    ~HelperProcess() {
        stop();
        release();
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // It runs and has told so.
    bool started() const { return started_; }
    int32_t pid() const { return static_cast<int32_t>(pid_); }
    HANDLE handle() const { return process_; }
    const std::wstring& image() const { return image_; }
    const std::wstring& commandLine() const { return commandLine_; }
    // The name of the event it signals once it runs: its argument after "--ready".
    const std::wstring& readyName() const { return readyName_; }

    bool running() const {
        return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
    }
    // Whether it ended within `ms`.
    bool endedWithin(DWORD ms) const {
        return process_ != nullptr && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0;
    }
    uint64_t creationTime() const {
        FILETIME created{}, exited{}, kernel{}, user{};
        if (process_ == nullptr || !GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
            return 0;
        }
        return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    }
    void stop() {
        if (running()) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, 10000);
        }
    }
    // Closes the test's handle, so that the ended process is gone from the system.
    void release() {
        if (process_ != nullptr) {
            CloseHandle(process_);
            process_ = nullptr;
        }
    }
    // Stops it, releases it and waits until the system has let go of its pid (which Wine does
    // a little after the last handle is closed); whether it did within a few seconds.
    bool stopAndForget() {
        stop();
        release();
        for (int i = 0; i < 500; ++i) {
            HANDLE left = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_);
            if (left == nullptr) {
                return GetLastError() == ERROR_INVALID_PARAMETER;
            }
            CloseHandle(left);
            Sleep(10);
        }
        return false;
    }

  private:
    std::wstring image_;
    std::wstring readyName_;
    std::wstring commandLine_;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    bool started_ = false;
};

// A registry value to write: its name, type and bytes as stored.
struct RegValue {
    std::wstring name;
    DWORD type;
    std::string bytes;
};

inline RegValue stringValue(const std::wstring& name, const std::wstring& text,
                            DWORD type = REG_SZ) {
    std::string bytes(reinterpret_cast<const char*>(text.c_str()),
                      (text.size() + 1) * sizeof(wchar_t));
    return RegValue{name, type, std::move(bytes)};
}

// Keys written for a test, deleted (deepest first) when destroyed.
class RegistryKeys {
  public:
    RegistryKeys() = default;
    ~RegistryKeys() { deleteAll(); }
    RegistryKeys(const RegistryKeys&) = delete;
    RegistryKeys& operator=(const RegistryKeys&) = delete;

    // Creates the key (in the view of `view`: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY) and writes
    // the values; the error of the first call that failed.
    LONG write(HKEY root, REGSAM view, const std::wstring& path,
               const std::vector<RegValue>& values) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                      nullptr, &key, &disposition);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        if (disposition == REG_CREATED_NEW_KEY) {
            created_.push_back(Created{root, view, path});
        }
        for (const RegValue& value : values) {
            status = RegSetValueExW(key, value.name.c_str(), 0, value.type,
                                    reinterpret_cast<const BYTE*>(value.bytes.data()),
                                    static_cast<DWORD>(value.bytes.size()));
            if (status != ERROR_SUCCESS) {
                break;
            }
        }
        RegCloseKey(key);
        return status;
    }

    void deleteAll() {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            RegDeleteKeyExW(it->root, it->path.c_str(), it->view, 0);
        }
        created_.clear();
    }

  private:
    struct Created {
        HKEY root;
        REGSAM view;
        std::wstring path;
    };
    std::vector<Created> created_;
};

}  // namespace TALVO::win32_test
