// p2pdetect.exe snapshot on the live Windows machine: replayed with the key file delivered beside
// the database, the snapshot scans as the live machine does. The machine holds an entry name in
// both registry views (Soulseek in the 64-bit view, eMule, with an executable that has a version
// resource, in the 32-bit view), WinMX installed for the current user, and LimeWire running;
// the snapshot ends nothing that runs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Win32TestSupport.h"
#include "host/SnapshotRoundTrip.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace win32_snapshot_test {

using win32_test::HelperProcess;
using win32_test::narrow;
using win32_test::RegistryKeys;
using win32_test::stringValue;
using win32_test::TempFolder;

TEST(Win32SnapshotTest, ReplaysToTheLiveScan) {
    TempFolder folder;
    ASSERT_TRUE(folder.created());
    ASSERT_TRUE(CreateDirectoryW((folder / L"eMule").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder / L"LimeWire").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(),
                          (folder / L"eMule\\emule.exe").c_str(), TRUE));
    const std::wstring limeWire = folder / L"LimeWire\\LimeWire.exe";
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(), limeWire.c_str(), TRUE));

    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const std::wstring entry = L"p2p-" + win32_test::uniqueTag();
    RegistryKeys keys;
    ASSERT_EQ(keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, uninstall + entry,
                         {stringValue(L"DisplayName", L"eMule"),
                          stringValue(L"UninstallString", folder / L"eMule\\Uninstall.exe")}),
              ERROR_SUCCESS);
    ASSERT_EQ(keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, uninstall + entry,
                         {stringValue(L"DisplayName", L"SoulSeek 157")}),
              ERROR_SUCCESS);
    ASSERT_EQ(keys.write(HKEY_CURRENT_USER, 0, uninstall + entry,
                         {stringValue(L"DisplayName", L"WinMX 3.54")}),
              ERROR_SUCCESS);
    HelperProcess running(limeWire, L"");
    ASSERT_TRUE(running.started());

    p2ptest::ScratchDir scratch;
    const std::string keyFile =
        narrow(win32_test::programFolder() + L"\\V2AZED_Detection_Database.key");
    std::string scan;
    p2ptest::expectReplayScansAsTheMachine(P2P_HOST_PROGRAM, {}, "", keyFile, scratch, true, &scan);
    EXPECT_TRUE(running.running()) << "the snapshot ended a process";

    // The comparison compares something: the live scan found what is there.
    std::set<std::string> installed, runs;
    for (const auto& product : p2ptest::reportProducts(scan)) {
        if (product["installed"] == true) {
            installed.insert(product["product"].get<std::string>());
        }
        if (product["running"] == true) {
            runs.insert(product["product"].get<std::string>());
        }
    }
    EXPECT_EQ(installed, (std::set<std::string>{"eMule", "LimeWire", "Soulseek", "WinMX"})) << scan;
    EXPECT_EQ(runs, (std::set<std::string>{"LimeWire"})) << scan;

    // The one entry name in each place of the uninstall search, each where its view puts it.
    const nlohmann::json snapshot = nlohmann::json::parse(
        p2ptest::readFileBytes(p2pdetect::program::pathFromUtf8(scratch / "snapshot.json")));
    const std::string name = narrow(entry);
    bool in64 = false;
    for (const nlohmann::json& uninstallEntry :
         snapshot.value("uninstall", nlohmann::json::array())) {
        in64 = in64 || (uninstallEntry["key"] == name &&
                        uninstallEntry["values"]["DisplayName"] == "SoulSeek 157");
    }
    EXPECT_TRUE(in64) << snapshot.dump(2);
    const nlohmann::json& registry = snapshot["registry"];
    EXPECT_EQ(registry.value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\"
                             "CurrentVersion\\Uninstall\\" +
                                 name,
                             nlohmann::json())["DisplayName"],
              "eMule");
    EXPECT_EQ(registry.value("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                             "Uninstall\\" +
                                 name,
                             nlohmann::json())["DisplayName"],
              "WinMX 3.54");
}

}  // namespace win32_snapshot_test
}  // namespace TALVO
