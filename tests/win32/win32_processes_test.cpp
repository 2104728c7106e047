// The Win32 platform's processes against the real system, beyond the contract that every
// platform keeps (tests/contract): helper processes started under product-like names, ended
// only while they are the process that was created then, as the listings recorded it; the live
// platform of a Windows build.
#include <memory>
#include <string>
#include <vector>

#include "TALVO/Win32Platform.h"
#include "Win32TestSupport.h"
#include "support/ProcessTable.h"

namespace TALVO {
namespace win32_processes_test {

using win32_test::HelperProcess;
using win32_test::narrow;

// A product-like program: its base name, how many copies run, and the arguments each gets.
struct Program {
    std::wstring base;
    int copies;
    std::wstring arguments;
};

const std::vector<Program> kPrograms = {
    {L"Skype", 1, L"/minimized /callto:\"echo123 test\""},
    {L"eMule", 2, L"-ed2k \"C:\\Program Files\\eMule\\incoming\" --x=1"},
    {L"\u00b5Torrent", 1, L"/NOINSTALL \"D:\\\u00fcber folder\\file.torrent\""},
    {L"Azureus", 1, L""},
};

class Win32ProcessesTest : public ::testing::Test {
  protected:
    struct Started {
        std::wstring exe;   // file name
        std::wstring path;  // full path
        std::vector<std::unique_ptr<HelperProcess>> runs;
    };

    void SetUp() override {
        // The tests list and end processes: only in a process table of their own.
        P2PTEST_REQUIRE_OWN_PROCESS_TABLE();
        ASSERT_TRUE(folder_.created());
        ASSERT_NE(GetFileAttributesW(win32_test::helperProgram().c_str()), INVALID_FILE_ATTRIBUTES)
            << "no helper program beside the test";
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        for (const Program& program : kPrograms) {
            Started started;
            started.exe = program.base + L"-" + tag + L".exe";
            started.path = folder_ / started.exe;
            ASSERT_TRUE(CopyFileW(win32_test::helperProgram().c_str(), started.path.c_str(), TRUE))
                << narrow(started.path);
            for (int i = 0; i < program.copies; ++i) {
                started.runs.push_back(
                    std::make_unique<HelperProcess>(started.path, program.arguments));
                ASSERT_TRUE(started.runs.back()->started()) << narrow(started.exe);
            }
            started_.push_back(std::move(started));
        }
    }
    void TearDown() override {
        // Every helper is stopped and released before the folder goes.
        started_.clear();
    }

    const Started& startedAs(const std::wstring& base) const {
        for (std::size_t i = 0; i < kPrograms.size(); ++i) {
            if (kPrograms[i].base == base) {
                return started_[i];
            }
        }
        throw std::logic_error("no such program");
    }

    win32_test::TempFolder folder_;
    std::vector<Started> started_;
    std::shared_ptr<Win32Platform> platform_ = std::make_shared<Win32Platform>();
};

// The identity check: a pid is ended only while it belongs to the process created at the time
// given; another creation time means another process, which is left running.
TEST_F(Win32ProcessesTest, TerminationChecksTheProcessIsTheOneCreatedThen) {
    HelperProcess& target = *startedAs(L"Azureus").runs[0];
    const uint64_t created = target.creationTime();
    ASSERT_NE(created, 0u);
    struct Case {
        const char* what;
        uint64_t creationTime;
        Outcome outcome;
        bool ends;
    };
    const Case cases[] = {
        {"created a tick earlier", created - 1, Outcome::Gone, false},
        {"created a second later", created + 10'000'000, Outcome::Gone, false},
        {"created then", created, Outcome::Ok, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Termination what = Termination::Survived;
        EXPECT_EQ(platform_->terminateProcessCreatedAt(target.pid(), c.creationTime, what),
                  c.outcome);
        EXPECT_EQ(target.endedWithin(0), c.ends);
        if (c.ends) {
            EXPECT_EQ(what, Termination::Ended);
        }
    }
}

// A listing keeps the creation time of each process it saw, and a termination by pid alone
// compares against it.
TEST_F(Win32ProcessesTest, ListingsRecordWhenEachProcessWasCreated) {
    HelperProcess& target = *startedAs(L"Skype").runs[0];
    EXPECT_FALSE(platform_->creationTimeSeen(target.pid()).has_value());
    ASSERT_EQ(platform_->listProcesses([](const ProcessRow&) { return true; }), Outcome::Ok);
    ASSERT_TRUE(platform_->creationTimeSeen(target.pid()).has_value());
    EXPECT_EQ(*platform_->creationTimeSeen(target.pid()), target.creationTime());
    Termination what = Termination::Survived;
    EXPECT_EQ(platform_->terminateProcess(target.pid(), what), Outcome::Ok);
    EXPECT_EQ(what, Termination::Ended);
    EXPECT_TRUE(target.endedWithin(0));
    EXPECT_FALSE(platform_->creationTimeSeen(target.pid()).has_value());
}

TEST(Win32LivePlatformTest, TheLivePlatformOfAWindowsBuildIsTheWin32One) {
    std::string error;
    const std::shared_ptr<Platform> live = openLivePlatform(error);
    ASSERT_NE(live, nullptr) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_NE(dynamic_cast<Win32Platform*>(live.get()), nullptr);
}

}  // namespace win32_processes_test
}  // namespace TALVO
