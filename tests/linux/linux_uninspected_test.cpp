// p2pdetect on this machine, run by a user who may not inspect another user's process: a renamed
// executable carrying BitComet's signature bytes runs as one user, from a file only that user
// may read, and the scan runs as another. The scan cannot read what the process runs, so the
// product's questions fail (never "no"), --fail-if-found exits with 6, and the process is named
// as uninspected. Root's scan of the same process finds it. Both users are plain numbers without
// accounts; the test (root, in its own process table) switches to them in the children.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace linux_uninspected_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr uid_t kCarrierUser = 64101;   // runs the renamed executable
constexpr uid_t kScanningUser = 64102;  // runs the scan
constexpr int kBitComet = 8030;

// Whether a child of this process may become `user` (root where the user is mapped: not in a
// user namespace that maps only the test's own user).
bool canBecome(uid_t user) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::setgid(user) == 0 && ::setuid(user) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(LinuxUninspectedTest, AnotherUsersRenamedExecutableFailsTheQuestionsItFeeds) {
#if !defined(P2P_SIGNATURE_CARRIER)
    GTEST_SKIP() << "no signature carrier for this processor";
#else
    if (::geteuid() != 0 || !canBecome(kCarrierUser) || !canBecome(kScanningUser)) {
        GTEST_SKIP() << "switching users takes root in the test's process table";
    }
    if (std::string(P2P_SETPRIV).empty() || ::access(P2P_SETPRIV, X_OK) != 0) {
        GTEST_SKIP() << "no setpriv to run the scan as another user";
    }
    ScratchDir home;
    const EnvironmentVariable homeVariable("HOME", home.path().string());
    const EnvironmentVariable prefixVariable("WINEPREFIX", std::nullopt);
    ScratchDir folder;
    const std::string renamed = linux_test::writeSignatureCarrier(
        P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, kBitComet, folder, "notes-viewer");
    ASSERT_FALSE(renamed.empty()) << "records enough to detect the product";
    // Only its user may read (and run) it.
    ASSERT_EQ(::chown(renamed.c_str(), kCarrierUser, kCarrierUser), 0);
    ASSERT_EQ(::chmod(renamed.c_str(), 0700), 0);
    ChildOptions options;
    options.uid = kCarrierUser;
    options.gid = kCarrierUser;
    options.waitReady = false;
    ChildProcess carrier(renamed, {renamed}, options);
    ASSERT_TRUE(carrier.started());
    ASSERT_TRUE(linux_test::runsImage(carrier, "notes-viewer"));

    struct Run {
        const char* who;
        std::vector<std::string> command;  // before the scan's own arguments
        bool found;
    };
    const std::string user = std::to_string(kScanningUser);
    const Run runs[] = {
        {"root", {}, true},
        {"another user",
         {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", P2P_HOST_PROGRAM},
         false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.who);
        std::vector<std::string> args = run.command;
        for (const char* arg : {"scan", "8030", "--json", "--fail-if-found"}) {
            args.emplace_back(arg);
        }
        const ProgramRun scan = run.command.empty()
                                    ? runProgram(P2P_HOST_PROGRAM, {args.begin(), args.end()})
                                    : runProgram(P2P_SETPRIV, args);
        EXPECT_EQ(scan.status, run.found ? 1 : 6) << scan.err;
        const nlohmann::json report = nlohmann::json::parse(scan.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << scan.out << scan.err;
        const nlohmann::json& product = report["products"][0];
        ASSERT_EQ(product["id"], kBitComet);
        for (const char* question : {"installed", "running"}) {
            SCOPED_TRACE(question);
            EXPECT_EQ(product[question], run.found ? nlohmann::json(true) : nlohmann::json())
                << scan.out;
            EXPECT_EQ(product["questions"][question]["failed"], !run.found);
        }
        const nlohmann::json listed = {
            {"pid", carrier.pid()}, {"name", "notes-viewer"}, {"reason", "access denied"}};
        const nlohmann::json& uninspected = report["uninspected_processes"];
        ASSERT_TRUE(uninspected.is_array()) << scan.out;
        EXPECT_EQ(std::count(uninspected.begin(), uninspected.end(), listed), run.found ? 0 : 1)
            << uninspected;
        EXPECT_EQ(scan.err.find("p2pdetect: could not inspect ") != std::string::npos, !run.found)
            << scan.err;
        if (!run.found) {
            EXPECT_NE(scan.err.find(" (not root?): "), std::string::npos) << scan.err;
        }
    }
    EXPECT_TRUE(carrier.running()) << "a scan ends nothing";
#endif
}

// terminate --yes run by a user, where the product runs as that user and as another: the other
// user's process refuses its termination (access denied), and the user's own, after it in the
// table, is still ended. The output names the refused one and the exit code says that a matched
// process still runs.
TEST(LinuxUninspectedTest, ARefusedTerminationDoesNotKeepTheOthersRunning) {
    if (::geteuid() != 0 || !canBecome(kCarrierUser) || !canBecome(kScanningUser)) {
        GTEST_SKIP() << "switching users takes root in the test's process table";
    }
    if (std::string(P2P_SETPRIV).empty() || ::access(P2P_SETPRIV, X_OK) != 0) {
        GTEST_SKIP() << "no setpriv to run the termination as another user";
    }
    ScratchDir home;
    const EnvironmentVariable homeVariable("HOME", home.path().string());
    const EnvironmentVariable prefixVariable("WINEPREFIX", std::nullopt);
    ScratchDir folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto copyFor = [&](const char* who) {
        std::filesystem::create_directories(folder.path() / who);
        ::chmod((folder.path() / who).c_str(), 0755);
        const std::string program = (folder.path() / who / "WinMX.exe").string();
        EXPECT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
        ::chmod(program.c_str(), 0755);
        return program;
    };
    const std::string theirProgram = copyFor("theirs");
    const std::string ownProgram = copyFor("own");
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The other user's first, so that it comes first in the table.
    ChildOptions theirOptions;
    theirOptions.uid = kCarrierUser;
    theirOptions.gid = kCarrierUser;
    ChildProcess theirs(theirProgram, {theirProgram, "--minimized"}, theirOptions);
    ASSERT_TRUE(theirs.started());
    ChildOptions ownOptions;
    ownOptions.uid = kScanningUser;
    ownOptions.gid = kScanningUser;
    ChildProcess own(ownProgram, {ownProgram, "--minimized"}, ownOptions);
    ASSERT_TRUE(own.started());
    ASSERT_LT(theirs.pid(), own.pid());

    const std::string user = std::to_string(kScanningUser);
    const ProgramRun done =
        runProgram(P2P_SETPRIV, {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                 P2P_HOST_PROGRAM, "terminate", "WinMX", "--yes", "--json"});
    EXPECT_EQ(done.status, 7) << done.err << done.out;
    const nlohmann::json outcome = nlohmann::json::parse(done.out, nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << done.out << done.err;
    EXPECT_EQ(outcome["terminated_pids"], nlohmann::json::array({own.pid()})) << done.out;
    EXPECT_EQ(outcome["not_ended"],
              nlohmann::json::parse(R"([{"pid":)" + std::to_string(theirs.pid()) +
                                    R"(,"why":"access denied"}])"))
        << done.out;
    EXPECT_EQ(own.reap(0), SIGKILL) << "the user's own process was ended";
    EXPECT_TRUE(theirs.running()) << "the other user's process refused";
}

}  // namespace linux_uninspected_test
}  // namespace TALVO
