// p2pdetect scan --windows-root of a Wine prefix whose drive C: does not resolve: its dosdevices
// entry is a link loop, a FIFO, a dangling link or a regular file. eMule is installed on C:
// (its uninstall entry names C:\Program Files\eMule, whose emule.exe has a version resource):
// its installed question fails, with the version read of that file as the failed operation in
// the report, and --fail-if-found exits 6; Shareaza, installed on the prefix's good drive D:, is
// found all the same. With a good drive C:, eMule is found.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "linux/support/WineRegistryHeaders.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace wine_drives_scan_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr int kEmule = 8200;
constexpr int kShareaza = 8560;
// As the method names it: the directory from the uninstall string, in upper case.
const std::string kEmuleProgram = "C:\\PROGRAM FILES\\EMULE\\emule.exe";

// A prefix with eMule on drive C: and Shareaza on drive D:; `driveC` makes dosdevices/c:.
void writePrefix(const fs::path& prefix, const std::function<void(const fs::path&)>& driveC) {
    const std::string uninstall =
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
    std::string machine(p2ptest::kWineMachineHeader);
    machine += "[" + uninstall + "eMule] 1798134412\n\"DisplayName\"=\"eMule\"\n" +
               "\"UninstallString\"=\"C:\\\\Program Files\\\\eMule\\\\Uninstall.exe\"\n\n";
    machine += "[" + uninstall + "Shareaza] 1798134412\n\"DisplayName\"=\"Shareaza\"\n" +
               "\"UninstallString\"=\"D:\\\\Shareaza\\\\unins000.exe\"\n\n";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c/Program Files/eMule");
    fs::create_directories(prefix / "drive_d/Shareaza");
    p2ptest::writeFileBytes(prefix / "system.reg", machine);
    p2ptest::writeFileBytes(prefix / "user.reg", std::string(p2ptest::kWineUserHeader));
    const std::string versioned = std::string(P2P_PE_DIR) + "/full.exe";
    ASSERT_TRUE(linux_test::copyProgram(
        versioned, (prefix / "drive_c/Program Files/eMule/emule.exe").string()));
    ASSERT_TRUE(
        linux_test::copyProgram(versioned, (prefix / "drive_d/Shareaza/Shareaza.exe").string()));
    fs::create_symlink("../drive_d", prefix / "dosdevices/d:");
    driveC(prefix / "dosdevices/c:");
}

// The report's installed question of the one product scanned.
Json installedQuestion(const std::string& report) {
    const auto products = p2ptest::reportProducts(report);
    return products.size() == 1 ? Json(products[0]["questions"]["installed"]) : Json();
}

TEST(WineDrivesScanTest, AProductOnADriveThatDoesNotResolveFailsItsQuestion) {
    if (!P2P_PE_BUILT) {
        GTEST_SKIP() << "no test PE files were built (mingw-w64 not found)";
    }
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        {"a link loop", [](const fs::path& c) { fs::create_symlink("c:", c); }},
        {"a FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }},
        {"a dangling link", [](const fs::path& c) { fs::create_symlink("../drive_gone", c); }},
        {"a regular file", [](const fs::path& c) { p2ptest::writeFileBytes(c, "no folder"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        writePrefix(scratch.path(), c.make);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::string root = scratch.path().string();

        const ProgramRun scan = runProgram(
            P2P_HOST_PROGRAM,
            {"scan", std::to_string(kEmule), "--windows-root", root, "--json", "--fail-if-found"});
        EXPECT_EQ(scan.status, 6) << scan.out << scan.err;
        const Json question = installedQuestion(scan.out);
        EXPECT_EQ(question.value("failed", false), true) << scan.out;
        EXPECT_EQ(question.value("answer", Json(false)), Json()) << scan.out;
        EXPECT_EQ(question.value("failed_operations", Json::array()),
                  Json::array({{{"operation", "VersionUtil_GetProductVersion"},
                                {"argument", kEmuleProgram},
                                {"status", -2}}}))
            << scan.out;
        // The reason, in the report's errors.
        const Json report = Json::parse(scan.out, nullptr, false);
        const std::string message =
            report.is_object() ? report["errors"][0].value("message", "") : std::string();
        EXPECT_NE(message.find("VersionUtil_GetProductVersion(" + kEmuleProgram + ") returned -2"),
                  std::string::npos)
            << scan.out;

        const ProgramRun onD =
            runProgram(P2P_HOST_PROGRAM, {"scan", std::to_string(kShareaza), "--windows-root", root,
                                          "--json", "--fail-if-found"});
        EXPECT_EQ(onD.status, 1) << onD.out << onD.err;
        EXPECT_EQ(installedQuestion(onD.out).value("answer", Json()), true) << onD.out;
    }

    ScratchDir good;
    writePrefix(good.path(), [](const fs::path& c) { fs::create_symlink("../drive_c", c); });
    const ProgramRun scan =
        runProgram(P2P_HOST_PROGRAM, {"scan", std::to_string(kEmule), "--windows-root",
                                      good.path().string(), "--json", "--fail-if-found"});
    EXPECT_EQ(scan.status, 1) << scan.out << scan.err;
    EXPECT_EQ(installedQuestion(scan.out).value("answer", Json()), true) << scan.out;
}

}  // namespace wine_drives_scan_test
}  // namespace TALVO
