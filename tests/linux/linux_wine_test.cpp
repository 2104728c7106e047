// Windows programs that run under Wine, in the build's throwaway prefix: the listing shows the
// Windows image of each (its name and path from the command line Wine gives it, a Unix or
// relative path through the prefix's drives, as the Win32 platform under Wine shows it), whether
// it was started by a Windows path, a Unix path or a name in its folder; the core finds and ends
// them. The prefix's wineserver is stopped at the end, whatever the outcome.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinuxTestSupport.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace linux_wine_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::narrow;
using linux_test::swappedCase;
using linux_test::widen;

const std::vector<std::string> kWineEnvironment = {"WINEPREFIX=" P2P_WINE_TEST_PREFIX,
                                                   "WINEDEBUG=-all"};

// Stops the prefix's wineserver (and with it every program of the prefix) when destroyed.
class WineServerStop {
  public:
    ~WineServerStop() {
        ChildOptions options;
        options.environment = kWineEnvironment;
        options.waitReady = false;
        ChildProcess stop(P2P_WINESERVER, {"wineserver", "-k"}, options);
        stop.reap(30000);
    }
};

#if defined(P2P_WINE_CHILD)
// The first argument of a process's command line.
std::string firstArgument(pid_t pid) {
    const std::string line = linux_test::readText("/proc/" + std::to_string(pid) + "/cmdline");
    return line.substr(0, line.find('\0'));
}
#endif

TEST(LinuxWineTest, WindowsProgramsAreListedByTheirWindowsImage) {
#if !defined(P2P_WINE_CHILD)
    GTEST_SKIP() << "no Windows program was built (mingw-w64 not found)";
#else
    if (::access(P2P_WINE, X_OK) != 0 || ::access(P2P_WINESERVER, X_OK) != 0) {
        GTEST_SKIP() << "Wine is not installed";
    }
    const WineServerStop stopServer;
    // The prefix made (once) and its wineserver started before the programs: Wine programs that
    // start at once with no server running may each start a server of their own, and all but
    // one then fail.
    {
        ChildOptions options;
        options.waitReady = false;
        ChildProcess start(P2P_WINE_PREFIX_SCRIPT,
                           {"wine-prefix.sh", "start", P2P_WINE_TEST_PREFIX}, options);
        ASSERT_EQ(start.reap(100000), 0) << "scripts/wine-prefix.sh start took too long";
        ASSERT_TRUE(std::filesystem::exists(P2P_WINE_TEST_PREFIX "/.p2pdetect-ready"))
            << "scripts/wine-prefix.sh could not make the prefix";
    }
    p2ptest::ScratchDir folder;
    const std::string tag = std::to_string(::getpid());
    const std::string inPrefix = std::string(P2P_WINE_TEST_PREFIX) + "/drive_c/p2pdetect-tests";
    std::filesystem::create_directories(inPrefix);
    struct Removed {
        std::string folder;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{inPrefix};

    struct Case {
        const char* what;
        std::string copy;          // the file of this machine
        std::string startedAs;     // the program as Wine is given it
        std::string folder;        // where it is started
        std::wstring name;         // listed name
        std::wstring path;         // listed path
        std::wstring commandLine;  // shown command line
    };
    // A file outside the prefix's drive C: is on drive Z:, the root of this machine.
    const auto onDriveZ = [](std::string file) {
        std::replace(file.begin(), file.end(), '/', '\\');
        return widen("Z:" + file);
    };
    const std::string limeWire = "LimeWire-" + tag + ".exe";
    const std::string spaced = folder / ("Sleep er-" + tag + ".exe");
    const std::string emule = "eMule-" + tag + ".exe";
    const std::string onC = "OnC-" + tag + ".exe";
    const std::string relative = "Rel-" + tag + ".exe";
    const std::string here = folder.path().string();
    const std::vector<Case> cases = {
        {"a Windows path", inPrefix + "/" + limeWire, "C:\\p2pdetect-tests\\" + limeWire, here,
         widen(limeWire), widen("C:\\p2pdetect-tests\\" + limeWire),
         widen("C:\\p2pdetect-tests\\" + limeWire) + L" \"arg one\" two"},
        {"a Unix path", spaced, spaced, here, widen("Sleep er-" + tag + ".exe"), onDriveZ(spaced),
         L"\"" + widen(spaced) + L"\" \"arg one\" two"},
        {"a name in its folder", folder / emule, emule, here, widen(emule),
         onDriveZ(folder / emule), widen(emule) + L" \"arg one\" two"},
        {"a Unix path on drive C:", inPrefix + "/" + onC, inPrefix + "/" + onC, here, widen(onC),
         widen("C:\\p2pdetect-tests\\" + onC), widen(inPrefix + "/" + onC) + L" \"arg one\" two"},
        {"a relative path on drive C:", inPrefix + "/" + relative, "./" + relative, inPrefix,
         widen(relative), widen("C:\\p2pdetect-tests\\" + relative),
         widen("./" + relative) + L" \"arg one\" two"},
    };
    std::vector<std::unique_ptr<ChildProcess> > runs;
    for (const Case& c : cases) {
        ASSERT_TRUE(linux_test::copyProgram(P2P_WINE_CHILD, c.copy)) << c.copy;
        ChildOptions options;
        options.environment = kWineEnvironment;
        options.folder = c.folder;
        options.waitReady = false;
        runs.push_back(std::make_unique<ChildProcess>(
            P2P_WINE, std::vector<std::string>{"wine", c.startedAs, "arg one", "two"}, options));
        ASSERT_TRUE(runs.back()->started()) << c.what;
    }
    // Wine gives the process the Windows program's arguments once it runs it (the first run
    // also makes the prefix).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        while (firstArgument(runs[i]->pid()) != cases[i].startedAs) {
            ASSERT_TRUE(runs[i]->running()) << cases[i].what << ": Wine ended";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << cases[i].what;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    const auto platform = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{});
    CoreMachine core(platform);
    struct Row {
        std::wstring name;
        std::optional<std::wstring> path;
    };
    std::map<int32_t, Row> seen;
    ASSERT_EQ(platform->listProcesses([&](const ProcessRow& row) {
        Row& r = seen[row.pid];
        r.name.assign(row.name);
        if (row.path) {
            r.path.emplace(*row.path);
        }
        return true;
    }),
              Outcome::Ok);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const pid_t pid = runs[i]->pid();
        ASSERT_EQ(seen.count(pid), 1u);
        EXPECT_EQ(narrow(seen.at(pid).name), narrow(c.name));
        EXPECT_EQ(seen.at(pid).path, std::optional<std::wstring>(c.path));
        std::wstring line;
        EXPECT_EQ(platform->readCommandLine(pid, line), Outcome::Ok);
        EXPECT_EQ(narrow(line), narrow(c.commandLine));

        int32_t found = 0;
        EXPECT_EQ(core.GetProcessIdByEXE(swappedCase(c.name), found), 0);
        EXPECT_EQ(found, pid);
        std::vector<std::wstring> paths;
        EXPECT_EQ(core.GetExeFullPathFromProcessName(c.name, paths), 0);
        EXPECT_EQ(paths, std::vector<std::wstring>{c.path});
    }
    // Ended by name and by pid, as any other process.
    int32_t terminated = 0;
    EXPECT_EQ(core.TerminateAllProcessesByEXE(cases[0].name, terminated), 0);
    EXPECT_EQ(terminated, 1);
    for (std::size_t i = 1; i < cases.size(); ++i) {
        EXPECT_EQ(core.TerminateProcessByProcessID(runs[i]->pid(), terminated), 0);
        EXPECT_EQ(terminated, 1);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(runs[i]->reap(0), SIGKILL) << cases[i].what;
    }
#endif
}

}  // namespace linux_wine_test
}  // namespace TALVO
