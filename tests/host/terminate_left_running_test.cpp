// terminate --yes when a process it asks to end is still running: one that survives, refuses or
// fails its termination is named with why, the other processes of the product are still ended
// (past a refusal; a failure of another kind ends the call),
// and the exit code says that something was left running. And the layers that know it: the
// ledger of the terminations that reached the platform, and the guard that never ends this
// program or its parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExitCodes.h"
#include "OwnProcessGuard.h"
#include "TALVO/Machine.h"
#include "TALVO/MachineDescription.h"
#include "TerminationLedger.h"
#include "WithheldTerminations.h"
#include "support/ProgramRun.h"

namespace terminate_left_running_test {

using Json = nlohmann::ordered_json;
using p2phost::NotEndedWhy;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

const std::string kBundledCatalog = P2P_SOURCE_DIR "/data/products.json";

// Three Skype processes, the second of which terminates as `second` says, and the third as
// `third`.
std::string machineWith(const std::string& second, const std::string& third = "ok") {
    return R"({ "processes": [
        { "pid": 1204, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe" },
        { "pid": 1208, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe", "terminate": ")" +
           second + R"(" },
        { "pid": 1212, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe", "terminate": ")" +
           third + R"(" } ] })";
}

ProgramRun terminate(ScratchDir& scratch, const std::string& machine,
                     std::vector<std::string> args) {
    args.insert(args.begin(), {"terminate", "Skype", "--yes"});
    args.insert(args.end(), {"--machine", scratch.write("machine.json", machine).string(),
                             "--products", kBundledCatalog});
    return runProgram(P2P_HOST_PROGRAM, args);
}

constexpr const char* kFailedByName =
    "error (GenericP2p_Terminate returned -1; TerminateAllProcessesByEXE(Skype.exe) returned -1)";

TEST(TerminateLeftRunningTest, EachProcessLeftRunningIsNamedAndTheExitCodeSaysSo) {
    const struct {
        const char* what;
        std::string second;
        std::string third;
        int status;
        std::string out;
    } cases[] = {
        {"every process ended", "ok", "ok", p2phost::kExitSuccess,
         "yes; processes ended: 1204, 1208, 1212"},
        {"a survivor", "survive", "ok", p2phost::kExitNotEnded,
         "yes; processes ended: 1204, 1212; not ended: 1208 (survived)"},
        {"a refusal among several", "deny", "ok", p2phost::kExitNotEnded,
         std::string(kFailedByName) +
             "; processes ended: 1204, 1212; not ended: 1208 (access denied)"},
        // A failure that is no refusal ends the call at once: 1212 is not asked.
        {"a failure among several", "fail", "ok", p2phost::kExitNotEnded,
         std::string(kFailedByName) + "; processes ended: 1204; not ended: 1208 (failed)"},
        {"a survivor and a refusal", "survive", "deny", p2phost::kExitNotEnded,
         std::string(kFailedByName) +
             "; processes ended: 1204; not ended: 1208 (survived), 1212 (access denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const ProgramRun done = terminate(scratch, machineWith(c.second, c.third), {});
        EXPECT_EQ(done.status, c.status) << done.err;
        EXPECT_EQ(done.out, "Skype (8700): terminated: " + c.out + "\n");
    }
}

// A process that refuses when it is the only one: nothing was ended and the question failed,
// which keeps its exit code; the process is still named.
TEST(TerminateLeftRunningTest, NothingEndedAndTheQuestionFailedKeepsItsExitCode) {
    ScratchDir scratch;
    const ProgramRun done = terminate(scratch, R"({ "processes": [
        { "pid": 1204, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe",
          "terminate": "deny" } ] })",
                                      {});
    EXPECT_EQ(done.status, p2phost::kExitIncomplete) << done.err;
    EXPECT_EQ(done.out, "Skype (8700): terminated: " + std::string(kFailedByName) +
                            "; not ended: 1204 (access denied)\n");
}

TEST(TerminateLeftRunningTest, TheJsonNamesEachProcessLeftRunning) {
    ScratchDir scratch;
    const ProgramRun done = terminate(scratch, machineWith("survive", "deny"), {"--json"});
    EXPECT_EQ(done.status, p2phost::kExitNotEnded) << done.err;
    const Json outcome = Json::parse(done.out);
    EXPECT_EQ(outcome["terminated_pids"], Json::array({1204}));
    EXPECT_EQ(outcome["not_ended"], Json::parse(R"([ { "pid": 1208, "why": "survived" },
                                                     { "pid": 1212, "why": "access denied" } ])"));
    EXPECT_EQ(outcome["status"], -1);

    const ProgramRun clean = terminate(scratch, machineWith("ok"), {"--json"});
    EXPECT_EQ(clean.status, p2phost::kExitSuccess) << clean.err;
    EXPECT_FALSE(Json::parse(clean.out).contains("not_ended")) << clean.out;
}

// With --pid, a named process that survives is named with why, and so exits non-zero.
TEST(TerminateLeftRunningTest, ANamedSurvivorIsNamed) {
    ScratchDir scratch;
    const ProgramRun done = terminate(scratch, machineWith("survive"), {"--pid", "1208"});
    EXPECT_EQ(done.status, p2phost::kExitNotEnded) << done.err;
    EXPECT_EQ(done.out,
              "Skype (8700): terminated: no; not ended: 1208 (survived); left running (not named "
              "by --pid): 1204, 1212\n");
}

// --- The layers.

struct Layers {
    TALVO::MachineLoadResult loaded;
    std::shared_ptr<p2phost::TerminationLedger> ledger;
    std::shared_ptr<p2phost::OwnProcessGuard> guard;
};

// Processes 10 to 14 of one name (13 survives), under a ledger, under a guard that takes 11
// for this program and `parent` for its parent, optionally with the dry run's layer between.
Layers layers(int32_t parent, std::shared_ptr<p2phost::WithheldTerminations>* dryRun = nullptr) {
    Layers made;
    made.loaded = TALVO::parseMachineDescription(R"({ "processes": [
        { "pid": 10, "name": "app.exe" }, { "pid": 11, "name": "app.exe" },
        { "pid": 12, "name": "app.exe" }, { "pid": 13, "name": "app.exe", "terminate": "survive" },
        { "pid": 14, "name": "app.exe" } ] })",
                                                 "machine.json");
    EXPECT_TRUE(made.loaded.machine) << made.loaded.error;
    made.ledger = std::make_shared<p2phost::TerminationLedger>(made.loaded.machine->platform());
    std::shared_ptr<TALVO::Platform> below = made.ledger;
    if (dryRun != nullptr) {
        *dryRun = std::make_shared<p2phost::WithheldTerminations>(below);
        below = *dryRun;
    }
    made.guard = std::make_shared<p2phost::OwnProcessGuard>(below, [parent] {
        return p2phost::OwnProcesses{11, parent};
    });
    return made;
}

std::vector<int32_t> running(const Layers& made) {
    std::vector<int32_t> pids;
    for (const TALVO::SimProcess& process : made.loaded.machine->processes()) {
        pids.push_back(process.pid);
    }
    return pids;
}

std::vector<std::pair<int32_t, NotEndedWhy>> pairs(const std::vector<p2phost::NotEnded>& list) {
    std::vector<std::pair<int32_t, NotEndedWhy>> out;
    for (const p2phost::NotEnded& entry : list) {
        out.emplace_back(entry.pid, entry.why);
    }
    return out;
}

TEST(OwnProcessGuardTest, ThisProgramAndItsParentAreNeverEndedAndTheOthersAre) {
    const struct {
        const char* what;
        int32_t parent;
        std::vector<int32_t> ended;
        std::vector<int32_t> left;
        std::vector<std::pair<int32_t, NotEndedWhy>> withheld;
    } cases[] = {
        {"this program and its parent",
         12,
         {10, 14},
         {11, 12, 13},
         {{11, NotEndedWhy::ThisProgram}, {12, NotEndedWhy::ItsParent}}},
        {"a parent the system cannot tell",
         0,
         {10, 12, 14},
         {11, 13},
         {{11, NotEndedWhy::ThisProgram}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layers made = layers(c.parent);
        const auto recorder = std::make_shared<TALVO::TerminationRecorder>(made.guard);
        TALVO::CoreMachine core(recorder);
        int32_t terminated = -1;
        ASSERT_EQ(core.TerminateAllProcessesByEXE(L"app.exe", terminated), 0);
        EXPECT_EQ(terminated, static_cast<int32_t>(c.ended.size()));
        EXPECT_EQ(recorder->takeEndedPids(), c.ended);
        EXPECT_EQ(running(made), c.left) << "on the machine";
        EXPECT_EQ(pairs(made.guard->withheld()), c.withheld);
        EXPECT_EQ(pairs(made.ledger->notEnded()),
                  (std::vector<std::pair<int32_t, NotEndedWhy>>{{13, NotEndedWhy::Survived}}))
            << "the ledger sees only what reached the platform";

        // Asked by pid, this program is withheld again, and kept once.
        ASSERT_EQ(core.TerminateProcessByProcessID(11, terminated), 0);
        EXPECT_EQ(terminated, 0);
        EXPECT_EQ(pairs(made.guard->withheld()), c.withheld);
    }
}

// The guard lies above the dry run's layer: the dry run does not list this program as one it
// would end, and ends nothing.
TEST(OwnProcessGuardTest, TheDryRunMeetsTheGuardFirst) {
    std::shared_ptr<p2phost::WithheldTerminations> dryRun;
    Layers made = layers(0, &dryRun);
    TALVO::CoreMachine core(made.guard);
    int32_t terminated = -1;
    ASSERT_EQ(core.TerminateAllProcessesByEXE(L"app.exe", terminated), 0);
    std::vector<int32_t> reached;
    for (const p2phost::ReachedProcess& process : dryRun->takeReached(core)) {
        reached.push_back(process.pid);
    }
    EXPECT_EQ(reached, (std::vector<int32_t>{10, 12, 13, 14}));
    EXPECT_EQ(pairs(made.guard->withheld()),
              (std::vector<std::pair<int32_t, NotEndedWhy>>{{11, NotEndedWhy::ThisProgram}}));
    EXPECT_EQ(running(made), (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_TRUE(made.ledger->notEnded().empty());
}

}  // namespace terminate_left_running_test
