/*
 * Covers the two routines that look up one executable by name: GenericP2p_IsProcessRunning, which
 * can also read a version, and P2PUtil_IsRunning, which stores a 0 or 1 flag. Cases set up
 * simulated processes, files and faults, then compare the status, the stored answer and the
 * recorded codes. The first routine treats a missing process as a failure, while the second
 * reports it as a successful 0. A failed version read is recorded but does not change the first
 * routine's success.
 */
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace process_lookup_test {

using TALVO::SimFault;
using TALVO::SimFile;
using TALVO::SimProcess;

constexpr const wchar_t* kSkypePath = L"C:\\Program Files\\Skype\\Phone\\Skype.exe";

class ProcessLookupTest : public ModuleTest {
  public:
    // An empty optional leaves that version string out of the file, so a case can offer the
    // product version, the file version, both or neither.
    void runSkype(std::optional<std::wstring> productVersion,
                  std::optional<std::wstring> fileVersion) {
        run(1204, kSkypePath);
        SimFile file;
        file.productVersion = std::move(productVersion);
        file.fileVersion = std::move(fileVersion);
        machine->addFile(kSkypePath, std::move(file));
    }
    // Sets no argument on the fault, so it is not tied to one spelling of the executable name. The
    // status stays 0 and only the process id is unusual.
    void lookupSucceedsWithPid(const std::string& op, int32_t pid) {
        SimFault f;
        f.op = op;
        f.status = 0;
        f.pid = pid;
        machine->addFault(std::move(f));
    }
};

// The two flags are passed straight to the call: the first leaves out the version read, the second
// chooses which of the two version strings is read.
struct PresenceCase {
    const char* name;
    std::function<void(ProcessLookupTest&)> arrange;
    bool skipVersionRead;
    bool useProductVersion;
    int32_t status;
    std::vector<int32_t> recorded;
};

// The version read looks only at the string that was asked for and does not fall back to the
// other: with just a file version present, asking for the product version records -1. The status
// is still 0, because the process was found.
TEST_F(ProcessLookupTest, IsProcessRunningAnswersPresenceAndRecordsWhatFailed) {
    const std::vector<PresenceCase> cases = {
        {"running, version read",
         [](auto& t) { t.runSkype(L"3.5.0.248", L"3.5.0.248"); },
         false,
         true,
         0,
         {}},
        {"running, no version resource",
         [](auto& t) { t.runSkype(std::nullopt, std::nullopt); },
         false,
         false,
         0,
         {-1}},
        {"product version asked, only a file version",
         [](auto& t) { t.runSkype(std::nullopt, L"1.0"); },
         false,
         true,
         0,
         {-1}},
        {"file version asked, only a product version",
         [](auto& t) { t.runSkype(L"1.0", std::nullopt); },
         false,
         false,
         0,
         {-1}},
        {"file version asked and present",
         [](auto& t) { t.runSkype(L"1.0", L"2.0"); },
         false,
         false,
         0,
         {}},
        // Skipping the version read skips the path lookup too: its fault stays unseen.
        {"version read skipped",
         [](auto& t) {
             t.runSkype(std::nullopt, std::nullopt);
             t.fault("GetExeFullPathFromProcessName", std::nullopt, -1);
         },
         true,
         false,
         0,
         {}},
        {"not running", [](auto&) {}, false, false, -1, {-1}},
        {"not running, version read skipped", [](auto&) {}, true, false, -1, {-1}},
        {"process lookup fails otherwise",
         [](auto& t) {
             t.runSkype(L"1.0", L"1.0");
             // The lookup's own code -3 does not reach the caller. Both the returned and the
             // recorded status are -1, the same as for a process that is not running.
             t.fault("GetProcessIdByEXE", L"skype.exe", -3);
         },
         true,
         false,
         -1,
         {-1}},
        {"process lookup succeeds with pid 0",
         [](auto& t) {
             t.runSkype(L"1.0", L"1.0");
             t.lookupSucceedsWithPid("GetProcessIdByEXE", 0);
         },
         true,
         false,
         -1,
         {-1}},
        {"running without a full path",
         [](auto& t) {
             // The process has a name but no path. With the version read requested the path is
             // needed, so the call fails although the process was found.
             SimProcess process;
             process.pid = 7;
             process.name = L"Skype.exe";
             ASSERT_EQ(t.machine->addProcess(process), "");
         },
         false,
         false,
         -1,
         {-1}},
        {"full path lookup fails",
         [](auto& t) {
             t.runSkype(L"1.0", L"1.0");
             t.fault("GetExeFullPathFromProcessName", std::nullopt, -2);
         },
         false,
         false,
         -1,
         {-1}},
        {"full path lookup succeeds with no path",
         [](auto& t) {
             // The path lookup claims success but returns an empty list, which has to be handled
             // as a failure before a first path is taken from it.
             t.runSkype(L"1.0", L"1.0");
             SimFault f;
             f.op = "GetExeFullPathFromProcessName";
             f.status = 0;
             f.paths = std::vector<std::wstring>{};
             t.machine->addFault(std::move(f));
         },
         false,
         false,
         -1,
         {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProcessLookupTest>([&](ProcessLookupTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            // The name is passed in a different letter case than the process carries, so each case
            // that finds it also shows that names match regardless of case.
            EXPECT_EQ(GenericP2p_IsProcessRunning(&result, c.skipVersionRead, L"skype.EXE",
                                                  c.useProductVersion),
                      c.status);
            EXPECT_EQ(listOf(result), c.status == 0 ? std::vector<std::wstring>{L"0.0"}
                                                    : std::vector<std::wstring>{});
            if (c.status != 0) {
                EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
            }
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The answers are appended, not replaced: one entry from before plus two calls gives three.
// Skipping the version read makes no difference to the answer.
TEST_F(ProcessLookupTest, EachSuccessfulCallAppendsOneMoreAnswer) {
    runSkype(L"1.0", L"1.0");
    TALVO::typeProperty result;
    result.addVecVal(L"earlier");
    EXPECT_EQ(GenericP2p_IsProcessRunning(&result, false, L"Skype.exe", true), 0);
    EXPECT_EQ(GenericP2p_IsProcessRunning(&result, true, L"Skype.exe", false), 0);
    EXPECT_EQ(listOf(result), (std::vector<std::wstring>{L"earlier", L"0.0", L"0.0"}));
}

struct RunningFlagCase {
    const char* name;
    std::function<void(ProcessLookupTest&)> arrange;
    int32_t status;
    std::optional<int32_t> stored;
    std::vector<int32_t> recorded;
};

// Only -6, the code for no such process, becomes a stored 0 with status 0. Other failures such as
// -5 return and record -1 and store nothing, so a caller can tell not running from not known.
TEST_F(ProcessLookupTest, IsRunningStoresTheFlagAndTurnsNoSuchProcessIntoZero) {
    const std::vector<RunningFlagCase> cases = {
        {"running", [](auto& t) { t.run(40, kSkypePath); }, 0, 1, {}},
        {"not running (-6)", [](auto&) {}, 0, 0, {}},
        {"lookup succeeds with pid 0",
         [](auto& t) { t.lookupSucceedsWithPid("GetProcessIdByEXE", 0); },
         0,
         0,
         {}},
        {"lookup fails with -1",
         [](auto& t) {
             // The process runs, but the fault, set without a name, makes its lookup fail. The
             // result must then hold no flag at all, neither 0 nor 1.
             t.run(40, kSkypePath);
             t.fault("GetProcessIdByEXE", std::nullopt, -1);
         },
         -1,
         std::nullopt,
         {-1}},
        {"lookup fails with -5",
         [](auto& t) { t.fault("GetProcessIdByEXE", L"SKYPE.EXE", -5); },
         -1,
         std::nullopt,
         {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProcessLookupTest>([&](ProcessLookupTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(P2PUtil_IsRunning(&result, L"Skype.exe"), c.status);
            EXPECT_EQ(intOf(result), c.stored);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The process is running, so the -1 can only come from the missing result object and not from a
// failed lookup.
TEST_F(ProcessLookupTest, NullResultFailsWithoutTouchingTheMachine) {
    run(40, kSkypePath);
    EXPECT_EQ(GenericP2p_IsProcessRunning(nullptr, true, L"Skype.exe", false), -1);
    EXPECT_EQ(P2PUtil_IsRunning(nullptr, L"Skype.exe"), -1);
}

}  // namespace process_lookup_test
}  // namespace p2pdetect::testing
