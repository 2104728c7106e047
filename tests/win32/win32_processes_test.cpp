// The Win32 platform's processes against the real system: helper processes started under
// product-like names with known command lines, listed, looked up through the core's operations,
// their command lines read, and ended by pid, by name and only while they are the process seen.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/Text.h"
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

// ASCII letters swapped in case, the rest kept.
std::wstring swappedCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

class Win32ProcessesTest : public ::testing::Test {
  protected:
    struct Started {
        std::wstring exe;   // file name
        std::wstring path;  // full path
        std::vector<std::unique_ptr<HelperProcess>> runs;
        std::set<int32_t> pids() const {
            std::set<int32_t> out;
            for (const auto& run : runs) {
                out.insert(run->pid());
            }
            return out;
        }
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
    CoreMachine core_{platform_};
};

TEST_F(Win32ProcessesTest, ListingShowsEveryStartedProcessWithItsNameAndPath) {
    struct Seen {
        std::wstring name;
        std::optional<std::wstring> path;
        int times = 0;
    };
    std::map<int32_t, Seen> seen;
    ASSERT_EQ(platform_->listProcesses([&](const ProcessRow& row) {
        Seen& s = seen[row.pid];
        s.name.assign(row.name);
        if (row.path) {
            s.path.emplace(*row.path);
        }
        ++s.times;
        return true;
    }),
              Outcome::Ok);
    // This test program is in the table too.
    EXPECT_EQ(seen.count(static_cast<int32_t>(GetCurrentProcessId())), 1u);
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            SCOPED_TRACE(narrow(started.exe));
            const auto it = seen.find(run->pid());
            ASSERT_NE(it, seen.end());
            EXPECT_EQ(it->second.times, 1);
            EXPECT_EQ(narrow(it->second.name), narrow(started.exe));
            ASSERT_TRUE(it->second.path.has_value());
            EXPECT_TRUE(equalsIgnoreCase(*it->second.path, win32_test::longPath(started.path)))
                << narrow(*it->second.path);
        }
    }
}

TEST_F(Win32ProcessesTest, ListingStopsWhenTheVisitorSaysSo) {
    int visits = 0;
    ASSERT_EQ(platform_->listProcesses([&](const ProcessRow&) {
        ++visits;
        return visits < 2;
    }),
              Outcome::Ok);
    EXPECT_EQ(visits, 2);
}

TEST_F(Win32ProcessesTest, CoreLookupsByNameFindTheStartedProcesses) {
    for (const Started& started : started_) {
        const std::set<int32_t> pids = started.pids();
        for (const std::wstring& asked : {started.exe, swappedCase(started.exe)}) {
            SCOPED_TRACE(narrow(asked));
            int32_t pid = 0;
            EXPECT_EQ(core_.GetProcessIdByEXE(asked, pid), 0);
            EXPECT_EQ(pids.count(pid), 1u) << pid;

            std::vector<int32_t> listed;
            EXPECT_EQ(core_.GetProcessIdListByEXE(asked, listed), 0);
            EXPECT_EQ(std::set<int32_t>(listed.begin(), listed.end()), pids);
            EXPECT_EQ(listed.size(), pids.size());

            std::vector<std::wstring> paths;
            EXPECT_EQ(core_.GetExeFullPathFromProcessName(asked, paths), 0);
            EXPECT_EQ(paths.size(), pids.size());
            for (const std::wstring& path : paths) {
                EXPECT_TRUE(equalsIgnoreCase(path, win32_test::longPath(started.path)))
                    << narrow(path);
            }

            int32_t byPath = 0;
            EXPECT_EQ(
                core_.GetProcessPidByEXEAndPath(asked, win32_test::longPath(started.path), byPath),
                0);
            EXPECT_EQ(pids.count(byPath), 1u) << byPath;
        }
    }
    std::vector<std::wstring> names;
    ASSERT_EQ(core_.GetProcessListOfNames(names), 0);
    for (const Started& started : started_) {
        EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), started.exe)),
                  started.runs.size())
            << narrow(started.exe);
    }
}

TEST_F(Win32ProcessesTest, CoreLookupsOfANameNoneRunsAnswerNoSuchProcess) {
    const std::wstring absent = L"NoSuchProduct-" + win32_test::uniqueTag() + L".exe";
    int32_t pid = 123;
    EXPECT_EQ(core_.GetProcessIdByEXE(absent, pid), kStatusNoSuchProcess);
    EXPECT_EQ(pid, 0);
    std::vector<int32_t> pids{1};
    EXPECT_EQ(core_.GetProcessIdListByEXE(absent, pids), kStatusNoSuchProcess);
    EXPECT_TRUE(pids.empty());
    std::vector<std::wstring> paths{L"x"};
    EXPECT_EQ(core_.GetExeFullPathFromProcessName(absent, paths), kStatusNoSuchProcess);
    EXPECT_TRUE(paths.empty());
    // The path must match too: the right name under another folder is none.
    int32_t byPath = 5;
    EXPECT_EQ(core_.GetProcessPidByEXEAndPath(startedAs(L"Skype").exe,
                                              L"C:\\Elsewhere\\" + startedAs(L"Skype").exe, byPath),
              0);
    EXPECT_EQ(byPath, 0);
}

TEST_F(Win32ProcessesTest, CommandLinesAreTheOnesTheProcessesWereStartedWith) {
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            SCOPED_TRACE(narrow(run->commandLine()));
            std::wstring read;
            EXPECT_EQ(platform_->readCommandLine(run->pid(), read), Outcome::Ok);
            EXPECT_EQ(narrow(read), narrow(run->commandLine()));
            std::wstring viaCore;
            EXPECT_EQ(core_.GetProcessCommandLine(run->pid(), viaCore), 0);
            EXPECT_EQ(narrow(viaCore), narrow(run->commandLine()));
        }
    }
    std::wstring own;
    EXPECT_EQ(platform_->readCommandLine(static_cast<int32_t>(GetCurrentProcessId()), own),
              Outcome::Ok);
    EXPECT_EQ(narrow(own), narrow(GetCommandLineW()));
}

// A pid that no process has, one of a process that ended while the test still holds its handle,
// and one whose process is gone altogether.
TEST_F(Win32ProcessesTest, CommandLinesOfProcessesThatAreNotRunning) {
    HelperProcess& ended = *started_[0].runs[0];
    ended.stop();
    ASSERT_FALSE(ended.running());
    HelperProcess& released = *startedAs(L"Azureus").runs[0];
    const int32_t releasedPid = released.pid();
    ASSERT_TRUE(released.stopAndForget());

    struct Case {
        const char* what;
        int32_t pid;
        Outcome platform;
    };
    const Case cases[] = {
        {"negative pid", -8, Outcome::NotFound},
        {"pid no process has", 0x7FFFFFF0, Outcome::NotFound},
        {"ended, handle held", ended.pid(), Outcome::Gone},
        {"ended and released", releasedPid, Outcome::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring text = L"unchanged";
        EXPECT_EQ(platform_->readCommandLine(c.pid, text), c.platform) << outcomeName(c.platform);
        EXPECT_EQ(text, L"unchanged");
        EXPECT_EQ(core_.GetProcessCommandLine(c.pid, text), kStatusNoSuchProcess);
    }
}

TEST_F(Win32ProcessesTest, TerminationByPidEndsThatProcessOnly) {
    HelperProcess& target = *startedAs(L"Skype").runs[0];
    int32_t terminated = 0;
    ASSERT_EQ(core_.TerminateProcessByProcessID(target.pid(), terminated), 0);
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(target.endedWithin(0)) << "ended before the call returned";
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            if (run.get() != &target) {
                EXPECT_TRUE(run->running()) << narrow(started.exe);
            }
        }
    }
    // Ended, its handle still held by the test: gone; released: no such pid.
    Termination what = Termination::Survived;
    EXPECT_EQ(platform_->terminateProcess(target.pid(), what), Outcome::Gone);
    EXPECT_EQ(core_.TerminateProcessByProcessID(target.pid(), terminated), kStatusNoSuchProcess);
    EXPECT_EQ(terminated, 0);
    const int32_t pid = target.pid();
    ASSERT_TRUE(target.stopAndForget());
    EXPECT_EQ(platform_->terminateProcess(pid, what), Outcome::NotFound);
    EXPECT_EQ(platform_->terminateProcess(-4, what), Outcome::NotFound);
}

TEST_F(Win32ProcessesTest, TerminationByNameEndsEveryProcessOfThatName) {
    const Started& emule = startedAs(L"eMule");
    int32_t terminated = 0;
    ASSERT_EQ(core_.TerminateAllProcessesByEXE(swappedCase(emule.exe), terminated), 0);
    EXPECT_EQ(terminated, static_cast<int32_t>(emule.runs.size()));
    for (const auto& run : emule.runs) {
        EXPECT_TRUE(run->endedWithin(0));
    }
    for (const Started& started : started_) {
        if (&started != &emule) {
            for (const auto& run : started.runs) {
                EXPECT_TRUE(run->running()) << narrow(started.exe);
            }
        }
    }
    std::vector<int32_t> left;
    EXPECT_EQ(core_.GetProcessIdListByEXE(emule.exe, left), kStatusNoSuchProcess);
    // Nothing of that name is left to end.
    EXPECT_EQ(core_.TerminateAllProcessesByEXE(emule.exe, terminated), 0);
    EXPECT_EQ(terminated, 0);
}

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
