/*
 * Exercises the three AnyP2P calls, which take their executable names from the inputs registered
 * for a product, not from the caller. Each case arranges processes, files, faults and inputs,
 * makes one call and compares the status, the result and the recorded codes. The calls treat a
 * failing name differently: the running check counts it as not running, termination stops at it,
 * and the version lookup goes on to the next. When the inputs lookup itself fails, they return -2
 * and record the lookup's own code, such as -9.
 */
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace multi_product_test {

using Termination = TALVO::SimProcess::Termination;

constexpr int32_t kSet = 9100;
const std::wstring kMule = L"C:\\Program Files\\eMule\\emule.exe";
const std::wstring kKazaa = L"C:\\Program Files\\Kazaa\\kazaa.exe";
// Key names mean nothing to these methods; the values are the executables, in key order.
const Fields kBoth = {{L"PROCESS_NAME", L"emule.exe"}, {L"DISPLAY_NAME", L"KAZAA.EXE"}};
// Written with zeta before alpha on purpose: the termination cases expect Kazaa to be handled
// first, so names are taken in the order written here and not sorted by key.
const Fields kKazaaFirst = {{L"zeta", L"kazaa.exe"}, {L"alpha", L"emule.exe"}};

class MultiProductTest : public ModuleTest {
  public:
    // A running executable with a file version, so that the version read succeeds.
    void runVersioned(int32_t pid, const std::wstring& path) {
        run(pid, path);
        TALVO::SimFile file;
        file.fileVersion = L"1.0";
        machine->addFile(path, std::move(file));
    }
    // Simulates a lookup that reports success, status 0, but delivers process id 0. The argument
    // limits the fault to one executable, so lookups of other names behave normally.
    void lookupSucceedsWithPid0(const std::wstring& exe) {
        TALVO::SimFault f;
        f.op = "GetProcessIdByEXE";
        f.arg = exe;
        f.status = 0;
        f.pid = 0;
        machine->addFault(std::move(f));
    }
};

// An empty optional in stored means that the call must leave no integer in the result, which is
// different from storing 0 for not running.
struct RunningCase {
    const char* name;
    std::function<void(MultiProductTest&)> arrange;
    int32_t status;
    std::optional<int32_t> stored;
    std::vector<int32_t> recorded;
};

TEST_F(MultiProductTest, IsRunningAnswersWhetherAnyListedExecutableRuns) {
    const std::vector<RunningCase> cases = {
        {"the first name runs",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kSet, {kBoth});
         },
         0,
         1,
         {}},
        {"only a later name runs, under any key",
         [](auto& t) {
             t.run(11, kKazaa);
             t.inputs(kSet, {kBoth});
         },
         0,
         1,
         {}},
        {"none runs", [](auto& t) { t.inputs(kSet, {kBoth}); }, 0, 0, {}},
        {"a failed lookup counts as not running",
         [](auto& t) {
             // Kazaa does run, but its lookup fails with -3 and eMule is not there, so the answer
             // is 0 with status 0. The code -3 is neither returned nor recorded.
             t.run(11, kKazaa);
             t.fault("GetProcessIdByEXE", L"kazaa.exe", -3);
             t.inputs(kSet, {kBoth});
         },
         0,
         0,
         {}},
        {"a lookup that finds id 0 counts as not running",
         [](auto& t) {
             // The process is there under id 10, but the fault answers with id 0. A status of 0
             // alone is therefore not enough to count as running.
             t.run(10, kMule);
             t.lookupSucceedsWithPid0(L"emule.exe");
             t.inputs(kSet, {kBoth});
         },
         0,
         0,
         {}},
        {"a process without a full path still runs",
         [](auto& t) {
             TALVO::SimProcess process;
             process.pid = 12;
             process.name = L"kazaa.exe";
             ASSERT_EQ(t.machine->addProcess(process), "");
             t.inputs(kSet, {kBoth});
         },
         0,
         1,
         {}},
        {"only the first record is read",
         [](auto& t) {
             // The running eMule is listed only in the second record. The first names just Kazaa,
             // so reading further would turn the expected 0 into 1.
             t.run(10, kMule);
             t.inputs(kSet, {{{L"PROCESS_NAME", L"kazaa.exe"}}, kBoth});
         },
         0,
         0,
         {}},
        {"no records", [](auto& t) { t.inputs(kSet, {}); }, 0, 0, {}},
        {"a record without keys",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kSet, {{}});
         },
         0,
         0,
         {}},
        {"the inputs lookup fails",
         [](auto& t) {
             // The lookup's -9 is recorded unchanged while the caller gets -2, and the result
             // stays without an integer even though eMule runs.
             t.run(10, kMule);
             t.inputs(kSet, {kBoth}, -9);
         },
         -2,
         std::nullopt,
         {-9}},
        {"the product is not in the database", [](auto&) {}, -2, std::nullopt, {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is arranged and checked on the fixture passed in as t, not on the surrounding
        // one, so the recorded codes compared below belong to this case alone.
        inFreshFixture<MultiProductTest>([&](MultiProductTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(AnyP2P_IsRunning(kSet, 0, 0, nullptr, nullptr, &result), c.status);
            EXPECT_EQ(intOf(result), c.stored);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The order in terminated matters: it is compared as a list, which is how the cases prove the
// sequence in which names are handled.
struct TerminateCase {
    const char* name;
    std::function<void(MultiProductTest&)> arrange;
    int32_t status;
    std::vector<int32_t> terminated;  // in the order the processes left the table
    std::vector<int32_t> recorded;
};

TEST_F(MultiProductTest, TerminateEndsEveryListedExecutableUntilOneFails) {
    const std::vector<TerminateCase> cases = {
        {"every process of every name, in key order",
         [](auto& t) {
             // Ids 10 and 12 are both eMule. With Kazaa listed first the expected order is 11,
             // then 10 and 12: one name is finished completely before the next begins.
             t.run(10, kMule);
             t.run(11, kKazaa);
             t.run(12, kMule);
             t.inputs(kSet, {kKazaaFirst});
         },
         0,
         {11, 10, 12},
         {}},
        {"nothing runs", [](auto& t) { t.inputs(kSet, {kBoth}); }, 0, {}, {}},
        {"the first name fails: the second is never tried",
         [](auto& t) {
             // The fault makes the call for eMule return -5, which is passed on as it is. The
             // empty list shows that process 11 was left running although nothing prevented its
             // termination.
             t.run(10, kMule);
             t.run(11, kKazaa);
             t.fault("TerminateAllProcessesByEXE", L"emule.exe", -5);
             t.inputs(kSet, {kBoth});
         },
         -5,
         {},
         {}},
        {"a later name fails: earlier ones stay terminated",
         [](auto& t) {
             // Kazaa comes first and is gone by the time eMule refuses to end. The call returns -1
             // and does not undo the earlier termination.
             t.run(10, kMule, Termination::Fail);
             t.run(11, kKazaa);
             t.inputs(kSet, {kKazaaFirst});
         },
         -1,
         {11},
         {}},
        {"the status of the last call is returned",
         [](auto& t) {
             // A positive status is no failure. Kazaa is the last name, so its 3 becomes the
             // return value.
             TALVO::SimFault f;
             f.op = "TerminateAllProcessesByEXE";
             f.arg = std::wstring(L"kazaa.exe");
             f.status = 3;
             t.machine->addFault(std::move(f));
             t.inputs(kSet, {kBoth});
         },
         3,
         {},
         {}},
        {"a positive status of an earlier call is not kept",
         [](auto& t) {
             // Here the 3 belongs to the first name. The loop continues, the call for Kazaa gives
             // 0, and that later status replaces it.
             TALVO::SimFault f;
             f.op = "TerminateAllProcessesByEXE";
             f.arg = std::wstring(L"emule.exe");
             f.status = 3;
             t.machine->addFault(std::move(f));
             t.inputs(kSet, {kBoth});
         },
         0,
         {},
         {}},
        {"no records",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kSet, {});
         },
         0,
         {},
         {}},
        {"the inputs lookup fails",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kSet, {kBoth}, -9);
         },
         -2,
         {},
         {-9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<MultiProductTest>([&](MultiProductTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(AnyP2P_TerminateProcess(kSet, 0, 0, nullptr, nullptr, &result), c.status);
            EXPECT_EQ(t.machine->takeTerminatedPids(), c.terminated);
            // Termination reports through its status alone; the result object must stay empty,
            // also when the call succeeds.
            EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

struct VersionCase {
    const char* name;
    std::function<void(MultiProductTest&)> arrange;
    int32_t status;
    std::vector<std::wstring> list;  // the result held {"earlier", "older"} before the call
    std::vector<int32_t> recorded;
};

// Success on at least one name leaves exactly one entry, 0.0, in the result. If no name succeeds,
// the call returns -2 and the two earlier entries must survive.
TEST_F(MultiProductTest, GetProductVersionLooksUpEveryNameAndAnswersOnce) {
    const std::vector<std::wstring> earlier = {L"earlier", L"older"};
    const std::vector<VersionCase> cases = {
        {"both run: the earlier content and the per-name answers give way to one",
         [](auto& t) {
             // Both files carry version 1.0, yet the expected answer is 0.0: the version that was
             // read is not what gets reported.
             t.runVersioned(10, kMule);
             t.runVersioned(11, kKazaa);
             t.inputs(kSet, {kBoth});
         },
         0,
         {L"0.0"},
         {}},
        // Each name's failures are recorded by the process routine: both names were looked up.
        {"both run without a version resource",
         [](auto& t) {
             t.run(10, kMule);
             t.run(11, kKazaa);
             t.inputs(kSet, {kBoth});
         },
         0,
         {L"0.0"},
         {-1, -1}},
        {"only the second name runs",
         [](auto& t) {
             // The missing eMule is recorded as -1, but the search goes on and Kazaa's success
             // decides the status.
             t.runVersioned(11, kKazaa);
             t.inputs(kSet, {kBoth});
         },
         0,
         {L"0.0"},
         {-1}},
        {"none runs: the earlier content stays",
         [](auto& t) { t.inputs(kSet, {kBoth}); },
         -2,
         earlier,
         {-1, -1}},
        {"a running name without a full path is not found",
         [](auto& t) {
             // Added by name only, without a path. The running check accepts such a process,
             // whereas the version lookup needs the path and fails.
             TALVO::SimProcess process;
             process.pid = 12;
             process.name = L"emule.exe";
             ASSERT_EQ(t.machine->addProcess(process), "");
             t.inputs(kSet, {{{L"only", L"emule.exe"}}});
         },
         -2,
         earlier,
         {-1}},
        {"no records", [](auto& t) { t.inputs(kSet, {}); }, -2, earlier, {}},
        {"the inputs lookup fails",
         [](auto& t) {
             t.runVersioned(10, kMule);
             t.inputs(kSet, {kBoth}, -9);
         },
         -2,
         earlier,
         {-9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<MultiProductTest>([&](MultiProductTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            for (const auto& entry : earlier) {
                result.addVecVal(entry);
            }
            EXPECT_EQ(AnyP2P_GetProductVersion(kSet, 0, 0, nullptr, nullptr, &result), c.status);
            EXPECT_EQ(listOf(result), c.list);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// A null result gives -1, not the -2 of a failed inputs lookup. Process 10 must still run
// afterwards, so termination has to reject the null before it acts.
TEST_F(MultiProductTest, NullResultFailsWithoutTouchingTheMachine) {
    runVersioned(10, kMule);
    inputs(kSet, {kBoth});
    EXPECT_EQ(AnyP2P_IsRunning(kSet, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(AnyP2P_TerminateProcess(kSet, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(AnyP2P_GetProductVersion(kSet, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(runningPids(), (std::vector<int32_t>{10}));
    EXPECT_EQ(recorded(), (std::vector<int32_t>{}));
}

}  // namespace multi_product_test
}  // namespace p2pdetect::testing
