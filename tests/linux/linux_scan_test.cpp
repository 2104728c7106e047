// p2pdetect on this machine, without a machine description: the live scan sees the processes the
// test started, by their names and by the signature bytes of their executables (through the real
// detection database and the key beside it), and the product's termination ends them. No Wine
// prefix is read: HOME is a scratch folder and WINEPREFIX is unset. The products chosen here are
// ones that no other test of the project starts.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "TALVO/Platform.h"
#include "support/DatabaseRecords.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace linux_scan_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

class LinuxScanTest : public ::testing::Test {
  protected:
    // The products the scan reports running.
    std::set<int> runningProducts() {
        const ProgramRun scan = runProgram(P2P_HOST_PROGRAM, {"scan", "--json"});
        EXPECT_EQ(scan.status, 0) << scan.err;
        std::set<int> running;
        for (const auto& product : p2ptest::reportProducts(scan.out)) {
            if (product["running"] == true) {
                running.insert(product["id"].get<int>());
            }
        }
        return running;
    }

    ScratchDir home_;
    EnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    EnvironmentVariable prefixVariable_{"WINEPREFIX", std::nullopt};
    ScratchDir folder_;
};

constexpr int kWinMx = 8620;

// The account the test runs as, as the platform names a process's user.
std::string testAccount() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(::getuid());
}

TEST_F(LinuxScanTest, ReportsARunningProductAndItsTerminationEndsIt) {
    const std::string program = folder_ / "WinMX.exe";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
    ChildProcess running(program, {program, "--minimized"});
    ASSERT_TRUE(running.started());

    EXPECT_EQ(runningProducts().count(kWinMx), 1u);

    const ProgramRun terminate =
        runProgram(P2P_HOST_PROGRAM, {"terminate", "WinMX", "--yes", "--json"});
    ASSERT_EQ(terminate.status, 0) << terminate.err;
    const nlohmann::json outcome = nlohmann::json::parse(terminate.out);
    EXPECT_EQ(outcome["terminated"], true) << terminate.out;
    EXPECT_EQ(outcome["terminated_pids"], nlohmann::json::array({running.pid()})) << terminate.out;
    EXPECT_EQ(running.reap(0), SIGKILL) << "ended before the program returned";

    EXPECT_EQ(runningProducts().count(kWinMx), 0u);
}

// p2pdetect never ends itself or the program that started it, where its image or its parent's
// is the product's: each is named as withheld, the product's other process is still ended, and
// the exit code says that a process was left running. Both run from a shell that first prints
// its pid: p2pdetect's own after an exec, or its parent's.
TEST_F(LinuxScanTest, NeverEndsItselfOrItsParent) {
    const struct {
        const char* what;
        bool parentIsTheProduct;
        const char* why;
    } cases[] = {
        {"this program", false, "it is this program"},
        {"its parent", true, "it is this program's parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p2ptest::ScratchDir folder;
        std::filesystem::create_directories(folder.path() / "helper");
        std::filesystem::create_directories(folder.path() / "run");
        const std::string other = (folder.path() / "helper" / "WinMX.exe").string();
        ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, other));
        ChildProcess running(other, {other, "--minimized"});
        ASSERT_TRUE(running.started());

        // The product's image: a copy of p2pdetect, or of the shell that starts it.
        const std::string image = (folder.path() / "run" / "WinMX.exe").string();
        ASSERT_TRUE(
            linux_test::copyProgram(c.parentIsTheProduct ? "/bin/sh" : P2P_HOST_PROGRAM, image));
        const std::string shell = c.parentIsTheProduct ? image : "/bin/sh";
        const std::string host = c.parentIsTheProduct ? P2P_HOST_PROGRAM : image;
        const std::string script = c.parentIsTheProduct
                                       ? "echo $$; \"$0\" \"$@\"; status=$?; exit $status"
                                       : "echo $$; exec \"$0\" \"$@\"";
        const std::vector<std::string> common = {"WinMX",         "--json",     "--module",
                                                 P2P_MODULE_PATH, "--products", P2P_CATALOG};
        const auto run = [&](bool yes) {
            std::vector<std::string> args = {"-c", script, host, "terminate"};
            args.insert(args.end(), common.begin(), common.end());
            if (yes) {
                args.push_back("--yes");
            }
            return runProgram(shell, args);
        };
        // The shell's first line, then p2pdetect's JSON.
        const auto split = [](const ProgramRun& done) {
            const std::size_t end = done.out.find('\n');
            return std::make_pair(
                end == std::string::npos ? 0 : std::atoi(done.out.c_str()),
                end == std::string::npos
                    ? nlohmann::json()
                    : nlohmann::json::parse(done.out.substr(end + 1), nullptr, false));
        };

        const ProgramRun dry = run(false);
        ASSERT_EQ(dry.status, 0) << dry.err << dry.out;
        auto [dryPid, listed] = split(dry);
        EXPECT_EQ(listed["processes"].size(), 1u) << dry.out;
        EXPECT_EQ(listed["processes"][0]["pid"], running.pid()) << dry.out;
        EXPECT_EQ(listed["not_ended"],
                  nlohmann::json::parse(R"([{"pid":)" + std::to_string(dryPid) + R"(,"why":")" +
                                        c.why + R"("}])"))
            << dry.out;

        const ProgramRun done = run(true);
        EXPECT_EQ(done.status, 7) << done.err << done.out;
        auto [pid, outcome] = split(done);
        EXPECT_EQ(outcome["terminated_pids"], nlohmann::json::array({running.pid()})) << done.out;
        EXPECT_EQ(outcome["not_ended"], nlohmann::json::parse(R"([{"pid":)" + std::to_string(pid) +
                                                              R"(,"why":")" + c.why + R"("}])"))
            << done.out;
        EXPECT_EQ(running.reap(0), SIGKILL) << "the product's other process was ended";
    }
}

// Of two processes that the product's method matches, terminate --pid ends the one named and
// leaves the other running; the dry run lists each with its user; a pid the method does not
// match is refused, and nothing ends.
TEST_F(LinuxScanTest, TerminateEndsOnlyThePidsNamed) {
    const passwd* nobody = ::getpwnam("nobody");
    const std::string program = folder_ / "WinMX.exe";
    const std::string other = folder_ / "editor.exe";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, other));
    ChildOptions theirs;
    std::string theirUser = testAccount();
    if (::geteuid() == 0 && nobody != nullptr) {
        theirs.uid = nobody->pw_uid;
        theirs.gid = nobody->pw_gid;
        theirUser = nobody->pw_name;
    }
    ChildProcess kept(program, {program});
    ChildProcess ended(program, {program, "--minimized"}, theirs);
    ChildProcess unrelated(other, {other});
    ASSERT_TRUE(kept.started());
    ASSERT_TRUE(ended.started());
    ASSERT_TRUE(unrelated.started());

    const ProgramRun dry = runProgram(P2P_HOST_PROGRAM, {"terminate", "WinMX", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const nlohmann::json listed = nlohmann::json::parse(dry.out);
    std::map<int, std::string> users;
    for (const nlohmann::json& process : listed["processes"]) {
        users[process["pid"].get<int>()] = process["user"].get<std::string>();
    }
    EXPECT_EQ(users,
              (std::map<int, std::string>{{kept.pid(), testAccount()}, {ended.pid(), theirUser}}))
        << dry.out;

    const ProgramRun refused = runProgram(
        P2P_HOST_PROGRAM, {"terminate", "WinMX", "--yes", "--json", "--pid",
                           std::to_string(ended.pid()), "--pid", std::to_string(unrelated.pid())});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("--pid " + std::to_string(unrelated.pid()) + ": "),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(kept.running() && ended.running() && unrelated.running()) << "something ended";

    const ProgramRun terminate =
        runProgram(P2P_HOST_PROGRAM,
                   {"terminate", "WinMX", "--yes", "--json", "--pid", std::to_string(ended.pid())});
    ASSERT_EQ(terminate.status, 0) << terminate.err;
    const nlohmann::json outcome = nlohmann::json::parse(terminate.out);
    EXPECT_EQ(outcome["terminated_pids"], nlohmann::json::array({ended.pid()})) << terminate.out;
    EXPECT_EQ(outcome["left_pids"], nlohmann::json::array({kept.pid()})) << terminate.out;
    EXPECT_EQ(ended.reap(0), SIGKILL) << "ended before the program returned";
    EXPECT_TRUE(kept.running()) << "the process not named was ended";
    EXPECT_TRUE(unrelated.running());
}

constexpr int kBitComet = 8030;
constexpr int kMuTorrent = 8210;

// The signature carrier with the product's records from the bundled database, as the executable
// `name` of `folder`; its path, or empty when the carrier cannot carry them.
std::string writeRenamedCarrier(ScratchDir& folder, int productId, const std::string& name) {
#if !defined(P2P_SIGNATURE_CARRIER)
    (void)folder, (void)productId, (void)name;
    return {};
#else
    return linux_test::writeSignatureCarrier(P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, productId,
                                             folder, name);
#endif
}

using linux_test::runsImage;

// The name of the account this test runs as, which the processes it starts run as too.
std::string thisAccount() {
    const struct passwd* account = ::getpwuid(::getuid());
    return account != nullptr ? account->pw_name : "";
}

// The account of a process as this machine's platform tells it; null where it cannot tell.
nlohmann::json platformUser(pid_t pid) {
    std::string error;
    const std::shared_ptr<Platform> platform = openLivePlatform(error);
    std::wstring user;
    if (platform == nullptr || platform->processUser(pid, user) != Outcome::Ok) {
        return nullptr;
    }
    return linux_test::narrow(user);
}

// A renamed executable that carries BitComet's signature bytes, as the bundled database gives
// them (written past the end of a small program, where its loader reads nothing), is found by
// the scan; the product's termination ends it once the signature check has found it.
TEST_F(LinuxScanTest, FindsARenamedExecutableByItsSignatureAndEndsIt) {
#if !defined(P2P_SIGNATURE_CARRIER)
    GTEST_SKIP() << "no signature carrier for this processor";
#else
    const std::string renamed = writeRenamedCarrier(folder_, kBitComet, "notes-viewer");
    ASSERT_FALSE(renamed.empty()) << "records enough to detect the product";
    ChildOptions options;
    options.waitReady = false;
    ChildProcess carrier(renamed, {renamed}, options);
    ASSERT_TRUE(carrier.started());
    ASSERT_TRUE(runsImage(carrier, "notes-viewer"));

    EXPECT_EQ(runningProducts().count(kBitComet), 1u);

    // In one host process, as the module's detection cache lives: the database's records find
    // the product, then its termination ends what they found.
    const ProgramRun calls =
        runProgram(P2P_HOST_PROGRAM, {"call"},
                   "{\"call\":\"P2P_ParseXMLData\",\"product\":8030}\n"
                   "{\"call\":\"GenericP2p_Terminate\",\"product\":8030,\"key2\":3}\n");
    EXPECT_EQ(calls.status, 0) << calls.err;
    EXPECT_NE(calls.out.find("\"terminated_pids\":[" + std::to_string(carrier.pid()) + "]"),
              std::string::npos)
        << calls.out;
    EXPECT_EQ(carrier.reap(0), SIGKILL) << "the termination ended the renamed executable";
#endif
}

// The report proves which process was the renamed executable: the running question names its
// pid, name, path and command line, and both questions the file and the records of the bundled
// database that it matched (the first three that the carrier holds, where the reading stops).
TEST_F(LinuxScanTest, TheReportNamesTheRenamedExecutableAndTheRecordsItMatched) {
#if !defined(P2P_SIGNATURE_CARRIER)
    GTEST_SKIP() << "no signature carrier for this processor";
#else
    const std::string renamed = writeRenamedCarrier(folder_, kBitComet, "notes-viewer");
    ASSERT_FALSE(renamed.empty()) << "records enough to detect the product";
    ChildOptions options;
    options.waitReady = false;
    ChildProcess carrier(renamed, {renamed, "--quiet"}, options);
    ASSERT_TRUE(carrier.started());
    ASSERT_TRUE(runsImage(carrier, "notes-viewer"));

    // The records planted past the end of the program, in the order of the section.
    const std::size_t programSize = linux_test::readText(P2P_SIGNATURE_CARRIER).size();
    nlohmann::json records = nlohmann::json::array();
    for (const auto& [offset, bytes] :
         p2ptest::databaseRecords(P2P_DATABASE_SOURCE, std::to_string(kBitComet))) {
        if (offset >= programSize && records.size() < 3) {
            records.push_back({{"offset", offset}, {"size", bytes.size()}});
        }
    }
    ASSERT_EQ(records.size(), 3u);
    const nlohmann::json signature = {
        {"kind", "signature"}, {"path", renamed}, {"records", records}};

    const ProgramRun scan =
        runProgram(P2P_HOST_PROGRAM, {"scan", std::to_string(kBitComet), "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const auto products = p2ptest::reportProducts(scan.out);
    ASSERT_EQ(products.size(), 1u) << scan.out;
    const nlohmann::json questions = nlohmann::json::parse(products[0]["questions"].dump());
    EXPECT_EQ(questions.at("installed").at("evidence"), nlohmann::json::array({signature}))
        << scan.out;
    // The account, as the platform tells it: this test's, where it can tell.
    const nlohmann::json user = platformUser(carrier.pid());
    if (!user.is_null()) {
        EXPECT_EQ(user, thisAccount());
    }
    const nlohmann::json process = {{"kind", "process"}, {"pid", carrier.pid()},
                                    {"user", user},      {"name", "notes-viewer"},
                                    {"path", renamed},   {"command_line", renamed + " --quiet"}};
    EXPECT_EQ(questions.at("running").at("evidence"), nlohmann::json::array({process, signature}))
        << scan.out;
#endif
}

// The one-product subcommands answer as the scan does: running and terminate read the product's
// signature records first, so the renamed executable is running for both, the dry run lists it
// (and leaves it running), and terminate --yes ends it.
TEST_F(LinuxScanTest, RunningAndTerminateOfOneProductFindTheRenamedExecutable) {
#if !defined(P2P_SIGNATURE_CARRIER)
    GTEST_SKIP() << "no signature carrier for this processor";
#else
    const std::string renamed = writeRenamedCarrier(folder_, kMuTorrent, "backup-agent");
    ASSERT_FALSE(renamed.empty()) << "records enough to detect the product";
    ChildOptions options;
    options.waitReady = false;
    ChildProcess carrier(renamed, {renamed}, options);
    ASSERT_TRUE(carrier.started());
    ASSERT_TRUE(runsImage(carrier, "backup-agent"));

    EXPECT_EQ(runningProducts().count(kMuTorrent), 1u);
    const ProgramRun running =
        runProgram(P2P_HOST_PROGRAM, {"running", std::to_string(kMuTorrent), "--json"});
    ASSERT_EQ(running.status, 0) << running.err;
    EXPECT_EQ(nlohmann::json::parse(running.out)["running"], true) << running.out;

    const ProgramRun dry =
        runProgram(P2P_HOST_PROGRAM, {"terminate", std::to_string(kMuTorrent), "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const nlohmann::json listed = nlohmann::json::parse(dry.out);
    EXPECT_EQ(listed["processes"], nlohmann::json::array({{{"pid", carrier.pid()},
                                                           {"user", testAccount()},
                                                           {"name", "backup-agent"},
                                                           {"path", renamed}}}))
        << dry.out;
    EXPECT_TRUE(carrier.running()) << "the dry run ended it";

    const ProgramRun terminate =
        runProgram(P2P_HOST_PROGRAM, {"terminate", std::to_string(kMuTorrent), "--yes", "--json"});
    ASSERT_EQ(terminate.status, 0) << terminate.err;
    EXPECT_EQ(nlohmann::json::parse(terminate.out)["terminated_pids"],
              nlohmann::json::array({carrier.pid()}))
        << terminate.out;
    EXPECT_EQ(carrier.reap(0), SIGKILL) << "the termination ended the renamed executable";
#endif
}

}  // namespace linux_scan_test
}  // namespace TALVO
