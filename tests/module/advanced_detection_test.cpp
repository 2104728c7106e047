/*
 * Checks the two exports that work from the executable paths cached for a product: one tells
 * whether any of them runs, the other ends the processes. Each table row pairs a lambda that
 * arranges processes, cached paths and faults with the expected results, and gets a machine and
 * cache of its own through `inFreshFixture`. The two exports treat a product without a cache entry
 * differently: the running check returns -1 and stores nothing, while termination returns 0 and
 * sets its out argument to 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace advanced_detection_test {

using Termination = TALVO::SimProcess::Termination;
using Paths = std::vector<std::wstring>;

constexpr int32_t kProduct = 8600;
const std::wstring kA = L"C:\\P\\a.exe";
const std::wstring kB = L"C:\\Q\\renamed.bin";

class AdvancedDetectionTest : public ModuleTest {
  public:
    // Writes the cache entry directly, so no detection has to run first. The cache is reached
    // through a free function and not owned by the fixture, which is why `ModuleTest::SetUp` has
    // to clear it.
    void cache(const Paths& paths) { detectionCache().store(kProduct, paths); }
    // Status 0 with pid 0 is a lookup that worked and found no process, unlike the -1 faults in
    // the tables, which are lookups that failed.
    void lookupFindsNothing(const std::wstring& exe) {
        TALVO::SimFault f;
        f.op = "GetProcessPidByEXEAndPath";
        f.arg = exe;
        f.status = 0;
        f.pid = 0;
        machine->addFault(std::move(f));
    }
};

struct RunningCase {
    const char* name;
    std::function<void(AdvancedDetectionTest&)> arrange;
    int32_t status;
    // Empty where the call must leave no readable integer in the result, as in the -1 rows; 0 and
    // 1 are real answers.
    std::optional<int32_t> stored;
};

// One running executable is enough for 1, wherever it stands in the list. When the lookups work
// and find nothing, 0 is stored. With no paths to look up, or when every lookup fails, the call
// returns -1 and stores nothing.
TEST_F(AdvancedDetectionTest, RunningCheckAnswersFromTheCache) {
    const std::vector<RunningCase> cases = {
        {"product never detected", [](auto& t) { t.run(1, kA); }, -1, std::nullopt},
        {"detected product with an empty list",
         [](auto& t) {
             t.run(1, kA);
             t.cache({});
         },
         -1, std::nullopt},
        {"cached executable runs",
         [](auto& t) {
             t.run(1, kA);
             t.cache({kA});
         },
         0, 1},
        // The lookup is by file name and full path: a process of that name elsewhere is not it.
        {"same file name at another path",
         [](auto& t) {
             t.run(1, L"C:\\Other\\a.exe");
             t.cache({kA});
         },
         0, 0},
        {"both cached executables run",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB);
             t.cache({kA, kB});
         },
         0, 1},
        {"first runs, second does not",
         [](auto& t) {
             // The 1 from kA has to outlast the later lookup of kB, which finds nothing.
             t.run(1, kA);
             t.cache({kA, kB});
         },
         0, 1},
        {"first does not run, second does",
         [](auto& t) {
             t.run(2, kB);
             t.cache({kA, kB});
         },
         0, 1},
        {"no cached executable runs",
         [](auto& t) {
             t.cache({kA, kB});
         },
         0, 0},
        {"every lookup fails",
         [](auto& t) {
             t.run(1, kA);
             t.cache({kA, kB});
             // Without an argument the fault hits the lookups of both paths, so even the running
             // kA cannot give an answer.
             t.fault("GetProcessPidByEXEAndPath", std::nullopt, -1);
         },
         -1, std::nullopt},
        {"failed lookup of a running one is passed over",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB);
             t.cache({kA, kB});
             t.fault("GetProcessPidByEXEAndPath", L"A.EXE", -1);
         },
         0, 1},
        {"cached path without a backslash is looked up whole",
         [](auto& t) {
             // Built by hand instead of with `run`, so that the name is set outright: this path
             // has no backslash after which a file name could begin.
             TALVO::SimProcess process;
             process.pid = 3;
             process.path = L"tool.exe";
             process.name = L"tool.exe";
             ASSERT_EQ(t.machine->addProcess(process), "");
             t.cache({L"tool.exe"});
         },
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<AdvancedDetectionTest>([&](AdvancedDetectionTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(P2P_IsRunningAdvancedDetection(kProduct, &result), c.status);
            EXPECT_EQ(intOf(result), c.stored);
            // Holds for the -1 rows too: the failure shows in the return value alone.
            EXPECT_TRUE(t.recorded().empty());
        });
    }
}

// kB runs at its cached path, so the answer would be 1 if the fault did not match. The stored 0
// shows that the lookup was given `renamed.bin` and not the full path.
TEST_F(AdvancedDetectionTest, LookupUsesTheFileNameAfterTheLastBackslash) {
    run(1, kB);
    cache({kB});
    lookupFindsNothing(L"renamed.bin");  // the fault matches only that first argument
    TALVO::typeProperty result;
    EXPECT_EQ(P2P_IsRunningAdvancedDetection(kProduct, &result), 0);
    EXPECT_EQ(intOf(result), 0);
}

struct TerminateCase {
    const char* name;
    std::function<void(AdvancedDetectionTest&)> arrange;
    int32_t status;
    // Expected value of the out argument. It is a yes or no, not a count: ending two processes
    // still gives 1.
    int32_t terminated;
    std::vector<int32_t> survivors;
};

// Paths are worked through in cache order. One without a process or with a failed lookup is passed
// over, but a process that outlives its termination, or a termination that fails, stops the pass.
// Whatever ended before the stop stays ended, yet the out argument is then 0.
TEST_F(AdvancedDetectionTest, TerminationEndsTheRecognisedProcesses) {
    const std::vector<TerminateCase> cases = {
        {"product never detected", [](auto& t) { t.run(1, kA); }, 0, 0, {1}},
        {"both cached executables run",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB);
             t.run(3, L"C:\\bystander.exe");
             t.cache({kA, kB});
         },
         0,
         1,
         {3}},
        {"first not running, second running: the second is still terminated",
         [](auto& t) {
             t.run(2, kB);
             t.cache({kA, kB});
         },
         0,
         1,
         {}},
        {"none running",
         [](auto& t) {
             t.cache({kA, kB});
         },
         0,
         0,
         {}},
        {"a path cached twice is terminated once",
         [](auto& t) {
             t.run(1, kA);
             // The first kA ends process 1, so the second lookup finds nothing and is passed over,
             // leaving the 1 in place.
             t.cache({kA, kA});
         },
         0,
         1,
         {}},
        {"a survivor ends the pass",
         [](auto& t) {
             t.run(1, kA, Termination::Survive);
             // This process would end normally; its survival shows that kB is not tried after the
             // survivor.
             t.run(2, kB);
             t.cache({kA, kB});
         },
         0,
         0,
         {1, 2}},
        {"a survivor after a termination still ends the pass with 0",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB, Termination::Survive);
             t.cache({kA, kB});
         },
         0,
         0,
         {2}},
        {"a failed termination ends the pass; earlier terminations stay",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB, Termination::Fail);
             t.run(3, L"C:\\third.exe");
             // The third path shows that nothing after the failure is tried. The status is -1
             // here, whereas a survivor leaves it at 0.
             t.cache({kA, kB, L"C:\\third.exe"});
         },
         -1,
         0,
         {2, 3}},
        {"failed lookups are passed over",
         [](auto& t) {
             t.run(1, kA);
             t.run(2, kB);
             t.cache({kA, kB});
             // Process 1 runs but cannot be found, so it survives, and the 1 comes from kB alone.
             t.fault("GetProcessPidByEXEAndPath", L"a.exe", -1);
         },
         0,
         1,
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<AdvancedDetectionTest>([&](AdvancedDetectionTest& t) {
            c.arrange(t);
            // 99 is not an expected value in any row, so a call that leaves the argument unwritten
            // fails the row, even where 0 is expected.
            int32_t terminated = 99;
            EXPECT_EQ(P2P_TerminateAdvancedDetection(kProduct, terminated), c.status);
            EXPECT_EQ(terminated, c.terminated);
            EXPECT_EQ(t.runningPids(), c.survivors);
            EXPECT_TRUE(t.recorded().empty());
        });
    }
}

TEST_F(AdvancedDetectionTest, AnotherProductsEntryDoesNotAnswer) {
    run(1, kA);
    // The path is right and its process runs, but the entry belongs to 8601, so 8600 counts as
    // never detected.
    detectionCache().store(kProduct + 1, {kA});
    TALVO::typeProperty result;
    EXPECT_EQ(P2P_IsRunningAdvancedDetection(kProduct, &result), -1);
    int32_t terminated = 99;
    EXPECT_EQ(P2P_TerminateAdvancedDetection(kProduct, terminated), 0);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(runningPids(), (std::vector<int32_t>{1}));
}

}  // namespace advanced_detection_test
}  // namespace p2pdetect::testing
