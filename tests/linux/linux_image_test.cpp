// p2pdetect on this machine reads the image that each process runs, not the file now at its
// path: a program whose file was deleted, or replaced by another, or that lies in a folder whose
// name is not UTF-8, is found (or not) by the bytes it runs, and only a process whose image
// matched is ended. A file planted at a running program's path that would block a reader (a FIFO)
// is refused, never waited on. No Wine prefix is read: HOME is a scratch folder and WINEPREFIX is
// unset.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TALVO/Platform.h"
#include "TALVO/TALVOCore.h"

#include "LinuxTestSupport.h"
#if P2P_PE_BUILT
#include "PeTestVersions.h"
#endif
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace linux_image_test {

using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

constexpr int kBitComet = 8030;
constexpr int kWinMx = 8620;
// Long enough for a scan of a busy table; a scan that waits on a file never ends within it.
constexpr const char* kScanLimitSeconds = "60";

// The host program, ended by `timeout` should it wait longer than the limit (status 137).
ProgramRun runHost(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "KILL", kScanLimitSeconds, P2P_HOST_PROGRAM});
    return runProgram("/usr/bin/timeout", args);
}

class LinuxImageTest : public ::testing::Test {
  protected:
    // The product's entry of a scan of that product.
    nlohmann::json scanned(int productId) {
        const ProgramRun scan = runHost({"scan", std::to_string(productId), "--json"});
        EXPECT_EQ(scan.status, 0) << scan.err;
        const auto products = p2ptest::reportProducts(scan.out);
        EXPECT_EQ(products.size(), 1u) << scan.out;
        return products.empty() ? nlohmann::json() : nlohmann::json(products[0]);
    }

    ScratchDir home_;
    EnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    EnvironmentVariable prefixVariable_{"WINEPREFIX", std::nullopt};
    ScratchDir folder_;
};

#if defined(P2P_SIGNATURE_CARRIER)
// What happens to the file at the path after the process started.
enum class Then { Kept, Deleted, ReplacedByCarrier };

struct ImageCase {
    const char* what;
    bool runsCarrier;    // the process runs the carrier of BitComet's records, else a plain program
    const char* folder;  // the folder below the scratch folder that holds it; "" for none
    Then then;
    bool found;  // running, and ended by terminate --yes
};

const ImageCase kImageCases[] = {
    {"a carrier whose file was deleted", true, "", Then::Deleted, true},
    {"a plain program whose file was replaced by a carrier", false, "", Then::ReplacedByCarrier,
     false},
    {"a carrier in a folder whose name is not UTF-8", true, "bin-\xff\xfe", Then::Kept, true},
    {"a carrier deleted from a folder whose name is not UTF-8", true, "old-\xc3", Then::Deleted,
     true},
};

TEST_F(LinuxImageTest, TheSignatureCheckReadsTheImageEachProcessRuns) {
    for (const ImageCase& c : kImageCases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string name = "notes-viewer";
        if (*c.folder != '\0') {
            ASSERT_EQ(::mkdir((scratch.path() / c.folder).c_str(), 0755), 0);
            name = std::string(c.folder) + "/" + name;
        }
        const std::string path = scratch.path() / name;
        if (c.runsCarrier) {
            ASSERT_EQ(linux_test::writeSignatureCarrier(P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE,
                                                        kBitComet, scratch, name),
                      path);
        } else {
            ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, path));
        }
        ChildOptions options;
        options.waitReady = !c.runsCarrier;
        ChildProcess process(path, {path}, options);
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(linux_test::runsImage(process, "notes-viewer"));
        if (c.then == Then::Deleted) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else if (c.then == Then::ReplacedByCarrier) {
            const std::string carrier = linux_test::writeSignatureCarrier(
                P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, kBitComet, scratch, "carrier");
            ASSERT_FALSE(carrier.empty());
            ASSERT_EQ(std::rename(carrier.c_str(), path.c_str()), 0);
        }

        const nlohmann::json product = scanned(kBitComet);
        EXPECT_EQ(product["running"], c.found) << product.dump();

        const ProgramRun terminate =
            runHost({"terminate", std::to_string(kBitComet), "--yes", "--json"});
        EXPECT_EQ(terminate.status, 0) << terminate.err;
        const nlohmann::json outcome = nlohmann::json::parse(terminate.out, nullptr, false);
        EXPECT_EQ(outcome["terminated_pids"],
                  c.found ? nlohmann::json::array({process.pid()}) : nlohmann::json::array())
            << terminate.out;
        if (c.found) {
            EXPECT_EQ(process.reap(0), SIGKILL) << "the termination ended it";
        } else {
            EXPECT_TRUE(process.running()) << "a process whose image never matched was ended";
        }
    }
}
#endif

#if P2P_PE_BUILT
// A program in a folder whose name is not UTF-8 (Latin-1 bytes, and a byte that never is UTF-8):
// the platform lists it by a path that opens the very file, a file beside it read by that path's
// folder gives its version resource, and the path written as UTF-8 is valid UTF-8. A forked copy
// reads, under an alarm.
TEST_F(LinuxImageTest, AProgramInAFolderWhoseNameIsNotUtf8IsReadByItsPath) {
    const std::string folder = folder_.path() / "caf\xE9-\xFF";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/notes-viewer";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
    ASSERT_TRUE(linux_test::copyProgram(P2P_PE_DIR "/full.exe", folder + "/Versioned.exe"));
    ChildProcess process(program, {program});
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(linux_test::runsImage(process, "notes-viewer"));
    const std::string expectedContent = linux_test::readText(program);
    ASSERT_FALSE(expectedContent.empty());

    const std::string seen = linux_test::inForkedProcess([&] {
        ::alarm(20);
        std::string error;
        const std::shared_ptr<Platform> platform = openLivePlatform(error);
        if (!platform) {
            return "no platform: " + error;
        }
        std::optional<std::wstring> path;
        platform->listProcesses([&](const ProcessRow& row) {
            if (row.pid == process.pid() && row.path) {
                path = std::wstring(*row.path);
            }
            return true;
        });
        if (!path) {
            return std::string("not listed with a path");
        }
        std::string report;
        const std::string shown = CStringUtils::WStringToString(*path);
        report += CStringUtils::WStringToString(CStringUtils::StringToWString(shown)) == shown
                      ? "valid;"
                      : "invalid UTF-8: " + shown + ";";
        std::string content;
        const Outcome whole = platform->readWholeFile(*path, content);
        report += std::string(outcomeName(whole)) + (content == expectedContent ? " same;" : ";");
        const std::wstring beside = path->substr(0, path->rfind(L'/') + 1) + L"Versioned.exe";
        VersionResource resource;
        const Outcome version = platform->readVersionResource(beside, resource);
        report += std::string(outcomeName(version)) + " " +
                  std::to_string(resource.fixed.dwFileVersionMS >> 16);
        return report;
    });
    EXPECT_EQ(seen, "valid;ok same;ok " + std::to_string(FULL_FILE_MAJOR));
}
#endif

// A user's running program whose file was deleted and replaced by a FIFO: the scan opens neither
// the image's path nor anything else there in a way that waits, and ends in time; the product's
// questions still answer.
TEST_F(LinuxImageTest, AFifoAtARunningProgramsPathIsNotWaitedOn) {
    const std::string program = folder_ / "WinMX.exe";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, program));
    ChildProcess running(program, {program});
    ASSERT_TRUE(running.started());
    ASSERT_EQ(::unlink(program.c_str()), 0);
    ASSERT_EQ(::mkfifo(program.c_str(), 0666), 0);

    const auto began = std::chrono::steady_clock::now();
    const ProgramRun scan = runHost({"scan", "--json"});
    EXPECT_NE(scan.status, 137) << "the scan waited on the FIFO until it was ended";
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    bool listed = false;
    for (const auto& product : p2ptest::reportProducts(scan.out)) {
        listed = listed || product["id"] == kWinMx;
    }
    EXPECT_TRUE(listed) << scan.out;
    EXPECT_TRUE(running.running());
}

// What may be planted where a program's file was: each is refused by the platform's reads of
// files at once (AccessDenied, a failure, never "not there"), and only a regular file is read. A
// forked copy reads, under an alarm, so that a read that waits fails the test instead of hanging
// it.
TEST_F(LinuxImageTest, TheReadsOfFilesRefuseWhatIsNoRegularFileWithoutWaiting) {
    const std::string regular = folder_ / "regular.exe";
    ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, regular));
    struct Case {
        const char* what;
        std::string path;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"a regular file", regular, Outcome::Ok},
        {"a FIFO", folder_ / "fifo.exe", Outcome::AccessDenied},
        {"a folder", folder_ / "folder.exe", Outcome::AccessDenied},
        {"a link to a regular file", folder_ / "link.exe", Outcome::AccessDenied},
    };
    ASSERT_EQ(::mkfifo(cases[1].path.c_str(), 0666), 0);
    ASSERT_EQ(::mkdir(cases[2].path.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(regular.c_str(), cases[3].path.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string seen = linux_test::inForkedProcess([&] {
            ::alarm(10);
            std::string error;
            const std::shared_ptr<Platform> platform = openLivePlatform(error);
            if (!platform) {
                return "no platform: " + error;
            }
            const std::wstring path = linux_test::widen(c.path);
            int32_t descriptor = -1;
            const Outcome opened = platform->openFile(path, descriptor);
            if (opened == Outcome::Ok) {
                platform->closeFile(descriptor);
            }
            std::string content;
            const Outcome whole = platform->readWholeFile(path, content);
            VersionResource resource;
            const Outcome version = platform->readVersionResource(path, resource);
            // The helper has no version resource: read, it is NotFound.
            return std::string(outcomeName(opened)) + " " + outcomeName(whole) + " " +
                   outcomeName(version == Outcome::NotFound ? Outcome::Ok : version);
        });
        const std::string name = outcomeName(c.expected);
        EXPECT_EQ(seen, name + " " + name + " " + name);
    }
}

}  // namespace linux_image_test
}  // namespace TALVO
