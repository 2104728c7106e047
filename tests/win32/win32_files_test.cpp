// The Win32 platform's files, version resources and loaded libraries against the real system:
// files written for the test and read back at offsets, through descriptors and whole; the
// helper program's version resource; the system folder as a 32-bit program sees it; the paths
// of loaded libraries.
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

TEST_F(Win32FilesTest, ReadsAtOffsetsGiveTheFilesBytesAndNothingPastTheBuffer) {
    int32_t descriptor = -1;
    ASSERT_EQ(platform_->openFile(dataPath_, descriptor), Outcome::Ok);
    ASSERT_GE(descriptor, 0);
    const uint64_t size = data_.size();
    struct Case {
        uint64_t offset;
        uint32_t count;
        uint32_t read;
    };
    const Case cases[] = {
        {0, 16, 16},
        {65530, 100, 100},  // across the first 64 KiB
        {size - 5, 100, 5},
        {size, 10, 0},
        {size + 1000, 10, 0},
        {uint64_t{1} << 33, 10, 0},
        {~uint64_t{0} - 5, 10, 0},
        {0, 0, 0},
        {0, static_cast<uint32_t>(size) + 100, static_cast<uint32_t>(size)},
        {123, 4000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        constexpr std::size_t kGuard = 16;
        std::vector<unsigned char> buffer(c.count + kGuard, 0xCD);
        uint32_t read = 12345;
        ASSERT_EQ(platform_->readAt(descriptor, c.offset, buffer.data(), c.count, read),
                  Outcome::Ok);
        ASSERT_EQ(read, c.read);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read),
                  data_.substr(static_cast<std::size_t>(std::min(c.offset, size)), read));
        for (std::size_t i = c.count; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xCD) << "written past the buffer at " << i;
        }
    }
    EXPECT_EQ(platform_->closeFile(descriptor), Outcome::Ok);
}

TEST_F(Win32FilesTest, DescriptorsAreSmallReusedAndClosedOnce) {
    std::array<int32_t, 3> open{};
    for (int32_t& descriptor : open) {
        ASSERT_EQ(platform_->openFile(dataPath_, descriptor), Outcome::Ok);
    }
    EXPECT_EQ(open, (std::array<int32_t, 3>{0, 1, 2}));
    EXPECT_EQ(platform_->openDescriptorCount(), 3u);
    ASSERT_EQ(platform_->closeFile(1), Outcome::Ok);
    int32_t again = -1;
    ASSERT_EQ(platform_->openFile(emptyPath_, again), Outcome::Ok);
    EXPECT_EQ(again, 1);  // the lowest free one
    unsigned char byte = 0;
    uint32_t read = 7;
    EXPECT_EQ(platform_->readAt(again, 0, &byte, 1, read), Outcome::Ok);
    EXPECT_EQ(read, 0u);  // now the empty file
    for (int32_t descriptor : {0, 1, 2}) {
        EXPECT_EQ(platform_->closeFile(descriptor), Outcome::Ok);
    }
    EXPECT_EQ(platform_->openDescriptorCount(), 0u);
    struct Case {
        const char* what;
        int32_t descriptor;
    };
    for (const Case& c : {Case{"closed", 0}, Case{"closed last", 2}, Case{"negative", -1},
                          Case{"never opened", 1000}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform_->closeFile(c.descriptor), Outcome::NotFound);
        read = 7;
        EXPECT_EQ(platform_->readAt(c.descriptor, 0, &byte, 1, read), Outcome::NotFound);
        EXPECT_EQ(read, 0u);
    }
}

TEST_F(Win32FilesTest, OpensThatFailSayWhy) {
    // Held open by the test without sharing: nobody else may open it.
    const std::wstring lockedPath = folder_ / L"locked.bin";
    ASSERT_TRUE(win32_test::writeFile(lockedPath, "locked"));
    HANDLE locked = CreateFileW(lockedPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        std::wstring path;
        Outcome outcome;
    };
    const Case cases[] = {
        {"absent file", folder_ / L"absent.bin", Outcome::NotFound},
        {"absent folder", folder_ / L"absent\\data.bin", Outcome::NotFound},
        {"empty path", L"", Outcome::NotFound},
        {"NUL inside", dataPath_ + std::wstring(1, L'\0') + L"x", Outcome::NotFound},
        {"opened by another without sharing", lockedPath, Outcome::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t descriptor = -7;
        EXPECT_EQ(platform_->openFile(c.path, descriptor), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(descriptor, -7);
        std::string content = "stale";
        EXPECT_EQ(platform_->readWholeFile(c.path, content), c.outcome);
        EXPECT_TRUE(content.empty());
        EXPECT_EQ(core_.OpenFileReadOnly(c.path), -1);
        EXPECT_EQ(core_.ReadWholeFile(c.path, content), -1);
    }
    CloseHandle(locked);
    EXPECT_EQ(platform_->openDescriptorCount(), 0u);
}

TEST_F(Win32FilesTest, WholeFilesAndTheCoresFileOperations) {
    const std::wstring unicodePath = folder_ / L"\u00b5Torrent-\u00fcber.dat";
    ASSERT_TRUE(win32_test::writeFile(unicodePath, "unicode name"));
    struct Case {
        std::wstring path;
        std::string content;
    };
    const Case cases[] = {{dataPath_, data_}, {emptyPath_, ""}, {unicodePath, "unicode name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        std::string content = "stale";
        EXPECT_EQ(platform_->readWholeFile(c.path, content), Outcome::Ok);
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(core_.ReadWholeFile(c.path, content), 0);
        EXPECT_EQ(content, c.content);

        const int32_t descriptor = core_.OpenFileReadOnly(c.path);
        ASSERT_GE(descriptor, 0);
        std::vector<unsigned char> buffer(c.content.size() + 10, 0);
        const uint32_t offset = c.content.size() > 100 ? 100 : 0;
        EXPECT_EQ(core_.ReadBinarySubstringFromFile(descriptor, offset, buffer.data(),
                                                    static_cast<uint32_t>(buffer.size())),
                  static_cast<int32_t>(c.content.size() - offset));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(
                                                                   c.content.size() - offset)),
                  c.content.substr(offset));
        EXPECT_EQ(core_.CloseFile(descriptor), 0);
        EXPECT_EQ(core_.CloseFile(descriptor), -1);
        EXPECT_EQ(core_.ReadBinarySubstringFromFile(descriptor, 0, buffer.data(), 1), -1);
    }
}

// A file's stamp changes with a write in place that keeps its size and with a file moved over it,
// and is settled once its last write lies some seconds back.
TEST_F(Win32FilesTest, FileStampsTellWritesAndReplacements) {
    const auto stampOf = [&](FileStamp& stamp) {
        int32_t descriptor = -1;
        ASSERT_EQ(platform_->openFile(dataPath_, descriptor), Outcome::Ok);
        EXPECT_EQ(platform_->fileStamp(descriptor, stamp), Outcome::Ok);
        EXPECT_EQ(platform_->closeFile(descriptor), Outcome::Ok);
        EXPECT_EQ(platform_->fileStamp(descriptor, stamp), Outcome::NotFound);
    };
    // Written a minute ago by its times.
    const auto writtenAt = [&](const std::wstring& path, ULONGLONG ticks) {
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
        CloseHandle(file);
    };
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG minuteAgo =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 600000000ull;
    writtenAt(dataPath_, minuteAgo);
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
    EXPECT_EQ(written.size, before.size);
    EXPECT_FALSE(written.sameState(before));
    EXPECT_FALSE(written.settled);

    // Another file of the same size and times moved over it.
    const std::wstring other = folder_ / L"other.bin";
    ASSERT_TRUE(win32_test::writeFile(other, data_));
    writtenAt(other, minuteAgo);
    writtenAt(dataPath_, minuteAgo);
    FileStamp again;
    stampOf(again);
    ASSERT_TRUE(MoveFileExW(other.c_str(), dataPath_.c_str(), MOVEFILE_REPLACE_EXISTING));
    FileStamp replaced;
    stampOf(replaced);
    EXPECT_EQ(replaced.written, again.written);
    EXPECT_EQ(replaced.size, again.size);
    EXPECT_FALSE(replaced.sameState(again));
}

TEST_F(Win32FilesTest, TheVersionResourceIsTheFixedRecordAndItsVersions) {
    const std::wstring copy = folder_ / L"Skype.exe";
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(), copy.c_str(), TRUE));
    VersionResource resource;
    ASSERT_EQ(platform_->readVersionResource(copy, resource), Outcome::Ok);
    const FixedFileInfo& fixed = resource.fixed;
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed.dwFileVersionMS,
              (uint32_t{P2P_HELPER_FILE_MAJOR} << 16) | uint32_t{P2P_HELPER_FILE_MINOR});
    EXPECT_EQ(fixed.dwFileVersionLS,
              (uint32_t{P2P_HELPER_FILE_BUILD} << 16) | uint32_t{P2P_HELPER_FILE_REVISION});
    EXPECT_EQ(fixed.dwProductVersionMS,
              (uint32_t{P2P_HELPER_PRODUCT_MAJOR} << 16) | uint32_t{P2P_HELPER_PRODUCT_MINOR});
    EXPECT_EQ(fixed.dwProductVersionLS,
              (uint32_t{P2P_HELPER_PRODUCT_BUILD} << 16) | uint32_t{P2P_HELPER_PRODUCT_REVISION});
    EXPECT_EQ(fixed.dwFileFlagsMask, uint32_t{P2P_HELPER_FLAGS_MASK});
    EXPECT_EQ(fixed.dwFileFlags, uint32_t{P2P_HELPER_FLAGS});
    EXPECT_EQ(fixed.dwFileOS, uint32_t{VOS_NT_WINDOWS32});
    EXPECT_EQ(fixed.dwFileType, uint32_t{VFT_APP});
    EXPECT_EQ(fixed.dwFileSubtype, uint32_t{VFT2_UNKNOWN});

    const std::wstring product = versionText(P2P_HELPER_PRODUCT_MAJOR, P2P_HELPER_PRODUCT_MINOR,
                                             P2P_HELPER_PRODUCT_BUILD, P2P_HELPER_PRODUCT_REVISION);
    const std::wstring file = versionText(P2P_HELPER_FILE_MAJOR, P2P_HELPER_FILE_MINOR,
                                          P2P_HELPER_FILE_BUILD, P2P_HELPER_FILE_REVISION);
    ASSERT_TRUE(resource.productVersion.has_value());
    ASSERT_TRUE(resource.fileVersion.has_value());
    EXPECT_EQ(narrow(*resource.productVersion), narrow(product));
    EXPECT_EQ(narrow(*resource.fileVersion), narrow(file));

    std::wstring version;
    EXPECT_EQ(core_.VersionUtil_GetProductVersion(copy, version), 0);
    EXPECT_EQ(narrow(version), narrow(product));
    EXPECT_EQ(core_.VersionUtil_GetFileVersion(copy, version), 0);
    EXPECT_EQ(narrow(version), narrow(file));
}

TEST_F(Win32FilesTest, FilesWithoutAVersionResource) {
    std::wstring core;
    ASSERT_EQ(platform_->loadedLibraryPath(L"TALVOCore", core), Outcome::Ok);
    struct Case {
        const char* what;
        std::wstring path;
    };
    const Case cases[] = {
        {"data file", dataPath_},
        {"empty file", emptyPath_},
        {"absent file", folder_ / L"absent.exe"},
        {"a library without one", core},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VersionResource resource;
        EXPECT_EQ(platform_->readVersionResource(c.path, resource), Outcome::NotFound);
        std::wstring version = L"unchanged";
        EXPECT_EQ(core_.VersionUtil_GetProductVersion(c.path, version), -1);
        EXPECT_EQ(core_.VersionUtil_GetFileVersion(c.path, version), -1);
        EXPECT_EQ(version, L"unchanged");
    }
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

// The path of a loaded library by its name, with or without its extension, ignoring case.
TEST(Win32LoadedLibrariesTest, PathsOfLoadedLibrariesByName) {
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
        Outcome outcome;
        std::wstring fileName;  // of the path found
    };
    const Case cases[] = {
        {L"TALVOCore", Outcome::Ok, L"TALVOCore.dll"},
        {L"talvocore", Outcome::Ok, L"TALVOCore.dll"},
        {L"TALVOCore.dll", Outcome::Ok, L"TALVOCore.dll"},
        {L"TALVOCORE.DLL", Outcome::Ok, L"TALVOCore.dll"},
        {L"kernel32", Outcome::Ok, L"kernel32.dll"},
        {L"NoSuchLibrary-" + win32_test::uniqueTag(), Outcome::NotFound, L""},
        {L"", Outcome::NotFound, L""},
    };
    Win32Platform platform;
    CoreMachine core(std::make_shared<Win32Platform>());
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring path = L"unchanged";
        ASSERT_EQ(platform.loadedLibraryPath(c.name, path), c.outcome) << outcomeName(c.outcome);
        std::wstring viaCore = L"unchanged";
        EXPECT_EQ(core.rtLdrGetModulePathFromName(c.name, viaCore),
                  c.outcome == Outcome::Ok ? 0 : -1);
        if (c.outcome != Outcome::Ok) {
            EXPECT_EQ(path, L"unchanged");
            continue;
        }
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
