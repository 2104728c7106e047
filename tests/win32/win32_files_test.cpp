// The Win32 platform's files and loaded libraries against the real system, beyond the contract
// that every platform keeps (tests/contract): the stamp of a file written a minute ago; the
// system folder as a 32-bit program sees it; loaded libraries by names with extensions and by
// paths longer than MAX_PATH; threads sharing one platform.
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/Text.h"
#include "TALVO/Win32Platform.h"
#include "Win32TestSupport.h"
#include "helper/HelperVersion.h"

namespace TALVO {
namespace win32_files_test {

using win32_test::narrow;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) ^ (i >> 8));
    }
    return bytes;
}

std::wstring versionText(unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c) + L"." +
           std::to_wstring(d);
}

class Win32FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.created());
        ASSERT_TRUE(win32_test::writeFile(dataPath_, data_));
        ASSERT_TRUE(win32_test::writeFile(emptyPath_, ""));
    }

    win32_test::TempFolder folder_;
    const std::string data_ = pattern(70000);
    const std::wstring dataPath_ = folder_ / L"data.bin";
    const std::wstring emptyPath_ = folder_ / L"empty.bin";
    std::shared_ptr<Win32Platform> platform_ = std::make_shared<Win32Platform>();
    CoreMachine core_{platform_};
};

// A file last written a minute ago has a settled stamp of that time; a write now unsettles it
// (the contract suite checks that writes and replacements change the stamp).
TEST_F(Win32FilesTest, AFileLastWrittenAMinuteAgoHasASettledStamp) {
    const auto stampOf = [&](FileStamp& stamp) {
        int32_t descriptor = -1;
        ASSERT_EQ(platform_->openFile(dataPath_, descriptor), Outcome::Ok);
        EXPECT_EQ(platform_->fileStamp(descriptor, stamp), Outcome::Ok);
        EXPECT_EQ(platform_->closeFile(descriptor), Outcome::Ok);
    };
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG minuteAgo =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 600000000ull;
    {
        HANDLE file = CreateFileW(dataPath_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME time{static_cast<DWORD>(minuteAgo), static_cast<DWORD>(minuteAgo >> 32)};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
        CloseHandle(file);
    }
    FileStamp before;
    stampOf(before);
    EXPECT_EQ(before.size, data_.size());
    EXPECT_EQ(before.written, minuteAgo);
    EXPECT_TRUE(before.settled);

    // The same size, one byte changed in place.
    {
        HANDLE file = CreateFileW(dataPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        EXPECT_TRUE(WriteFile(file, "x", 1, &wrote, nullptr));
        CloseHandle(file);
    }
    FileStamp written;
    stampOf(written);
    EXPECT_FALSE(written.settled);
}

// A 32-bit program on a 64-bit Windows sees the 32-bit system folder under the name of the
// system folder; the platform reads the real one.
TEST_F(Win32FilesTest, TheSystemFolderIsTheRealOneForA32BitProgram) {
    using Disable = BOOL(WINAPI*)(PVOID*);
    using Revert = BOOL(WINAPI*)(PVOID);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto disable = reinterpret_cast<Disable>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
    const auto revert = reinterpret_cast<Revert>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
    BOOL wow64 = FALSE;
    if (disable == nullptr || revert == nullptr || !IsWow64Process(GetCurrentProcess(), &wow64) ||
        !wow64) {
        GTEST_SKIP() << "not a 32-bit program on a 64-bit Windows";
    }
    wchar_t systemFolder[MAX_PATH + 1];
    ASSERT_NE(GetSystemDirectoryW(systemFolder, MAX_PATH + 1), 0u);
    const std::wstring tag = win32_test::uniqueTag();
    const std::wstring dataPath = std::wstring(systemFolder) + L"\\p2pdetect-" + tag + L".bin";
    const std::wstring exePath = std::wstring(systemFolder) + L"\\p2pdetect-" + tag + L".exe";
    const std::string content = pattern(3000);

    // Written into the real system folder, with the redirection off for this thread only.
    PVOID previous = nullptr;
    ASSERT_TRUE(disable(&previous));
    const bool wroteData = win32_test::writeFile(dataPath, content);
    const bool wroteExe =
        CopyFileW(win32_test::helperProgram().c_str(), exePath.c_str(), FALSE) != FALSE;
    revert(previous);
    struct Cleanup {
        Disable disable;
        Revert revert;
        std::vector<std::wstring> paths;
        ~Cleanup() {
            PVOID before = nullptr;
            if (disable(&before)) {
                for (const std::wstring& path : paths) {
                    DeleteFileW(path.c_str());
                }
                revert(before);
            }
        }
    } cleanup{disable, revert, {dataPath, exePath}};
    if (!wroteData && GetLastError() == ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "the system folder cannot be written here";
    }
    ASSERT_TRUE(wroteData && wroteExe);
    // Redirected, this program does not see them: that is what the platform must get past.
    ASSERT_EQ(GetFileAttributesW(dataPath.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the system folder is not redirected here";

    int32_t descriptor = -1;
    ASSERT_EQ(platform_->openFile(dataPath, descriptor), Outcome::Ok);
    std::vector<unsigned char> buffer(content.size());
    uint32_t read = 0;
    EXPECT_EQ(
        platform_->readAt(descriptor, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), read),
        Outcome::Ok);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), content);
    EXPECT_EQ(platform_->closeFile(descriptor), Outcome::Ok);
    std::string whole;
    EXPECT_EQ(platform_->readWholeFile(dataPath, whole), Outcome::Ok);
    EXPECT_EQ(whole, content);
    std::wstring version;
    EXPECT_EQ(core_.VersionUtil_GetFileVersion(exePath, version), 0);
    EXPECT_EQ(narrow(version),
              narrow(versionText(P2P_HELPER_FILE_MAJOR, P2P_HELPER_FILE_MINOR,
                                 P2P_HELPER_FILE_BUILD, P2P_HELPER_FILE_REVISION)));
    // The redirection is back on for this thread afterwards.
    EXPECT_EQ(GetFileAttributesW(dataPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The path of a loaded library by its name with its extension, ignoring case, and of a system
// library (the contract suite finds the core by its name without one).
TEST(Win32LoadedLibrariesTest, PathsOfLoadedLibrariesByNameWithTheirExtension) {
    // The core's own path, found by an address inside it rather than by its name.
    HMODULE coreModule = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&openLivePlatform), &coreModule));
    std::wstring corePath(32768, L'\0');
    corePath.resize(
        GetModuleFileNameW(coreModule, corePath.data(), static_cast<DWORD>(corePath.size())));
    ASSERT_FALSE(corePath.empty());

    struct Case {
        std::wstring name;
        std::wstring fileName;  // of the path found
    };
    const Case cases[] = {
        {L"TALVOCore.dll", L"TALVOCore.dll"},
        {L"TALVOCORE.DLL", L"TALVOCore.dll"},
        {L"kernel32", L"kernel32.dll"},
    };
    Win32Platform platform;
    CoreMachine core(std::make_shared<Win32Platform>());
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring path = L"unchanged";
        ASSERT_EQ(platform.loadedLibraryPath(c.name, path), Outcome::Ok);
        std::wstring viaCore = L"unchanged";
        EXPECT_EQ(core.rtLdrGetModulePathFromName(c.name, viaCore), 0);
        EXPECT_EQ(viaCore, path);
        EXPECT_TRUE(equalsIgnoreCase(path.substr(path.rfind(L'\\') + 1), c.fileName))
            << narrow(path);
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << narrow(path);
        if (equalsIgnoreCase(c.fileName, L"TALVOCore.dll")) {
            EXPECT_TRUE(equalsIgnoreCase(path, corePath)) << narrow(path);
        }
    }
}

// A library whose path is longer than MAX_PATH: its whole path, not the first 260 characters.
TEST(Win32LoadedLibrariesTest, APathLongerThanMaxPathIsReadWhole) {
    win32_test::TempFolder folder;
    ASSERT_TRUE(folder.created());
    std::wstring deep = folder.path();
    for (wchar_t letter = L'a'; deep.size() < MAX_PATH + 40; ++letter) {
        deep += L"\\" + std::wstring(60, letter);
        if (!CreateDirectoryW(deep.c_str(), nullptr)) {
            GTEST_SKIP() << "no folders this deep here";
        }
    }
    const std::wstring name = L"LongPath-" + win32_test::uniqueTag() + L".exe";
    const std::wstring path = deep + L"\\" + name;
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(), path.c_str(), FALSE));
    // The helper program, mapped as a library: its code does not run.
    HMODULE loaded = LoadLibraryW(path.c_str());
    if (loaded == nullptr) {
        GTEST_SKIP() << "libraries do not load from paths this long here";
    }
    struct Unload {
        HMODULE module;
        ~Unload() { FreeLibrary(module); }
    } unload{loaded};
    Win32Platform platform;
    std::wstring found;
    ASSERT_EQ(platform.loadedLibraryPath(name, found), Outcome::Ok);
    EXPECT_GT(found.size(), std::size_t{MAX_PATH});
    EXPECT_TRUE(equalsIgnoreCase(found, path)) << narrow(found);
}

// Several threads reading files through one platform, opening and closing descriptors, while
// another lists the processes: every read gives the file's bytes, and no descriptor is left.
TEST_F(Win32FilesTest, ThreadsShareOnePlatform) {
    std::atomic<int> wrong{0};
    std::atomic<bool> reading{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                int32_t descriptor = -1;
                if (platform_->openFile(dataPath_, descriptor) != Outcome::Ok) {
                    ++wrong;
                    continue;
                }
                const uint64_t offset = static_cast<uint64_t>((t * 40 + i) * 397) % data_.size();
                std::array<unsigned char, 64> buffer{};
                uint32_t read = 0;
                if (platform_->readAt(descriptor, offset, buffer.data(), buffer.size(), read) !=
                        Outcome::Ok ||
                    std::string(buffer.begin(), buffer.begin() + read) !=
                        data_.substr(static_cast<std::size_t>(offset), read) ||
                    platform_->closeFile(descriptor) != Outcome::Ok) {
                    ++wrong;
                }
            }
        });
    }
    std::thread lister([&] {
        while (reading) {
            if (platform_->listProcesses([](const ProcessRow&) { return true; }) != Outcome::Ok) {
                ++wrong;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    reading = false;
    lister.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(platform_->openDescriptorCount(), 0u);
}

}  // namespace win32_files_test
}  // namespace TALVO
