/*
 * Drives GenericP2p_IsRunning and GenericP2p_Terminate through tables of arranged machines and
 * checks the returned status, the value stored in the result, the codes recorded and, for
 * Terminate, the processes left alive. A product can be recognised by the PROCESS_NAME of its
 * input records or by executables cached for it, and the tables pin down which source is asked
 * first and when a failure ends the call. Each case arranges its own fixture, makes the call and
 * then compares. In the failing cases IsRunning stores nothing, whereas Terminate leaves 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace running_and_termination_test {

using Termination = TALVO::SimProcess::Termination;

constexpr int32_t kProduct = 8200;
const std::wstring kMule = L"C:\\Program Files\\eMule\\emule.exe";
const std::wstring kHelper = L"C:\\Program Files\\eMule\\helper.exe";
const std::wstring kRenamed = L"C:\\Temp\\svch0st.exe";  // recognised only by signature
const Fields kMuleRecord = {{L"PROCESS_NAME", L"emule.exe"}};
// Differs in case from the file name in kHelper, yet the termination cases expect it to match:
// names are compared without regard to case.
const Fields kHelperRecord = {{L"PROCESS_NAME", L"HELPER.EXE"}};
const Fields kNoName = {{L"DISPLAY_NAME", L"eMule"}};

class MethodTest : public ModuleTest {
  public:
    int32_t isRunning(TALVO::typeProperty& result) {
        return GenericP2p_IsRunning(kProduct, 0, 0, nullptr, nullptr, &result);
    }
    int32_t terminate(TALVO::typeProperty& result) {
        return GenericP2p_Terminate(kProduct, 0, 0, nullptr, nullptr, &result);
    }
    // Puts the path in the cache directly, with no signature check, so a case can have a cached
    // executable whatever its file holds.
    void cacheRenamed() { detectionCache().store(kProduct, {kRenamed}); }
};

struct RunningCase {
    const char* name;
    std::function<void(MethodTest&)> arrange;
    int32_t status;
    // Empty where the call must store no integer, which intOf reports as no value.
    std::optional<int32_t> stored;
    std::vector<int32_t> recorded;
};

TEST_F(MethodTest, IsRunningAsksTheCacheFirstThenTheFirstRecordsName) {
    const std::vector<RunningCase> cases = {
        {"first record's executable runs",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kProduct, {kMuleRecord});
         },
         0,
         1,
         {}},
        {"first record's executable does not run",
         [](auto& t) { t.inputs(kProduct, {kMuleRecord}); },
         0,
         0,
         {}},
        {"only the first record counts",
         [](auto& t) {
             // The running helper matches the second record, and the answer is still 0, because
             // that record is not consulted.
             t.run(11, kHelper);
             t.inputs(kProduct, {kMuleRecord, kHelperRecord});
         },
         0,
         0,
         {}},
        {"the cache answers without reading the records",
         [](auto& t) {
             // No record is given, which without a cached path fails the call with -1, so the 1
             // can come from the cache alone.
             t.run(12, kRenamed);
             t.cacheRenamed();
             t.inputs(kProduct, {});
         },
         0,
         1,
         {}},
        {"a cached executable found not running is an answer too",
         [](auto& t) {
             // emule.exe runs, so asking by name would give 1; the expected 0 shows that a cached
             // path found not running settles the answer.
             t.run(10, kMule);
             t.cacheRenamed();
             t.inputs(kProduct, {kMuleRecord});
         },
         0,
         0,
         {}},
        {"cache lookups fail: the name decides",
         [](auto& t) {
             t.run(10, kMule);
             t.cacheRenamed();
             // With this lookup failing the cache gives no answer, and the call falls back to the
             // name in the record, which is running.
             t.fault("GetProcessPidByEXEAndPath", std::nullopt, -1);
             t.inputs(kProduct, {kMuleRecord});
         },
         0,
         1,
         {}},
        {"first record lacks PROCESS_NAME",
         [](auto& t) {
             t.run(11, kHelper);
             t.inputs(kProduct, {kNoName, kHelperRecord});
         },
         -1,
         std::nullopt,
         {-1}},
        {"no records and nothing cached",
         [](auto& t) { t.inputs(kProduct, {}); },
         -1,
         std::nullopt,
         {-1}},
        {"the process lookup fails",
         [](auto& t) {
             t.inputs(kProduct, {kMuleRecord});
             // The -3 of the lookup does not reach the caller: the status is -1, and -1 is
             // recorded twice.
             t.fault("GetProcessIdByEXE", std::nullopt, -3);
         },
         -1,
         std::nullopt,
         {-1, -1}},
        {"the inputs lookup fails",
         [](auto& t) { t.inputs(kProduct, {kMuleRecord}, -9); },
         -1,
         std::nullopt,
         {}},
        {"the product is not in the database", [](auto&) {}, -1, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<MethodTest>([&c](MethodTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(t.isRunning(result), c.status);
            EXPECT_EQ(intOf(result), c.stored);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

TEST_F(MethodTest, IsRunningLeavesTheResultAsItWasWhenTheInputsLookupFails) {
    TALVO::typeProperty result;
    // No inputs are arranged, so the lookup fails; this entry would be gone had the method cleared
    // or overwritten the result first.
    result.addVecVal(L"kept");
    EXPECT_EQ(isRunning(result), -1);
    EXPECT_EQ(listOf(result), (std::vector<std::wstring>{L"kept"}));
}

struct TerminateCase {
    const char* name;
    std::function<void(MethodTest&)> arrange;
    int32_t status;
    // Not optional as in RunningCase, since a value is expected in the result even when the call
    // returns -1.
    int32_t stored;
    std::vector<int32_t> survivors;
    std::vector<int32_t> recorded;
};

TEST_F(MethodTest, TerminateByEveryRecordsNameThenBySignature) {
    const std::vector<TerminateCase> cases = {
        {"no records", [](auto& t) { t.inputs(kProduct, {}); }, 0, 0, {}, {}},
        {"both names terminate a process",
         [](auto& t) {
             t.run(10, kMule);
             t.run(11, kHelper);
             // Two processes share emule.exe, so one name has to terminate both; explorer.exe is
             // the one survivor.
             t.run(12, kMule);
             t.run(13, L"C:\\Windows\\explorer.exe");
             t.inputs(kProduct, {kMuleRecord, kHelperRecord});
         },
         0,
         1,
         {13},
         {}},
        {"first name terminates nothing, the signature termination succeeds",
         [](auto& t) {
             t.run(12, kRenamed);
             t.cacheRenamed();
             // The second record lacks its name: reading it would fail the call.
             t.inputs(kProduct, {kMuleRecord, kNoName});
         },
         0,
         1,
         {},
         {}},
        {"first name terminates nothing, no signature answer, second name terminates",
         [](auto& t) {
             // The second name does terminate process 11, which leaves no survivors, but the
             // stored answer stays 0.
             t.run(11, kHelper);
             t.inputs(kProduct, {kMuleRecord, kHelperRecord});
         },
         0,
         0,
         {},
         {}},
        {"a name that terminates nothing and a renamed executable that survives",
         [](auto& t) {
             t.run(12, kRenamed, Termination::Survive);
             t.cacheRenamed();
             t.inputs(kProduct, {kMuleRecord});
         },
         0,
         0,
         {12},
         {}},
        {"a record without PROCESS_NAME ends the call",
         [](auto& t) {
             // Records are worked through in order: 10 is gone before the second record fails the
             // call, and 11, named by the third, is left running.
             t.run(10, kMule);
             t.run(11, kHelper);
             t.inputs(kProduct, {kMuleRecord, kNoName, kHelperRecord});
         },
         -1,
         0,
         {11},
         {-1}},
        {"a failed termination ends the call unrecorded",
         [](auto& t) {
             t.run(10, kMule, Termination::Fail);
             t.run(11, kHelper);
             t.inputs(kProduct, {kMuleRecord, kHelperRecord});
         },
         -1,
         0,
         {10, 11},
         {}},
        {"the inputs lookup fails",
         [](auto& t) {
             t.run(10, kMule);
             t.inputs(kProduct, {kMuleRecord}, -4);
         },
         -1,
         0,
         {10},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<MethodTest>([&c](MethodTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            // A value that no case expects, so a stored 0 can be told from a result left alone.
            result.setVal(7);
            EXPECT_EQ(t.terminate(result), c.status);
            EXPECT_EQ(intOf(result), c.stored);
            EXPECT_EQ(t.runningPids(), c.survivors);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

TEST_F(MethodTest, NullResultFailsWithoutTerminatingAnything) {
    run(10, kMule);
    inputs(kProduct, {kMuleRecord});
    EXPECT_EQ(GenericP2p_Terminate(kProduct, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GenericP2p_IsRunning(kProduct, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(runningPids(), (std::vector<int32_t>{10}));
}

}  // namespace running_and_termination_test
}  // namespace p2pdetect::testing
