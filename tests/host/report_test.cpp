// What a scan says about questions that failed, which products it scans, its report, and the
// catalog listing that reads back as a catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace report_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Kept as text because it is passed on the command line and also compared with the machine name in
// the report.
const std::string kWorkstation =
    (std::filesystem::path(P2P_SOURCE_DIR) / "examples" / "workstation.json").string();

// The workstation's description with these faults added.
std::string workstationWith(const Json& faults) {
    Json description = Json::parse(readFileBytes(kWorkstation));
    // Assignment replaces the whole "faults" member, so any faults already in the file would be
    // dropped and not added to.
    description["faults"] = faults;
    return description.dump();
}

// The cells of a one-product table: the header, the product's row and the summary line.
std::vector<std::string> rowCells(const std::string& out) {
    const std::vector<std::string> lines = splitLines(out);
    // Any other number of lines gives an empty result. The failure is recorded without leaving the
    // function, because gtest's fatal assertions cannot be used where a value is returned; the
    // caller's check for six cells then stops the test.
    if (lines.size() != 3) {
        ADD_FAILURE() << "not one product and a summary: " << out;
        return {};
    }
    std::vector<std::string> cells;
    std::string cell;
    // Runs one step past the last character, so that the end of the line closes the last cell as a
    // gap would.
    for (std::size_t i = 0; i <= lines[1].size(); ++i) {
        // Cells are parted by two spaces or more; a name holds single ones.
        const bool parts = i == lines[1].size() || (lines[1][i] == ' ' && i + 1 < lines[1].size() &&
                                                    lines[1][i + 1] == ' ');
        // For "ab  c d", the first of the two spaces closes "ab". The second is followed by a
        // letter, so it is no gap, and it is dropped because the new cell is still empty. The
        // space in "c d" is kept.
        if (parts) {
            // A gap of three or more spaces comes here again with nothing collected. Without this
            // test it would add blank cells and shift the indexes the caller uses.
            if (!cell.empty()) {
                cells.push_back(cell);
            }
            cell.clear();
        } else if (!(lines[1][i] == ' ' && cell.empty())) {
            cell += lines[1][i];
        }
    }
    return cells;
}

struct FailureCase {
    const char* what;
    std::string description;
    const char* product;
    const char* installed;
    const char* running;
    // Counts questions, not operations or products. One failing process lookup gives 2 for Skype,
    // since both its installed and its running answers depend on it. It is also the number of
    // lines expected on stderr.
    int failedQuestions;
    int failIfFoundStatus;
};

// A failed question is "error", never "no": with nothing found, --fail-if-found ends with 6;
// a product found stays found (1) whatever failed beside it. Each operation's own "not found"
// is an answer.
TEST(FailedQuestionTest, ShowsAsErrorAndMakesTheScanIncomplete) {
    const FailureCase cases[] = {
        {"nothing there", "{}", "Skype", "no", "no", 0, 0},
        {"no such process (-6) is an answer",
         R"({"faults":[{"op":"GetProcessIdByEXE","status":-6}]})", "Skype", "no", "no", 0, 0},
        {"every process lookup fails", R"({"faults":[{"op":"GetProcessIdByEXE","status":-1}]})",
         "Skype", "error", "error", 2, 6},
        {"the uninstall search fails with its own status",
         R"({"faults":[{"op":"RegUtil_GetProductValueFromSubString","status":-5}]})", "eMule",
         "error", "no", 1, 6},
        {"the registry key cannot be opened", R"({"faults":[{"op":"Open","status":5}]})",
         "BitTorrent", "error", "no", 1, 6},
        {"the host's inputs of the running check cannot be looked up",
         R"({"inputs":[{"product":8200,"key2":2,"status":-3}]})", "eMule", "no", "error", 1, 6},
        {"a command line that may not be read",
         R"({"processes":[{"pid":7,"name":"javaw.exe","cmdline":"javaw -jar phex.jar"}],
             "faults":[{"op":"GetProcessCommandLine","status":-1}]})",
         "Phex", "error", "error", 2, 6},
        {"found on the registry while process lookups fail",
         workstationWith(Json::parse(R"([{"op":"GetProcessIdByEXE","status":-1}])")), "Skype",
         "yes", "error", 1, 1},
    };
    ScratchDir scratch;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string machine = scratch.write("machine.json", c.description).string();
        // Without --fail-if-found the scan ends with 0 even when questions failed, so the status
        // check below holds for every case.
        const ProgramRun run =
            runProgram(P2P_HOST_PROGRAM, {"scan", c.product, "--machine", machine});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> cells = rowCells(run.out);
        ASSERT_EQ(cells.size(), 6u) << run.out;
        EXPECT_EQ(cells[1], c.product);
        EXPECT_EQ(cells[3], c.installed) << run.out;
        EXPECT_EQ(cells[4], c.running) << run.out;
        // The running count is fixed at 0 because no case here expects a product to be running.
        // Only a count of exactly one takes the singular, so 0 reads "0 questions failed".
        EXPECT_EQ(splitLines(run.out).back(),
                  std::string("1 product: ") + (cells[3] == "yes" ? "1" : "0") + " installed, 0 " +
                      "running, " + std::to_string(c.failedQuestions) +
                      (c.failedQuestions == 1 ? " question" : " questions") + " failed");
        // One line on stderr for each failed question, saying why.
        EXPECT_EQ(splitLines(run.err).size(), static_cast<std::size_t>(c.failedQuestions))
            << run.err;
        // A second run over the same description, since the flag changes what the exit status
        // means. In the last case Skype is installed while its process lookups fail, and the find
        // wins: 1, not 6.
        EXPECT_EQ(runProgram(P2P_HOST_PROGRAM,
                             {"scan", c.product, "--fail-if-found", "--machine", machine})
                      .status,
                  c.failIfFoundStatus);
    }
}

TEST(FailedQuestionTest, TheReportGivesTheStatusAndTheOperationThatFailed) {
    ScratchDir scratch;
    const std::string machine =
        scratch.write("machine.json", R"({"faults":[{"op":"GetProcessIdByEXE","status":-1}]})")
            .string();
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "Skype", "--json", "--machine", machine});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --json the failures are told in the report itself and stderr stays empty, unlike the
    // table form, which writes a line for each.
    EXPECT_EQ(run.err, "");
    const Json report = Json::parse(run.out);
    const Json& skype = report.at("products").at(0);
    // Null keeps "could not be told" apart from false, which would claim that the product is not
    // running.
    EXPECT_TRUE(skype.at("running").is_null());
    const Json& running = skype.at("questions").at("running");
    // An ordered_json object compares as a sequence of members, so this fixes their order as well
    // as their values.
    EXPECT_EQ(running, Json::parse(R"({"method":"GenericP2p_IsRunning","status":-1,
        "answer":null,"failed":true,"failed_operations":[
        {"operation":"GetProcessIdByEXE","argument":"Skype.exe","status":-1}],
        "evidence":[]})"));
    // Two entries for one product, one for each failed question. The running question is the
    // second, and the size check must be fatal because that entry is read next.
    ASSERT_EQ(report.at("errors").size(), 2u) << run.out;
    const Json& error = report.at("errors").at(1);
    EXPECT_EQ(error.at("id"), 8700);
    EXPECT_EQ(error.at("question"), "running");
    EXPECT_EQ(error.at("status"), -1);
    EXPECT_EQ(error.at("failed_operations"), running.at("failed_operations"));
    // The message is built from the id and name, the question, the method with its status, and
    // then the failed operation with its argument and its own status.
    EXPECT_EQ(error.at("message"),
              "8700 Skype: running: GenericP2p_IsRunning returned -1; "
              "GetProcessIdByEXE(Skype.exe) returned -1");
    // The product counts as neither installed nor running, because an unanswered question is
    // counted only under failed_questions.
    EXPECT_EQ(report.at("summary"),
              Json::parse(R"({"products":1,"installed":0,"running":0,"failed_questions":2})"));
    // The networks question read no process: it stands.
    EXPECT_EQ(skype.at("networks"), Json::parse(R"(["Skype"])"));
}

// The products named (by id or name, each once, in catalog order) and of the kind asked.
TEST(ScanSelectionTest, ProductsByNameOrIdAndKind) {
    // Names and kind narrow each other: Skype and Phex with file-sharing leave only Phex (8550),
    // and Skype alone with file-sharing leaves nothing. An empty selection is still a scan that
    // succeeds. "Skype" before "8200" comes back as 8200, 8700, and "8700" with "SKYPE" is one
    // product.
    const struct {
        std::vector<std::string> args;
        std::vector<int> ids;
        const char* summary;
    } cases[] = {
        {{"Skype", "8200"}, {8200, 8700}, "2 products: 2 installed, 1 running, 0 questions failed"},
        {{"8700", "SKYPE"}, {8700}, "1 product: 1 installed, 1 running, 0 questions failed"},
        {{"--kind", "voip"},
         {8700, 8710, 8720, 8730, 8740, 8750, 8760, 8770},
         "8 products: 1 installed, 1 running, 0 questions failed"},
        {{"Skype", "Phex", "--kind", "file-sharing"},
         {8550},
         "1 product: 1 installed, 1 running, 0 questions failed"},
        {{"Skype", "--kind", "file-sharing"},
         {},
         "0 products: 0 installed, 0 running, 0 questions failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args{"scan", "--machine", kWorkstation};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun table = runProgram(P2P_HOST_PROGRAM, args);
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(splitLines(table.out).back(), c.summary);
        // The same arguments are run again as JSON, because the table's last line gives only
        // counts while the report shows which products were chosen and in what order.
        args.push_back("--json");
        const ProgramRun json = runProgram(P2P_HOST_PROGRAM, args);
        ASSERT_EQ(json.status, 0) << json.err;
        std::vector<int> ids;
        for (const Json& product : p2ptest::reportProducts(json.out)) {
            ids.push_back(product.at("id").get<int>());
        }
        EXPECT_EQ(ids, c.ids);
    }

    // One unknown name refuses the whole command: although Skype is in the catalog, nothing is
    // printed for it and the status is 2.
    const ProgramRun unknown =
        runProgram(P2P_HOST_PROGRAM, {"scan", "Skype", "NoSuchProduct", "--machine", kWorkstation});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no product \"NoSuchProduct\""), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    const ProgramRun kind =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--kind", "chat", "--machine", kWorkstation});
    EXPECT_EQ(kind.status, 2);
    // The message must list the kinds that are accepted, so that the user can correct the
    // argument.
    EXPECT_NE(kind.err.find("file-sharing or voip"), std::string::npos) << kind.err;
}

TEST(ScanReportTest, NamesTheMachineTheModuleAndTheSchema) {
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "8200", "--json", "--machine", kWorkstation});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = Json::parse(run.out);
    EXPECT_EQ(report.at("report"), "p2pdetect scan");
    EXPECT_EQ(report.at("schema_version"), 2);
    EXPECT_EQ(report.at("module_version"), "3.4.13.1");
    // The nested braces make an object with two members. The name is the path just as it was given
    // on the command line.
    EXPECT_EQ(report.at("machine"), Json({{"kind", "description"}, {"name", kWorkstation}}));
    // The member is present as an empty array when no question failed, so a reader of the report
    // need not test for it.
    EXPECT_EQ(report.at("errors"), Json::array());
}

// products --json prints the catalog as --products reads it: read back, it lists and scans as
// the catalog it came from.
TEST(ProductsJsonTest, ReadsBackAsTheCatalog) {
    ScratchDir scratch;
    const ProgramRun listed = runProgram(P2P_HOST_PROGRAM, {"products", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string catalog = scratch.write("catalog.json", listed.out).string();
    // The first command lists the reread catalog again, which shows that nothing is lost or
    // changed in a round trip. The scan shows that the fields detection depends on survive as
    // well.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"products", "--json"}, std::vector<std::string>{"products"},
          std::vector<std::string>{"scan", "--machine", kWorkstation}}) {
        SCOPED_TRACE(command.front());
        const ProgramRun bundled = runProgram(P2P_HOST_PROGRAM, command);
        std::vector<std::string> again = command;
        // Added at the end of an otherwise equal command, so the two runs differ only in where the
        // catalog comes from.
        again.insert(again.end(), {"--products", catalog});
        const ProgramRun reread = runProgram(P2P_HOST_PROGRAM, again);
        ASSERT_EQ(reread.status, 0) << reread.err;
        // The output is compared as whole text, so product order, member order and spacing must
        // match too.
        EXPECT_EQ(reread.out, bundled.out);
    }
}

}  // namespace report_test
