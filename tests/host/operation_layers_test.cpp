// The host's layers over the machine (the watch over failures, the trace) on every operation of
// the list: each call reaches them, with its arguments by role.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "OperationWatch.h"
#include "TALVO/Machine.h"
#include "TALVO/Operations.h"
#include "Trace.h"

namespace {

using TALVO::Argument;
using TALVO::OperationCall;
using TALVO::OperationId;
using TALVO::Role;

// The machine below the layers: answers every operation with `status` and, as a machine that
// found something would, fills each out-value.
class Answering final : public TALVO::OperationLayer {
  public:
    // The base is given a core machine over an empty platform, but intercept never hands a call
    // down to it, so every answer in these tests comes from this class.
    Answering()
        : OperationLayer(
              std::make_shared<TALVO::CoreMachine>(std::make_shared<TALVO::EmptyPlatform>())) {}
    // Read anew on each call. The tests keep their own pointer to this object, so they can change
    // the status between calls without rebuilding the layers above it.
    int32_t status = 0;

  protected:
    // Goes by the role of each argument and not by the operation, so one body serves the whole
    // list. The out-values are filled even when the status is a failure. That lets the trace test
    // show that values are left out: GetProcessIdByEXE with -6 still gets 1204 here, yet its line
    // must end at "-> -6".
    int32_t intercept(const OperationCall& call) override {
        for (const Argument& argument : call.arguments()) {
            switch (argument.role()) {
                case Role::OutPid:
                    argument.outNumber() = 1204;
                    break;
                case Role::OutTerminated:
                    argument.outNumber() = 1;
                    break;
                case Role::OutPids:
                    argument.outPids() = {1204, 1300};
                    break;
                case Role::OutPaths:
                case Role::OutNames:
                    argument.outTexts() = {L"a", L"b"};
                    break;
                case Role::OutText:
                    argument.outText() = L"found";
                    break;
                case Role::OutContent:
                    // Five bytes, because the trace gives the length and not the content: the
                    // expected line ends with "5 bytes".
                    argument.outContent() = "12345";
                    break;
                case Role::OutStamp:
                    // Only the size is set. The rest of the stamp keeps the initial value from
                    // callWith, which the trace must write as "not settled".
                    argument.outStamp().size = 7;
                    break;
                case Role::OutListing:
                    argument.outListing() = 9;
                    break;
                default:
                    break;
            }
        }
        return status;
    }
};

// Calls one operation with in-values of its parameter types: texts "Skype.exe", int32_t 3, the
// local machine's root value for every uint32_t (roots, offsets, counts).
template <typename... Parameters>
int32_t callWith(TALVO::Machine& machine, int32_t (TALVO::Machine::*operation)(Parameters...)) {
    static unsigned char buffer[16];
    // One owned object per parameter, with const and reference stripped, so that reference
    // parameters have something to bind to. The braces give a starting value to types that the
    // filling below does not name.
    std::tuple<std::remove_cvref_t<Parameters>...> values{};
    return std::apply(
        [&](auto&... value) {
            const auto fill = [](auto& v) {
                using V = std::remove_cvref_t<decltype(v)>;
                // The types are matched exactly, and out-parameters of these types are filled too.
                // Whatever they start with is replaced when the machine below writes its answer.
                if constexpr (std::is_same_v<V, std::wstring>) {
                    v = L"Skype.exe";
                } else if constexpr (std::is_same_v<V, unsigned char*>) {
                    v = buffer;
                } else if constexpr (std::is_same_v<V, uint32_t>) {
                    v = TALVO::kRegistryRootLocalMachine;
                } else if constexpr (std::is_same_v<V, int32_t>) {
                    v = 3;
                }
            };
            (fill(value), ...);
            // The pointer names a member of the base Machine, but the call is dispatched virtually
            // and so enters at the outermost layer passed in.
            return (machine.*operation)(value...);
        },
        values);
}

// What the watch names as a failed call's argument: what the call was about, its first in-value
// after a registry root (the key path of a key read).
std::string expectedSubject(const TALVO::OperationFacts& facts) {
    // Roles are taken in parameter order. RegQueryValue has a root and then a text, so the root is
    // passed over and "Skype.exe" is expected. GetProcessListOfNames has no in-value, so the
    // result is empty.
    for (const Role role : facts.roles) {
        if (role == Role::Text) {
            return "Skype.exe";
        }
        if (role == Role::Number) {
            return "3";
        }
        if (role != Role::Root) {
            break;
        }
    }
    return "";
}

// The captureless lambdas convert to plain function pointers, which gives operations of different
// signatures one type and lets the table be constexpr.
struct Operation {
    OperationId id;
    int32_t (*call)(TALVO::Machine&);
};

// The list header is expanded with this macro into one entry per operation, so an operation added
// to the list is tested without a change here. Only the name is used, since callWith deduces the
// parameters from the member pointer. An overloaded name would make that deduction ambiguous.
constexpr std::array kEveryOperation{
#define TALVO_LISTED_OPERATION(name, ...) \
    Operation{OperationId::name,          \
              [](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::name); }},
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION
};

TEST(OperationLayersTest, EveryOperationReachesTheWatchAndTheTrace) {
    auto below = std::make_shared<Answering>();
    std::vector<std::string> lines;
    auto trace = std::make_shared<p2phost::TraceMachine>(
        below, [&](const std::string& line) { lines.push_back(line); });
    p2phost::OperationWatch watch(trace);

    for (const Operation& operation : kEveryOperation) {
        const TALVO::OperationFacts& facts = TALVO::operationFacts(operation.id);
        SCOPED_TRACE(std::string(facts.name));
        // The same number can mean different things to different operations: 2 is "not found" for
        // a registry read but a byte count for ReadBinarySubstringFromFile. The facts of each
        // operation therefore decide which of these must be recorded.
        for (const int32_t status : {0, -1, -6, 2, -42}) {
            below->status = status;
            lines.clear();
            watch.begin();
            EXPECT_EQ(operation.call(watch), status) << "the layers pass the status on";
            const std::vector<p2phost::FailedOperation> failed = watch.end();

            // Fatal, because the next checks index the first line.
            ASSERT_EQ(lines.size(), 1u) << "one trace line per call";
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The parenthesis keeps a longer operation name with the same beginning
            // from passing.
            EXPECT_EQ(lines[0].rfind(std::string(facts.name) + "(", 0), 0u) << lines[0];
            // A search and not a comparison, since values may follow the status, as in "-> 0 pid
            // 1204".
            EXPECT_NE(lines[0].find(") -> " + std::to_string(status)), std::string::npos)
                << lines[0];

            // -42 is no operation's "not found", and 0 is every operation's success.
            if (status == -42 || (status != 0 && facts.fails(status))) {
                ASSERT_EQ(failed.size(), 1u) << "status " << status;
                EXPECT_EQ(failed[0].operation, facts.name);
                EXPECT_EQ(failed[0].status, status);
                EXPECT_EQ(failed[0].argument, expectedSubject(facts));
            } else {
                EXPECT_TRUE(failed.empty()) << "status " << status << " is an answer";
            }
        }
    }
}

TEST(OperationLayersTest, TheTraceWritesEachArgumentAndValueByItsRole) {
    struct Case {
        int32_t (*call)(TALVO::Machine&);
        int32_t status;
        const char* line;
    };
    const Case cases[] = {
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::GetProcessIdByEXE); }, 0,
         R"(GetProcessIdByEXE("Skype.exe") -> 0 pid 1204)"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::GetProcessIdByEXE); }, -6,
         R"(GetProcessIdByEXE("Skype.exe") -> -6)"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::GetProcessIdListByEXE); }, 0,
         R"(GetProcessIdListByEXE("Skype.exe") -> 0 pids [1204, 1300])"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::GetProcessListOfNames); }, 0,
         R"(GetProcessListOfNames() -> 0 ["a", "b"])"},
        // A termination's count is written whatever the status.
        {[](TALVO::Machine& m) {
             return callWith(m, &TALVO::Machine::TerminateProcessByProcessID);
         },
         -1, R"(TerminateProcessByProcessID(3) -> -1 terminated 1)"},
        // The registry codes: 2 is "not found", so nothing was read.
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::RegQueryValue); }, 2,
         R"(RegQueryValue(HKEY_LOCAL_MACHINE, "Skype.exe", "Skype.exe") -> 2)"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::RegQueryValue); }, 0,
         R"(RegQueryValue(HKEY_LOCAL_MACHINE, "Skype.exe", "Skype.exe") -> 0 "found")"},
        {[](TALVO::Machine& m) {
             return callWith(m, &TALVO::Machine::RegUtil_GetProductInstallLocation);
         },
         2, R"(RegUtil_GetProductInstallLocation("Skype.exe") -> 2)"},
        // The buffer is not written; the status is the count of bytes read. (Every uint32_t is
        // given the root value 0x80000002.)
        {[](TALVO::Machine& m) {
             return callWith(m, &TALVO::Machine::ReadBinarySubstringFromFile);
         },
         16, R"(ReadBinarySubstringFromFile(3, 2147483650, 2147483650) -> 16)"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::ReadWholeFile); }, 0,
         R"(ReadWholeFile("Skype.exe") -> 0 5 bytes)"},
        {[](TALVO::Machine& m) { return callWith(m, &TALVO::Machine::GetFileStamp); }, 0,
         R"(GetFileStamp(3) -> 0 size 7, not settled)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new chain for each case, with no watch on top, so the line depends on the trace alone.
        auto below = std::make_shared<Answering>();
        below->status = c.status;
        std::vector<std::string> lines;
        p2phost::TraceMachine trace(below, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(c.call(trace), c.status);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

}  // namespace
