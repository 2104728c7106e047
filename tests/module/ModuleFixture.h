// A fresh simulated machine in use for each test, an empty detection cache and no recorded
// statuses left over from earlier tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "common/DetectionCache.h"

namespace p2pdetect::testing {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

inline TALVO::typeProperty inputRecord(const Fields& fields) {
    TALVO::typeProperty record;
    for (const auto& [key, value] : fields) {
        record.setMapVal(key, value);
    }
    return record;
}

class ModuleTest : public ::testing::Test {
  public:
    void SetUp() override {
        machine = std::make_shared<TALVO::SimulatedMachine>();
        TALVO::useSimulation(machine);
        detectionCache().clear();
        TALVO::CErrorInfo::takeEntries();
    }
    void TearDown() override { TALVO::useSimulation(nullptr); }

    // A running process; `name` is derived from the path.
    void run(int32_t pid, const std::wstring& path,
             TALVO::SimProcess::Termination termination = TALVO::SimProcess::Termination::Ok) {
        TALVO::SimProcess process;
        process.pid = pid;
        process.path = path;
        process.termination = termination;
        ASSERT_EQ(machine->addProcess(std::move(process)), "");
    }

    void inputs(int32_t productId, const std::vector<Fields>& records, int32_t status = 0) {
        std::vector<TALVO::typeProperty> built;
        for (const auto& fields : records) {
            built.push_back(inputRecord(fields));
        }
        machine->setInputs(productId, 0, 0, std::move(built), status);
    }

    void fault(const std::string& op, std::optional<std::wstring> arg, int32_t status) {
        TALVO::SimFault f;
        f.op = op;
        if (arg) {
            f.arg = *arg;
        }
        f.status = status;
        machine->addFault(std::move(f));
    }

    // The statuses recorded since the last call, all of which must name `file`.
    std::vector<int32_t> recorded(const std::string& file = "P2pCommon") {
        std::vector<int32_t> statuses;
        for (const auto& entry : TALVO::CErrorInfo::takeEntries()) {
            EXPECT_EQ(entry.file, file);
            EXPECT_GT(entry.line, 0);
            statuses.push_back(entry.status);
        }
        return statuses;
    }

    std::vector<int32_t> runningPids() const {
        std::vector<int32_t> pids;
        for (const auto& process : machine->processes()) {
            pids.push_back(process.pid);
        }
        return pids;
    }

    std::shared_ptr<TALVO::SimulatedMachine> machine;
};

// Runs `check` on a fixture of its own of type F (a ModuleTest or a fixture derived from it):
// constructed, set up and torn down around `check` as GoogleTest does around a test. For the
// cases of a table, so that each case starts from a fresh machine, an empty detection cache and
// no recorded statuses, whatever the cases before it left behind. A case whose set-up fails
// fatally is not checked.
template <typename F, typename Check>
void inFreshFixture(Check&& check) {
    struct Fresh final : F {
        void TestBody() override {}
        void setUp() { this->SetUp(); }
        void tearDown() { this->TearDown(); }
    };
    Fresh fixture;
    const bool failedBefore = ::testing::Test::HasFatalFailure();
    fixture.setUp();
    if (failedBefore || !::testing::Test::HasFatalFailure()) {
        check(static_cast<F&>(fixture));
    }
    fixture.tearDown();
}

// What a result property holds, for comparisons in tests.
inline std::vector<std::wstring> listOf(const TALVO::typeProperty& result) {
    return result.answerKind() == TALVO::typeProperty::AnswerKind::List
               ? result.listAnswer()
               : std::vector<std::wstring>{};
}

inline std::optional<int32_t> intOf(const TALVO::typeProperty& result) {
    int32_t value = 0;
    return result.getVal(value) == 0 ? std::optional<int32_t>(value) : std::nullopt;
}

}  // namespace p2pdetect::testing
