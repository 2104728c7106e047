// The Linux platform's processes against this machine, beyond the contract that every platform
// keeps (tests/contract): copies of the helper program started under product-like names, listed
// in /proc's order, through removed images, ending processes and other threads, ended only while
// they are the process seen (start times, pids handed on, no pidfd); processes of another user;
// the loaded libraries; the live platform.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstddef>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LinuxTestSupport.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/Text.h"
#include "support/ProcessListing.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace linux_processes_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::inForkedProcess;
using linux_test::narrow;
using linux_test::widen;

// A product-like program: its base name, how many copies run, the arguments each gets (UTF-8),
// and how its command line shows them.
struct Program {
    std::string base;
    int copies;
    std::vector<std::string> arguments;
    std::wstring shownArguments;
};

const std::vector<Program> kPrograms = {
    {"eMule",
     2,
     {"-ed2k", "C:\\Program Files\\eMule\\incoming", "--x=1"},
     L"-ed2k \"C:\\Program Files\\eMule\\incoming\" --x=1"},
    {"LimeWire", 1, {}, L""},
    {"Lime Wire",
     1,
     {"say \"hi\"", "", "tab\there", "C:\\dir with space\\"},
     L"\"say \\\"hi\\\"\" \"\" \"tab\there\" \"C:\\dir with space\\\\\""},
    {"\xc2\xb5Torrent",
     1,
     {"/NOINSTALL",
      "D:\\\xc3\xbc"
      "ber folder\\file.torrent",
      "--path=C:\\x\\"},
     L"/NOINSTALL \"D:\\\u00fcber folder\\file.torrent\" --path=C:\\x\\"},
};

class LinuxProcessesTest : public ::testing::Test {
  protected:
    struct Started {
        const Program* program = nullptr;
        std::string exe;   // file name
        std::string path;  // full path
        std::vector<std::unique_ptr<ChildProcess>> runs;
        std::set<int32_t> pids() const {
            std::set<int32_t> out;
            for (const auto& run : runs) {
                out.insert(run->pid());
            }
            return out;
        }
        std::vector<std::string> argv() const {
            std::vector<std::string> out{path};
            out.insert(out.end(), program->arguments.begin(), program->arguments.end());
            return out;
        }
        std::wstring commandLine() const {
            std::wstring line = widen(path);
            if (path.find(' ') != std::string::npos) {
                line = L"\"" + line + L"\"";
            }
            if (!program->shownArguments.empty()) {
                line += L" " + program->shownArguments;
            }
            return line;
        }
    };

    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        const std::string tag = std::to_string(::getpid());
        for (const Program& program : kPrograms) {
            Started started;
            started.program = &program;
            started.exe = program.base + "-" + tag + ".exe";
            started.path = folder_ / started.exe;
            ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, started.path)) << started.path;
            for (int i = 0; i < program.copies; ++i) {
                started.runs.push_back(
                    std::make_unique<ChildProcess>(started.path, started.argv()));
                ASSERT_TRUE(started.runs.back()->started()) << started.exe;
            }
            started_.push_back(std::move(started));
        }
    }
    void TearDown() override {
        // Every child is stopped and reaped before the folder goes.
        started_.clear();
    }

    const Started& startedAs(const std::string& base) const {
        for (const Started& started : started_) {
            if (started.program->base == base) {
                return started;
            }
        }
        throw std::logic_error("no such program");
    }
    std::vector<ChildProcess*> allRuns() const {
        std::vector<ChildProcess*> all;
        for (const Started& started : started_) {
            for (const auto& run : started.runs) {
                all.push_back(run.get());
            }
        }
        return all;
    }

    p2ptest::ScratchDir folder_;
    std::vector<Started> started_;
    std::shared_ptr<LinuxPlatform> platform_ =
        std::make_shared<LinuxPlatform>(LinuxPlatformOptions{});
    CoreMachine core_{platform_};
};

// A kernel thread's pid (no command line, not a zombie); none where none is visible.
std::optional<int32_t> aKernelThread() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<int32_t>(std::stol(name));
        const std::string state = linux_test::statField(pid, 3);
        std::error_code error;
        const bool image = std::filesystem::exists(entry.path() / "exe", error);
        if (!state.empty() && state != "Z" && !image &&
            error == std::errc::no_such_file_or_directory &&
            linux_test::readText(entry.path() / "cmdline").empty()) {
            return pid;
        }
    }
    return std::nullopt;
}

using p2ptest::listAll;
using p2ptest::SeenRow;

// The listing in /proc's order, which is the pids' (the contract suite checks the rows of the
// started processes and of this program): a kernel thread, where one is visible, by its comm
// without a path.
TEST_F(LinuxProcessesTest, ListingIsInPidOrderAndShowsKernelThreadsWithoutAPath) {
    std::vector<int32_t> order;
    const std::map<int32_t, SeenRow> seen = listAll(*platform_, &order);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "a pid twice";
    if (const std::optional<int32_t> thread = aKernelThread()) {
        const auto it = seen.find(*thread);
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(narrow(it->second.name), linux_test::statField(*thread, 2));
        EXPECT_FALSE(it->second.path.has_value());
    }
}

// An image removed while its process runs: /proc shows its path with " (deleted)" after it; the
// listing shows the program's name and the path where the image was.
TEST_F(LinuxProcessesTest, AProcessWhoseImageWasRemovedKeepsItsNameAndPath) {
    const std::string exe = "Removed-" + std::to_string(::getpid()) + ".exe";
    const std::string path = folder_ / exe;
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, path));
    ChildProcess removed(path, {path});
    ASSERT_TRUE(removed.started());
    ASSERT_TRUE(std::filesystem::remove(path));
    ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(removed.pid()) + "/exe"),
              path + " (deleted)");
    const std::map<int32_t, SeenRow> seen = listAll(*platform_);
    ASSERT_EQ(seen.count(removed.pid()), 1u);
    EXPECT_EQ(narrow(seen.at(removed.pid()).name), exe);
    EXPECT_EQ(seen.at(removed.pid()).path, std::optional<std::wstring>(widen(path)));
    int32_t pid = 0;
    EXPECT_EQ(core_.GetProcessIdByEXE(widen(exe), pid), 0);
    EXPECT_EQ(pid, removed.pid());
}

// Listings from several threads at once, while another thread ends processes by name: each
// listing sees every process that runs throughout, and the processes of that name are ended once.
TEST_F(LinuxProcessesTest, ListingsFromSeveralThreadsWhileProcessesAreEnded) {
    const Started& emule = startedAs("eMule");
    const std::set<int32_t> throughout = startedAs("LimeWire").pids();
    std::atomic<int> incomplete{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::set<int32_t> found;
                platform_->listProcesses([&](const ProcessRow& row) {
                    found.insert(row.pid);
                    return true;
                });
                for (const int32_t pid : throughout) {
                    incomplete += found.count(pid) == 0 ? 1 : 0;
                }
            }
        });
    }
    int ended = 0;
    for (int i = 0; i < 20; ++i) {
        int32_t terminated = 0;
        EXPECT_EQ(core_.TerminateAllProcessesByEXE(widen(emule.exe), terminated), 0);
        ended += terminated;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(ended, static_cast<int>(emule.runs.size()));
    for (const auto& run : emule.runs) {
        EXPECT_EQ(run->reap(0), SIGKILL);
    }
}

// A process that ends while the walk runs is left out, and so is one that has ended but is not
// reaped yet (a zombie).
TEST_F(LinuxProcessesTest, ProcessesThatHaveEndedAreLeftOut) {
    ChildProcess& zombie = *startedAs("eMule").runs[0];
    zombie.kill();
    ASSERT_TRUE(zombie.endedWithin(5000));
    std::vector<ChildProcess*> others;
    for (ChildProcess* run : allRuns()) {
        if (run != &zombie) {
            others.push_back(run);
        }
    }
    std::sort(others.begin(), others.end(),
              [](const ChildProcess* a, const ChildProcess* b) { return a->pid() < b->pid(); });
    ChildProcess& first = *others.front();
    ChildProcess& last = *others.back();
    bool ended = false;
    std::set<int32_t> seen;
    ASSERT_EQ(platform_->listProcesses([&](const ProcessRow& row) {
        if (row.pid == first.pid()) {
            // The walk has read the table; the last child ends before the walk reaches it.
            last.kill();
            ended = last.reap().has_value();
        }
        seen.insert(row.pid);
        return true;
    }),
              Outcome::Ok);
    ASSERT_TRUE(ended);
    EXPECT_EQ(seen.count(last.pid()), 0u);
    EXPECT_EQ(seen.count(zombie.pid()), 0u);
    EXPECT_EQ(seen.count(first.pid()), 1u);
    // Both are ended for the core too.
    std::vector<int32_t> pids;
    EXPECT_EQ(core_.GetProcessIdListByEXE(widen(startedAs("eMule").exe), pids), 0);
    EXPECT_EQ(pids, std::vector<int32_t>{startedAs("eMule").runs[1]->pid()});
}

// A listing records each process's start time, and a termination by pid alone compares with it.
TEST_F(LinuxProcessesTest, ListingsRecordWhenEachProcessStarted) {
    ChildProcess& target = *startedAs("LimeWire").runs[0];
    EXPECT_FALSE(platform_->startTimeSeen(target.pid()).has_value());
    listAll(*platform_);
    for (ChildProcess* run : allRuns()) {
        ASSERT_TRUE(platform_->startTimeSeen(run->pid()).has_value()) << run->pid();
        EXPECT_EQ(*platform_->startTimeSeen(run->pid()), linux_test::startTimeOf(run->pid()));
    }
    // The next listings keep them.
    listAll(*platform_);
    EXPECT_EQ(platform_->startTimeSeen(target.pid()), linux_test::startTimeOf(target.pid()));
    Termination what = Termination::Survived;
    EXPECT_EQ(platform_->terminateProcess(target.pid(), what), Outcome::Ok);
    EXPECT_EQ(what, Termination::Ended);
    EXPECT_EQ(target.reap(0), SIGKILL);
}

// The core answers lookups from its last listing while the table's version stands: a process
// started or ended since (by anyone, not only through the platform) is seen at once.
TEST_F(LinuxProcessesTest, CoreLookupsSeeProcessesStartedAndEndedSinceTheLastListing) {
    const Started& limeWire = startedAs("LimeWire");
    const std::wstring exe = widen(limeWire.exe);
    int32_t pid = 0;
    ASSERT_EQ(core_.GetProcessIdByEXE(exe, pid), 0);

    const std::string later = folder_ / ("Later-" + std::to_string(::getpid()) + ".exe");
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, later));
    auto laterRun = std::make_unique<ChildProcess>(later, std::vector<std::string>{later});
    ASSERT_TRUE(laterRun->started());
    const std::wstring laterExe = widen(std::filesystem::path(later).filename().string());
    EXPECT_EQ(core_.GetProcessIdByEXE(laterExe, pid), 0);
    EXPECT_EQ(pid, laterRun->pid());

    laterRun.reset();  // killed and reaped by the test, not through the platform
    // An end that the platform did not make shows in the system's thread count, which threads
    // started meanwhile anywhere on the machine can make up for; the listing's lifetime bounds
    // how long a lookup may answer from the listing before.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(LinuxPlatform::kTableVersionLifetimeMs + 1));
    EXPECT_EQ(core_.GetProcessIdByEXE(laterExe, pid), kStatusNoSuchProcess);
    EXPECT_EQ(core_.GetProcessIdByEXE(exe, pid), 0);
}

// A kernel thread has no command line: an empty one (the contract suite checks the pids of no
// process, of a process that ended and of one reaped).
TEST_F(LinuxProcessesTest, TheCommandLineOfAKernelThreadIsEmpty) {
    const std::optional<int32_t> thread = aKernelThread();
    if (!thread) {
        GTEST_SKIP() << "no kernel thread is visible here";
    }
    SCOPED_TRACE("kernel thread " + std::to_string(*thread));
    std::wstring text = L"unchanged";
    EXPECT_EQ(platform_->readCommandLine(*thread, text), Outcome::Ok);
    EXPECT_EQ(text, L"");
}

// A thread's id is no process's: /proc answers for it, but it is not ended (which would end its
// whole process).
TEST_F(LinuxProcessesTest, TerminationOfAThreadsIdEndsNothing) {
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    std::thread worker([&] {
        tid = ::gettid();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    Termination what = Termination::Survived;
    EXPECT_EQ(platform_->terminateProcess(tid, what), Outcome::NotFound);
    done = true;
    worker.join();
}

// The identity check: a pid is ended only while it belongs to the process that started at the
// time given; another start time means another process, which is left running.
TEST_F(LinuxProcessesTest, TerminationChecksTheProcessIsTheOneThatStartedThen) {
    ChildProcess& target = *startedAs("LimeWire").runs[0];
    const uint64_t started = linux_test::startTimeOf(target.pid());
    ASSERT_NE(started, 0u);
    struct Case {
        const char* what;
        uint64_t startTime;
        Outcome outcome;
        bool ends;
    };
    const Case cases[] = {
        {"started a tick earlier", started - 1, Outcome::Gone, false},
        {"started a second later", started + 100, Outcome::Gone, false},
        {"started then", started, Outcome::Ok, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Termination what = Termination::Survived;
        EXPECT_EQ(platform_->terminateProcessStartedAt(target.pid(), c.startTime, what), c.outcome);
        EXPECT_EQ(target.endedWithin(c.ends ? 0 : 50), c.ends);
        if (c.ends) {
            EXPECT_EQ(what, Termination::Ended);
        }
    }
    EXPECT_EQ(target.reap(0), SIGKILL);
}

// Hands `pid` to a new process: the system's next pid is set just before it (which takes root),
// then the helper is started; null when another process took the pid first.
std::unique_ptr<ChildProcess> startAt(pid_t pid, const std::string& program) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        {
            std::ofstream next("/proc/sys/kernel/ns_last_pid");
            next << (pid - 1);
            if (!next.flush()) {
                return nullptr;
            }
        }
        auto child = std::make_unique<ChildProcess>(program, std::vector<std::string>{program});
        if (child->pid() == pid && child->started()) {
            return child;
        }
    }
    return nullptr;
}

// A pid that passes to another process between the listing and the termination: the new process
// is left running and the termination answers Gone; a listing that sees the new one ends it.
TEST_F(LinuxProcessesTest, APidHandedToAnotherProcessSinceTheListingIsNotEnded) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing out a chosen pid takes root";
    }
    ChildProcess& first = *startedAs("LimeWire").runs[0];
    const pid_t pid = first.pid();
    listAll(*platform_);
    ASSERT_EQ(platform_->startTimeSeen(pid), linux_test::startTimeOf(pid));
    first.kill();
    ASSERT_EQ(first.reap(), SIGKILL);
    // Two clock ticks later, so that the start times differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string other = folder_ / "Other.exe";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, other));
    const std::unique_ptr<ChildProcess> second = startAt(pid, other);
    if (!second) {
        GTEST_SKIP() << "another process took pid " << pid;
    }
    ASSERT_NE(linux_test::startTimeOf(pid), *platform_->startTimeSeen(pid));

    Termination what = Termination::Survived;
    EXPECT_EQ(platform_->terminateProcess(pid, what), Outcome::Gone);
    int32_t terminated = 7;
    EXPECT_EQ(core_.TerminateProcessByProcessID(pid, terminated), kStatusNoSuchProcess);
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(second->running());

    const std::map<int32_t, SeenRow> seen = listAll(*platform_);
    ASSERT_EQ(seen.count(pid), 1u);
    EXPECT_EQ(narrow(seen.at(pid).name), "Other.exe");
    EXPECT_EQ(platform_->startTimeSeen(pid), linux_test::startTimeOf(pid));
    EXPECT_EQ(platform_->terminateProcess(pid, what), Outcome::Ok);
    EXPECT_EQ(what, Termination::Ended);
    EXPECT_EQ(second->reap(0), SIGKILL);
}

// Within a question the core answers from the question's listing however old it is (a whole
// scan's): a process of the product's name that took the pid of one the listing saw is not the
// one listed, and the core's termination by name leaves it running. Once a termination was asked,
// the next lookup lists again, sees the new process, and its termination ends it.
TEST_F(LinuxProcessesTest, AQuestionsOlderListingDoesNotEndAProcessThatTookAListedPid) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing out a chosen pid takes root";
    }
    const Started& limeWire = startedAs("LimeWire");
    ChildProcess& first = *limeWire.runs[0];
    const pid_t pid = first.pid();
    core_.questionBegins();
    int32_t found = 0;
    ASSERT_EQ(core_.GetProcessIdByEXE(widen(limeWire.exe), found), 0);
    ASSERT_EQ(found, pid);
    first.kill();
    ASSERT_EQ(first.reap(), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // start times a few ticks apart
    const std::unique_ptr<ChildProcess> second = startAt(pid, limeWire.path);
    if (!second) {
        core_.questionEnds();
        GTEST_SKIP() << "another process took pid " << pid;
    }

    int32_t terminated = 7;
    EXPECT_EQ(core_.TerminateAllProcessesByEXE(widen(limeWire.exe), terminated), 0);
    EXPECT_EQ(terminated, 0) << "the listed process had ended; the new one is another";
    EXPECT_TRUE(second->running());

    ASSERT_EQ(core_.GetProcessIdByEXE(widen(limeWire.exe), found), 0);
    EXPECT_EQ(found, pid);
    EXPECT_EQ(core_.TerminateAllProcessesByEXE(widen(limeWire.exe), terminated), 0);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(second->reap(0), SIGKILL);
    core_.questionEnds();
}

std::optional<passwd> nobody() {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) {
        return std::nullopt;
    }
    return *entry;
}

// A process of another user, seen by root: its image is readable, so it is listed as any other,
// and root ends it.
TEST_F(LinuxProcessesTest, RootSeesAndEndsAnotherUsersProcess) {
    const std::optional<passwd> user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and a user 'nobody'";
    }
    const Started& limeWire = startedAs("LimeWire");
    ChildOptions options;
    options.uid = user->pw_uid;
    options.gid = user->pw_gid;
    ChildProcess theirs(limeWire.path, limeWire.argv(), options);
    ASSERT_TRUE(theirs.started());
    ASSERT_EQ(linux_test::statField(theirs.pid(), 2), limeWire.exe.substr(0, 15));

    const std::map<int32_t, SeenRow> seen = listAll(*platform_);
    ASSERT_EQ(seen.count(theirs.pid()), 1u);
    EXPECT_EQ(narrow(seen.at(theirs.pid()).name), limeWire.exe);
    EXPECT_EQ(seen.at(theirs.pid()).path, std::optional<std::wstring>(widen(limeWire.path)));
    std::vector<int32_t> pids;
    EXPECT_EQ(core_.GetProcessIdListByEXE(widen(limeWire.exe), pids), 0);
    EXPECT_EQ(std::set<int32_t>(pids.begin(), pids.end()),
              (std::set<int32_t>{limeWire.runs[0]->pid(), theirs.pid()}));
    int32_t terminated = 0;
    EXPECT_EQ(core_.TerminateProcessByProcessID(theirs.pid(), terminated), 0);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(theirs.reap(0), SIGKILL);
}

// The account of each process is its real uid, by its name where the user database has one and
// by its number where it has none; the test's own processes are root's.
TEST_F(LinuxProcessesTest, EachProcessIsNamedByTheAccountItRunsAs) {
    const std::optional<passwd> user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and a user 'nobody'";
    }
    uid_t nameless = 61000;
    while (::getpwuid(nameless) != nullptr) {
        ++nameless;
    }
    const Started& limeWire = startedAs("LimeWire");
    const struct {
        const char* what;
        std::optional<uid_t> uid;
        std::string user;
    } cases[] = {
        {"the test's own", std::nullopt, "root"},
        {"nobody's", user->pw_uid, user->pw_name},
        {"of a uid without a name", nameless, std::to_string(nameless)},
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildOptions options;
        options.uid = c.uid;
        options.gid = c.uid ? std::optional<gid_t>(user->pw_gid) : std::nullopt;
        children.push_back(std::make_unique<ChildProcess>(limeWire.path, limeWire.argv(), options));
        ASSERT_TRUE(children.back()->started());
        std::wstring named = L"unchanged";
        EXPECT_EQ(platform_->processUser(children.back()->pid(), named), Outcome::Ok);
        EXPECT_EQ(narrow(named), c.user);
    }
    // Ended and not yet reaped: gone.
    children.back()->kill();
    ASSERT_TRUE(children.back()->endedWithin(5000));
    std::wstring named = L"unchanged";
    EXPECT_EQ(platform_->processUser(children.back()->pid(), named), Outcome::Gone);
    EXPECT_EQ(named, L"unchanged");
}

// Root's process seen by another user (this test, forked and turned into 'nobody'): listed by
// its command line's first argument without a path, which its row says was denied (the process
// could not be inspected), its command line readable, its termination refused.
TEST_F(LinuxProcessesTest, AnotherUserSeesRootsProcessWithoutItsPathAndCannotEndIt) {
    const std::optional<passwd> user = nobody();
    if (::geteuid() != 0 || !user) {
        GTEST_SKIP() << "needs root and a user 'nobody'";
    }
    const Started& started = startedAs("Lime Wire");
    const pid_t target = started.runs[0]->pid();
    const std::string out = inForkedProcess([&]() -> std::string {
        if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0) {
            return "setuid failed";
        }
        LinuxPlatform theirs(LinuxPlatformOptions{});
        std::string name = "(not listed)";
        std::string path = "(none)";
        std::string pathOutcome;
        theirs.listProcesses([&](const ProcessRow& row) {
            if (row.pid == target) {
                name = narrow(std::wstring(row.name));
                if (row.path) {
                    path = narrow(std::wstring(*row.path));
                }
                pathOutcome = outcomeName(row.pathOutcome);
            }
            return true;
        });
        std::wstring line;
        const Outcome read = theirs.readCommandLine(target, line);
        Termination what = Termination::Survived;
        const Outcome ended = theirs.terminateProcess(target, what);
        return name + "\n" + path + "\n" + outcomeName(read) + "\n" + narrow(line) + "\n" +
               outcomeName(ended) + "\n" + pathOutcome + "\n";
    });
    const std::vector<std::string> lines = p2ptest::splitLines(out);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], started.exe);
    EXPECT_EQ(lines[1], "(none)");
    EXPECT_EQ(lines[2], "ok");
    EXPECT_EQ(lines[3], narrow(started.commandLine()));
    EXPECT_EQ(lines[4], "access denied");
    EXPECT_EQ(lines[5], "access denied") << "why the row has no path";
    EXPECT_TRUE(started.runs[0]->running());
}

// Makes pidfd_open answer ENOSYS in this process, as a system before Linux 5.3 does.
bool refusePidfdOpen() {
    const sock_filter filter[] = {
        {static_cast<uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0,
         static_cast<uint32_t>(offsetof(seccomp_data, nr))},
        {static_cast<uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), 0, 1,
         static_cast<uint32_t>(SYS_pidfd_open)},
        {static_cast<uint16_t>(BPF_RET | BPF_K), 0, 0,
         static_cast<uint32_t>(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))},
        {static_cast<uint16_t>(BPF_RET | BPF_K), 0, 0, static_cast<uint32_t>(SECCOMP_RET_ALLOW)},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)),
                       const_cast<sock_filter*>(filter)};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS;
}

// Where the system has no pidfd, a termination makes the same checks by pid: a wrong start time
// is another process, left running; the process the listing saw is ended; a thread's id is none.
TEST_F(LinuxProcessesTest, TerminationsWithoutPidfdCheckTheProcessToo) {
    ChildProcess& target = *startedAs("LimeWire").runs[0];
    const uint64_t started = linux_test::startTimeOf(target.pid());
    const std::string out = inForkedProcess([&]() -> std::string {
        if (!refusePidfdOpen()) {
            return "no seccomp";
        }
        LinuxPlatform platform(LinuxPlatformOptions{});
        Termination what = Termination::Survived;
        std::string report;
        report += outcomeName(platform.terminateProcessStartedAt(target.pid(), started + 1, what));
        report += std::string("\n") + (::kill(target.pid(), 0) == 0 ? "running" : "ended") + "\n";
        platform.listProcesses([](const ProcessRow&) { return true; });
        report += std::string(outcomeName(platform.terminateProcess(target.pid(), what))) + "\n";
        report += std::string(what == Termination::Ended ? "ended" : "survived") + "\n";
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            tid = ::gettid();
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (tid == 0) {
            std::this_thread::yield();
        }
        report += std::string(outcomeName(platform.terminateProcess(tid, what))) + "\n";
        done = true;
        worker.join();
        return report;
    });
    EXPECT_EQ(out, "gone\nrunning\nok\nended\nnot found\n");
    EXPECT_EQ(target.reap(0), SIGKILL);
    EXPECT_TRUE(startedAs("eMule").runs[0]->running());
}

// Libraries beside the core library, which the contract suite finds (by the name before the
// first dot, in any case): the test program itself, by its file name's stem, and the C library.
TEST(LinuxLoadedLibrariesTest, TheProgramAndTheCLibraryAreFoundByTheirNames) {
    const auto self = std::filesystem::canonical("/proc/self/exe");
    LinuxPlatform platform(LinuxPlatformOptions{});
    std::wstring path = L"unchanged";
    ASSERT_EQ(platform.loadedLibraryPath(widen(self.stem().string()), path), Outcome::Ok);
    EXPECT_EQ(std::filesystem::canonical(narrow(path)), self);
    std::wstring libc;
    ASSERT_EQ(platform.loadedLibraryPath(L"LIBC", libc), Outcome::Ok);
    EXPECT_EQ(std::filesystem::path(narrow(libc)).filename().string().rfind("libc.so", 0), 0u)
        << narrow(libc);
}

TEST(LinuxLivePlatformTest, TheLivePlatformOfALinuxBuildIsTheLinuxOne) {
    linux_test::EnvironmentVariable prefix("WINEPREFIX", std::nullopt);
    p2ptest::ScratchDir home;
    linux_test::EnvironmentVariable homeVariable("HOME", home.path().string());
    std::string error;
    const std::shared_ptr<Platform> live = openLivePlatform(error);
    ASSERT_NE(live, nullptr) << error;
    EXPECT_TRUE(error.empty());
    const auto* linuxPlatform = dynamic_cast<LinuxPlatform*>(live.get());
    ASSERT_NE(linuxPlatform, nullptr);
    EXPECT_EQ(linuxPlatform->windows(), nullptr);
    bool self = false;
    EXPECT_EQ(live->listProcesses([&](const ProcessRow& row) {
        self = self || row.pid == ::getpid();
        return true;
    }),
              Outcome::Ok);
    EXPECT_TRUE(self);
}

}  // namespace linux_processes_test
}  // namespace TALVO
