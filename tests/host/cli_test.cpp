// The program's subcommands end to end: scan of the example workstation, the single-product
// questions, and the exit codes of bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Catalog.h"
#include "TALVO/Platform.h"
#include "support/DatabaseMachine.h"
#include "support/ProcessTable.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace cli_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Both paths are built from P2P_SOURCE_DIR, so the tests find the files whatever directory they
// are started in.
const std::string kWorkstation =
    (std::filesystem::path(P2P_SOURCE_DIR) / "examples" / "workstation.json").string();
// The tests load this file through the library to get the expected product count, while the
// program reads its catalog in a separate process.
const std::string kBundledCatalog =
    (std::filesystem::path(P2P_SOURCE_DIR) / "data" / "products.json").string();

// The expected count comes from the catalog file, so adding a product does not mean editing the
// totals below. The summary's installed and running figures are literals and do not follow it.
std::size_t bundledProductCount() {
    const p2phost::CatalogLoadResult loaded = p2phost::loadCatalog(kBundledCatalog);
    // A catalog that fails to load counts as 0 products. The caller then sees a count mismatch
    // instead of an access to an empty optional.
    return loaded.catalog ? loaded.catalog->products.size() : 0;
}

// What the workstation holds: Skype, Azureus and Phex installed and running, eMule installed and
// not running, Kazaa Lite neither.
struct WorkstationRow {
    const char* id;
    const char* product;
    // "yes" and "no" are answers; "-" marks a question that the catalog does not give for the
    // product, as with Frost. The cells are compared as printed text, so the three must stay
    // distinct.
    const char* installed;
    const char* running;
    // Names joined with ", " in the order the program prints them; a different order fails the
    // comparison.
    const char* networks;
};
const WorkstationRow kWorkstationRows[] = {
    {"8700", "Skype", "yes", "yes", "Skype"},
    {"8310", "Azureus", "yes", "yes", "BitTorrent"},
    {"8550", "Phex", "yes", "yes", "Gnutella"},
    {"8200", "eMule", "yes", "no", "eDonkey, Kad"},
    {"8400", "Kazaa Lite", "no", "no", "FastTrack"},
    {"8170", "Frost", "-", "no", "Freenet"},
};

// The table's columns start where the header's do; cells are read at those positions.
std::map<std::string, std::vector<std::string>> tableRows(const std::string& table) {
    // Cuts the table by position instead of splitting at spaces, because cells such as "Kazaa
    // Lite" and "eDonkey, Kad" contain spaces themselves. The result maps the first cell, the id,
    // to the row's cells in column order.
    const std::vector<std::string> lines = splitLines(table);
    std::map<std::string, std::vector<std::string>> rows;
    if (lines.empty()) {
        return rows;
    }
    const std::string& header = lines[0];
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < header.size(); ++i) {
        // A column starts at a non-space character that is first in the line or follows a space.
        // "id    product" gives the starts 0 and 6. A heading of two words would count as two
        // columns and shift the indexes that the callers use.
        if (header[i] != ' ' && (i == 0 || header[i - 1] == ' ')) {
            starts.push_back(i);
        }
    }
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < starts.size(); ++c) {
            // A column ends where the next one begins. The last has no successor and runs to the
            // end of its own line, so a long network list is not cut at the header's width.
            const std::size_t end = c + 1 < starts.size() ? starts[c + 1] : line.size();
            // A line can end before a column starts, and substr throws when its start lies beyond
            // the end. Such a cell becomes empty; a line that ends inside a column is simply cut
            // short by substr.
            std::string cell =
                starts[c] < line.size() ? line.substr(starts[c], end - starts[c]) : std::string();
            // Only the padding on the right is removed; spaces inside a cell stay.
            while (!cell.empty() && cell.back() == ' ') {
                cell.pop_back();
            }
            cells.push_back(cell);
        }
        // Rows are keyed by id, so a repeated id would keep only the later row. The at(0) throws
        // if the header gave no column at all.
        rows[cells.at(0)] = cells;
    }
    return rows;
}

TEST(ScanTest, WorkstationTable) {
    const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation});
    // An ASSERT, since the table checks that follow mean nothing after a failed run; the program's
    // stderr is printed as the reason.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 4), "id  ");
    // The header, one row per product, and the summary.
    ASSERT_EQ(lines.size(), bundledProductCount() + 2) << run.out;
    // The four installed are 8700, 8310, 8550 and 8200. eMule (8200) does not run, so the fourth
    // running product is 8680, which the last loop of this test leaves out for that reason.
    EXPECT_EQ(lines.back(), std::to_string(bundledProductCount()) +
                                " products: 4 installed, 4 running, 0 questions failed");

    std::string table = run.out;
    // Cuts off the summary, which would otherwise be read as a product row. The search starts
    // before the final line break and so finds the one that ends the last row: in "h\nr\ns\n" it
    // starts at 4, finds 3 and erases from 4, leaving "h\nr\n".
    table.erase(table.rfind('\n', table.size() - 2) + 1);
    const auto rows = tableRows(table);
    for (const WorkstationRow& expected : kWorkstationRows) {
        SCOPED_TRACE(expected.product);
        // Stops here when the id is missing, because rows.at would throw and hide the printed
        // table.
        ASSERT_TRUE(rows.contains(expected.id)) << run.out;
        const std::vector<std::string>& cells = rows.at(expected.id);
        // The cells are id, product, a third that this test does not compare, installed, running
        // and networks. The count must hold before the fixed indexes below are used.
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells[1], expected.product);
        EXPECT_EQ(cells[3], expected.installed);
        EXPECT_EQ(cells[4], expected.running);
        EXPECT_EQ(cells[5], expected.networks);
    }
    // Nothing else runs there, and nothing else is installed.
    for (const auto& [id, cells] : rows) {
        // Compared against "yes" and not with "no", because "-" is just as acceptable for a
        // product whose question the catalog does not give.
        if (id != "8700" && id != "8310" && id != "8550" && id != "8200" && id != "8680") {
            EXPECT_NE(cells[3], "yes") << id;
            EXPECT_NE(cells[4], "yes") << id;
        }
    }
}

TEST(ScanTest, WorkstationJson) {
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--json", "--machine", kWorkstation});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json list = p2ptest::reportProducts(run.out);
    EXPECT_EQ(list.size(), bundledProductCount());
    std::map<int, Json> byId;
    for (const Json& entry : list) {
        // Indexing by id makes the checks independent of the order of the report. A missing
        // product makes byId.at throw, which fails the test.
        byId[entry.at("id").get<int>()] = entry;
    }
    // Each answer found with what made it: the uninstall entry and the version resource that
    // the version method read, the process that the running check found.
    EXPECT_EQ(byId.at(8700), Json::parse(R"({"id":8700,"product":"Skype","kind":"voip",
        "installed":true,"running":true,"networks":["Skype"],"questions":{
        "installed":{"method":"SkypeP2p_ISoftwareProduct_ProductVersion","status":0,
                     "answer":true,"failed":false,"failed_operations":[],"evidence":[
          {"kind":"uninstall_entry","root":"HKEY_LOCAL_MACHINE","view":"64-bit","user":null,
           "key":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Skype_is1",
           "display_name":"Skype\u2122 3.5","display_version":"3.5.248",
           "install_location":"C:\\Program Files\\Skype\\"},
          {"kind":"file","path":"C:\\Program Files\\Skype\\Phone\\Skype.exe",
           "product_version":"3.5.0.248","file_version":null}]},
        "running":{"method":"GenericP2p_IsRunning","status":0,"answer":true,"failed":false,
                   "failed_operations":[],"evidence":[
          {"kind":"process","pid":1204,"user":null,"name":"Skype.exe",
           "path":"C:\\Program Files\\Skype\\Phone\\Skype.exe",
           "command_line":"\"C:\\Program Files\\Skype\\Phone\\Skype.exe\" /nosplash /minimized"}]},
        "networks":{"method":"GenericP2p_GetSupportedNetworks","status":0,"answer":["Skype"],
                    "failed":false,"failed_operations":[],"evidence":[]}}})"));
    // On a Json that is not const, [] adds a null for a missing key, so a missing answer shows as
    // null against the expected value and fails the check.
    EXPECT_EQ(byId.at(8200)["installed"], true);
    EXPECT_EQ(byId.at(8200)["running"], false);
    EXPECT_EQ(byId.at(8200)["networks"], Json::parse(R"(["eDonkey","Kad"])"));
    // A question the catalog does not give is null, and not among the questions asked.
    EXPECT_TRUE(byId.at(8170)["installed"].is_null());
    EXPECT_FALSE(byId.at(8170)["questions"].contains("installed"));
    // Not found is an answer: the version method's "not found" status stands beside it.
    EXPECT_EQ(byId.at(8400)["installed"], false);
    // The status and the failed flag are separate: the method returns -1 for a product it does not
    // find, yet the question counts as answered. A check of the status alone would take an absent
    // product for a failure.
    EXPECT_EQ(byId.at(8400)["questions"]["installed"]["status"], -1);
    EXPECT_EQ(byId.at(8400)["questions"]["installed"]["failed"], false);
}

TEST(ScanTest, VerbosePrintsEveryCallAndWhatTheModuleRecorded) {
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--verbose", "--machine", kWorkstation});
    ASSERT_EQ(run.status, 0) << run.err;
    // The trace goes to stderr, with id, product, question, method and return value on one line.
    // Other products' lines stand around it, so it is searched for as a part of the text.
    EXPECT_NE(run.err.find("p2pdetect: 8700 Skype: running: GenericP2p_IsRunning returned 0\n"),
              std::string::npos)
        << run.err;
    // Kazaa Lite is not there: its version method records the failed uninstall lookup.
    EXPECT_NE(run.err.find("p2pdetect: 8400 Kazaa Lite: installed: GenericP2p_ProductVersion "
                           "returned -1\nrecorded: -1 P2pCommon:"),
              std::string::npos)
        << run.err;
}

TEST(ScanTest, FailIfFound) {
    ScratchDir scratch;
    // This machine has the detection database and nothing to find, so the questions can be
    // answered and the exit code can be 0. Without the database the same option gives 6, as
    // checked below.
    const auto empty = scratch.write("empty.json", p2ptest::bareMachineWithDatabase());
    EXPECT_EQ(
        runProgram(P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine", kWorkstation}).status,
        1);
    // The same machine without the option gives 0, which shows that the 1 above comes from
    // --fail-if-found and not from the scan itself.
    EXPECT_EQ(runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation}).status, 0);
    const ProgramRun clean =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine", empty.string()});
    EXPECT_EQ(clean.status, 0) << clean.err;
    // A machine with nothing at all has no detection database either: the questions that rest on
    // it fail, and the scan is incomplete.
    const auto nothing = scratch.write("nothing.json", "{}");
    EXPECT_EQ(
        runProgram(P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine", nothing.string()})
            .status,
        6);
    // A product that only runs (its path unknown, so its version method cannot find it) is found
    // as well.
    const auto running = scratch.write(
        "running.json", R"({ "processes": [ { "pid": 5, "name": "LimeWire.exe" } ] })");
    EXPECT_EQ(
        runProgram(P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine", running.string()})
            .status,
        1);
}

TEST(QuestionTest, OneProductByIdOrName) {
    // The names are typed in another case than the catalog's, and the output still shows the
    // catalog's spelling with the id. The JSON cases compare text and not parsed values, so key
    // order, spacing and the final line break count.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"running", "skype"}, "Skype (8700): running: yes\n"},
        {{"installed", "KAZAA LITE"}, "Kazaa Lite (8400): installed: no\n"},
        {{"networks", "8200"}, "eMule (8200): networks: eDonkey, Kad\n"},
        {{"running", "8550", "--json"},
         R"({"id":8550,"product":"Phex","method":"GenericP2p_IsRunningByArguments","status":0,"running":true})"
         "\n"},
        {{"networks", "eMule", "--json"},
         R"({"id":8200,"product":"eMule","method":"GenericP2p_GetSupportedNetworks","status":0,"networks":["eDonkey","Kad"]})"
         "\n"},
    };
    for (const auto& c : cases) {
        // The cases are const, so the machine is appended to a copy. It follows the product and
        // --json, which also tests that options may come after the product.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--machine", kWorkstation});
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, args);
        EXPECT_EQ(run.status, 0) << c.args[0] << " " << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(QuestionTest, TerminateChangesNothingWithoutYes) {
    // Without --yes the command succeeds and only lists what it would end. "-" in the user column
    // stands for an unknown user, which the JSON report gives as null.
    const ProgramRun dry =
        runProgram(P2P_HOST_PROGRAM, {"terminate", "Skype", "--machine", kWorkstation});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "Skype (8700): GenericP2p_Terminate would end this process; give --yes to do it\n"
              "pid   user  name       path\n"
              "1204  -     Skype.exe  C:\\Program Files\\Skype\\Phone\\Skype.exe\n");

    // Other tests read the same workstation file and expect Skype to run as process 1204, so a
    // termination must not be written back to it.
    const ProgramRun done = runProgram(
        P2P_HOST_PROGRAM, {"terminate", "Skype", "--yes", "--json", "--machine", kWorkstation});
    EXPECT_EQ(done.status, 0) << done.err;
    // The process ended is the one that the run without --yes listed, 1204. The parsed values are
    // compared, so spacing does not matter here, but the order of the members does.
    EXPECT_EQ(Json::parse(done.out), Json::parse(R"({"id":8700,"product":"Skype",
        "method":"GenericP2p_Terminate","status":0,"terminated":true,"terminated_pids":[1204]})"));

    // Phex runs under javaw.exe: the command-line termination ends only that process.
    const ProgramRun phex =
        runProgram(P2P_HOST_PROGRAM, {"terminate", "phex", "--yes", "--machine", kWorkstation});
    EXPECT_EQ(phex.status, 0) << phex.err;
    EXPECT_EQ(phex.out, "Phex (8550): terminated: yes; processes ended: 2310\n");
}

TEST(ProgramTest, ProductsAndModuleVersionNeedNoMachine) {
    // None of the runs in this test gives --machine, so they must also pass where the platform has
    // no live machine.
    const ProgramRun products = runProgram(P2P_HOST_PROGRAM, {"products", "--json"});
    ASSERT_EQ(products.status, 0) << products.err;
    // The listing is the catalog's own format: it loads as a catalog again.
    const p2phost::CatalogLoadResult reloaded = p2phost::parseCatalog(products.out, "listing");
    // Must stop the test on failure, because the next line reaches into the optional; the loader's
    // error is printed.
    ASSERT_TRUE(reloaded.catalog.has_value()) << reloaded.error;
    EXPECT_EQ(reloaded.catalog->products.size(), bundledProductCount());

    const ProgramRun version = runProgram(P2P_HOST_PROGRAM, {"module-version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // The module version is spelled out here, in the JSON check below and in the live call test; a
    // new version has to change all three.
    EXPECT_EQ(version.out, "3.4.13.1\n");
    EXPECT_EQ(runProgram(P2P_HOST_PROGRAM, {"module-version", "--json"}).out,
              "{\"module_version\":\"3.4.13.1\",\"status\":0}\n");
}

// Whether the core of this build has a live machine for the platform it runs on.
bool platformHasLiveMachine() {
    // The reason for a refusal has to be received but is not used; only whether a machine came
    // back matters.
    std::string why;
    return TALVO::openLivePlatform(why) != nullptr;
}

// Without --machine a program runs on the live machine; where the platform has none, every
// command that needs a machine says so with exit code 5.
TEST(ProgramTest, WithoutADescriptionTheLiveMachineOrExitCodeFive) {
    // The platform decides at run time which half of the test applies. Where there is a live
    // machine only the scan and a harmless version call are run, and the terminate case stays in
    // the other half.
    if (platformHasLiveMachine()) {
        // The live scan lists the machine's processes: only in a process table of the test's own.
        P2PTEST_REQUIRE_OWN_PROCESS_TABLE();
        const ProgramRun scan = runProgram(P2P_HOST_PROGRAM, {"scan"});
        EXPECT_EQ(scan.status, 0) << scan.err;
        // rfind with position 0 can match only at the start of the text, so this is a "starts
        // with" check. The rows depend on the machine and are not compared.
        EXPECT_EQ(scan.out.rfind("id    product", 0), 0u) << scan.out;
        // The call subcommand takes its requests from standard input, one JSON object per line.
        const ProgramRun call =
            runProgram(P2P_HOST_PROGRAM, {"call"}, "{\"call\":\"IP2P_GetModuleVersion\"}\n");
        EXPECT_EQ(call.status, 0) << call.err;
        EXPECT_NE(call.out.find("\"string\":\"3.4.13.1\""), std::string::npos) << call.out;
        return;
    }
    // The product named here exists in the catalog, so the refusal can only come from the missing
    // machine (5) and not from a bad product (2).
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"scan"}, "p2pdetect: no live machine on this platform yet; give --machine FILE"},
        {{"running", "skype"}, "no live machine"},
        {{"terminate", "skype", "--yes"}, "no live machine"},
        {{"call"}, "no live machine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, c.args);
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // The refusal comes before any output, so a script that reads stdout never takes a partial
        // answer for a result.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(splitLines(run.err).size(), 1u) << "one message: " << run.err;
    }
}

TEST(ProgramTest, ExitCodesOfBadInput) {
    ScratchDir scratch;
    // Well-formed JSON with a wrong meaning: the method given for the running question answers the
    // installed one. The message therefore names a field and not a line and column.
    const std::string badCatalog =
        scratch
            .write("bad-catalog.json", R"({ "products": [ { "id": 1, "name": "A",
          "kind": "voip", "running": { "method": "GenericP2p_ProductVersion" } } ] })")
            .string();
    // The text ends after 15 characters, and the parser expects more at the next position. That is
    // the column 16 in the expected message.
    const std::string brokenCatalog =
        scratch.write("broken-catalog.json", "{ \"products\": [").string();
    // Also well-formed, but with a negative pid; the message has to lead to the exact entry,
    // processes[0].pid.
    const std::string badMachine =
        scratch.write("bad-machine.json", R"({ "processes": [ { "pid": -4, "name": "a.exe" } ] })")
            .string();
    const std::string brokenMachine =
        scratch.write("broken-machine.json", "{ \"processes\" ").string();
    // Nothing is ever written under this name, and the scratch folder is the test's own, so
    // loading it must fail.
    const std::string noModule = (scratch.path() / "missing.so").string();
    // Whether this build reads a Windows installation from outside, and what its core says when
    // it does not: then --windows-root has no machine to give (exit 5).
    std::string noInstallations;
    bool readsNoInstallations = false;
    // Asked through the library, to learn which answer the program must give. The scratch folder
    // holds only the JSON files above and is no Windows installation, so a reason is due in either
    // kind of build.
    TALVO::openInstallationPlatform(scratch.path(), noInstallations, readsNoInstallations);
    EXPECT_FALSE(noInstallations.empty()) << "a refusal says why";

    // The expected codes fall into groups: 2 for a command line or question that cannot be served,
    // 3 for a file or folder that is refused, 4 for a module that cannot be used, 5 for no
    // machine. The last case loads a library that exists but lacks the needed exports, which gives
    // another message than a missing file.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what stderr says
    } cases[] = {
        {{"scan", "--machine", kWorkstation, "--products", badCatalog},
         3,
         badCatalog + ": products[0].running.method: \"GenericP2p_ProductVersion\" answers the "
                      "installed question, not running"},
        {{"products", "--products", brokenCatalog}, 3, brokenCatalog + ": line 1, column 16: "},
        {{"scan", "--machine", badMachine}, 3, badMachine + ": processes[0].pid: "},
        {{"call", "--machine", brokenMachine}, 3, brokenMachine + ": line 1, column "},
        {{"scan", "--machine", (scratch.path() / "absent.json").string()}, 3, "absent.json: "},
        {{"running", "NoSuchProduct", "--machine", kWorkstation},
         2,
         "p2pdetect: no product \"NoSuchProduct\" in the catalog"},
        {{"installed", "Frost", "--machine", kWorkstation},
         2,
         "p2pdetect: the catalog gives Frost (8170) no installed question"},
        {{"scan", "--no-such-option", "--machine", kWorkstation}, 2, "--no-such-option"},
        {{}, 2, "A subcommand is required"},
        {{"running"}, 2, "product is required"},
        {{"scan", "--machine", kWorkstation, "--module", noModule},
         4,
         "p2pdetect: cannot load the module " + noModule},
        {{"scan", "--windows-root", scratch.path().string()},
         readsNoInstallations ? 5 : 3,
         readsNoInstallations
             ? "p2pdetect: " + noInstallations
             : "p2pdetect: '" + scratch.path().string() + "' is neither a Wine prefix"},
        {{"scan", "--windows-root", scratch.path().string(), "--machine", kWorkstation},
         2,
         "--machine excludes --windows-root"},
        {{"module-version", "--module", P2P_CORE_PATH},
         4,
         "lacks the exports IP2P_GetModuleVersion, GenericP2p_IsProcessRunning, "},
    };
    for (const auto& c : cases) {
        // The joined arguments label a failure, since several cases share the same subcommand. The
        // case with no arguments gets an empty label.
        std::string line;
        for (const std::string& arg : c.args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // From code 3 on, stdout must be empty and stderr exactly one line. The cases with code 2
        // are held only to their code and the expected part of the message.
        if (c.status >= 3) {
            EXPECT_EQ(run.out, "") << "no answers after a failure";
            EXPECT_EQ(splitLines(run.err).size(), 1u) << "one message: " << run.err;
        }
    }
}

// Paths reach the program as UTF-8 text, whatever the system's narrow encoding: files whose
// names the Windows ANSI code page cannot hold are found, and messages name them as given.
TEST(ProgramTest, FilesNamedOutsideAsciiAreFoundAndNamedAsGiven) {
    using p2pdetect::program::pathFromUtf8;
    ScratchDir scratch;
    const std::string folder = scratch / "машина-ü";
    // The conversion is needed because std::filesystem::path reads a narrow string in the system's
    // own encoding, which on Windows need not be UTF-8. The program gets the unconverted UTF-8
    // text as its argument.
    ASSERT_TRUE(std::filesystem::create_directory(pathFromUtf8(folder)));
    const std::string machine = folder + "/станция.json";
    const std::string catalog = folder + "/каталог.json";
    const std::string broken = folder + "/сломано.json";
    // Exact copies of the two standard files under other names, so that the output can be compared
    // with a run on the originals.
    p2ptest::writeFileBytes(pathFromUtf8(machine), p2ptest::readFileBytes(kWorkstation));
    p2ptest::writeFileBytes(pathFromUtf8(catalog), p2ptest::readFileBytes(kBundledCatalog));
    // One cut-off text serves as a broken machine and as a broken catalog, since both must fail in
    // the JSON parser before their content matters.
    p2ptest::writeFileBytes(pathFromUtf8(broken), "{ \"processes\" ");

    const ProgramRun plain = runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ProgramRun named =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", machine, "--products", catalog});
    EXPECT_EQ(named.status, 0) << named.err;
    // Equal output shows that both renamed files were really read; the plain run uses the default
    // catalog, so that must match the bundled file.
    EXPECT_EQ(named.out, plain.out);
    EXPECT_EQ(named.err, "");

    // The last case names a file that is not there in a folder that is, so the message about a
    // missing file is tested with such a name too.
    const struct {
        std::vector<std::string> args;
        std::string named;  // the file that the one message names first
    } refusals[] = {
        {{"scan", "--machine", broken}, broken},
        {{"products", "--products", broken}, broken},
        {{"scan", "--machine", folder + "/нет.json"}, folder + "/нет.json"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.named);
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, refusal.args);
        EXPECT_EQ(run.status, 3) << run.err;
        // The path must come right after the program's name, byte for byte as given; an escaped or
        // converted name would not match.
        EXPECT_EQ(run.err.rfind("p2pdetect: " + refusal.named + ": ", 0), 0u) << run.err;
    }
}

TEST(ProgramTest, HelpListsSubcommandsAndExitCodes) {
    const ProgramRun help = runProgram(P2P_HOST_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"scan", "installed", "running", "networks", "terminate", "products",
                             "module-version", "call", "5  no --machine given"}) {
        // Only the presence of each text is checked, so the layout of the help may change, except
        // for the spacing within the exit code line.
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const ProgramRun callHelp = runProgram(P2P_HOST_PROGRAM, {"call", "--help"});
    EXPECT_EQ(callHelp.status, 0);
    EXPECT_NE(callHelp.out.find("P2P_CheckRunningProcess: candidates, offset, dataSize, data"),
              std::string::npos)
        << callHelp.out;
}

// installed, running and networks share one implementation; each keeps its own help.
TEST(ProgramTest, EachOneQuestionSubcommandDescribesItsQuestion) {
    const struct {
        std::string name;
        std::string description;
    } cases[] = {
        {"installed", "whether a product is installed: its version method answers \"0.0\""},
        {"running", "whether a product is running"},
        {"networks", "the networks a product supports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun help = runProgram(P2P_HOST_PROGRAM, {c.name, "--help"});
        EXPECT_EQ(help.status, 0);
        // The description must open the help and the usage line must follow it at once. As the
        // subcommands share their code, this catches one showing another's text.
        EXPECT_EQ(help.out.rfind(
                      c.description + "\nUsage: p2pdetect " + c.name + " [OPTIONS] product\n", 0),
                  0u)
            << help.out;
        for (const char* option : {"--json", "--machine", "--products", "--module", "--verbose"}) {
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        }
    }
}

#ifndef _WIN32
// Output that never arrives is no success: every subcommand that prints, help included, fails
// with exit code 73 and one message when standard output takes nothing.
TEST(ProgramTest, LostOutputIsExitCode73) {
    // Two requests, so that the call subcommand has answers to write; with no input there might be
    // nothing to lose.
    const std::string requests = R"({"call": "IP2P_GetModuleVersion"})"
                                 "\n"
                                 R"({"call": "GenericP2p_IsProcessRunning", "product": 8700})"
                                 "\n";
    // An empty message stands for the common text in the check below. Only snapshot reports the
    // failure in its own words.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {{"scan", "--machine", kWorkstation}, "", ""},
        {{"scan", "--json", "--fail-if-found", "--machine", kWorkstation}, "", ""},
        {{"installed", "Skype", "--machine", kWorkstation}, "", ""},
        {{"running", "8700", "--json", "--machine", kWorkstation}, "", ""},
        {{"networks", "eMule", "--machine", kWorkstation}, "", ""},
        {{"terminate", "Skype", "--machine", kWorkstation}, "", ""},
        {{"terminate", "Skype", "--yes", "--json", "--machine", kWorkstation}, "", ""},
        {{"products"}, "", ""},
        {{"products", "--json"}, "", ""},
        {{"module-version"}, "", ""},
        {{"module-version", "--json"}, "", ""},
        {{"call", "--machine", kWorkstation}, requests, ""},
        {{"snapshot", "--machine", kWorkstation},
         "",
         "p2pdetect: cannot write the snapshot to standard output: No space left on device\n"},
        {{"--help"}, "", ""},
        {{"scan", "--help"}, "", ""},
    };
    // The scan with --fail-if-found would end with 1 on this machine if its output arrived.
    // Expecting 73 there as well means that lost output takes precedence over a find.
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const ProgramRun run = p2ptest::runProgramLosingOutput(p2ptest::LostOutput::FullDevice,
                                                               P2P_HOST_PROGRAM, c.args, c.input);
        EXPECT_EQ(run.status, 73) << run.err;
        // The whole of stderr is compared, so a second message, or the same one printed twice,
        // fails.
        EXPECT_EQ(run.err,
                  c.message.empty()
                      ? "p2pdetect: standard output: cannot write: No space left on device\n"
                      : c.message);
    }
}

// A reader that has gone does not end the program silently through SIGPIPE: the write fails and
// says so.
TEST(ProgramTest, OutputToAClosedPipeIsExitCode73) {
    // The element type is spelled out because a range-for cannot deduce one from nested braces.
    // Both runs get the same input, though only call needs the request.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan", "--machine", kWorkstation},
          std::vector<std::string>{"call", "--machine", kWorkstation}}) {
        SCOPED_TRACE(args.front());
        const ProgramRun run =
            p2ptest::runProgramLosingOutput(p2ptest::LostOutput::ClosedPipe, P2P_HOST_PROGRAM, args,
                                            R"({"call": "IP2P_GetModuleVersion"})"
                                            "\n");
        EXPECT_EQ(run.status, 73) << run.err;
        // The text differs from that of the full device because the system's own error is passed
        // on. Had the signal ended the program, there would be neither this message nor the exit
        // code.
        EXPECT_EQ(run.err, "p2pdetect: standard output: cannot write: Broken pipe\n");
    }
}
#endif

}  // namespace cli_test
