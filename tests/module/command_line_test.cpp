/*
 * Tests three exports that recognise a product by the command lines of running processes, which
 * matters where several programs share one executable such as javaw.exe. Input records pair a
 * PROCESS_NAME with PROCESS_ARGUMENTS, and the first export collects the ids of that executable's
 * processes whose command line contains the text. The second stores whether any process matches,
 * and the third ends the matching ones. Their tables therefore repeat the collection's failures,
 * to show which status the caller gets and how many statuses are recorded on the way.
 */
#include <gtest/gtest.h>

#include <functional>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace command_line_test {

using Termination = TALVO::SimProcess::Termination;

constexpr int32_t kPhex = 8550;         // decided by command line
constexpr int32_t kSecondKnown = 8170;  // decided by command line as well
constexpr int32_t kOtherProduct = 8300;

// The java processes all share this path, so only the command line tells them apart.
const std::wstring kJava = L"C:\\Program Files\\Java\\bin\\javaw.exe";
const std::wstring kPhexLine = L"\"C:\\Program Files\\Java\\bin\\javaw.exe\" -jar phex.jar";
const std::wstring kOtherLine = L"\"C:\\Program Files\\Java\\bin\\javaw.exe\" -jar other.jar";

const Fields kPhexRecord = {{L"PROCESS_NAME", L"javaw.exe"}, {L"PROCESS_ARGUMENTS", L"phex.jar"}};
// Matches both command lines above, since each contains `-jar`, and its upper-case name still
// finds javaw.exe: executable names are compared without regard to case, argument texts are not.
const Fields kJarRecord = {{L"PROCESS_NAME", L"JAVAW.EXE"}, {L"PROCESS_ARGUMENTS", L"-jar"}};
// Empty arguments are a valid condition that any command line meets; a missing field, as in the
// next two records, is an error.
const Fields kPhexExeRecord = {{L"PROCESS_NAME", L"phex.exe"}, {L"PROCESS_ARGUMENTS", L""}};
const Fields kNoArguments = {{L"PROCESS_NAME", L"javaw.exe"}};
const Fields kNoName = {{L"PROCESS_ARGUMENTS", L"phex.jar"}};

class CommandLineTest : public ModuleTest {
  public:
    // A java process; without `commandLine` the machine gives it the quoted path.
    void java(int32_t pid, std::optional<std::wstring> commandLine,
              Termination termination = Termination::Ok) {
        start(pid, kJava, std::move(commandLine), termination);
    }
    // A failed assertion leaves only this helper, not the lambda that called it, so the rest of
    // the arrangement still runs.
    void start(int32_t pid, const std::wstring& path, std::optional<std::wstring> commandLine,
               Termination termination = Termination::Ok) {
        // The fields are given by position, so this call depends on the member order of
        // `SimProcess`.
        ASSERT_EQ(machine->addProcess(
                      TALVO::SimProcess{pid, path, L"", std::move(commandLine), termination}),
                  "");
    }
    // Fails the read for this one process and leaves the others readable. The status stays at the
    // default of `SimFault`, which the rows below expect to count as a failure.
    void commandLineFails(int32_t pid) {
        TALVO::SimFault f;
        f.op = "GetProcessCommandLine";
        f.arg = int64_t{pid};
        machine->addFault(std::move(f));
    }
    // Lets a row choose the status, such as -5, so that it can be told apart from the -1 that
    // `Termination::Fail` gives.
    void terminationFails(int32_t pid, int32_t status) {
        TALVO::SimFault f;
        f.op = "TerminateProcessByProcessID";
        f.arg = int64_t{pid};
        f.status = status;
        machine->addFault(std::move(f));
    }
};

struct CollectCase {
    const char* name;
    std::function<void(CommandLineTest&)> arrange;
    int32_t status;
    std::vector<int32_t> pids;
    // Statuses noted in the error log during the call, which is separate from the status returned:
    // several rows return -1 and record nothing.
    std::vector<int32_t> recorded;
};

// An executable that does not run or whose process list cannot be read costs only its own record.
// A missing field or an unreadable command line ends the whole collection with -1, and ids found
// up to then stay in the list.
TEST_F(CommandLineTest, CollectsTheIdsWhoseCommandLineHoldsTheArguments) {
    const std::vector<CollectCase> cases = {
        {"only the process with the text matches",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.java(11, kPhexLine);
             t.inputs(kPhex, {kPhexRecord});
         },
         0,
         {11},
         {}},
        {"letter case differs: no match",
         [](auto& t) {
             t.java(11, L"javaw.exe -jar PHEX.JAR");
             t.inputs(kPhex, {kPhexRecord});
         },
         0,
         {},
         {}},
        {"the text may stand anywhere, the default quoted path included",
         [](auto& t) {
             // With no command line given, the process gets its path in quotes, so the text
             // matches up to and including the closing quote.
             t.java(12, std::nullopt);
             t.inputs(kPhex, {{{L"PROCESS_NAME", L"javaw.exe"},
                               {L"PROCESS_ARGUMENTS", L"bin\\javaw.exe\""}}});
         },
         0,
         {12},
         {}},
        {"empty arguments match every process of the executable, in list order",
         [](auto& t) {
             t.java(14, kOtherLine);
             // Even an empty command line matches empty arguments. The ids come back as 14, 13,
             // the order in which the processes were added, not sorted.
             t.java(13, L"");
             t.inputs(kPhex, {{{L"PROCESS_NAME", L"javaw.exe"}, {L"PROCESS_ARGUMENTS", L""}}});
         },
         0,
         {14, 13},
         {}},
        {"an executable that does not run is skipped",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.inputs(kPhex, {kPhexExeRecord, kPhexRecord});
         },
         0,
         {11},
         {}},
        {"a process that matches two records is listed twice",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.java(11, kPhexLine);
             // The first record yields 11 and the second yields 10 and 11. The collection keeps
             // the repeat, so a caller that needs distinct ids has to remove it.
             t.inputs(kPhex, {kPhexRecord, kJarRecord});
         },
         0,
         {11, 10, 11},
         {}},
        {"a process list that cannot be read skips its record",
         [](auto& t) {
             t.start(20, L"C:\\Phex\\phex.exe", std::nullopt);
             t.java(11, kPhexLine);
             // Process 20 would match the empty arguments of its record, so its absence shows that
             // the fault took effect. The -3 is dropped and the next record is still handled.
             t.fault("GetProcessIdListByEXE", L"PHEX.exe", -3);
             t.inputs(kPhex, {kPhexExeRecord, kPhexRecord});
         },
         0,
         {11},
         {}},
        {"a list read with a positive status still gives 0",
         [](auto& t) {
             t.java(11, kPhexLine);
             TALVO::SimFault f;
             f.op = "GetProcessIdListByEXE";
             // Positive statuses count as success: the list is used, and the 2 does not reach the
             // caller.
             f.status = 2;
             f.pids = std::vector<int32_t>{11};
             t.machine->addFault(std::move(f));
             t.inputs(kPhex, {kPhexRecord});
         },
         0,
         {11},
         {}},
        {"a record without PROCESS_NAME ends the collection, earlier ids stay",
         [](auto& t) {
             t.java(11, kPhexLine);
             // The last record would add 11 a second time; the single 11 shows that it is not
             // reached.
             t.inputs(kPhex, {kPhexRecord, kNoName, kJarRecord});
         },
         -1,
         {11},
         {-1}},
        {"a record without PROCESS_ARGUMENTS ends the collection",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.inputs(kPhex, {kNoArguments, kPhexRecord});
         },
         -1,
         {},
         {-1}},
        {"an unreadable command line ends the collection unrecorded",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.java(12, kPhexLine);
             t.commandLineFails(12);
             // The record without a name would put a -1 in the log. The empty log shows that the
             // collection stopped before it.
             t.inputs(kPhex, {kPhexRecord, kNoName});
         },
         -1,
         {11},
         {}},
        {"no records",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.inputs(kPhex, {});
         },
         -1,
         {},
         {}},
        {"the inputs lookup fails",
         [](auto& t) {
             t.java(11, kPhexLine);
             // The record is supplied along with the failing status and must not be used. The
             // caller gets -1, not the -9.
             t.inputs(kPhex, {kPhexRecord}, -9);
         },
         -1,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<CommandLineTest>([&](CommandLineTest& t) {
            c.arrange(t);
            std::vector<int32_t> pids;
            EXPECT_EQ(GenericP2p_ProcessIdsByArguments(kPhex, 0, 0, nullptr, &pids), c.status);
            EXPECT_EQ(pids, c.pids);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The list is not cleared first, so a caller that reuses one must empty it itself or it will act
// on old ids.
TEST_F(CommandLineTest, CollectionOnlyAppendsToTheCallersList) {
    java(11, kPhexLine);
    inputs(kPhex, {kPhexRecord});
    std::vector<int32_t> pids = {99};
    EXPECT_EQ(GenericP2p_ProcessIdsByArguments(kPhex, 0, 0, nullptr, &pids), 0);
    EXPECT_EQ(pids, (std::vector<int32_t>{99, 11}));
}

struct RunningCase {
    const char* name;
    int32_t productId;
    // Takes the product id because inputs are registered per product, which lets one lambda serve
    // several rows.
    std::function<void(CommandLineTest&, int32_t productId)> arrange;
    int32_t status;
    std::optional<int32_t> stored;
    std::vector<int32_t> recorded;
};

// A collection that works gives 0 or 1, depending on whether it found an id. If it fails, this
// export records a -1 of its own on top of anything the collection recorded.
TEST_F(CommandLineTest, IsRunningAnswersForItsTwoProductsOnly) {
    // Shared by the two known products and the refused one, so that those rows differ in nothing
    // but the product id.
    const auto phexRuns = [](CommandLineTest& t, int32_t productId) {
        t.java(11, kPhexLine);
        t.inputs(productId, {kPhexRecord});
    };
    const std::vector<RunningCase> cases = {
        {"first known product, matching process", kPhex, phexRuns, 0, 1, {}},
        {"second known product, matching process", kSecondKnown, phexRuns, 0, 1, {}},
        {"any other product is refused before the processes are seen",
         kOtherProduct,
         phexRuns,
         -1,
         std::nullopt,
         {-1}},
        {"no process matches",
         kPhex,
         [](auto& t, int32_t productId) {
             t.java(10, kOtherLine);
             t.inputs(productId, {kPhexRecord});
         },
         0,
         0,
         {}},
        {"the executable does not run",
         kSecondKnown,
         [](auto& t, int32_t productId) { t.inputs(productId, {kPhexExeRecord}); },
         0,
         0,
         {}},
        {"a record without PROCESS_ARGUMENTS",
         kPhex,
         [](auto& t, int32_t productId) {
             t.java(11, kPhexLine);
             t.inputs(productId, {kNoArguments});
         },
         -1,
         std::nullopt,
         {-1, -1}},
        {"an unreadable command line",
         kPhex,
         [](auto& t, int32_t productId) {
             t.java(11, kPhexLine);
             t.commandLineFails(11);
             t.inputs(productId, {kPhexRecord});
         },
         -1,
         std::nullopt,
         {-1}},
        {"no records",
         kPhex,
         [](auto& t, int32_t productId) { t.inputs(productId, {}); },
         -1,
         std::nullopt,
         {-1}},
        {"the inputs lookup fails",
         kSecondKnown,
         [](auto& t, int32_t productId) { t.inputs(productId, {kPhexRecord}, -9); },
         -1,
         std::nullopt,
         {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<CommandLineTest>([&](CommandLineTest& t) {
            c.arrange(t, c.productId);
            TALVO::typeProperty result;
            EXPECT_EQ(GenericP2p_IsRunningByArguments(c.productId, 0, 0, nullptr, nullptr, &result),
                      c.status);
            EXPECT_EQ(intOf(result), c.stored);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

struct TerminateCase {
    const char* name;
    std::function<void(CommandLineTest&)> arrange;
    int32_t status;
    std::optional<int32_t> stored;
    std::vector<int32_t> terminated;  // in the order the processes left the table
    std::vector<int32_t> recorded;
};

// Collection is finished before the first process is ended, so a collection that fails ends
// nothing. Repeated ids are dropped, keeping the first. The calls use a product that the running
// check refuses: termination is not tied to the two known ones.
TEST_F(CommandLineTest, TerminateEndsEachMatchingProcessOnce) {
    const std::vector<TerminateCase> cases = {
        {"the matching processes end, the others stay",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.java(11, kPhexLine);
             t.java(12, kPhexLine);
             t.inputs(kOtherProduct, {kPhexRecord});
         },
         0,
         1,
         {11, 12},
         {}},
        {"nothing matches",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.inputs(kOtherProduct, {kPhexRecord, kPhexExeRecord});
         },
         0,
         0,
         {},
         {}},
        // Collected as 11, 10, 11: the second termination of 11 would find it gone.
        {"a process listed by two records ends once, the ids after it end too",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.java(11, kPhexLine);
             t.inputs(kOtherProduct, {kPhexRecord, kJarRecord});
         },
         0,
         1,
         {11, 10},
         {}},
        {"ids end in the order of their first appearance",
         [](auto& t) {
             t.java(10, kOtherLine);
             t.java(11, kPhexLine);
             t.java(12, kPhexLine);
             // The first record yields 10 and the second yields 10, 11 and 12, so the list 10, 10,
             // 11, 12 is worked through as 10, 11, 12.
             t.inputs(
                 kOtherProduct,
                 {{{L"PROCESS_NAME", L"javaw.exe"}, {L"PROCESS_ARGUMENTS", L"other"}}, kJarRecord});
         },
         0,
         1,
         {10, 11, 12},
         {}},
        {"a process that survives its termination still counts",
         [](auto& t) {
             // The termination call itself succeeds, and that is what the stored 1 reflects;
             // whether the process has really gone is not checked.
             t.java(11, kPhexLine, Termination::Survive);
             t.inputs(kOtherProduct, {kPhexRecord});
         },
         0,
         1,
         {},
         {}},
        {"a failed termination stops the rest and passes its status on",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.java(12, kPhexLine);
             t.java(13, kPhexLine);
             // 11 has already ended and stays so, 12 fails and 13 is not tried. Nothing is stored
             // although one process is gone, so the -5 does not mean that the machine is
             // unchanged.
             t.terminationFails(12, -5);
             t.inputs(kOtherProduct, {kPhexRecord});
         },
         -5,
         std::nullopt,
         {11},
         {}},
        {"a failing first termination ends nothing",
         [](auto& t) {
             t.java(11, kPhexLine, Termination::Fail);
             t.java(12, kPhexLine);
             t.inputs(kOtherProduct, {kPhexRecord});
         },
         -1,
         std::nullopt,
         {},
         {}},
        {"an unreadable command line ends nothing",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.java(12, kPhexLine);
             // 11 was collected before the read of 12 failed, yet it is left running, because the
             // ids found so far are discarded.
             t.commandLineFails(12);
             t.inputs(kOtherProduct, {kPhexRecord});
         },
         -1,
         std::nullopt,
         {},
         {}},
        {"a record without PROCESS_NAME ends nothing",
         [](auto& t) {
             t.java(11, kPhexLine);
             // Only the collection's -1 is in the log; unlike the running check, termination adds
             // none of its own.
             t.inputs(kOtherProduct, {kPhexRecord, kNoName});
         },
         -1,
         std::nullopt,
         {},
         {-1}},
        {"no records",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.inputs(kOtherProduct, {});
         },
         -1,
         std::nullopt,
         {},
         {}},
        {"the inputs lookup fails",
         [](auto& t) {
             t.java(11, kPhexLine);
             t.inputs(kOtherProduct, {kPhexRecord}, -9);
         },
         -1,
         std::nullopt,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<CommandLineTest>([&](CommandLineTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(
                GenericP2p_TerminateByArguments(kOtherProduct, 0, 0, nullptr, nullptr, &result),
                c.status);
            EXPECT_EQ(intOf(result), c.stored);
            // Holds the processes that really left the table, in order, so it also shows that a
            // survivor is not among them.
            EXPECT_EQ(t.machine->takeTerminatedPids(), c.terminated);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The machine is arranged so that a call that went ahead would find process 11. The refused
// product also leaves the log empty, so the null check comes before the product check, which would
// have recorded a -1.
TEST_F(CommandLineTest, NullOutArgumentsFailWithoutTouchingTheMachine) {
    java(11, kPhexLine);
    inputs(kPhex, {kPhexRecord});
    EXPECT_EQ(GenericP2p_ProcessIdsByArguments(kPhex, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(GenericP2p_IsRunningByArguments(kPhex, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GenericP2p_IsRunningByArguments(kOtherProduct, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GenericP2p_TerminateByArguments(kPhex, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(runningPids(), (std::vector<int32_t>{11}));
    EXPECT_EQ(recorded(), (std::vector<int32_t>{}));
}

}  // namespace command_line_test
}  // namespace p2pdetect::testing
