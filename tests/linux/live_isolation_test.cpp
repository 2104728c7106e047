// The live tests leave alone what they did not start. Processes that the live tests would take
// for their own run beside them: programs named as catalog executables (eMule, WinMX, Skype) and a
// renamed executable that carries BitComet's signature records from the bundled database. The
// live test programs, each in a process table of its own nested in this test's, scan, look up and
// terminate such products; they pass, and every one of those processes still runs afterwards.
#include <memory>
#include <string>
#include <vector>

#include "LinuxTestSupport.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace live_isolation_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr int kBitComet = 8030;

struct Outsider {
    std::string what;
    std::unique_ptr<ChildProcess> process;
};

TEST(LiveIsolationTest, TheLiveTestsEndNothingTheyDidNotStart) {
    ScratchDir folder;
    std::vector<Outsider> outsiders;
    for (const char* name : {"eMule.exe", "WinMX.exe", "Skype.exe"}) {
        const std::string program = folder / name;
        ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
        outsiders.push_back({name, std::make_unique<ChildProcess>(
                                       program, std::vector<std::string>{program, "--minimized"})});
    }
#if defined(P2P_SIGNATURE_CARRIER)
    const std::string carrier = linux_test::writeSignatureCarrier(
        P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, kBitComet, folder, "session-helper");
    ASSERT_FALSE(carrier.empty()) << "records enough to detect the product";
    ChildOptions options;
    options.waitReady = false;
    outsiders.push_back(
        {"the carrier of BitComet's records",
         std::make_unique<ChildProcess>(carrier, std::vector<std::string>{carrier}, options)});
    ASSERT_TRUE(linux_test::runsImage(*outsiders.back().process, "session-helper"));
#endif
    for (const Outsider& outsider : outsiders) {
        ASSERT_TRUE(outsider.process->started() && outsider.process->running()) << outsider.what;
    }

    for (const char* program :
         {P2P_LINUX_SCAN_TEST, P2P_LINUX_PROCESSES_TEST, P2P_LINUX_SNAPSHOT_TEST,
          P2P_LINUX_CONTRACT_TEST, P2P_WINE_SCOPE_TEST}) {
        SCOPED_TRACE(program);
        const ProgramRun run = runProgram(program, {});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("[  SKIPPED ] every test"), std::string::npos)
            << "it ran no test: " << run.out;
        for (const Outsider& outsider : outsiders) {
            EXPECT_TRUE(outsider.process->running()) << outsider.what << " was ended";
        }
    }
}

}  // namespace live_isolation_test
}  // namespace TALVO
