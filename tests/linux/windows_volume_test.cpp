// The Linux platform's Windows volume: a volume folder written by the test (hives through
// support/HiveWriter.h, files, profile links), read through openWindowsVolume and through the
// core over the platform: values, both registry views of a 64-bit and of a 32-bit Windows, the
// users' hives as one, names ignoring case, drive letters, the core's uninstall searches, hives
// opened once, damaged hives, and when the stamps of its files settle. What every platform
// keeps is the contract suite's (tests/contract).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "support/HiveWriter.h"
#include "support/HivexCalls.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace windows_volume_test {

using p2ptest::HiveWriter;
using p2ptest::ScratchDir;

std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

const std::wstring kUninstall(kUninstallKeyPath);
// The uninstall key below SOFTWARE, and as a user's hive spells it.
const std::wstring kBelowSoftware = kUninstall.substr(std::wstring(L"SOFTWARE\\").size());
const std::wstring kUserUninstall = L"Software\\" + kBelowSoftware;

// Where the hives lie on a volume, in the odd case that the test expects to be found.
constexpr const char* kSoftwareHive = "WINDOWS/system32/Config/software";

enum class Bits { B64, B32 };

// What the volume writer leaves on a volume besides its hives.
struct VolumeFiles {
    std::filesystem::path software;
    std::filesystem::path annHive;
    std::filesystem::path bobHive;
    std::filesystem::path linkedHive;  // reachable only through a profile link
};

// A Windows volume: a 64-bit Windows (Wow6432Node, profiles under Users, Documents and Settings
// a link to Users) or a 32-bit one of the time before Vista (no Wow6432Node, profiles under
// Documents and Settings). Users ann and Bob (in that order: names compare ignoring case), a
// profile link "All Users" to a folder holding a hive of its own, a profile without a hive.
VolumeFiles writeVolume(const std::filesystem::path& root, Bits bits) {
    namespace fs = std::filesystem;
    VolumeFiles files;
    files.software = root / kSoftwareHive;
    fs::create_directories(files.software.parent_path());
    {
        HiveWriter software(files.software);
        if (bits == Bits::B64) {
            software.string(kBelowSoftware + L"\\Tool64", L"DisplayName", L"Volume Tool (64-bit)")
                .string(kBelowSoftware + L"\\Tool64", L"InstallLocation",
                        L"C:\\Program Files\\Volume Tool")
                .string(L"Wow6432Node\\" + kBelowSoftware + L"\\Tool32", L"DisplayName",
                        L"Volume Tool (32-bit)")
                .string(L"Wow6432Node\\" + kBelowSoftware + L"\\Tool32", L"InstallLocation",
                        L"C:\\Program Files (x86)\\Volume Tool")
                .string(L"Vendor\\Product", L"Plain", L"64-bit value")
                .string(L"Wow6432Node\\Vendor\\Product", L"Plain", L"32-bit value")
                .key(L"Vendor\\\u00c4rger");
        } else {
            software
                .string(kBelowSoftware + L"\\Tool", L"DisplayName", L"Volume Tool (32-bit Windows)")
                .string(kBelowSoftware + L"\\Tool", L"InstallLocation",
                        L"C:\\Program Files\\Volume Tool")
                .string(L"Vendor\\Product", L"Plain", L"the one value");
        }
        software.commit();
    }

    const fs::path profiles = root / (bits == Bits::B64 ? "Users" : "Documents and Settings");
    fs::create_directories(profiles / "ann");
    fs::create_directories(profiles / "Bob");
    fs::create_directories(profiles / "Public");  // no hive
    fs::create_directories(root / "ProgramData");
    p2ptest::writeFileBytes(profiles / "desktop.ini", "[.ShellClassInfo]\r\n");
    fs::create_directory_symlink(root / "ProgramData", profiles / "All Users");
    if (bits == Bits::B64) {
        fs::create_directory_symlink(profiles, root / "Documents and Settings");
    }
    files.annHive = profiles / "ann" / "NTUSER.DAT";
    files.bobHive = profiles / "Bob" / "ntuser.dat";
    files.linkedHive = root / "ProgramData" / "NTUSER.DAT";
    {
        HiveWriter ann(files.annHive);
        ann.string(kUserUninstall + L"\\ToolUser", L"DisplayName", L"Volume Tool (ann)")
            .string(kUserUninstall + L"\\ToolUser", L"InstallLocation",
                    L"C:\\Users\\ann\\AppData\\Local\\Volume Tool")
            .string(kUserUninstall + L"\\SharedEntry", L"DisplayName", L"Volume Tool (shared, ann)")
            .string(L"Software\\Shared", L"Value", L"ann's")
            .dword(L"Software\\Shared", L"Number", 7)
            .key(L"Software\\Shared\\Zed")
            .key(L"Software\\Shared\\Alpha");
        ann.commit();
    }
    {
        HiveWriter bob(files.bobHive);
        const std::wstring uninstall = L"SOFTWARE\\" + kBelowSoftware;
        bob.string(uninstall + L"\\ToolBob", L"DisplayName", L"Volume Tool (Bob)")
            .string(uninstall + L"\\SharedEntry", L"DisplayName", L"Volume Tool (shared, Bob)")
            .string(uninstall + L"\\SharedEntry", L"InstallLocation", L"C:\\Users\\Bob\\Tool")
            .string(L"SOFTWARE\\Shared", L"Value", L"Bob's")
            .string(L"SOFTWARE\\Shared", L"Number", L"Bob's number")
            .string(L"SOFTWARE\\Shared", L"OnlyBob", L"Bob")
            .key(L"SOFTWARE\\Shared\\ALPHA")
            .key(L"SOFTWARE\\Shared\\Young")
            .key(L"SOFTWARE\\Shared\\Beta")
            .key(L"SOFTWARE\\BobOnly");
        bob.commit();
    }
    {
        HiveWriter linked(files.linkedHive);
        linked.string(kUserUninstall + L"\\Linked", L"DisplayName",
                      L"Volume Tool (linked profile)");
        linked.commit();
    }

    fs::create_directories(root / "Program Files" / "Volume Tool");
    p2ptest::writeFileBytes(root / "Program Files" / "Volume Tool" / "ReadMe.TXT", "read me");
    p2ptest::writeFileBytes(root / "Program Files" / "Volume Tool" / "Tool.exe", "MZ");
    return files;
}

std::shared_ptr<WindowsInstallation> openVolume(const std::filesystem::path& root) {
    std::string error;
    std::shared_ptr<WindowsInstallation> volume = openWindowsVolume(root, error);
    EXPECT_NE(volume, nullptr) << error;
    return volume;
}

// Reads a value through an installation: the outcome of the open, else of the read.
Outcome readValue(WindowsInstallation& volume, RegistryRootKey root, RegistryView view,
                  const std::wstring& path, const std::wstring& name, std::wstring& value) {
    std::unique_ptr<RegistryKey> key;
    if (const Outcome opened = volume.openKey(root, view, path, key); opened != Outcome::Ok) {
        return opened;
    }
    return key->readString(name, value);
}

Outcome listKey(WindowsInstallation& volume, RegistryRootKey root, RegistryView view,
                const std::wstring& path, std::vector<std::wstring>& names) {
    names.clear();
    std::unique_ptr<RegistryKey> key;
    if (const Outcome opened = volume.openKey(root, view, path, key); opened != Outcome::Ok) {
        return opened;
    }
    return key->subkeyNames(names);
}

class WindowsVolumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files64_ = writeVolume(root64(), Bits::B64);
        files32_ = writeVolume(root32(), Bits::B32);
        ASSERT_FALSE(HasFailure());
    }
    std::filesystem::path root64() const { return scratch_.path() / "win64"; }
    std::filesystem::path root32() const { return scratch_.path() / "win32"; }

    ScratchDir scratch_;
    VolumeFiles files64_;
    VolumeFiles files32_;
};

// Values of every kind in one key: strings as Windows reads them, other types not found.
TEST_F(WindowsVolumeTest, StringValuesAsWindowsReadsThemOtherTypesNotFound) {
    const std::wstring path = L"Vendor\\Values";
    const std::wstring longText(8000, L'x');
    const std::filesystem::path hive = scratch_.path() / "values";
    {
        HiveWriter values(hive);
        values.string(path, L"Plain", L"C:\\Program Files\\P2P")
            .string(path, L"Expand", L"%ProgramFiles%\\P2P", hive_t_REG_EXPAND_SZ)
            .string(path, L"Empty", L"")
            .value(path, L"ZeroLength", hive_t_REG_SZ, "")
            .string(path, L"", L"the default value")
            .string(path, L"Long", longText)
            .string(path, L"Unicode", L"\u00b5Torrent \u00fcber \u4e2d \U0001F600")
            .string(path, L"\u00c4rger", L"Latin-1 name")
            .value(path, L"NoTerminator", hive_t_REG_SZ, p2ptest::utf16Bytes(L"abc", false))
            .value(path, L"OddLength", hive_t_REG_SZ, p2ptest::utf16Bytes(L"abc") + "Z")
            .value(path, L"EmbeddedNul", hive_t_REG_SZ,
                   p2ptest::utf16Bytes(std::wstring(L"ab\0cd", 5)))
            .value(path, L"TrailingNuls", hive_t_REG_SZ,
                   p2ptest::utf16Bytes(std::wstring(L"ab\0\0", 4)))
            .value(path, L"LoneSurrogate", hive_t_REG_SZ,
                   std::string("a\0\x00\xD8"
                               "b\0\0\0",
                               8))
            .dword(path, L"Number", 7)
            .value(path, L"Bytes", hive_t_REG_BINARY, std::string("\x01\x02\x03", 3))
            .value(path, L"Multi", hive_t_REG_MULTI_SZ,
                   p2ptest::utf16Bytes(L"a") + p2ptest::utf16Bytes(L"b") + std::string(2, '\0'))
            .value(path, L"Link", hive_t_REG_LINK, p2ptest::utf16Bytes(L"\\Registry\\x", false));
        ASSERT_TRUE(values.commit());
    }
    std::filesystem::copy_file(hive, files64_.software,
                               std::filesystem::copy_options::overwrite_existing);
    const auto volume = openVolume(root64());
    ASSERT_NE(volume, nullptr);
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(volume->openKey(RegistryRootKey::LocalMachine, RegistryView::Bits64,
                              L"SOFTWARE\\" + path, key),
              Outcome::Ok);
    struct Case {
        std::wstring name;
        Outcome outcome;
        std::wstring value;
    };
    const Case cases[] = {
        {L"Plain", Outcome::Ok, L"C:\\Program Files\\P2P"},
        {L"PLAIN", Outcome::Ok, L"C:\\Program Files\\P2P"},
        {L"Expand", Outcome::Ok, L"%ProgramFiles%\\P2P"},
        {L"Empty", Outcome::Ok, L""},
        {L"ZeroLength", Outcome::Ok, L""},
        {L"", Outcome::Ok, L"the default value"},
        {L"Long", Outcome::Ok, longText},
        {L"Unicode", Outcome::Ok, L"\u00b5Torrent \u00fcber \u4e2d \U0001F600"},
        {L"\u00e4RGER", Outcome::Ok, L"Latin-1 name"},
        {L"NoTerminator", Outcome::Ok, L"abc"},
        {L"OddLength", Outcome::Ok, L"abc"},
        {L"EmbeddedNul", Outcome::Ok, std::wstring(L"ab\0cd", 5)},
        {L"TrailingNuls", Outcome::Ok, L"ab"},
        {L"LoneSurrogate", Outcome::Ok, L"a\uFFFDb"},
        {L"Number", Outcome::NotFound, L""},
        {L"Bytes", Outcome::NotFound, L""},
        {L"Multi", Outcome::NotFound, L""},
        {L"Link", Outcome::NotFound, L""},
        {L"Absent", Outcome::NotFound, L""},
        {std::wstring(L"Plain\0x", 7), Outcome::NotFound, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring value = L"unchanged";
        EXPECT_EQ(key->readString(c.name, value), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(value, c.outcome == Outcome::Ok ? c.value : L"unchanged");
    }
}

// Every view of both Windows, each case a value read (or a key that is not there).
TEST_F(WindowsVolumeTest, ViewsOfASixtyFourAndAThirtyTwoBitWindows) {
    const auto volume64 = openVolume(root64());
    const auto volume32 = openVolume(root32());
    ASSERT_NE(volume64, nullptr);
    ASSERT_NE(volume32, nullptr);
    constexpr auto LM = RegistryRootKey::LocalMachine;
    constexpr auto CU = RegistryRootKey::CurrentUser;
    constexpr auto V64 = RegistryView::Bits64;
    constexpr auto V32 = RegistryView::Bits32;
    constexpr auto Default = RegistryView::Default;
    const std::wstring tool64 = kUninstall + L"\\Tool64";
    const std::wstring tool32 = kUninstall + L"\\Tool32";
    struct Case {
        Bits bits;
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        std::wstring name;
        Outcome outcome;
        std::wstring value;
    };
    const Case cases[] = {
        // A 64-bit Windows: the keys as they are, and the 32-bit view from Wow6432Node, which
        // is also the default view.
        {Bits::B64, LM, V64, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::Ok, L"64-bit value"},
        {Bits::B64, LM, V32, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::Ok, L"32-bit value"},
        {Bits::B64, LM, Default, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::Ok,
         L"32-bit value"},
        {Bits::B64, LM, V64, L"SOFTWARE\\Wow6432Node\\Vendor\\Product", L"Plain", Outcome::Ok,
         L"32-bit value"},
        {Bits::B64, LM, V32, L"SOFTWARE\\Wow6432Node\\Vendor\\Product", L"Plain", Outcome::NotFound,
         L""},
        {Bits::B64, LM, V64, tool64, L"DisplayName", Outcome::Ok, L"Volume Tool (64-bit)"},
        {Bits::B64, LM, V32, tool64, L"DisplayName", Outcome::NotFound, L""},
        {Bits::B64, LM, V32, tool32, L"DisplayName", Outcome::Ok, L"Volume Tool (32-bit)"},
        {Bits::B64, LM, V64, tool32, L"DisplayName", Outcome::NotFound, L""},
        {Bits::B64, LM, V32, L"SOFTWARE\\Vendor\\\u00c4rger", L"x", Outcome::NotFound, L""},
        // Only SOFTWARE of the local machine is read.
        {Bits::B64, LM, V64, L"SYSTEM\\CurrentControlSet", L"x", Outcome::NotFound, L""},
        {Bits::B64, LM, V64, L"Vendor\\Product", L"Plain", Outcome::NotFound, L""},
        // The current user is the same in every view of a 64-bit Windows.
        {Bits::B64, CU, Default, L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
        {Bits::B64, CU, V64, L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
        {Bits::B64, CU, V32, L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
        // A 32-bit Windows: one view, the 64-bit one; the 32-bit view is not there.
        {Bits::B32, LM, V64, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::Ok, L"the one value"},
        {Bits::B32, LM, Default, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::Ok,
         L"the one value"},
        {Bits::B32, LM, V32, L"SOFTWARE\\Vendor\\Product", L"Plain", Outcome::NotFound, L""},
        {Bits::B32, LM, V32, L"", L"x", Outcome::NotFound, L""},
        {Bits::B32, CU, Default, L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
        {Bits::B32, CU, V64, L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
        {Bits::B32, CU, V32, L"Software\\Shared", L"Value", Outcome::NotFound, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.bits == Bits::B64 ? "64-bit " : "32-bit ") +
                     std::string(c.root == LM ? "LM " : "CU ") +
                     std::to_string(static_cast<int>(c.view)) + " " + narrow(c.path));
        std::wstring value = L"unchanged";
        EXPECT_EQ(readValue(c.bits == Bits::B64 ? *volume64 : *volume32, c.root, c.view, c.path,
                            c.name, value),
                  c.outcome)
            << outcomeName(c.outcome);
        EXPECT_EQ(narrow(value), c.outcome == Outcome::Ok ? narrow(c.value) : "unchanged");
    }
}

// Keys found ignoring case (Latin-1 letters too, which libhivex's own lookup does not fold),
// listed in hive order; the local machine's root lists SOFTWARE in every view that exists.
TEST_F(WindowsVolumeTest, KeysAreFoundIgnoringCaseAndListedInHiveOrder) {
    const auto volume = openVolume(root64());
    ASSERT_NE(volume, nullptr);
    constexpr auto LM = RegistryRootKey::LocalMachine;
    constexpr auto V64 = RegistryView::Bits64;
    constexpr auto V32 = RegistryView::Bits32;
    struct Case {
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        Outcome outcome;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {LM, V64, L"", Outcome::Ok, {L"SOFTWARE"}},
        {LM, V32, L"", Outcome::Ok, {L"SOFTWARE"}},
        {LM, V64, L"software", Outcome::Ok, {L"Microsoft", L"Vendor", L"Wow6432Node"}},
        {LM, V32, L"Software", Outcome::Ok, {L"Microsoft", L"Vendor"}},
        {LM, V64, L"SOFTWARE\\VENDOR", Outcome::Ok, {L"Product", L"\u00c4rger"}},
        {LM, V64, L"SOFTWARE\\vendor\\\u00e4RGER", Outcome::Ok, {}},
        {LM, V64, L"SOFTWARE\\Vendor\\\\", Outcome::Ok, {L"Product", L"\u00c4rger"}},
        {LM, V64, L"SOFTWARE\\\\Vendor", Outcome::NotFound, {}},
        {LM, V64, L"\\SOFTWARE", Outcome::NotFound, {}},
        {LM, V64, std::wstring(L"SOFTWARE\0\\Vendor", 16), Outcome::NotFound, {}},
        {LM, V64, L"SOFTWARE\\Vendor\\Product\\Missing", Outcome::NotFound, {}},
        {LM,
         V64,
         L"SOFTWARE\\MICROSOFT\\windows\\CURRENTVERSION\\uninstall",
         Outcome::Ok,
         {L"Tool64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        std::vector<std::wstring> names{L"stale"};
        EXPECT_EQ(listKey(*volume, c.root, c.view, c.path, names), c.outcome);
        EXPECT_EQ(names, c.names);
    }
    std::wstring value;
    std::unique_ptr<RegistryKey> machineRoot;
    ASSERT_EQ(volume->openKey(LM, V64, L"", machineRoot), Outcome::Ok);
    EXPECT_EQ(machineRoot->readString(L"", value), Outcome::NotFound);
}

// Every user's hive as one: keys of any user, subkeys in user order, values of the first user
// that has them; profile links and the second name of the profiles folder are not read.
TEST_F(WindowsVolumeTest, UsersAreReadAsOneMergedView) {
    for (const Bits bits : {Bits::B64, Bits::B32}) {
        SCOPED_TRACE(bits == Bits::B64 ? "Users" : "Documents and Settings");
        const std::filesystem::path root = bits == Bits::B64 ? root64() : root32();
        const auto volume = openVolume(root);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->description(), "Windows volume " + root.string());
        constexpr auto CU = RegistryRootKey::CurrentUser;
        constexpr auto Default = RegistryView::Default;
        struct ListCase {
            std::wstring path;
            Outcome outcome;
            std::vector<std::wstring> names;
        };
        const ListCase lists[] = {
            // The users' root keys' subkeys differ in case only: listed once, as ann's.
            {L"", Outcome::Ok, {L"Software"}},
            {L"software\\shared", Outcome::Ok, {L"Alpha", L"Zed", L"Beta", L"Young"}},
            {L"Software\\BobOnly", Outcome::Ok, {}},
            {L"Software\\AnnOnly", Outcome::NotFound, {}},
            {kUserUninstall, Outcome::Ok, {L"SharedEntry", L"ToolUser", L"ToolBob"}},
        };
        for (const ListCase& c : lists) {
            SCOPED_TRACE(narrow(c.path));
            std::vector<std::wstring> names{L"stale"};
            EXPECT_EQ(listKey(*volume, CU, Default, c.path, names), c.outcome);
            EXPECT_EQ(names, c.names);
        }
        struct ValueCase {
            std::wstring path;
            std::wstring name;
            Outcome outcome;
            std::wstring value;
        };
        const ValueCase values[] = {
            {L"Software\\Shared", L"Value", Outcome::Ok, L"ann's"},
            {L"Software\\Shared", L"ONLYBOB", Outcome::Ok, L"Bob"},
            // ann's value of that name is a number: the value is hers, and no string.
            {L"Software\\Shared", L"Number", Outcome::NotFound, L""},
            {kUserUninstall + L"\\SharedEntry", L"DisplayName", Outcome::Ok,
             L"Volume Tool (shared, ann)"},
            {kUserUninstall + L"\\SharedEntry", L"InstallLocation", Outcome::Ok,
             L"C:\\Users\\Bob\\Tool"},
            {kUserUninstall + L"\\Linked", L"DisplayName", Outcome::NotFound, L""},
        };
        for (const ValueCase& c : values) {
            SCOPED_TRACE(narrow(c.path + L" " + c.name));
            std::wstring value = L"unchanged";
            EXPECT_EQ(readValue(*volume, CU, Default, c.path, c.name, value), c.outcome);
            EXPECT_EQ(narrow(value), c.outcome == Outcome::Ok ? narrow(c.value) : "unchanged");
        }
    }
}

// A current user's key is owned by the user whose hive holds it (the profile folder's name), the
// first of them where several do, whose values come first; the local machine's keys by none.
TEST_F(WindowsVolumeTest, ACurrentUsersKeyNamesTheUserWhoseHiveHoldsIt) {
    for (const Bits bits : {Bits::B64, Bits::B32}) {
        SCOPED_TRACE(bits == Bits::B64 ? "Users" : "Documents and Settings");
        const auto volume = openVolume(bits == Bits::B64 ? root64() : root32());
        ASSERT_NE(volume, nullptr);
        struct Case {
            RegistryRootKey root;
            std::wstring path;
            std::optional<std::wstring> owner;
        };
        const Case cases[] = {
            {RegistryRootKey::CurrentUser, kUserUninstall + L"\\ToolUser", L"ann"},
            {RegistryRootKey::CurrentUser, kUserUninstall + L"\\toolbob", L"Bob"},
            {RegistryRootKey::CurrentUser, kUserUninstall + L"\\SharedEntry", L"ann"},
            {RegistryRootKey::CurrentUser, L"Software\\BobOnly", L"Bob"},
            {RegistryRootKey::LocalMachine, kUninstall, std::nullopt},
            {RegistryRootKey::LocalMachine, L"", std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(narrow(c.path));
            std::unique_ptr<RegistryKey> key;
            ASSERT_EQ(volume->openKey(c.root, RegistryView::Default, c.path, key), Outcome::Ok);
            EXPECT_EQ(key->owner(), c.owner);
        }
    }
}

// The core's uninstall searches over the platform of the volume: the local machine's 64-bit
// view, its 32-bit view, then the users, each entry once.
TEST_F(WindowsVolumeTest, CoreUninstallSearchesSeeEachEntryOnceInOrder) {
    struct Case {
        Bits bits;
        std::vector<std::wstring> keys;
        std::wstring firstLocation;
    };
    const Case cases[] = {
        {Bits::B64,
         {L"Tool64", L"Tool32", L"SharedEntry", L"ToolUser", L"ToolBob"},
         L"C:\\Program Files\\Volume Tool"},
        {Bits::B32,
         {L"Tool", L"SharedEntry", L"ToolUser", L"ToolBob"},
         L"C:\\Program Files\\Volume Tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits == Bits::B64 ? "64-bit" : "32-bit");
        std::string error;
        bool unsupported = true;
        std::shared_ptr<Platform> platform =
            openInstallationPlatform(c.bits == Bits::B64 ? root64() : root32(), error, unsupported);
        ASSERT_NE(platform, nullptr) << error;
        EXPECT_FALSE(unsupported);
        CoreMachine core(platform);

        std::vector<std::wstring> keys{L"stale"};
        EXPECT_EQ(core.RegUtil_GetProductKeysFromSubStr(L"Volume Tool", keys), 0);
        EXPECT_EQ(keys, c.keys);
        std::wstring value;
        EXPECT_EQ(
            core.RegUtil_GetProductValueFromSubString(L"Volume Tool", L"InstallLocation", value),
            0);
        EXPECT_EQ(narrow(value), narrow(c.firstLocation));
        EXPECT_EQ(core.RegUtil_GetProductInstallLocation(L"(ann)", value), 0);
        EXPECT_EQ(narrow(value), "C:\\Users\\ann\\AppData\\Local\\Volume Tool");
        // The merged entry: ann's DisplayName, Bob's InstallLocation.
        EXPECT_EQ(core.RegUtil_GetProductInstallLocation(L"(shared, ann)", value), 0);
        EXPECT_EQ(narrow(value), "C:\\Users\\Bob\\Tool");
        EXPECT_EQ(core.RegUtil_GetProductInstallLocation(L"(shared, Bob)", value),
                  kStatusRegistryNotFound);
        EXPECT_EQ(core.RegUtil_GetProductInstallLocation(L"linked profile", value),
                  kStatusRegistryNotFound);
        if (c.bits == Bits::B64) {
            EXPECT_EQ(
                core.RegUtil_GetProductValueFromSubString(L"(32-bit)", L"InstallLocation", value),
                0);
            EXPECT_EQ(narrow(value), "C:\\Program Files (x86)\\Volume Tool");
            // The core's key reads take the default view: the 32-bit one.
            EXPECT_EQ(core.RegQueryValue(kRegistryRootLocalMachine, L"SOFTWARE\\Vendor\\Product",
                                         L"Plain", value),
                      0);
            EXPECT_EQ(narrow(value), "32-bit value");
        }
        EXPECT_EQ(
            core.RegQueryValue(kRegistryRootCurrentUser, L"Software\\Shared", L"OnlyBob", value),
            0);
        EXPECT_EQ(narrow(value), "Bob");
    }
}

// A volume's registry version follows the stamps of its hives: the same while none changes,
// another when the SOFTWARE hive or a user's hive is written, replaced or removed.
TEST_F(WindowsVolumeTest, TheRegistryVersionFollowsTheHivesStamps) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void(const VolumeFiles&)> change;
        bool told;  // whether a version is told after it
    } cases[] = {
        {"nothing", [](const VolumeFiles&) {}, true},
        {"the SOFTWARE hive touched",
         [](const VolumeFiles& f) {
             fs::last_write_time(f.software,
                                 fs::last_write_time(f.software) - std::chrono::hours(1));
         },
         true},
        {"a user's hive rewritten",
         [](const VolumeFiles& f) {
             p2ptest::writeFileBytes(f.bobHive, p2ptest::readFileBytes(f.bobHive));
         },
         true},
        {"a user's hive replaced",
         [](const VolumeFiles& f) {
             fs::copy_file(f.annHive, f.annHive.string() + ".new");
             fs::rename(f.annHive.string() + ".new", f.annHive);
         },
         true},
        {"a user's hive removed", [](const VolumeFiles& f) { fs::remove(f.annHive); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        const VolumeFiles files = writeVolume(scratch.path(), Bits::B64);
        const auto volume = openVolume(scratch.path());
        ASSERT_NE(volume, nullptr);
        const std::optional<uint64_t> before = volume->registryVersion();
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(volume->registryVersion(), before);
        c.change(files);
        const std::optional<uint64_t> after = volume->registryVersion();
        EXPECT_EQ(after.has_value(), c.told);
        if (c.told) {
            EXPECT_EQ(after == before, std::string(c.what) == "nothing");
        }
    }
}

// Drive C: is the mount point, each component found ignoring case; no other drive.
TEST_F(WindowsVolumeTest, DriveCIsTheMountPoint) {
    const auto volume = openVolume(root64());
    ASSERT_NE(volume, nullptr);
    const std::filesystem::path readMe = root64() / "Program Files" / "Volume Tool" / "ReadMe.TXT";
    struct Case {
        std::wstring path;
        Outcome outcome;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Volume Tool\\ReadMe.TXT", Outcome::Ok, readMe},
        {L"c:\\PROGRAM FILES\\volume tool\\readme.txt", Outcome::Ok, readMe},
        {L"C:/program files/Volume Tool/README.TXT", Outcome::Ok, readMe},
        {L"C:\\", Outcome::Ok, root64()},
        {L"C:\\Program Files\\Volume Tool\\Missing.exe", Outcome::NotFound, {}},
        {L"D:\\Program Files\\Volume Tool\\ReadMe.TXT", Outcome::NotFound, {}},
        {L"Z:\\", Outcome::NotFound, {}},
        {L"Program Files\\Volume Tool\\ReadMe.TXT", Outcome::Other, {}},
        {L"C:relative.txt", Outcome::Other, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        std::filesystem::path file;
        EXPECT_EQ(volume->resolvePath(c.path, file), c.outcome);
        EXPECT_EQ(file, c.file);
    }
    // The platform over the volume reads files by their Windows paths.
    std::string error;
    bool unsupported = false;
    std::shared_ptr<Platform> platform = openInstallationPlatform(root64(), error, unsupported);
    ASSERT_NE(platform, nullptr) << error;
    std::string content;
    EXPECT_EQ(platform->readWholeFile(L"C:\\PROGRAM FILES\\VOLUME TOOL\\readme.txt", content),
              Outcome::Ok);
    EXPECT_EQ(content, "read me");
    EXPECT_EQ(platform->readWholeFile(L"E:\\Program Files\\Volume Tool\\ReadMe.TXT", content),
              Outcome::NotFound);
}

// A file's stamp settles only some seconds after the last write or change of the file, and stays
// the same while nothing changes (the contract suite checks that writes and replacements change
// the stamp).
TEST_F(WindowsVolumeTest, FileStampsSettleSomeSecondsAfterTheLastChange) {
    std::string error;
    bool unsupported = false;
    const std::shared_ptr<Platform> platform =
        openInstallationPlatform(root64(), error, unsupported);
    ASSERT_NE(platform, nullptr) << error;
    const std::filesystem::path file = root64() / "Program Files" / "Volume Tool" / "ReadMe.TXT";
    const std::wstring path = L"C:\\Program Files\\Volume Tool\\readme.txt";
    const auto stampOf = [&](FileStamp& stamp) {
        int32_t descriptor = -1;
        ASSERT_EQ(platform->openFile(path, descriptor), Outcome::Ok);
        EXPECT_EQ(platform->fileStamp(descriptor, stamp), Outcome::Ok);
        EXPECT_EQ(platform->closeFile(descriptor), Outcome::Ok);
    };

    // Written a minute ago, changed (the times set) just now: not settled.
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    FileStamp before;
    stampOf(before);
    EXPECT_EQ(before.size, 7u);
    EXPECT_FALSE(before.settled);

    // Left alone, it settles, and its stamp stays the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(kFileStampSettledSeconds * 1000 + 200));
    FileStamp settled;
    stampOf(settled);
    EXPECT_TRUE(settled.settled);
    EXPECT_TRUE(settled.sameState(before));
}

// Nothing runs on an offline volume (the contract suite checks that the platform over it lists
// no process).
TEST_F(WindowsVolumeTest, NoProgramOfAVolumeRunsHere) {
    const auto volume = openVolume(root64());
    ASSERT_NE(volume, nullptr);
    EXPECT_FALSE(volume->runsHere());
}

// The hives are opened when the volume is, once each, read-only; the lookups after that open
// none; they are closed when the installation and its keys are gone.
TEST_F(WindowsVolumeTest, EachHiveIsOpenedOnceReadOnlyAndClosedWithTheInstallation) {
    using p2ptest::HivexCall;
    const std::size_t before = p2ptest::hivexCalls().size();
    const auto callsSince = [](std::size_t from) {
        std::vector<HivexCall> calls = p2ptest::hivexCalls();
        return std::vector<HivexCall>(calls.begin() + static_cast<std::ptrdiff_t>(from),
                                      calls.end());
    };
    const std::vector<HivexCall> opens = {
        {true, 0, files64_.software.string()},
        {true, 0, files64_.annHive.string()},
        {true, 0, files64_.bobHive.string()},
    };
    std::string error;
    bool unsupported = false;
    std::shared_ptr<Platform> platform = openInstallationPlatform(root64(), error, unsupported);
    ASSERT_NE(platform, nullptr) << error;
    EXPECT_EQ(callsSince(before), opens);

    std::unique_ptr<RegistryKey> kept;
    {
        CoreMachine core(platform);
        std::vector<std::wstring> keys;
        std::wstring value;
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(core.RegUtil_GetProductKeysFromSubStr(L"Volume Tool", keys), 0);
            EXPECT_EQ(core.RegUtil_GetProductValueFromSubString(L"(Bob)", L"DisplayName", value),
                      0);
            EXPECT_EQ(core.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\Nothing"),
                      kStatusRegistryNotFound);
        }
        ASSERT_EQ(platform->openKey(RegistryRootKey::CurrentUser, RegistryView::Default,
                                    L"Software\\Shared", kept),
                  Outcome::Ok);
    }
    EXPECT_EQ(callsSince(before), opens);

    // A key of the users outlives the installation: the SOFTWARE hive is closed, the users'
    // hives stay open until the key is gone.
    platform.reset();
    std::vector<HivexCall> expected = opens;
    expected.push_back({false, 0, files64_.software.string()});
    EXPECT_EQ(callsSince(before), expected);
    std::wstring value;
    EXPECT_EQ(kept->readString(L"Value", value), Outcome::Ok);
    EXPECT_EQ(narrow(value), "ann's");
    kept.reset();
    std::vector<HivexCall> calls = callsSince(before);
    ASSERT_EQ(calls.size(), 6u);
    // The users' hives are closed in any order.
    expected.push_back({false, 0, files64_.annHive.string()});
    expected.push_back({false, 0, files64_.bobHive.string()});
    const auto byFile = [](const HivexCall& a, const HivexCall& b) { return a.file < b.file; };
    std::sort(calls.begin() + 4, calls.end(), byFile);
    std::sort(expected.begin() + 4, expected.end(), byFile);
    EXPECT_EQ(calls, expected);
}

// Several threads reading the same keys at once see what one thread sees.
TEST_F(WindowsVolumeTest, ThreadsReadingAtOnceAgree) {
    std::string error;
    bool unsupported = false;
    std::shared_ptr<Platform> platform = openInstallationPlatform(root64(), error, unsupported);
    ASSERT_NE(platform, nullptr) << error;
    const std::vector<std::wstring> expected = {L"Tool64", L"Tool32", L"SharedEntry", L"ToolUser",
                                                L"ToolBob"};
    std::vector<std::thread> threads;
    std::vector<int> agreed(8, 0);
    for (std::size_t t = 0; t < agreed.size(); ++t) {
        threads.emplace_back([&, t] {
            CoreMachine core(platform);
            for (int round = 0; round < 50; ++round) {
                std::vector<std::wstring> keys;
                std::wstring value;
                if (core.RegUtil_GetProductKeysFromSubStr(L"Volume Tool", keys) == 0 &&
                    keys == expected &&
                    core.RegUtil_GetProductInstallLocation(L"(shared, ann)", value) == 0 &&
                    value == L"C:\\Users\\Bob\\Tool") {
                    ++agreed[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const int count : agreed) {
        EXPECT_EQ(count, 50);
    }
}

// --- Damaged hives and folders that are no volume.

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    p2ptest::writeFileBytes(file, bytes);
}

void patch32(const std::filesystem::path& file, std::size_t at, uint32_t value) {
    std::string bytes = p2ptest::readFileBytes(file);
    ASSERT_LE(at + 4, bytes.size());
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    writeBytes(file, bytes);
}

// A SOFTWARE hive that libhivex does not take refuses the volume, with a message naming it.
TEST_F(WindowsVolumeTest, DamagedSoftwareHivesAreRefused) {
    const std::string good = p2ptest::readFileBytes(files64_.software);
    ASSERT_GT(good.size(), 0x2000u);
    std::string badChecksum = good;
    badChecksum[0x30] = static_cast<char>(badChecksum[0x30] ^ 0x5A);
    std::string badBin = good;
    badBin.replace(0x1000, 4, "hbix");
    std::string rootInFreeSpace = good;
    rootInFreeSpace.replace(0x24, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    std::string garbage(0x3000, '\0');
    std::mt19937 random(12345);
    for (char& c : garbage) {
        c = static_cast<char>(random() & 0xFF);
    }
    std::string garbageAfterHeader = good.substr(0, 0x1000) + garbage;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"the start of the header", good.substr(0, 100)},
        {"the header alone", good.substr(0, 0x1000)},
        {"cut inside the first bin", good.substr(0, 0x1800)},
        {"bad checksum", badChecksum},
        {"no bin signature", badBin},
        {"root cell out of the hive", rootInFreeSpace},
        {"garbage", garbage},
        {"garbage after the header", garbageAfterHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(files64_.software, c.bytes);
        std::string error;
        EXPECT_EQ(openWindowsVolume(root64(), error), nullptr);
        EXPECT_NE(error.find(files64_.software.string()), std::string::npos) << error;
        bool unsupported = true;
        EXPECT_EQ(openInstallationPlatform(root64(), error, unsupported), nullptr);
        EXPECT_FALSE(unsupported);
    }
}

TEST_F(WindowsVolumeTest, FoldersThatAreNoVolumeAreRefused) {
    std::filesystem::remove(files64_.software);
    std::string error;
    EXPECT_EQ(openWindowsVolume(root64(), error), nullptr);
    EXPECT_NE(error.find("Windows\\System32\\config\\SOFTWARE"), std::string::npos) << error;
    EXPECT_EQ(openWindowsVolume(scratch_.path() / "missing", error), nullptr);
    EXPECT_NE(error.find("is no folder"), std::string::npos) << error;
    EXPECT_EQ(openWindowsVolume(files64_.annHive, error), nullptr);
    EXPECT_NE(error.find("is no folder"), std::string::npos) << error;
}

// Damage inside a hive that opens: the damaged key answers Other (a child whose name cannot be
// read is left out), and everything else is read.
TEST_F(WindowsVolumeTest, DamagedKeysAnswerOtherAndTheRestIsRead) {
    const std::filesystem::path hive = scratch_.path() / "damaged";
    const std::wstring uninstall = kBelowSoftware;
    std::size_t uninstallKey = 0;
    std::size_t productKey = 0;
    std::size_t plainValue = 0;
    std::size_t hiddenKey = 0;
    {
        HiveWriter software(hive);
        software.string(uninstall + L"\\Tool64", L"DisplayName", L"Volume Tool (64-bit)")
            .string(L"Wow6432Node\\" + uninstall + L"\\Tool32", L"DisplayName",
                    L"Volume Tool (32-bit)")
            .string(L"Vendor\\Product", L"Plain", L"a value of more than four bytes")
            .string(L"Vendor\\Other", L"Plain", L"another value of more than four bytes")
            .string(L"Vendor\\Other", L"Second", L"the second value")
            .key(L"Vendor\\Hidden");
        ASSERT_TRUE(software.commit());
        uninstallKey = software.nodeOffset(uninstall);
        productKey = software.nodeOffset(L"Vendor\\Product");
        plainValue = software.valueOffset(L"Vendor\\Other", L"Plain");
        hiddenKey = software.nodeOffset(L"Vendor\\Hidden");
    }
    // Offsets out of the hive: the 64-bit uninstall key's subkey list, the value list of one key,
    // the data of one value; a name longer than its cell.
    patch32(hive, uninstallKey + 0x20, 0x7FFFFFF0);
    patch32(hive, productKey + 0x2C, 0x7FFFFFF0);
    patch32(hive, plainValue + 0x0C, 0x7FFFFFF0);
    patch32(hive, hiddenKey + 0x4C, 0x7FFF);
    std::filesystem::copy_file(hive, files64_.software,
                               std::filesystem::copy_options::overwrite_existing);

    std::string error;
    bool unsupported = false;
    std::shared_ptr<Platform> platform = openInstallationPlatform(root64(), error, unsupported);
    ASSERT_NE(platform, nullptr) << error;
    constexpr auto LM = RegistryRootKey::LocalMachine;
    constexpr auto V64 = RegistryView::Bits64;
    std::unique_ptr<RegistryKey> key;
    std::vector<std::wstring> names;
    std::wstring value;
    ASSERT_EQ(platform->openKey(LM, V64, kUninstall, key), Outcome::Ok);
    EXPECT_EQ(key->subkeyNames(names), Outcome::Other);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(platform->openKey(LM, V64, kUninstall + L"\\Tool64", key), Outcome::Other);
    ASSERT_EQ(platform->openKey(LM, V64, L"SOFTWARE\\Vendor\\Product", key), Outcome::Ok);
    EXPECT_EQ(key->readString(L"Plain", value), Outcome::Other);
    ASSERT_EQ(platform->openKey(LM, V64, L"SOFTWARE\\Vendor\\Other", key), Outcome::Ok);
    EXPECT_EQ(key->readString(L"Plain", value), Outcome::Other);
    EXPECT_EQ(key->readString(L"Second", value), Outcome::Ok);
    EXPECT_EQ(narrow(value), "the second value");
    ASSERT_EQ(platform->openKey(LM, V64, L"SOFTWARE\\Vendor", key), Outcome::Ok);
    EXPECT_EQ(key->subkeyNames(names), Outcome::Ok);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Other", L"Product"}));
    EXPECT_EQ(platform->openKey(LM, V64, L"SOFTWARE\\Vendor\\Hidden", key), Outcome::NotFound);

    // The searches find what the rest holds, and say that they could not read the damaged list:
    // an entry that is not found there may lie in it.
    CoreMachine core(platform);
    std::vector<std::wstring> keys;
    EXPECT_EQ(core.RegUtil_GetProductKeysFromSubStr(L"Volume Tool", keys), kStatusIncomplete);
    EXPECT_EQ(keys,
              (std::vector<std::wstring>{L"Tool32", L"SharedEntry", L"ToolUser", L"ToolBob"}));
    EXPECT_EQ(core.RegUtil_GetProductValue(L"Volume Tool (32-bit)", L"DisplayName", value), 0);
    EXPECT_EQ(narrow(value), "Volume Tool (32-bit)");
    EXPECT_EQ(core.RegUtil_GetProductValue(L"Volume Tool (64-bit)", L"DisplayName", value),
              kStatusIncomplete);
}

// Bytes of a filled hive's bins changed at random (the header left valid, so that most of them
// open): whatever opens is walked whole, key by key, and answers without a crash or a read
// outside the hive (the sanitizers' build checks that too).
TEST_F(WindowsVolumeTest, DamagedHivesNeverCrashAWalk) {
    const std::filesystem::path hive = scratch_.path() / "filled";
    {
        HiveWriter software(hive);
        for (int i = 0; i < 12; ++i) {
            const std::wstring key = kBelowSoftware + L"\\Entry" + std::to_wstring(i);
            software.string(key, L"DisplayName", L"Entry number " + std::to_wstring(i))
                .string(key, L"Plain", std::wstring(static_cast<std::size_t>(40 * i), L'v'))
                .dword(key, L"Number", static_cast<uint32_t>(i))
                .key(key + L"\\Child");
        }
        ASSERT_TRUE(software.commit());
    }
    const std::string good = p2ptest::readFileBytes(hive);
    ASSERT_GT(good.size(), 0x1000u);
    const std::wstring names[] = {L"DisplayName", L"Plain", L"Number", L""};
    std::mt19937 random(2024);
    int opened = 0;
    for (int round = 0; round < 200; ++round) {
        std::string bytes = good;
        const int changes = 1 + static_cast<int>(random() % 16);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = 0x1000 + random() % (bytes.size() - 0x1000);
            bytes[at] = static_cast<char>(random() & 0xFF);
        }
        writeBytes(files64_.software, bytes);
        std::string error;
        const auto volume = openWindowsVolume(root64(), error);
        if (!volume) {
            EXPECT_NE(error.find(files64_.software.string()), std::string::npos) << error;
            continue;
        }
        ++opened;
        std::vector<std::wstring> pending{L"SOFTWARE"};
        std::size_t walked = 0;
        while (!pending.empty() && walked < 1000) {
            const std::wstring path = pending.back();
            pending.pop_back();
            ++walked;
            std::unique_ptr<RegistryKey> key;
            const Outcome got =
                volume->openKey(RegistryRootKey::LocalMachine, RegistryView::Bits64, path, key);
            ASSERT_TRUE(got == Outcome::Ok || got == Outcome::NotFound || got == Outcome::Other)
                << outcomeName(got);
            if (got != Outcome::Ok) {
                continue;
            }
            std::wstring value;
            for (const std::wstring& name : names) {
                const Outcome read = key->readString(name, value);
                EXPECT_TRUE(read == Outcome::Ok || read == Outcome::NotFound ||
                            read == Outcome::Other)
                    << outcomeName(read);
            }
            std::vector<std::wstring> children;
            if (key->subkeyNames(children) == Outcome::Ok) {
                for (const std::wstring& child : children) {
                    pending.push_back(path + L"\\" + child);
                }
            }
        }
    }
    // The walks ran over damaged hives, not only over refusals.
    EXPECT_GT(opened, 50);
}

// A user hive that cannot be opened is named in the description, with the reason. The current user
// is every user at once, so what one user's hive cannot give fails the key (its list, a value that
// would come first, a subkey that may lie below it), and an unread hive fails every key of the
// current user: an answer from the other users alone could miss what that user holds.
TEST_F(WindowsVolumeTest, UnreadableUserHivesFailTheCurrentUsersKeys) {
    std::size_t annSoftware = 0;
    {
        HiveWriter ann(files64_.annHive);
        ann.string(L"Software\\Shared", L"Value", L"ann's")
            .string(L"Software\\Shared\\Deeper", L"Value", L"ann's deeper");
        ASSERT_TRUE(ann.commit());
        annSoftware = ann.nodeOffset(L"Software\\Shared");
    }
    patch32(files64_.annHive, annSoftware + 0x20, 0x7FFFFFF0);  // its subkey list
    patch32(files64_.annHive, annSoftware + 0x2C, 0x7FFFFFF0);  // its value list
    const auto volume = openVolume(root64());
    ASSERT_NE(volume, nullptr);
    constexpr auto CU = RegistryRootKey::CurrentUser;
    constexpr auto Default = RegistryView::Default;
    std::vector<std::wstring> names;
    std::wstring value;
    EXPECT_EQ(listKey(*volume, CU, Default, L"Software\\Shared", names), Outcome::Other);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(readValue(*volume, CU, Default, L"Software\\Shared", L"Value", value), Outcome::Other)
        << "ann's value, which would come before Bob's, cannot be read";
    EXPECT_EQ(readValue(*volume, CU, Default, L"Software\\Shared\\Deeper", L"Value", value),
              Outcome::Other);
    EXPECT_EQ(readValue(*volume, CU, Default, L"Software\\Shared\\Young", L"Value", value),
              Outcome::Other)
        << "Bob's Young may lie in ann's unreadable list too";
    EXPECT_EQ(listKey(*volume, CU, Default, L"Software", names), Outcome::Ok)
        << "what every user's hive gives is read";

    writeBytes(files64_.bobHive, "regf and nothing more");
    const auto withoutBob = openVolume(root64());
    ASSERT_NE(withoutBob, nullptr);
    EXPECT_EQ(withoutBob->description(),
              "Windows volume " + root64().string() +
                  " (user hives not read: cannot read the registry hive '" +
                  files64_.bobHive.string() + "': it is damaged or no registry hive)");
    EXPECT_EQ(readValue(*withoutBob, CU, Default, L"Software\\Shared", L"Value", value),
              Outcome::Other);
    EXPECT_EQ(listKey(*withoutBob, CU, Default, L"Software\\Shared", names), Outcome::Other);
    EXPECT_EQ(listKey(*withoutBob, CU, Default, L"Software", names), Outcome::Other);
    EXPECT_TRUE(names.empty());
}

}  // namespace windows_volume_test
}  // namespace TALVO
