// A scan of one Wine prefix sees only that prefix's Wine processes; a live scan sees them all.
// The Wine programs are faked: a copy of the helper program named as the Wine loader (wine64),
// started with a Windows program's path as its first argument, as Wine shows a program it runs;
// its prefix is its environment's WINEPREFIX, else its HOME's .wine, as for Wine. Beside them
// run native programs named as catalog executables. The prefixes are small ones the test writes
// (registry files without keys, drive C: and Z:); HOME is a scratch folder whose .wine is the
// live scan's prefix, and WINEPREFIX is unset.
#include <pwd.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "TALVO/LinuxPlatform.h"
#include "linux/support/WineRegistryHeaders.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace wine_scope_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using linux_test::narrow;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr int kSoulseek = 8580;
constexpr int kWinMx = 8620;
constexpr int kMuTorrent = 8210;
constexpr int kXLite = 8730;

// What a listing showed of one process.
struct Listed {
    std::string name;
    std::optional<std::string> path;
    Outcome pathOutcome = Outcome::NotFound;
};

std::map<int32_t, Listed> listAll(Platform& platform) {
    std::map<int32_t, Listed> rows;
    EXPECT_EQ(platform.listProcesses([&](const ProcessRow& row) {
        Listed& listed = rows[row.pid];
        listed.name = narrow(std::wstring(row.name));
        if (row.path) {
            listed.path = narrow(std::wstring(*row.path));
        }
        listed.pathOutcome = row.pathOutcome;
        return true;
    }),
              Outcome::Ok);
    return rows;
}

// The products that a scan's report shows installed and running.
struct Found {
    std::set<int> installed;
    std::set<int> running;
};
Found foundIn(const std::string& report) {
    Found found;
    for (const auto& product : p2ptest::reportProducts(report)) {
        if (product.value("installed", Json()) == true) {
            found.installed.insert(product.at("id").get<int>());
        }
        if (product.value("running", Json()) == true) {
            found.running.insert(product.at("id").get<int>());
        }
    }
    return found;
}

class WineScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const fs::path& prefix : {empty_, other_, home_ / ".wine"}) {
            writePrefix(prefix);
        }
        fs::create_directories(scratch_.path() / "bin");
        ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, loader_));
    }

    // A prefix without keys: drive C: its drive_c, Z: the root of this machine.
    static void writePrefix(const fs::path& prefix) {
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(prefix / "drive_c");
        p2ptest::writeFileBytes(prefix / "system.reg", std::string(p2ptest::kWineMachineHeader));
        p2ptest::writeFileBytes(prefix / "user.reg", std::string(p2ptest::kWineUserHeader));
        fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
        fs::create_symlink("/", prefix / "dosdevices" / "z:");
    }

    // A Windows program run by the fake Wine loader in `prefix` (none: the one of its HOME).
    ChildProcess& startWine(const std::string& windowsPath, const std::optional<fs::path>& prefix,
                            ChildOptions options = {}) {
        if (prefix) {
            options.environment.push_back("WINEPREFIX=" + prefix->string());
        }
        children_.push_back(std::make_unique<ChildProcess>(
            loader_.string(), std::vector<std::string>{windowsPath}, options));
        EXPECT_TRUE(children_.back()->started()) << windowsPath;
        return *children_.back();
    }

    // A native program of that name.
    ChildProcess& startNative(const std::string& name, const ChildOptions& options = {}) {
        const fs::path program = scratch_.path() / "bin" / name;
        EXPECT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program.string()));
        children_.push_back(std::make_unique<ChildProcess>(
            program.string(), std::vector<std::string>{program.string()}, options));
        EXPECT_TRUE(children_.back()->started()) << name;
        return *children_.back();
    }

    static std::shared_ptr<Platform> prefixPlatform(const fs::path& prefix) {
        std::string error;
        bool unsupported = false;
        std::shared_ptr<Platform> platform = openInstallationPlatform(prefix, error, unsupported);
        EXPECT_NE(platform, nullptr) << error;
        return platform;
    }

    ScratchDir scratch_;
    const fs::path home_ = scratch_.path() / "home";
    const fs::path empty_ = scratch_.path() / "empty prefix";
    const fs::path other_ = scratch_.path() / "other prefix";
    const fs::path loader_ = scratch_.path() / "bin" / "wine64";
    EnvironmentVariable homeVariable_{"HOME", home_.string()};
    EnvironmentVariable prefixVariable_{"WINEPREFIX", std::nullopt};
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

// An empty prefix, scanned while another prefix's Wine programs and native programs run under
// the catalog's executable names, has nothing installed and nothing running, and the scan is
// complete (--fail-if-found exits 0); the live scan finds them all, installed (by their running
// process) and running.
TEST_F(WineScopeTest, AnEmptyPrefixSeesNoneOfTheOtherProcesses) {
    startNative("WinMX.exe");
    startNative("uTorrent.exe");
    startWine("C:\\Program Files\\Soulseek\\slsk.exe", other_);
    startWine("C:\\X-Lite\\X-Lite.exe", std::nullopt);  // HOME's .wine: the live scan's prefix
    ASSERT_FALSE(HasFailure());

    const ProgramRun scoped = runProgram(
        P2P_HOST_PROGRAM, {"scan", "--windows-root", empty_.string(), "--json", "--fail-if-found"});
    EXPECT_EQ(scoped.status, 0) << scoped.out << scoped.err;
    const Found inPrefix = foundIn(scoped.out);
    EXPECT_EQ(inPrefix.installed, std::set<int>{}) << scoped.out;
    EXPECT_EQ(inPrefix.running, std::set<int>{}) << scoped.out;

    const ProgramRun live = runProgram(P2P_HOST_PROGRAM, {"scan", "--json"});
    EXPECT_EQ(live.status, 0) << live.err;
    const Found onMachine = foundIn(live.out);
    for (const int product : {kWinMx, kMuTorrent, kSoulseek, kXLite}) {
        EXPECT_EQ(onMachine.installed.count(product), 1u) << product << " " << live.out;
        EXPECT_EQ(onMachine.running.count(product), 1u) << product << " " << live.out;
    }
}

// terminate --yes with --windows-root ends the prefix's program of the product's name and no
// other: not the native one, nor those of another prefix or of HOME's. The primitives refuse
// every pid outside the prefix (NotFound), even asked directly, and leave them running.
TEST_F(WineScopeTest, TerminateOfAPrefixEndsOnlyThatPrefixsPrograms) {
    ChildProcess& inPrefix = startWine("C:\\WinMX\\WinMX.exe", empty_);
    std::vector<ChildProcess*> outside{&startWine("C:\\WinMX\\WinMX.exe", other_),
                                       &startWine("C:\\WinMX\\WinMX.exe", std::nullopt),
                                       &startNative("WinMX.exe")};
    ASSERT_FALSE(HasFailure());

    const std::shared_ptr<Platform> platform = prefixPlatform(empty_);
    ASSERT_NE(platform, nullptr);
    std::map<int32_t, Listed> listed = listAll(*platform);
    ASSERT_EQ(listed.count(inPrefix.pid()), 1u);
    EXPECT_EQ(listed.at(inPrefix.pid()).path, std::optional<std::string>("C:\\WinMX\\WinMX.exe"));
    for (ChildProcess* process : outside) {
        EXPECT_EQ(listed.count(process->pid()), 0u) << process->pid();
    }

    const ProgramRun dry = runProgram(
        P2P_HOST_PROGRAM, {"terminate", "WinMX", "--windows-root", empty_.string(), "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(
        Json::parse(dry.out)["processes"],
        Json::array(
            {{{"pid", inPrefix.pid()}, {"name", "WinMX.exe"}, {"path", "C:\\WinMX\\WinMX.exe"}}}))
        << dry.out;
    const ProgramRun ended = runProgram(P2P_HOST_PROGRAM, {"terminate", "WinMX", "--windows-root",
                                                           empty_.string(), "--yes", "--json"});
    ASSERT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(Json::parse(ended.out)["terminated_pids"], Json::array({inPrefix.pid()}))
        << ended.out;
    EXPECT_EQ(inPrefix.reap(0), SIGKILL);

    auto* linuxPlatform = dynamic_cast<LinuxPlatform*>(platform.get());
    ASSERT_NE(linuxPlatform, nullptr);
    // The table of no prefix holds none of them.
    LinuxPlatform noPrefix(LinuxPlatformOptions{nullptr, true, ProcessScope::Prefix});
    EXPECT_TRUE(listAll(noPrefix).empty());
    for (ChildProcess* process : outside) {
        SCOPED_TRACE(process->pid());
        Termination what = Termination::Survived;
        EXPECT_EQ(platform->terminateProcess(process->pid(), what), Outcome::NotFound);
        EXPECT_EQ(linuxPlatform->terminateProcessStartedAt(
                      process->pid(), linux_test::startTimeOf(process->pid()), what),
                  Outcome::NotFound);
        std::wstring line;
        EXPECT_EQ(platform->readCommandLine(process->pid(), line), Outcome::NotFound);
        EXPECT_EQ(noPrefix.terminateProcess(process->pid(), what), Outcome::NotFound);
        EXPECT_TRUE(process->running());
    }
}

// A process that may run Wine in the prefix but cannot be told so is listed by its name without
// a path, as uninspected (AccessDenied), and never ended: a Wine program whose environment names
// no prefix; and, seen by another user (this test, forked and turned into 'nobody'), root's Wine
// program of the prefix and root's native program, whose images that user may not read. That
// user's own native program is no process of the prefix.
TEST_F(WineScopeTest, AProcessWhosePrefixCannotBeToldIsListedAsUninspected) {
    ChildProcess* untold = nullptr;
    {
        const EnvironmentVariable noHome("HOME", std::nullopt);
        untold = &startWine("C:\\WinMX\\WinMX.exe", std::nullopt);
    }
    ChildProcess& inPrefix = startWine("C:\\Gnucleus\\Gnucleus.exe", empty_);
    ChildProcess& native = startNative("Skype.exe");
    ASSERT_FALSE(HasFailure());
    const std::shared_ptr<Platform> platform = prefixPlatform(empty_);
    ASSERT_NE(platform, nullptr);

    std::map<int32_t, Listed> listed = listAll(*platform);
    ASSERT_EQ(listed.count(untold->pid()), 1u);
    EXPECT_EQ(listed.at(untold->pid()).name, "WinMX.exe");
    EXPECT_EQ(listed.at(untold->pid()).path, std::nullopt);
    EXPECT_EQ(listed.at(untold->pid()).pathOutcome, Outcome::AccessDenied);
    Termination what = Termination::Survived;
    EXPECT_EQ(platform->terminateProcess(untold->pid(), what), Outcome::AccessDenied);
    EXPECT_TRUE(untold->running());
    ASSERT_EQ(listed.count(inPrefix.pid()), 1u);
    EXPECT_EQ(listed.at(inPrefix.pid()).pathOutcome, Outcome::NotFound);

    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and a user 'nobody' for another user's view";
    }
    ChildOptions asNobody;
    asNobody.uid = nobody->pw_uid;
    asNobody.gid = nobody->pw_gid;
    ChildProcess& theirs = startNative("ICQLite.exe", asNobody);
    ASSERT_FALSE(HasFailure());
    const std::string out = linux_test::inForkedProcess([&]() -> std::string {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            return "setuid failed";
        }
        std::map<int32_t, Listed> seen = listAll(*platform);
        std::string report;
        for (const pid_t pid : {inPrefix.pid(), native.pid(), theirs.pid()}) {
            Termination ended = Termination::Survived;
            report += seen.count(pid) == 0
                          ? std::string("not listed")
                          : seen.at(pid).name + " " + seen.at(pid).path.value_or("(no path)") +
                                " " + outcomeName(seen.at(pid).pathOutcome);
            report +=
                std::string(", ") + outcomeName(platform->terminateProcess(pid, ended)) + "\n";
        }
        return report;
    });
    EXPECT_EQ(out,
              "Gnucleus.exe (no path) access denied, access denied\n"
              "Skype.exe (no path) access denied, access denied\n"
              "not listed, not found\n");
    EXPECT_TRUE(inPrefix.running());
    EXPECT_TRUE(native.running());
    EXPECT_TRUE(theirs.running());
}

}  // namespace wine_scope_test
}  // namespace TALVO
