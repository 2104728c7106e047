// p2pdetect.exe on the live Windows machine, without a machine description: what a scan reports
// is exactly what the test installed and started. eMule is installed (its uninstall entry names
// an uninstaller beside an executable with a version resource, in the 32-bit view where a 32-bit
// installer writes it); LimeWire runs (a helper started as LimeWire.exe, whose version resource
// also makes it count as installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Win32TestSupport.h"
#include "support/DatabaseRecords.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace win32_scan_test {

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
    const nlohmann::ordered_json products = p2ptest::reportProducts(scan.out);
    std::set<std::string> installed, runs;
    for (const auto& product : products) {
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

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in ? content : std::string();
}

// The records of a product's section of the bundled database text: offset and bytes.
std::vector<std::pair<std::size_t, std::string>> recordsOf(const std::string& productId) {
    return p2ptest::databaseRecords(P2P_DATABASE_SOURCE, productId);
}

// A renamed executable that carries Ares Galaxy's signature bytes, as the bundled database
// gives them, is found by the scan through the real database file and the key beside it, and
// the product's termination ends it once the signature check has found it.
TEST(Win32ScanTest, FindsARenamedExecutableByItsSignatureAndEndsIt) {
    const auto records = recordsOf("8600");
    ASSERT_GE(records.size(), 3u);
    std::string image = readAll(P2P_SIGNATURE_CARRIER);
    ASSERT_FALSE(image.empty());
    std::size_t written = 0;
    for (const auto& [offset, bytes] : records) {
        // The PE header's time stamp and what lies past the image: nothing the loader needs.
        if (offset != 136 && offset < image.size()) {
            continue;
        }
        if (image.size() < offset + bytes.size()) {
            image.resize(offset + bytes.size(), '\0');
        }
        image.replace(offset, bytes.size(), bytes);
        ++written;
    }
    ASSERT_GE(written, 3u) << "records enough to detect the product";

    TempFolder folder;
    ASSERT_TRUE(folder.created());
    const std::wstring renamed = folder / L"notes-viewer.exe";
    ASSERT_TRUE(win32_test::writeFile(renamed, image));
    std::wstring commandLine = L"\"" + renamed + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(renamed.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    struct Ended {
        HANDLE process;
        ~Ended() {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    } ended{info.hProcess};

    const ProgramRun scan = runProgram(P2P_HOST_PROGRAM, {"scan", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    bool seen = false;
    for (const auto& product : p2ptest::reportProducts(scan.out)) {
        if (product["id"] == 8600) {
            seen = true;
            EXPECT_EQ(product["installed"], true) << product.dump();
            EXPECT_EQ(product["running"], true) << product.dump();
        }
    }
    EXPECT_TRUE(seen) << scan.out;

    // In one host process, as the module's detection cache lives: the version question finds
    // the product by its signature, then its termination ends what was found.
    const ProgramRun calls = runProgram(
        P2P_HOST_PROGRAM, {"call"},
        "{\"call\":\"GenericP2p_ProductVersion_DisplayVersion\",\"product\":8600,\"key2\":1}\n"
        "{\"call\":\"GenericP2p_Terminate\",\"product\":8600,\"key2\":3}\n");
    EXPECT_EQ(calls.status, 0) << calls.err;
    EXPECT_NE(calls.out.find("\"terminated_pids\":[" + std::to_string(info.dwProcessId) + "]"),
              std::string::npos)
        << calls.out;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0)
        << "the termination ended the renamed executable: " << calls.out;
}

}  // namespace win32_scan_test
}  // namespace TALVO
