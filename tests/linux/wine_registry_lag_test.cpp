// p2pdetect scan --windows-root of a real Wine prefix (the CTest fixture LinuxWinePrefix.Create)
// whose wineserver runs: an uninstall entry that Wine's reg.exe has just written may not be in
// the registry files yet, so the scan says that the files may lag, names the server, and does
// not answer "not installed" for the product; once the server has stopped (and written them
// out) the scan finds the product and says nothing of a lag. The test stops the prefix's server
// when it ends, and takes its entry away again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ProgramRun.h"

namespace TALVO {
namespace wine_registry_lag_test {

using Json = nlohmann::json;
using p2ptest::ProgramRun;

const std::filesystem::path kPrefix = P2P_LINUX_WINE_PREFIX;
// Gnucleus is installed when an uninstall entry's DisplayName is "Gnucleus".
constexpr int kGnucleus = 8300;
const std::string kEntry =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P2PDetectLagGnucleus";

ProgramRun runInPrefix(const std::vector<std::string>& command) {
    std::vector<std::string> args{
        "WINEPREFIX=" + kPrefix.string(), "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=", "LC_ALL=C.UTF-8"};
    args.insert(args.end(), command.begin(), command.end());
    return p2ptest::runProgram(P2P_ENV, args);
}

// Starts the prefix's server to stay (as the fixture does), detached from the test.
void startServer() {
    const ProgramRun run = p2ptest::runProgram(P2P_WINE_PREFIX_SCRIPT, {"start", kPrefix.string()});
    ASSERT_EQ(run.status, 0) << run.err;
}

// Stops the server and every program of Wine's in the prefix: then the registry files hold all
// that was written.
void stopServer() {
    runInPrefix({P2P_WINESERVER, "-k"});
    runInPrefix({P2P_WINESERVER, "-w"});
}

void deleteEntry() {
    runInPrefix({P2P_WINE, "reg", "delete", kEntry, "/f", "/reg:64"});
}

// Takes the entry away and stops the server when the test ends, however it ends.
struct Cleanup {
    ~Cleanup() {
        deleteEntry();
        stopServer();
    }
};

// The name of a process, from /proc/PID/comm; empty when it cannot be read.
std::string processName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

struct Scan {
    ProgramRun run;
    Json report;
    Json product;
};

Scan scanGnucleus() {
    Scan scan;
    scan.run =
        p2ptest::runProgram(P2P_HOST_PROGRAM, {"scan", std::to_string(kGnucleus), "--windows-root",
                                               kPrefix.string(), "--json", "--fail-if-found"});
    scan.report = Json::parse(scan.run.out, nullptr, false);
    if (scan.report.is_object() && scan.report["products"].is_array() &&
        scan.report["products"].size() == 1) {
        scan.product = scan.report["products"][0];
    }
    return scan;
}

TEST(WineRegistryLag, AnInstallUnderARunningServerIsNeverANo) {
    const Cleanup cleanup;
    ASSERT_TRUE(std::filesystem::exists(kPrefix / "system.reg")) << kPrefix;
    // No entry from an earlier run; with the server stopped the files hold everything, and the
    // scan answers a clean "no".
    startServer();
    deleteEntry();
    stopServer();
    const Scan before = scanGnucleus();
    ASSERT_TRUE(before.product.is_object()) << before.run.out << before.run.err;
    EXPECT_EQ(before.product["installed"], false) << before.run.out;
    EXPECT_FALSE(before.report.contains("registry_lag")) << before.run.out;
    EXPECT_EQ(before.run.status, 0) << before.run.err;

    // Installed while the server runs, and scanned at once.
    startServer();
    const ProgramRun add = runInPrefix(
        {P2P_WINE, "reg", "add", kEntry, "/v", "DisplayName", "/d", "Gnucleus", "/f", "/reg:64"});
    ASSERT_EQ(add.status, 0) << add.out << add.err;
    const Scan during = scanGnucleus();
    ASSERT_TRUE(during.product.is_object()) << during.run.out << during.run.err;
    ASSERT_TRUE(during.report.contains("registry_lag")) << during.run.out;
    const Json& lag = during.report["registry_lag"];
    EXPECT_NE(lag["reason"].get<std::string>().find(kPrefix.string()), std::string::npos) << lag;
    ASSERT_TRUE(lag["server_pid"].is_number_integer()) << lag;
    // The pid named is the prefix's server.
    const std::string comm = processName(lag["server_pid"].get<int>());
    EXPECT_TRUE(comm.starts_with("wineserver")) << lag << ": " << comm;
    EXPECT_NE(during.run.err.find("may lack its latest changes"), std::string::npos)
        << during.run.err;
    // Never "no": failed (exit 6) while the files lag, found (exit 1) once they hold it.
    EXPECT_NE(during.product["installed"], false) << during.run.out;
    if (during.product["installed"].is_null()) {
        EXPECT_EQ(during.run.status, 6) << during.run.err;
        const Json& failed = during.product["questions"]["installed"]["failed_operations"];
        ASSERT_TRUE(failed.is_array() && !failed.empty()) << during.run.out;
        EXPECT_EQ(failed[0]["operation"], "RegistryLag") << failed;
    } else {
        EXPECT_EQ(during.run.status, 1) << during.run.err;
    }

    // Stopped: the server has written the files out, and the scan finds the entry.
    stopServer();
    const Scan after = scanGnucleus();
    ASSERT_TRUE(after.product.is_object()) << after.run.out << after.run.err;
    EXPECT_EQ(after.product["installed"], true) << after.run.out;
    EXPECT_FALSE(after.report.contains("registry_lag")) << after.run.out;
    EXPECT_EQ(after.run.err.find("may lack"), std::string::npos) << after.run.err;
    EXPECT_EQ(after.run.status, 1) << after.run.err;
}

}  // namespace wine_registry_lag_test
}  // namespace TALVO
