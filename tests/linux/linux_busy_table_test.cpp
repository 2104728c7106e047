// The live machine while processes are created all the time (a loop that starts /bin/true again
// and again beside the test): a signature reading and a whole scan through the host's library
// each list the process table once, as on a quiet machine, and p2pdetect scan answers as it does
// on a quiet one. The listings are counted by the Linux platform under the host's layers.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallBracket.h"
#include "LinuxTestSupport.h"
#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace linux_busy_table_test {

using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr int kProcesses = 200;
constexpr int kNames = 40;
constexpr int kBitComet = 8030;  // a product with signature records in the bundled database
// Products of the bundled catalog that run among the processes started, by their names.
const char* const kProductImages[] = {"emule.exe", "Azureus.exe", "Grokster.exe"};
constexpr int kEMule = 8200;
constexpr int kAzureus = 8310;
constexpr int kGrokster = 8320;

// A process that starts /bin/true, waits for it, and starts it again, until it is stopped (and
// reaped) by its destructor; it dies with the test. The processes it leaves behind when stopped
// are reaped by the first process of the test's PID namespace.
class CreationLoop {
  public:
    CreationLoop() {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(1);
            }
            for (;;) {
                const pid_t child = ::fork();
                if (child == 0) {
                    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                if (child > 0) {
                    ::waitpid(child, nullptr, 0);
                }
            }
        }
    }
    ~CreationLoop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    CreationLoop(const CreationLoop&) = delete;
    CreationLoop& operator=(const CreationLoop&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The Linux platform below the host's layers of `session`'s machine.
LinuxPlatform* linuxPlatformOf(p2phost::Session& session) {
    Platform* platform = &session.terminations();
    while (auto* layer = dynamic_cast<PlatformWrapper*>(platform)) {
        platform = &layer->target();
    }
    return dynamic_cast<LinuxPlatform*>(platform);
}

class LinuxBusyTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> images;
        for (int i = 0; i < kNames; ++i) {
            images.push_back(folder_ /
                             (i < 3 ? kProductImages[i] : "app" + std::to_string(i) + ".exe"));
            ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, images.back()));
        }
        for (int i = 0; i < kProcesses; ++i) {
            const std::string& image = images[static_cast<std::size_t>(i % kNames)];
            children_.push_back(std::make_unique<ChildProcess>(image, std::vector{image}));
            ASSERT_TRUE(children_.back()->started());
        }
#if defined(P2P_SIGNATURE_CARRIER)
        // One of them a renamed executable that carries BitComet's records, which the reading
        // finds.
        const std::string renamed = linux_test::writeSignatureCarrier(
            P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, kBitComet, folder_, "notes-viewer");
        ASSERT_FALSE(renamed.empty());
        linux_test::ChildOptions options;
        options.waitReady = false;
        carrier_ = std::make_unique<ChildProcess>(renamed, std::vector{renamed}, options);
        ASSERT_TRUE(linux_test::runsImage(*carrier_, "notes-viewer"));
#endif
        options_.module = P2P_MODULE_PATH;
        options_.products = P2P_CATALOG;
    }

    // The answers of a scan by p2pdetect, by product id.
    nlohmann::json scanAnswers() {
        const ProgramRun scan =
            runProgram(P2P_HOST_PROGRAM,
                       {"scan", "--json", "--module", P2P_MODULE_PATH, "--products", P2P_CATALOG});
        EXPECT_EQ(scan.status, 0) << scan.err;
        nlohmann::json answers = nlohmann::json::object();
        for (const auto& product : p2ptest::reportProducts(scan.out)) {
            answers[std::to_string(product["id"].get<int>())] = {
                product["installed"], product["running"], product["networks"]};
        }
        return answers;
    }

    ScratchDir home_;
    EnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    EnvironmentVariable prefixVariable_{"WINEPREFIX", std::nullopt};
    ScratchDir folder_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
    std::unique_ptr<ChildProcess> carrier_;  // where this processor has a carrier
    p2phost::CommonOptions options_;
};

// The loop makes the table change under every lookup: outside a question, lookups list it again
// and again, which is what a question must not do.
TEST_F(LinuxBusyTableTest, OutsideAQuestionTheLoopMakesLookupsListAgain) {
    const CreationLoop loop;
    ASSERT_TRUE(loop.started());
    const auto platform = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{});
    CoreMachine core(platform);
    int32_t pid = 0;
    for (int lookup = 0; lookup < 20; ++lookup) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(core.GetProcessIdByEXE(L"app5.exe", pid), 0);
    }
    EXPECT_GT(platform->listingsMade(), 10u);
}

// One reading of a product's signature records, as the host asks it (one call, one question),
// and a whole scan of the bundled catalog with the processes it could not inspect: one listing
// each, with the loop running as without it.
TEST_F(LinuxBusyTableTest, AReadingAndAScanListTheTableOnceEach) {
    std::set<int> quiet;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "with the loop" : "without it");
        std::optional<CreationLoop> loop;
        if (busy) {
            loop.emplace();
            ASSERT_TRUE(loop->started());
        }
        p2phost::Session session(options_);
        session.useMachine();
        const p2phost::LoadedModule& module = session.module();
        LinuxPlatform* platform = linuxPlatformOf(session);
        ASSERT_NE(platform, nullptr);

        const p2phost::BoundExport* reading = module.find("P2P_ParseXMLData");
        ASSERT_NE(reading, nullptr);
        const auto* parse = std::get_if<p2pdetect::ParseXMLDataFn>(&reading->fn);
        ASSERT_NE(parse, nullptr);
        uint64_t before = platform->listingsMade();
        int32_t status = -1;
        p2phost::bracketCall(nullptr, [&] { status = (*parse)(kBitComet); });
        if (carrier_) {
            EXPECT_EQ(status, 0) << "the carrier's records were found";
        }
        EXPECT_EQ(platform->listingsMade() - before, 1u) << "the reading";

        std::vector<const p2phost::Product*> products;
        for (const p2phost::Product& product : session.catalog().products) {
            products.push_back(&product);
        }
        before = platform->listingsMade();
        const p2phost::CatalogScan scan = p2phost::scanWithUninspected(session, products);
        EXPECT_EQ(platform->listingsMade() - before, 1u) << "the scan";
        std::set<int> running;
        for (const p2phost::ScannedProduct& product : scan.products) {
            if (p2phost::flagAnswer(product.running).value_or(false)) {
                running.insert(product.product->id);
            }
        }
        if (!busy) {
            quiet = running;
        }
        EXPECT_EQ(running, quiet);
        TALVO::CErrorInfo::takeEntries();
    }
    std::set<int> expected = {kEMule, kAzureus, kGrokster};
    if (carrier_) {
        expected.insert(kBitComet);
    }
    for (const int id : expected) {
        EXPECT_EQ(quiet.count(id), 1u) << id << " runs";
    }
}

// p2pdetect scan answers on the busy machine as on the quiet one.
TEST_F(LinuxBusyTableTest, TheScanAnswersAsOnAQuietMachine) {
    const nlohmann::json quiet = scanAnswers();
    ASSERT_FALSE(quiet.empty());
    const CreationLoop loop;
    ASSERT_TRUE(loop.started());
    EXPECT_EQ(scanAnswers(), quiet);
}

}  // namespace linux_busy_table_test
}  // namespace TALVO
