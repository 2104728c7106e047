// What the scan says made each answer found (docs/report.md, "evidence"): the uninstall entry in
// its root and view with the values read from it, the file and the version read, the process
// with its command line, the executable that a signature reading kept with the records it
// matched; none for an answer not found; at most some tens of processes; and the same as text
// under the product with --evidence.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace scan_evidence_test {

using Json = nlohmann::json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// A machine where eDonkey2000 is installed for the current user, FlashGet in the 32-bit view,
// eMule in the 64-bit view (with its executable's product version), BitTorrent through its
// plugin key (with a file version), WinMX runs, BitComet runs renamed twice (its second record
// matches nothing, so the reading starts again from every executable), and 40 processes run
// Frost.
const char* const kMachine = R"({
  "core_library": "C:\\Host\\TALVOCore.dll",
  "detection_database": { "key": "00112233445566778899aabbccddeeff0011223344556677",
    "text": "<Database><Product Product_ID=\"8030\"><Signature Offset=\"0\" Data_Size=\"2\"><Data Data=\"4D5A\"></Data></Signature><Signature Offset=\"64\" Data_Size=\"2\"><Data Data=\"FFFF\"></Data></Signature><Signature Offset=\"128\" Data_Size=\"4\"><Data Data=\"50450000\"></Data></Signature><Signature Offset=\"4096\" Data_Size=\"8\"><Data Data=\"0102030405060708\"></Data></Signature></Product></Database>" },
  "processes": [
    { "pid": 40, "path": "C:\\Temp\\tool.exe", "cmdline": "tool /q" },
    { "pid": 41, "path": "C:\\Temp\\tool.exe" },
    { "pid": 50, "path": "C:\\Temp\\other.exe" },
    { "pid": 60, "path": "C:\\WinMX\\WinMX.exe", "cmdline": "\"C:\\WinMX\\WinMX.exe\" /tray" }
  ],
  "uninstall": [
    { "key": "eMule", "values": { "DisplayName": "eMule", "DisplayVersion": "0.49",
        "UninstallString": "C:\\Program Files\\eMule\\Uninstall.exe" } } ],
  "registry": {
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\eDonkey2000": {
      "DisplayName": "eDonkey2000", "UninstallString": "x", "DisplayVersion": "1.4.5",
      "InstallLocation": "C:\\Users\\ann\\eDonkey2000" },
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FlashGet3": {
      "DisplayName": "FlashGet 3.7", "DisplayVersion": "3.7" },
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\BitTorrent\\Plugin": { "rootpath": "C:\\BT" }
  },
  "files": {
    "C:\\Program Files\\eMule\\emule.exe": { "product_version": "0.49.0.0" },
    "C:\\BT\\bittorrent.exe": { "file_version": "6.0.0.0" },
    "C:\\Temp\\tool.exe": { "bytes": { "0": "4d5a", "128": "50450000", "4096": "0102030405060708" } },
    "C:\\Temp\\other.exe": { "bytes": { "0": "4d5a" } }
  }
})";

// The machine with the 40 processes of Frost added.
std::string machineText() {
    Json machine = Json::parse(kMachine);
    for (int i = 0; i < 40; ++i) {
        machine["processes"].push_back(
            {{"pid", 1000 + i}, {"name", "java.exe"}, {"cmdline", "java -jar frost.jar"}});
    }
    return machine.dump();
}

const char* const kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

Json entry(const char* root, const char* view, const std::string& key, const char* name,
           const Json& version, const Json& location) {
    return {{"kind", "uninstall_entry"},
            {"root", root},
            {"view", view},
            {"user", nullptr},
            {"key", kUninstall + key},
            {"display_name", name},
            {"display_version", version},
            {"install_location", location}};
}

Json process(int pid, const char* name, const Json& path, const Json& commandLine) {
    return {{"kind", "process"}, {"pid", pid},   {"user", nullptr},
            {"name", name},      {"path", path}, {"command_line", commandLine}};
}

const Json kToolSignature = {{"kind", "signature"},
                             {"path", "C:\\Temp\\tool.exe"},
                             {"records",
                              {{{"offset", 0}, {"size", 2}},
                               {{"offset", 128}, {"size", 4}},
                               {{"offset", 4096}, {"size", 8}}}}};

TEST(ScanEvidenceTest, EachAnswerFoundCarriesWhatMadeIt) {
    ScratchDir scratch;
    const std::string machine = scratch.write("machine.json", machineText()).string();
    const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"scan", "--json", "--machine", machine});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, Json> questions;
    for (const auto& product : p2ptest::reportProducts(run.out)) {
        questions[product.at("id").get<int>()] = product.at("questions");
    }
    struct Case {
        const char* what;
        int product;
        const char* question;
        Json evidence;
    };
    const Case cases[] = {
        {"a current user's entry",
         8220,
         "installed",
         {entry("HKEY_CURRENT_USER", "default", "eDonkey2000", "eDonkey2000", "1.4.5",
                "C:\\Users\\ann\\eDonkey2000")}},
        {"an entry of the 32-bit view",
         8260,
         "installed",
         {entry("HKEY_LOCAL_MACHINE", "32-bit", "FlashGet3", "FlashGet 3.7", "3.7", nullptr)}},
        {"an entry of the 64-bit view and the product version of the file it leads to",
         8200,
         "installed",
         {entry("HKEY_LOCAL_MACHINE", "64-bit", "eMule", "eMule", "0.49", nullptr),
          {{"kind", "file"},
           {"path", "C:\\PROGRAM FILES\\EMULE\\emule.exe"},
           {"product_version", "0.49.0.0"},
           {"file_version", nullptr}}}},
        {"a file version",
         8100,
         "installed",
         {{{"kind", "file"},
           {"path", "C:\\BT\\bittorrent.exe"},
           {"product_version", nullptr},
           {"file_version", "6.0.0.0"}}}},
        {"the process found by name, with its command line",
         8620,
         "running",
         {process(60, "WinMX.exe", "C:\\WinMX\\WinMX.exe", "\"C:\\WinMX\\WinMX.exe\" /tray")}},
        {"the executable that the reading kept, with the records it matched",
         8030,
         "installed",
         {kToolSignature}},
        {"the process that runs it, found by its path, and its records",
         8030,
         "running",
         {process(40, "tool.exe", "C:\\Temp\\tool.exe", "tool /q"), kToolSignature}},
        {"an answer not found", 8700, "installed", Json::array()},
        {"a product that does not run", 8700, "running", Json::array()},
        {"networks", 8200, "networks", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(questions.contains(c.product));
        EXPECT_EQ(questions[c.product].at(c.question).at("evidence"), c.evidence);
    }

    // Frost's 40 processes: the first ones, each with its command line, and the count of the
    // rest.
    const Json& frost = questions[8170].at("running").at("evidence");
    ASSERT_EQ(frost.size(), 33u) << frost.dump();
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(frost[i],
                  process(1000 + static_cast<int>(i), "java.exe", nullptr, "java -jar frost.jar"));
    }
    EXPECT_EQ(frost[32], Json({{"kind", "left_out"}, {"count", 8}}));
}

// A question that failed has no evidence, even where its lookups matched something on the way.
TEST(ScanEvidenceTest, AFailedQuestionHasNone) {
    ScratchDir scratch;
    Json machine = Json::parse(machineText());
    machine["faults"] = {{{"op", "GetProcessCommandLine"}, {"status", -1}}};
    const std::string file = scratch.write("machine.json", machine.dump()).string();
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "Frost", "--json", "--machine", file});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto products = p2ptest::reportProducts(run.out);
    ASSERT_EQ(products.size(), 1u);
    const Json& running = products[0].at("questions").at("running");
    EXPECT_EQ(running.at("failed"), true) << running.dump();
    EXPECT_EQ(running.at("evidence"), Json::array());
}

// --evidence: one line per entry under the product's row, by question; without it the table
// alone.
TEST(ScanEvidenceTest, TheTableShowsItUnderEachProductWithEvidence) {
    ScratchDir scratch;
    const std::string machine = scratch.write("machine.json", machineText()).string();
    const ProgramRun with = runProgram(
        P2P_HOST_PROGRAM, {"scan", "eMule", "BitComet", "--evidence", "--machine", machine});
    ASSERT_EQ(with.status, 0) << with.err;
    const std::vector<std::string> expected = {
        "id    product   kind          installed  running  networks",
        "8030  BitComet  file-sharing  yes        yes      BitTorrent",
        "      installed: signature C:\\Temp\\tool.exe: records at 0x0 (2 bytes), 0x80 (4 bytes), "
        "0x1000 (8 bytes)",
        "      running: pid 40 tool.exe C:\\Temp\\tool.exe \"tool /q\"",
        "      running: signature C:\\Temp\\tool.exe: records at 0x0 (2 bytes), 0x80 (4 bytes), "
        "0x1000 (8 bytes)",
        "8200  eMule     file-sharing  yes        no       eDonkey, Kad",
        "      installed: HKLM (64-bit) SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "eMule: DisplayName \"eMule\", DisplayVersion \"0.49\"",
        "      installed: C:\\PROGRAM FILES\\EMULE\\emule.exe: product version 0.49.0.0",
        "2 products: 2 installed, 1 running, 0 questions failed",
    };
    EXPECT_EQ(splitLines(with.out), expected) << with.out;

    const ProgramRun without =
        runProgram(P2P_HOST_PROGRAM, {"scan", "eMule", "BitComet", "--machine", machine});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(splitLines(without.out),
              (std::vector<std::string>{expected[0], expected[1], expected[5], expected[8]}))
        << without.out;
}

// Text from the machine is quoted: a quote inside shows as \", a control character as \xNN.
TEST(ScanEvidenceTest, TextFromTheMachineIsQuoted) {
    ScratchDir scratch;
    const std::string machine = scratch
                                    .write("machine.json", R"({ "processes": [
        { "pid": 7, "name": "WinMX.exe", "cmdline": "WinMX \"a b\"\u001b[2J" } ] })")
                                    .string();
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"scan", "WinMX", "--evidence", "--machine", machine});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[2], "      running: pid 7 WinMX.exe \"WinMX \\\"a b\\\"\\x1B[2J\"") << run.out;
}

}  // namespace scan_evidence_test
