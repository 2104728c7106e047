// A scan on a machine where a process could not be inspected: a renamed executable that carries a
// product's signature bytes, whose image path may not be read (or whose file may not be opened),
// makes the product's questions fail, never "no"; the scan names the processes it could not
// inspect on stderr and in its report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Uninspected.h"
#include "support/ProgramRun.h"

namespace uninspected_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Ares Galaxy's signature records find svch0st.exe (pid 2210), a renamed executable, when its
// path and file can be read.
const std::string kMachine =
    (std::filesystem::path(P2P_TEST_DATA_DIR) / "machines" / "uninspected.json").string();
constexpr int kCarrierPid = 2210;
const char* const kCarrierPath = "C:\\Windows\\Temp\\svch0st.exe";

struct Case {
    const char* what;
    const char* pathError;  // the carrier's "path_error"; null: its path is given
    bool fileOpens;
    bool found;          // installed and running yes; else both fail
    const char* reason;  // why the carrier is listed as uninspected; null: it is not
};

TEST(UninspectedProcessTest, AProcessThatCouldNotBeInspectedFailsTheQuestionsItFeeds) {
    const Case cases[] = {
        {"path and file readable", nullptr, true, true, nullptr},
        {"path denied", "access_denied", true, false, "access denied"},
        {"path unreadable otherwise", "other", true, false, "failed"},
        {"file denied", nullptr, false, false, nullptr},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json description = Json::parse(readFileBytes(kMachine));
        Json& carrier = description["processes"][2];
        ASSERT_EQ(carrier["pid"], kCarrierPid);
        if (c.pathError == nullptr) {
            carrier.erase("path_error");
            carrier.erase("name");
            carrier["path"] = kCarrierPath;
        } else {
            carrier["path_error"] = c.pathError;
        }
        description["files"][kCarrierPath]["open"] = c.fileOpens;
        const std::string machine = scratch.write("machine.json", description.dump()).string();

        const ProgramRun run = runProgram(
            P2P_HOST_PROGRAM, {"scan", "8600", "--json", "--fail-if-found", "--machine", machine});
        EXPECT_EQ(run.status, c.found ? 1 : 6) << run.err;
        const Json report = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        const Json& ares = report.at("products").at(0);
        for (const char* question : {"installed", "running"}) {
            SCOPED_TRACE(question);
            EXPECT_EQ(ares.at(question), c.found ? Json(true) : Json(nullptr));
            EXPECT_EQ(ares.at("questions").at(question).at("failed"), !c.found) << run.out;
        }
        const Json expected =
            c.reason == nullptr
                ? Json::array()
                : Json::array(
                      {{{"pid", kCarrierPid}, {"name", "svch0st.exe"}, {"reason", c.reason}}});
        EXPECT_EQ(report.at("uninspected_processes"), expected);
        const std::string line = "p2pdetect: could not inspect 1 process: 2210 svch0st.exe";
        EXPECT_EQ(run.err.find(line) != std::string::npos, c.reason != nullptr) << run.err;

        const ProgramRun table =
            runProgram(P2P_HOST_PROGRAM, {"scan", "8600", "--machine", machine});
        EXPECT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(table.err.find(line) != std::string::npos, c.reason != nullptr) << table.err;
        EXPECT_EQ(splitLines(table.out).back(),
                  c.found ? "1 product: 1 installed, 1 running, 0 questions failed"
                          : "1 product: 0 installed, 0 running, 2 questions failed")
            << table.out;
    }
}

// The line on stderr names a few processes and counts the rest; on the live machine it guesses
// why.
TEST(UninspectedProcessTest, TheMessageIsBounded) {
    std::vector<p2phost::UninspectedProcess> processes;
    for (int32_t pid = 1; pid <= 7; ++pid) {
        processes.push_back({pid * 10, "p" + std::to_string(pid), "access denied"});
    }
    EXPECT_EQ(p2phost::uninspectedMessage(processes, false),
              "could not inspect 7 processes: 10 p1, 20 p2, 30 p3, 40 p4, 50 p5, and 2 more");
    processes.resize(p2phost::kNamedUninspected);
    EXPECT_EQ(p2phost::uninspectedMessage(processes, false),
              "could not inspect 5 processes: 10 p1, 20 p2, 30 p3, 40 p4, 50 p5");
    EXPECT_EQ(p2phost::uninspectedJson({processes[0]}),
              Json::parse(R"([{"pid":10,"name":"p1","reason":"access denied"}])"));
}

}  // namespace uninspected_test
