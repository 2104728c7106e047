// The Windows side of a real Wine prefix, made by wineboot in the build folder (the CTest fixture
// LinuxWinePrefix.Create): values that Wine's own reg.exe writes, in both views of the local
// machine and in the current user, read back exactly; the keys each view lists, as Wine's
// reg.exe lists them; well-known files of the prefix found in any case. Every test stops the
// prefix's wineserver when it ends (which writes the registry files out).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace wine_prefix_live_test {

const std::filesystem::path kPrefix = P2P_LINUX_WINE_PREFIX;

std::wstring wide(const std::string& utf8) {
    return CStringUtils::StringToWString(utf8);
}

// Runs one of Wine's programs in the prefix.
p2ptest::ProgramRun runInPrefix(const std::vector<std::string>& command) {
    std::vector<std::string> args{
        "WINEPREFIX=" + kPrefix.string(), "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=", "LC_ALL=C.UTF-8"};
    args.insert(args.end(), command.begin(), command.end());
    return p2ptest::runProgram(P2P_ENV, args);
}

// Stops the prefix's wineserver, and every program of Wine's in it: then the registry files
// hold all that was written.
void stopServer() {
    runInPrefix({P2P_WINESERVER, "-k"});
    runInPrefix({P2P_WINESERVER, "-w"});
}

// Stops the server when the test ends, however it ends.
struct ServerStop {
    ~ServerStop() { stopServer(); }
};

std::string randomTag() {
    std::random_device entropy;
    return std::to_string(entropy() % 1000000000u);
}

std::shared_ptr<WindowsInstallation> openPrefix() {
    std::string error;
    auto windows = openWinePrefix(kPrefix, error);
    EXPECT_NE(windows, nullptr) << error;
    return windows;
}

Outcome readValue(WindowsInstallation& windows, RegistryRootKey root, RegistryView view,
                  const std::wstring& path, const std::wstring& name, std::wstring& value) {
    std::unique_ptr<RegistryKey> key;
    if (const Outcome opened = windows.openKey(root, view, path, key); opened != Outcome::Ok) {
        return opened;
    }
    return key->readString(name, value);
}

TEST(WinePrefixLive, ReadsBackWhatRegAddWrote) {
    const ServerStop stop;
    ASSERT_TRUE(std::filesystem::exists(kPrefix / "system.reg")) << kPrefix;
    // Data of this run only, so that what an earlier run wrote cannot pass for it.
    const std::string tag = randomTag();
    struct Write {
        std::string key;
        std::string view;  // "/reg:64", "/reg:32", or empty (the current user)
        std::string name;
        std::string type;
        std::string data;
    };
    const std::string base = "Software\\P2PDetectLive";
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::string longText = std::string(3000, 'L') + tag;
    const std::vector<Write> writes{
        {"HKLM\\" + base, "/reg:64", "Quote", "REG_SZ", "say \"hi\" \\ C:\\dir\\x " + tag},
        {"HKLM\\" + base, "/reg:64", "Unicode", "REG_SZ", "Grüße € 日本 😀 " + tag},
        {"HKLM\\" + base, "/reg:64", "Expand", "REG_EXPAND_SZ", "%ProgramFiles%\\P2P " + tag},
        {"HKLM\\" + base, "/reg:64", "Long", "REG_SZ", longText},
        {"HKLM\\" + base, "/reg:64", "View", "REG_SZ", "64 " + tag},
        {"HKLM\\" + base, "/reg:32", "View", "REG_SZ", "32 " + tag},
        {"HKLM\\" + base, "/reg:32", "Expand", "REG_EXPAND_SZ", "%SystemRoot%\\Ü " + tag},
        {"HKCU\\" + base, "", "View", "REG_SZ", "user " + tag},
        {"HKCU\\" + base, "", "Unicode", "REG_SZ", "Ärger 😀 " + tag},
        {"HKLM\\" + uninstall + "P2PLive64", "/reg:64", "DisplayName", "REG_SZ",
         "P2P Live " + tag + " 64"},
        {"HKLM\\" + uninstall + "P2PLive32", "/reg:32", "DisplayName", "REG_SZ",
         "P2P Live " + tag + " 32"},
        {"HKLM\\" + uninstall + "P2PLive32", "/reg:32", "InstallLocation", "REG_EXPAND_SZ",
         "%ProgramFiles(x86)%\\P2P Live " + tag},
        {"HKCU\\" + uninstall + "P2PLiveUser", "", "DisplayName", "REG_SZ",
         "P2P Live " + tag + " user"},
    };
    for (const Write& write : writes) {
        std::vector<std::string> command{P2P_WINE, "reg",      "add", write.key,  "/v", write.name,
                                         "/t",     write.type, "/d",  write.data, "/f"};
        if (!write.view.empty()) {
            command.push_back(write.view);
        }
        const p2ptest::ProgramRun run = runInPrefix(command);
        ASSERT_EQ(run.status, 0) << write.key << " " << write.name << ": " << run.out << run.err;
    }
    stopServer();

    const auto windows = openPrefix();
    ASSERT_NE(windows, nullptr);
    const auto LM = RegistryRootKey::LocalMachine;
    const auto CU = RegistryRootKey::CurrentUser;
    struct Read {
        RegistryRootKey root;
        RegistryView view;
        std::string name;
        std::string value;
    };
    const std::vector<Read> reads{
        {LM, RegistryView::Bits64, "Quote", "say \"hi\" \\ C:\\dir\\x " + tag},
        {LM, RegistryView::Bits64, "Unicode", "Grüße € 日本 😀 " + tag},
        {LM, RegistryView::Bits64, "expand", "%ProgramFiles%\\P2P " + tag},
        {LM, RegistryView::Bits64, "Long", longText},
        {LM, RegistryView::Bits64, "View", "64 " + tag},
        {LM, RegistryView::Bits32, "View", "32 " + tag},
        {LM, RegistryView::Default, "View", "32 " + tag},
        {LM, RegistryView::Bits32, "Expand", "%SystemRoot%\\Ü " + tag},
        {CU, RegistryView::Default, "View", "user " + tag},
        {CU, RegistryView::Bits32, "View", "user " + tag},
        {CU, RegistryView::Default, "Unicode", "Ärger 😀 " + tag},
    };
    for (const Read& read : reads) {
        std::wstring value;
        EXPECT_EQ(readValue(*windows, read.root, read.view, wide(base), wide(read.name), value),
                  Outcome::Ok)
            << read.name;
        EXPECT_EQ(value, wide(read.value)) << read.name << " view " << static_cast<int>(read.view);
    }
    std::wstring absent;
    EXPECT_EQ(readValue(*windows, LM, RegistryView::Bits32, wide(base), L"Quote", absent),
              Outcome::NotFound);

    // The core's uninstall searches find each entry once, in their order.
    CoreMachine machine(std::make_shared<LinuxPlatform>(LinuxPlatformOptions{windows, false}));
    std::vector<std::wstring> keys;
    ASSERT_EQ(machine.RegUtil_GetProductKeysFromSubStr(wide("P2P Live " + tag), keys), 0);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"P2PLive64", L"P2PLive32", L"P2PLiveUser"}));
    std::wstring location;
    EXPECT_EQ(machine.RegUtil_GetProductInstallLocation(wide("P2P Live " + tag), location), 0);
    EXPECT_EQ(location, wide("%ProgramFiles(x86)%\\P2P Live " + tag));
}

// The subkeys of a key as Wine's reg.exe lists them, in its order.
std::vector<std::wstring> regQuerySubkeys(const std::string& key, const std::string& view) {
    const p2ptest::ProgramRun run = runInPrefix({P2P_WINE, "reg", "query", key, view});
    EXPECT_EQ(run.status, 0) << key << ": " << run.err;
    std::vector<std::wstring> names;
    const std::string prefix = key + "\\";
    for (std::string line : p2ptest::splitLines(run.out)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(wide(line.substr(prefix.size())));
        }
    }
    return names;
}

TEST(WinePrefixLive, EachViewListsTheKeysThatWineLists) {
    const ServerStop stop;
    struct Case {
        std::string key;  // below HKEY_LOCAL_MACHINE
        RegistryView view;
    };
    const std::vector<Case> cases{
        {"Software", RegistryView::Bits64},
        {"Software", RegistryView::Bits32},
        {"Software\\Microsoft\\Windows\\CurrentVersion", RegistryView::Bits32},
        // Shared through a link of Wow6432Node.
        {"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", RegistryView::Bits32},
        {"Software\\Classes\\Interface", RegistryView::Bits32},
        // Outside Software, the same in both views. (Not Control itself: Wine keeps a volatile
        // subkey there, which it never writes to the file.)
        {"System\\CurrentControlSet\\Control\\Session Manager", RegistryView::Bits32},
    };
    std::vector<std::vector<std::wstring>> listed;
    for (const Case& c : cases) {
        listed.push_back(regQuerySubkeys("HKEY_LOCAL_MACHINE\\" + c.key,
                                         c.view == RegistryView::Bits32 ? "/reg:32" : "/reg:64"));
    }
    stopServer();
    const auto windows = openPrefix();
    ASSERT_NE(windows, nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(
            windows->openKey(RegistryRootKey::LocalMachine, cases[i].view, wide(cases[i].key), key),
            Outcome::Ok)
            << cases[i].key;
        std::vector<std::wstring> names;
        ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
        EXPECT_FALSE(names.empty()) << cases[i].key;
        EXPECT_EQ(names, listed[i]) << cases[i].key << " view " << static_cast<int>(cases[i].view);
    }
}

TEST(WinePrefixLive, FindsTheSystemsFilesInAnyCase) {
    const auto windows = openPrefix();
    ASSERT_NE(windows, nullptr);
    LinuxPlatform platform(LinuxPlatformOptions{windows, false});
    for (const std::wstring path :
         {L"C:\\windows\\system32\\kernel32.dll", L"c:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL",
          L"C:/Windows/SysWOW64/Kernel32.Dll"}) {
        std::filesystem::path file;
        ASSERT_EQ(windows->resolvePath(path, file), Outcome::Ok)
            << CStringUtils::WStringToString(path);
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
        EXPECT_EQ(file.filename(), "kernel32.dll");
        int32_t descriptor = -1;
        ASSERT_EQ(platform.openFile(path, descriptor), Outcome::Ok);
        unsigned char magic[2] = {};
        uint32_t read = 0;
        EXPECT_EQ(platform.readAt(descriptor, 0, magic, 2, read), Outcome::Ok);
        EXPECT_EQ(read, 2u);
        EXPECT_EQ(magic[0], 'M');
        EXPECT_EQ(magic[1], 'Z');
        EXPECT_EQ(platform.closeFile(descriptor), Outcome::Ok);
    }
    // Z: is the root of this machine.
    std::filesystem::path file;
    ASSERT_EQ(windows->resolvePath(L"Z:" + wide((kPrefix / "SYSTEM.REG").string()), file),
              Outcome::Ok);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(file, kPrefix / "system.reg", error)) << file;
    EXPECT_EQ(windows->resolvePath(L"Z:" + wide((kPrefix / "no-such.reg").string()), file),
              Outcome::NotFound);
}

}  // namespace wine_prefix_live_test
}  // namespace TALVO
