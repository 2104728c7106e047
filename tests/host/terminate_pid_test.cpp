// terminate --pid on a described machine: the dry run lists each process with its user and only
// the pids named; the real run ends only those and says which it left running; a pid the method
// does not match is refused before anything is ended. And the layer that ends only the pids
// named, on its own, under the recorder of terminations.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NamedTerminations.h"
#include "TALVO/Machine.h"
#include "TALVO/MachineDescription.h"
#include "support/ProgramRun.h"

namespace terminate_pid_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

const std::string kBundledCatalog = P2P_SOURCE_DIR "/data/products.json";

// Three Skype processes, two with their users and one whose user the machine cannot tell, and an
// editor that no product's method matches.
constexpr const char* kMachine = R"({ "processes": [
    { "pid": 1204, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe", "user": "PC42\\ann" },
    { "pid": 1208, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe", "user": "PC42\\bob" },
    { "pid": 1212, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe" },
    { "pid": 1300, "path": "C:\\Tools\\editor.exe", "user": "PC42\\ann" } ] })";

class TerminatePidTest : public ::testing::Test {
  protected:
    ProgramRun run(std::vector<std::string> args) {
        args.insert(args.begin(), {"terminate", "Skype"});
        args.insert(args.end(), {"--machine", machine_, "--products", kBundledCatalog});
        return runProgram(P2P_HOST_PROGRAM, args);
    }

    ScratchDir scratch_;
    std::string machine_ = scratch_.write("machine.json", kMachine).string();
};

TEST_F(TerminatePidTest, TheTextSaysWhatEndsWhatIsLeftAndWhoRunsIt) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"the dry run",
         {},
         "Skype (8700): GenericP2p_Terminate would end 3 processes; give --yes to do it\n"
         "pid   user      name       path\n"
         "1204  PC42\\ann  Skype.exe  C:\\Program Files\\Skype\\Phone\\Skype.exe\n"
         "1208  PC42\\bob  Skype.exe  C:\\Program Files\\Skype\\Phone\\Skype.exe\n"
         "1212  -         Skype.exe  C:\\Program Files\\Skype\\Phone\\Skype.exe\n"},
        {"the dry run of one pid",
         {"--pid", "1208"},
         "Skype (8700): GenericP2p_Terminate would end this process; left running (not named by "
         "--pid): 1204, 1212; give --yes to do it\n"
         "pid   user      name       path\n"
         "1208  PC42\\bob  Skype.exe  C:\\Program Files\\Skype\\Phone\\Skype.exe\n"},
        {"two pids, one given twice",
         {"--pid", "1212", "1208", "--pid", "1212", "--yes"},
         "Skype (8700): terminated: yes; processes ended: 1208, 1212; left running (not named by "
         "--pid): 1204\n"},
        {"one pid",
         {"--pid", "1208", "--yes"},
         "Skype (8700): terminated: yes; processes ended: 1208; left running (not named by "
         "--pid): 1204, 1212\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun done = run(c.args);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.out, c.out);
    }
}

TEST_F(TerminatePidTest, TheJsonGivesEachUserAndThePidsLeft) {
    const ProgramRun dry = run({"--pid", "1212", "--pid", "1204", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const Json listed = Json::parse(dry.out);
    EXPECT_EQ(listed["processes"], Json::parse(R"([
        { "pid": 1204, "user": "PC42\\ann", "name": "Skype.exe",
          "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe" },
        { "pid": 1212, "user": null, "name": "Skype.exe",
          "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe" } ])"));
    EXPECT_EQ(listed["left_pids"], Json::array({1208}));

    const ProgramRun done = run({"--pid", "1212", "--pid", "1204", "--json", "--yes"});
    ASSERT_EQ(done.status, 0) << done.err;
    const Json ended = Json::parse(done.out);
    EXPECT_EQ(ended["terminated"], true);
    EXPECT_EQ(ended["terminated_pids"], Json::array({1204, 1212}));
    EXPECT_EQ(ended["left_pids"], Json::array({1208}));
}

// A pid that the method does not match (a process it does not reach, or none at all) is refused
// before anything is ended, with or without --yes.
TEST_F(TerminatePidTest, APidTheMethodDoesNotMatchIsRefused) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--pid", "1300", "--yes"},
         "p2pdetect: --pid 1300: GenericP2p_Terminate of Skype (8700) does not match that process "
         "(it matches 1204, 1208, 1212); nothing was ended\n"},
        {{"--pid", "1208", "--pid", "4444", "--pid", "1300", "--yes", "--json"},
         "p2pdetect: --pid 1300, 4444: GenericP2p_Terminate of Skype (8700) does not match those "
         "processes (it matches 1204, 1208, 1212); nothing was ended\n"},
        {{"--pid", "4444"},
         "p2pdetect: --pid 4444: GenericP2p_Terminate of Skype (8700) does not match that process "
         "(it matches 1204, 1208, 1212); nothing was ended\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ProgramRun refused = run(c.args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, c.err);
    }
    const ProgramRun none =
        runProgram(P2P_HOST_PROGRAM, {"terminate", "eMule", "--pid", "1204", "--yes", "--machine",
                                      machine_, "--products", kBundledCatalog});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("(it matches none)"), std::string::npos) << none.err;
    for (const char* pid : {"0", "-5", "12x"}) {
        const ProgramRun bad = run({"--pid", pid});
        EXPECT_EQ(bad.status, 2) << pid;
        EXPECT_NE(bad.err.find("must be a process id"), std::string::npos) << bad.err;
    }
}

// A method that looks the table up again after the terminations its look withheld (a second
// name, which runs nowhere) leaves the look's last listing without the processes it would end:
// the run that ends them still finds them, and the look still lists them.
TEST_F(TerminatePidTest, ALookUpAfterAWithheldTerminationDoesNotHideItsProcessesFromTheRun) {
    const std::string catalog = scratch_
                                    .write("products.json", R"({ "products": [
        { "id": 8700, "name": "Skype", "kind": "voip",
          "terminate": {"method": "GenericP2p_Terminate",
                        "records": [{"PROCESS_NAME": "Skype.exe"},
                                    {"PROCESS_NAME": "NotRunning.exe"}]} } ] })")
                                    .string();
    const auto terminate = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"terminate", "Skype"});
        args.insert(args.end(), {"--machine", machine_, "--products", catalog, "--json"});
        return runProgram(P2P_HOST_PROGRAM, args);
    };
    const ProgramRun dry = terminate({"--pid", "1208"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const Json listed = Json::parse(dry.out);
    ASSERT_EQ(listed["processes"].size(), 1u) << dry.out;
    EXPECT_EQ(listed["processes"][0]["pid"], 1208);

    const ProgramRun done = terminate({"--pid", "1208", "--yes"});
    ASSERT_EQ(done.status, 0) << done.err;
    const Json ended = Json::parse(done.out);
    EXPECT_EQ(ended["terminated_pids"], Json::array({1208})) << done.out;
    EXPECT_EQ(ended["left_pids"], Json::array({1204, 1212}));
}

// The layer under the recorder and the core's operations on a described machine: the named pid
// is ended, the other of its name is left running, reported as one that survived (so that no
// count above takes it for ended) and left out of the listings from then on.
TEST(NamedTerminationsTest, EndsOnlyTheNamedAndTheRecorderCountsOnlyThose) {
    TALVO::MachineLoadResult loaded = TALVO::parseMachineDescription(
        R"({ "processes": [
               { "pid": 10, "path": "C:\\A\\app.exe" },
               { "pid": 11, "name": "other.exe" },
               { "pid": 12, "path": "C:\\B\\app.exe" } ] })",
        "machine.json");
    ASSERT_TRUE(loaded.machine) << loaded.error;
    const std::shared_ptr<TALVO::Platform> platform = loaded.machine->platform();
    const auto named =
        std::make_shared<p2phost::NamedTerminations>(platform, std::set<int32_t>{12});
    const auto recorder = std::make_shared<TALVO::TerminationRecorder>(named);
    TALVO::CoreMachine core(recorder);

    int32_t terminated = -1;
    ASSERT_EQ(core.TerminateAllProcessesByEXE(L"app.exe", terminated), 0);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(recorder->takeEndedPids(), std::vector<int32_t>{12});
    EXPECT_EQ(named->left(), std::vector<int32_t>{10});
    // Asked by pid, the process not named is not ended either.
    ASSERT_EQ(core.TerminateProcessByProcessID(11, terminated), 0);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(recorder->takeEndedPids(), std::vector<int32_t>{});
    EXPECT_EQ(named->left(), (std::vector<int32_t>{10, 11}));

    std::vector<int32_t> running;
    for (const TALVO::SimProcess& process : loaded.machine->processes()) {
        running.push_back(process.pid);
    }
    EXPECT_EQ(running, (std::vector<int32_t>{10, 11})) << "on the machine";
    std::vector<int32_t> pids{99};
    EXPECT_EQ(core.GetProcessIdListByEXE(L"app.exe", pids), TALVO::kStatusNoSuchProcess)
        << "the process left running is out of the layer's listings";
}

}  // namespace terminate_pid_test
