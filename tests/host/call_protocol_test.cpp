// The call protocol end to end: every case of tests/data/call runs through the built program
// (`p2pdetect call`), and its responses are compared with the expected ones line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExportTable.h"
#include "support/ProgramRun.h"

namespace call_protocol_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Each subdirectory here is one case: machine.json, requests.jsonl and expected.jsonl, with a
// products.json of its own where it needs one. The catalog no_products.json lies beside the
// subdirectories and serves the cases that bring none.
const std::filesystem::path kCases = std::filesystem::path(P2P_TEST_DATA_DIR) / "call";

// Plain files in the folder are passed over, so no_products.json is not taken for a case.
std::vector<std::filesystem::path> caseDirectories() {
    std::vector<std::filesystem::path> cases;
    for (const auto& entry : std::filesystem::directory_iterator(kCases)) {
        if (entry.is_directory()) {
            cases.push_back(entry.path());
        }
    }
    // directory_iterator gives entries in an unspecified order; sorting by path makes a run go
    // through the cases in the same order on every machine.
    std::sort(cases.begin(), cases.end());
    return cases;
}

// The line of a recording call is the module's source line: an expected entry may leave it out,
// and then any positive line matches.
void dropLinesNotExpected(Json& actual, const Json& expected) {
    // Edits `actual` in place and leaves it alone whenever the two shapes differ, so that the
    // comparison afterwards fails on the response as it was printed.
    if (!actual.is_object() || !expected.is_object() || !actual.contains("recorded") ||
        !expected.contains("recorded")) {
        return;
    }
    Json& got = actual["recorded"];
    const Json& wanted = expected["recorded"];
    // Entries are paired by index, which means something only for lists of equal length; a missing
    // or extra call is left for the comparison to report.
    if (!got.is_array() || !wanted.is_array() || got.size() != wanted.size()) {
        return;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A line of 42 is erased when the expected entry has no "line". When the expected entry
        // says 40, both stay and 42 fails; a line of 0 or one given as a string also stays, and
        // fails against an entry without it.
        if (wanted[i].is_object() && !wanted[i].contains("line") && got[i].is_object() &&
            got[i].contains("line") && got[i]["line"].is_number_integer() &&
            got[i]["line"].get<int64_t>() > 0) {
            got[i].erase("line");
        }
    }
}

TEST(CallProtocolTest, EveryCaseAnswersAsExpected) {
    const std::vector<std::filesystem::path> cases = caseDirectories();
    // With no cases the loop would check nothing and the test would pass.
    ASSERT_FALSE(cases.empty()) << kCases;
    for (const std::filesystem::path& dir : cases) {
        SCOPED_TRACE(dir.filename().string());
        const std::filesystem::path catalog = std::filesystem::exists(dir / "products.json")
                                                  ? dir / "products.json"
                                                  : kCases / "no_products.json";
        // The requests go in on standard input, one JSON object a line, and all of a case's
        // requests are answered by a single run.
        const ProgramRun run = runProgram(
            P2P_HOST_PROGRAM,
            {"call", "--machine", (dir / "machine.json").string(), "--products", catalog.string()},
            readFileBytes(dir / "requests.jsonl"));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");

        const std::vector<std::string> got = splitLines(run.out);
        const std::vector<std::string> expected = splitLines(readFileBytes(dir / "expected.jsonl"));
        const std::vector<std::string> requests = splitLines(readFileBytes(dir / "requests.jsonl"));
        // Checked before the responses, so that requests[i] in the failure message below is within
        // range.
        ASSERT_EQ(expected.size(), requests.size()) << "one expected response per request";
        ASSERT_EQ(got.size(), expected.size()) << run.out;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The program's output is parsed without exceptions, and bad JSON becomes a reported
            // failure; the expected line is the test's own data, and a mistake in it throws.
            Json actual = Json::parse(got[i], nullptr, false);
            const Json wanted = Json::parse(expected[i]);
            ASSERT_FALSE(actual.is_discarded()) << "response " << i + 1 << ": " << got[i];
            // Has to come before the comparison. An ordered_json object compares as a sequence, so
            // the order of the keys in a response counts too.
            dropLinesNotExpected(actual, wanted);
            EXPECT_EQ(actual, wanted)
                << "request " << i + 1 << ": " << requests[i] << "\n  response: " << got[i];
        }
    }
}

// The cases between them call every export of the module at least once.
TEST(CallProtocolTest, CasesCallEveryExport) {
    std::set<std::string> called;
    for (const std::filesystem::path& dir : caseDirectories()) {
        for (const std::string& line : splitLines(readFileBytes(dir / "requests.jsonl"))) {
            // A request line that is not JSON gives a discarded value, for which is_object() is
            // false, so it names no export and is skipped.
            const Json request = Json::parse(line, nullptr, false);
            if (request.is_object() && request.contains("call") && request["call"].is_string()) {
                called.insert(request["call"].get<std::string>());
            }
        }
    }
    // EXPECT rather than ASSERT lets one run name each export that no case calls.
    for (const p2phost::ExportInfo& info : p2phost::exportTable()) {
        EXPECT_TRUE(called.contains(std::string(info.name))) << info.name << " is never called";
    }
}

// The machine lives for the whole run: a process terminated by one request is gone for the next,
// and what the run prints ends with the input.
TEST(CallProtocolTest, OneMachineForTheWholeRun) {
    ScratchDir scratch;
    // The description itself supplies the input record of product 1, which ties the product to
    // a.exe.
    const auto machine = scratch.write("machine.json", R"({
        "processes": [ { "pid": 7, "path": "C:\\A\\a.exe" } ],
        "inputs": [ { "product": 1, "records": [ { "PROCESS_NAME": "a.exe" } ] } ] })");
    // The last request has no newline after it and must still be answered: four responses are
    // expected below.
    const auto requests = scratch.write("requests.jsonl",
                                        "{\"call\":\"GenericP2p_IsRunning\",\"product\":1}\n"
                                        "{\"call\":\"GenericP2p_Terminate\",\"product\":1}\n"
                                        "{\"call\":\"GenericP2p_IsRunning\",\"product\":1}\n"
                                        "{\"call\":\"GenericP2p_Terminate\",\"product\":1}");
    const ProgramRun run = runProgram(P2P_HOST_PROGRAM,
                                      {"call", "--machine", machine.string(), "--products",
                                       (kCases / "no_products.json").string()},
                                      readFileBytes(requests));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // The answers follow one process through the run: pid 7 is found (1), ended ([7]), no longer
    // found (0), and a second termination has nothing to end ([]). A machine loaded anew for each
    // request would answer 1 and [7] again.
    EXPECT_EQ(Json::parse(lines[0])["result"], Json::parse(R"({"int":1})"));
    EXPECT_EQ(Json::parse(lines[1])["terminated_pids"], Json::parse("[7]"));
    EXPECT_EQ(Json::parse(lines[2])["result"], Json::parse(R"({"int":0})"));
    EXPECT_EQ(Json::parse(lines[3])["terminated_pids"], Json::parse("[]"));
}

}  // namespace call_protocol_test
