// The contract of the platform primitives on the Win32 platform, against the Windows API (under
// Wine in the Windows stage): copies of the helper program started under product-like names,
// the registry facts written under unique names into both views of the local machine and into
// the current user (and deleted after the test), the fact files in a temporary folder.
#include <memory>
#include <string>
#include <vector>

#include "TALVO/Text.h"
#include "TALVO/Win32Platform.h"
#include "contract/PlatformContract.h"
#include "support/ProcessTable.h"
#include "win32/Win32TestSupport.h"
#include "win32/helper/HelperVersion.h"
// The account names of secur32, after the Windows headers.
#define SECURITY_WIN32
#include <security.h>

namespace TALVO::contract {
namespace win32_contract_test {

using win32_test::HelperProcess;
using win32_test::narrow;

// One run of the helper program; ended and let go when destroyed.
class Win32Process final : public TestProcess {
  public:
    // The helper is started with the given command line where the program has one. An empty
    // `given` means the command line shown and the one started with are the same.
    Win32Process(const std::wstring& path, const Program& program)
        : path_(path),
          program_(program),
          helper_(path, program.given.empty() ? program.shown : program.given) {}

    bool started() const { return helper_.started(); }
    int32_t pid() const override { return helper_.pid(); }
    std::wstring commandLine() const override { return helper_.commandLine(); }
    // Put together from its parts instead of being split out of the command line: the path
    // started, --ready with the helper's ready name, then the program's own arguments in their
    // order.
    std::vector<std::wstring> arguments() const override {
        std::vector<std::wstring> out{path_, L"--ready", helper_.readyName()};
        out.insert(out.end(), program_.arguments.begin(), program_.arguments.end());
        return out;
    }
    bool running() const override { return helper_.running(); }
    bool endedWithin(int ms) const override { return helper_.endedWithin(static_cast<DWORD>(ms)); }
    // A wait of 0 ms: the process has to be over by the time this is asked, with no time allowed
    // for it to finish.
    bool endedByATermination() override { return helper_.endedWithin(0); }
    // Ended, its handle still held by the test.
    void end() override { helper_.stop(); }
    bool forget() override { return helper_.stopAndForget(); }

  private:
    std::wstring path_;
    // A reference, read again by arguments(): the Program handed to the constructor has to outlive
    // this object.
    const Program& program_;
    HelperProcess helper_;
};

std::wstring versionText(unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c) + L"." +
           std::to_wstring(d);
}

// Now, less a minute, as a FILETIME's ticks.
FILETIME aMinuteAgo() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // A FILETIME counts in steps of 100 nanoseconds, so 600,000,000 of them are 60 seconds. The
    // two halves are joined into 64 bits before the subtraction; taken from the low half alone, it
    // would lose the borrow whenever that half is smaller than 600,000,000.
    const ULONGLONG ticks =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 600000000ull;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Sets the last write time and leaves the creation and access times alone, which is what the two
// null pointers mean. A failed ASSERT returns from this function but not from its caller, which
// goes on with the file's old time.
void setWriteTime(const std::wstring& path, const FILETIME& time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

class Win32Environment final : public Environment {
  public:
    // The members are built before this body runs, so the platform can already be asked about its
    // registry views and the registry keys can be written under the tag.
    Win32Environment() : tag_(L"P2PContract" + win32_test::uniqueTag()) {
        if (const auto whyNot = p2ptest::whyNotOwnProcessTable()) {
            capabilities_.processes = "no process table of the test's own: " + *whyNot;
        }
        capabilities_.namedRows = "Windows lists a process without a name while it starts or ends";
        capabilities_.pidZeroIsNone = "pid 0 is the system's idle process";
        capabilities_.refusedTermination =
            "the test's processes are its own user's, which it may always end";
        capabilities_.survivedTermination = "a process ended by TerminateProcess does not survive";
        if (!platform_->hasSeparate32BitView()) {
            capabilities_.separate32BitView = "a 32-bit Windows has one registry view";
        }
        // A 32-bit program sees the 32-bit view by default.
        capabilities_.defaultView = sizeof(void*) == 4 && platform_->hasSeparate32BitView()
                                        ? RegistryView::Bits32
                                        : RegistryView::Bits64;
        capabilities_.pathsIgnoreCase = true;
        // An ASSERT that fails in one of these two calls ends that call alone, so the files are
        // written even where the registry could not be.
        writeRegistry();
        writeFiles();
    }
    // This body runs before the members are destroyed, so the lock on locked.bin is gone by the
    // time folder_ is. Windows does not delete a file that is held open without sharing.
    ~Win32Environment() override {
        if (locked_ != INVALID_HANDLE_VALUE) {
            CloseHandle(locked_);
        }
    }
    Win32Environment(const Win32Environment&) = delete;
    Win32Environment& operator=(const Win32Environment&) = delete;

    std::shared_ptr<Platform> platform() override { return platform_; }
    std::wstring tag() const override { return tag_; }

    std::wstring executable(const std::wstring& exe) override {
        const std::wstring path = folder_ / exe;
        // TRUE makes the copy fail if the name is already taken, so asking for the same name twice
        // gives an empty path the second time, as any other failed copy does.
        return CopyFileW(win32_test::helperProgram().c_str(), path.c_str(), TRUE) ? path
                                                                                  : std::wstring();
    }
    // Returns null if the helper did not start. The process returned refers to the program given,
    // which the caller has to keep for as long.
    std::unique_ptr<TestProcess> start(const std::wstring& path, const Program& program) override {
        auto process = std::make_unique<Win32Process>(path, program);
        if (!process->started()) {
            return nullptr;
        }
        return process;
    }
    Itself itself() const override {
        // 32768 characters hold the longest path Windows allows. The call returns the length
        // without the terminator, and the resize cuts the text to it.
        std::wstring image(32768, L'\0');
        image.resize(GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size())));
        Itself facts;
        facts.pid = static_cast<int32_t>(GetCurrentProcessId());
        // Without a backslash rfind gives npos, and npos + 1 is 0, so the whole text is taken as
        // the name.
        facts.exe = image.substr(image.rfind(L'\\') + 1);
        facts.commandLine = GetCommandLineW();
        return facts;
    }

    // The account of the test as the system names it to a program: "DOMAIN\user".
    std::wstring accountName() const override {
        // The first call has no buffer and fails on purpose, leaving in `chars` the size needed
        // with the terminator. The second leaves the length without it, so the last resize drops
        // the terminator.
        ULONG chars = 0;
        GetUserNameExW(NameSamCompatible, nullptr, &chars);
        std::wstring name(chars, L'\0');
        if (chars == 0 || !GetUserNameExW(NameSamCompatible, name.data(), &chars)) {
            return {};
        }
        name.resize(chars);
        return name;
    }

    // Works on the current user's keys alone, whatever the fact's place, and RegDeleteKeyW refuses
    // a key that still has subkeys.
    void deleteKey(const KeyFact& key) override {
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key.path.c_str()), ERROR_SUCCESS);
    }

    std::wstring pathOf(const std::wstring& name) const override { return folder_ / name; }
    std::wstring unopenableFile() override { return pathOf(L"locked.bin"); }
    void setWrittenAMinuteAgo(const std::wstring& name) override {
        setWriteTime(pathOf(name), aMinuteAgo());
    }
    // Overwrites the first byte of the existing file. A file with content keeps its size and stays
    // the same file, and only its content and write time change; an empty one would grow to one
    // byte.
    void writeInPlace(const std::wstring& name) override {
        HANDLE file = CreateFileW(pathOf(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        EXPECT_TRUE(WriteFile(file, "x", 1, &wrote, nullptr));
        CloseHandle(file);
    }
    // Puts another file under the same name, equal in size and write time, so that neither of the
    // two shows the change. The time is set before the move because the rename carries it along.
    // The size is taken from its low 32 bits, which is enough for files below 4 GB.
    void replaceKeepingSizeAndTime(const std::wstring& name) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(pathOf(name).c_str(), GetFileExInfoStandard, &data));
        const std::wstring other = folder_ / L"other.bin";
        ASSERT_TRUE(win32_test::writeFile(other, std::string(data.nFileSizeLow, 'o')));
        setWriteTime(other, data.ftLastWriteTime);
        ASSERT_TRUE(MoveFileExW(other.c_str(), pathOf(name).c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    std::size_t openDescriptors() const override { return platform_->openDescriptorCount(); }
    VersionFacts versionFacts() const override {
        // The expected facts are built from the numbers in HelperVersion.h and not read from a
        // file, so the platform's reading is compared with something other than itself.
        VersionFacts facts;
        facts.fixed.dwSignature = 0xFEEF04BD;
        facts.fixed.dwStrucVersion = 0x00010000;
        // Each half packs two 16-bit numbers, the first in the high bits: major 3 and minor 7
        // would give 0x00030007.
        facts.fixed.dwFileVersionMS =
            (uint32_t{P2P_HELPER_FILE_MAJOR} << 16) | uint32_t{P2P_HELPER_FILE_MINOR};
        facts.fixed.dwFileVersionLS =
            (uint32_t{P2P_HELPER_FILE_BUILD} << 16) | uint32_t{P2P_HELPER_FILE_REVISION};
        facts.fixed.dwProductVersionMS =
            (uint32_t{P2P_HELPER_PRODUCT_MAJOR} << 16) | uint32_t{P2P_HELPER_PRODUCT_MINOR};
        facts.fixed.dwProductVersionLS =
            (uint32_t{P2P_HELPER_PRODUCT_BUILD} << 16) | uint32_t{P2P_HELPER_PRODUCT_REVISION};
        facts.fixed.dwFileFlagsMask = P2P_HELPER_FLAGS_MASK;
        facts.fixed.dwFileFlags = P2P_HELPER_FLAGS;
        facts.fixed.dwFileOS = VOS_NT_WINDOWS32;
        facts.fixed.dwFileType = VFT_APP;
        facts.fixed.dwFileSubtype = VFT2_UNKNOWN;
        facts.productVersion = versionText(P2P_HELPER_PRODUCT_MAJOR, P2P_HELPER_PRODUCT_MINOR,
                                           P2P_HELPER_PRODUCT_BUILD, P2P_HELPER_PRODUCT_REVISION);
        facts.fileVersion = versionText(P2P_HELPER_FILE_MAJOR, P2P_HELPER_FILE_MINOR,
                                        P2P_HELPER_FILE_BUILD, P2P_HELPER_FILE_REVISION);
        return facts;
    }
    // A library without one.
    std::vector<std::wstring> filesWithoutVersion() const override { return {coreLibrary()}; }

    // The core's own path, found by an address inside it rather than by its name.
    std::wstring coreLibrary() const override {
        // With the from-address flag the name parameter is an address inside the module, hence the
        // cast. The reference count is left unchanged, so no FreeLibrary is owed for the handle.
        HMODULE core = nullptr;
        EXPECT_TRUE(GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&openLivePlatform), &core));
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(core, path.data(), static_cast<DWORD>(path.size())));
        return path;
    }
    // Compares the two texts without regard to case and opens neither file, so both have to spell
    // the path in the same form.
    bool sameFile(const std::wstring& reported, const std::wstring& expected) const override {
        return equalsIgnoreCase(reported, expected);
    }

  private:
    void writeRegistry() {
        // The test's own key of the current user first, so that it is deleted last.
        ASSERT_EQ(keys_.write(HKEY_CURRENT_USER, 0, L"Software\\" + tag_, {}), ERROR_SUCCESS);
        for (const KeyFact& key : registryFacts(tag_)) {
            std::vector<win32_test::RegValue> values;
            for (const ValueFact& value : key.values) {
                values.push_back({value.name, value.type(), value.stored()});
            }
            const bool user = key.place == KeyPlace::User;
            // The two views are asked for on the local machine's keys; the current user's are
            // written with no view flag.
            const REGSAM view = user                               ? 0
                                : key.place == KeyPlace::Machine64 ? KEY_WOW64_64KEY
                                                                   : KEY_WOW64_32KEY;
            const LONG written =
                keys_.write(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, view, key.path, values);
            // Missing rights to the local machine are a limit of the place the test runs in, not a
            // failed test. The facts after the refused one, the user's among them, are not written
            // either, and the reason is left in capabilities_.registry.
            if (written == ERROR_ACCESS_DENIED && !user) {
                capabilities_.registry = "the local machine's keys cannot be written here";
                return;
            }
            ASSERT_EQ(written, ERROR_SUCCESS) << narrow(key.path);
        }
    }
    void writeFiles() {
        ASSERT_TRUE(folder_.created());
        for (const FileFact& fact : fileFacts()) {
            ASSERT_TRUE(win32_test::writeFile(pathOf(fact.name), fact.content));
        }
        // TRUE makes the copy fail if a fact file already has this name, so the versioned file
        // cannot silently replace one.
        ASSERT_TRUE(
            CopyFileW(win32_test::helperProgram().c_str(), pathOf(kVersionedFile).c_str(), TRUE));
        // Held open by the test without sharing: nobody else may open it.
        ASSERT_TRUE(win32_test::writeFile(unopenableFile(), "locked"));
        // Locked last, after its content is written: with a share mode of 0 even this test could
        // not open it for writing any more.
        locked_ = CreateFileW(unopenableFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(locked_, INVALID_HANDLE_VALUE);
    }

    std::wstring tag_;
    std::shared_ptr<Win32Platform> platform_ = std::make_shared<Win32Platform>();
    win32_test::RegistryKeys keys_;
    win32_test::TempFolder folder_;
    // CreateFileW reports failure with this value and not with null. It also stays here if
    // writeFiles() stops early, and then the destructor has nothing to close.
    HANDLE locked_ = INVALID_HANDLE_VALUE;
};

// A new environment for each call, with registry keys and a folder of its own that go with it.
std::unique_ptr<Environment> openWin32() {
    return std::make_unique<Win32Environment>();
}

P2P_PLATFORM_CONTRACT(Win32, openWin32);

}  // namespace win32_contract_test
}  // namespace TALVO::contract
