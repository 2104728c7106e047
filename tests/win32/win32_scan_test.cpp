// p2pdetect.exe on the live Windows machine, without a machine description: what a scan reports
// is exactly what the test installed and started. eMule is installed (its uninstall entry names
// an uninstaller beside an executable with a version resource, in the 32-bit view where a 32-bit
// installer writes it); LimeWire runs (a helper started as LimeWire.exe, whose version resource
// also makes it count as installed).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Win32TestSupport.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using win32_test::HelperProcess;
using win32_test::RegistryKeys;
using win32_test::stringValue;
using win32_test::TempFolder;

TEST(Win32ScanTest, ReportsExactlyWhatIsInstalledAndRunning) {
    TempFolder folder;
    ASSERT_TRUE(folder.created());
    ASSERT_TRUE(CreateDirectoryW((folder / L"eMule").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder / L"LimeWire").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(),
                          (folder / L"eMule\\emule.exe").c_str(), TRUE));
    const std::wstring limeWire = folder / L"LimeWire\\LimeWire.exe";
    ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(), limeWire.c_str(), TRUE));

    RegistryKeys keys;
    const std::wstring entry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\eMule-" +
                               win32_test::uniqueTag();
    ASSERT_EQ(keys.write(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, entry,
                         {stringValue(L"DisplayName", L"eMule"),
                          stringValue(L"UninstallString", folder / L"eMule\\Uninstall.exe")}),
              ERROR_SUCCESS);
    HelperProcess running(limeWire, L"");
    ASSERT_TRUE(running.started());

    const ProgramRun scan = runProgram(P2P_HOST_PROGRAM, {"scan", "--json"});
    running.stop();
    ASSERT_EQ(scan.status, 0) << scan.err;
    const nlohmann::json products = nlohmann::json::parse(scan.out);
    std::set<std::string> installed, runs;
    for (const nlohmann::json& product : products) {
        if (product["installed"] == true) {
            installed.insert(product["product"].get<std::string>());
        }
        if (product["running"] == true) {
            runs.insert(product["product"].get<std::string>());
        }
    }
    EXPECT_EQ(installed, (std::set<std::string>{"eMule", "LimeWire"})) << scan.out;
    EXPECT_EQ(runs, (std::set<std::string>{"LimeWire"})) << scan.out;
}

}  // namespace
}  // namespace TALVO
