// What the program shows of how it came to an answer, and what it takes from outside: --trace
// (every core operation of a call with its arguments and outcome), --database (a database that
// p2pdb wrote, in place of the machine's), and a description whose files come from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace evidence_test {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

const std::string kWorkstation =
    (std::filesystem::path(P2P_SOURCE_DIR) / "examples" / "workstation.json").string();

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The lines of `text` that begin with "trace: ", without that.
std::vector<std::string> traceLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("trace: ", 0) == 0) {
            lines.push_back(line.substr(7));
        }
    }
    return lines;
}

// Where `wanted` lies in `lines`; lines.size() when it is not there.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& wanted) {
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != wanted) {
        ++i;
    }
    return i;
}

TEST(TraceTest, AProductNotFoundShowsTheSearchesThatFoundNothing) {
    const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"installed", "Kazaa Lite", "--machine",
                                                         kWorkstation, "--trace", "--verbose"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Kazaa Lite (8400): installed: no\n");
    const std::vector<std::string> lines = traceLines(run.err);
    // The call, the inputs it read, the uninstall search and the process lookup that found
    // nothing, and what the call returned, in that order.
    const std::vector<std::string> expected = {
        "8400 Kazaa Lite: installed: GenericP2p_ProductVersion(8400, 1, 0)",
        R"(CDbUtils::getInputsForMethod(8400, 1, 0) -> 0 1 record: {"DISPLAY_NAME": "Kazaa Lite", )"
        R"("PROCESS_NAME": "kazaa.exe", "REGISTRY_KEY": "UninstallString", )"
        R"("UNINSTALLER_EXE": "UNWISE.EXE"})",
        R"(RegUtil_GetProductValueFromSubString("Kazaa Lite", "UninstallString") -> -1)",
        R"(GetProcessIdByEXE("kazaa.exe") -> -6)",
        "GenericP2p_ProductVersion returned -1",
    };
    EXPECT_EQ(lines, expected) << run.err;
    // --verbose keeps its lines: the call's status and the statuses the module recorded.
    EXPECT_NE(run.err.find("p2pdetect: 8400 Kazaa Lite: installed: GenericP2p_ProductVersion "
                           "returned -1\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\nrecorded: -1 "), std::string::npos) << run.err;
}

TEST(TraceTest, AProductFoundShowsWhatWasReadAndWhatItGave) {
    const ProgramRun installed =
        runProgram(P2P_HOST_PROGRAM, {"installed", "Skype", "--machine", kWorkstation, "--trace"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::vector<std::string> lines = traceLines(installed.err);
    const std::size_t search =
        indexOf(lines, R"(RegUtil_GetProductValueFromSubString("Skype™ 3.5", "DisplayIcon") -> 0 )"
                       R"("C:\\Program Files\\Skype\\Phone\\Skype.exe,0")");
    const std::size_t version =
        indexOf(lines, R"(VersionUtil_GetProductVersion("C:\\Program Files\\Skype\\Phone\\)"
                       R"(Skype.exe") -> 0 "3.5.0.248")");
    ASSERT_LT(search, lines.size()) << installed.err;
    ASSERT_LT(version, lines.size()) << installed.err;
    EXPECT_LT(search, version) << "the file whose version was read comes from the entry found";

    const ProgramRun running =
        runProgram(P2P_HOST_PROGRAM, {"running", "8700", "--machine", kWorkstation, "--trace"});
    ASSERT_EQ(running.status, 0) << running.err;
    EXPECT_LT(indexOf(traceLines(running.err), R"(GetProcessIdByEXE("Skype.exe") -> 0 pid 1204)"),
              traceLines(running.err).size())
        << running.err;
    // No trace without --trace, and a scan traces every product's calls.
    const ProgramRun quiet =
        runProgram(P2P_HOST_PROGRAM, {"running", "8700", "--machine", kWorkstation});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, running.out);
    const ProgramRun scan =
        runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation, "--trace"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_LT(indexOf(traceLines(scan.err), R"(GetProcessIdByEXE("kazaa.exe") -> -6)"),
              traceLines(scan.err).size());
    EXPECT_EQ(scan.out, runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation}).out);
}

// A machine whose renamed.exe carries three signature bytes runs of Ares Galaxy (8600), its
// file taken from disk beside the description; and a database that p2pdb encrypted with a key
// of the test's own, whose section for 8600 has those three records, or three others.
class DatabaseOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string sample(2048, '\0');
        sample.replace(0, 4, "MZ\x90\x00", 4);
        sample.replace(128, 4, "PE\0\0", 4);
        sample.replace(1024, 4, "ARES", 4);
        std::filesystem::create_directories(scratch_.path() / "pc" / "samples");
        scratch_.write("pc/samples/renamed.exe", sample);
        machine_ = scratch_
                       .write("pc/machine.json", R"({
            "core_library": "C:\\Host\\TALVOCore.dll",
            "processes": [ { "pid": 10, "path": "C:\\Tools\\renamed.exe" } ],
            "files": { "C:\\Tools\\renamed.exe": { "from_file": "samples/renamed.exe" } } })")
                       .string();
        keyFile_ = scratch_.write("test.key", kKey + "\n").string();
    }

    // The database with one section for 8600 whose records are `data` at 0, 128 and 1024, as
    // p2pdb encrypts it with the test's key.
    std::string database(const std::string& name, const std::vector<std::string>& data) {
        const char* offsets[] = {"0", "128", "1024"};
        std::string text = "<Product Product_ID=\"8600\">\n";
        for (std::size_t i = 0; i < data.size(); ++i) {
            text += std::string("  <Signature Offset=\"") + offsets[i] +
                    "\" Data_Size=\"4\"><Data Data=\"" + data[i] + "\"></Data></Signature>\n";
        }
        text += "</Product>\n";
        const std::string plain = scratch_.write(name + ".txt", text).string();
        const std::string encrypted = scratch_ / (name + ".dat");
        const ProgramRun run =
            runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile_, plain, encrypted});
        EXPECT_EQ(run.status, 0) << run.err;
        return encrypted;
    }

    ScratchDir scratch_;
    std::string machine_;
    std::string keyFile_;
};

TEST_F(DatabaseOptionTest, ADatabaseThatP2pdbWroteChangesTheAnswer) {
    const std::string matching = database("matching", {"4d5a9000", "50450000", "41524553"});
    const std::string other = database("other", {"4d5a9000", "50450000", "00000000"});
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::string answer;
    };
    // Without a database, or without its key, the question cannot be answered: it fails and says
    // why.
    const std::string failed = "error (GenericP2p_ProductVersion_DisplayVersion returned -1; ";
    const std::vector<Case> cases = {
        {"the machine's own (it has none)",
         {},
         failed + "the detection database C:\\Host\\V2AZED_Detection_Database.dat cannot be read: "
                  "there is no such file)"},
        {"the matching database", {"--database", matching, "--key-file", keyFile_}, "yes"},
        {"a database that does not match", {"--database", other, "--key-file", keyFile_}, "no"},
        {"the matching database without its key",
         {"--database", matching},
         failed + "no key was given for the detection database " + matching +
             " (the machine description gives none; give --key-file FILE))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"installed", "8600", "--machine", machine_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Ares Galaxy (8600): installed: " + c.answer + "\n");
    }
    // The trace shows the database read beside the core library, and never the key.
    const ProgramRun traced =
        runProgram(P2P_HOST_PROGRAM, {"installed", "8600", "--machine", machine_, "--database",
                                      matching, "--key-file", keyFile_, "--trace"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::vector<std::string> lines = traceLines(traced.err);
    EXPECT_LT(indexOf(lines, R"(OpenFileReadOnly("C:\\Host\\V2AZED_Detection_Database.dat") -> 0)"),
              lines.size())
        << traced.err;
    EXPECT_LT(
        indexOf(lines, R"(CSettings::GetValue("detectionDatabaseKey") -> 0 (the key, not shown))"),
        lines.size())
        << traced.err;
    EXPECT_EQ(traced.err.find(kKey), std::string::npos);
    // The scan sees it too, and a snapshot of that scan replays to it.
    const ProgramRun scan =
        runProgram(P2P_HOST_PROGRAM,
                   {"scan", "--machine", machine_, "--database", matching, "--key-file", keyFile_});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("8600  Ares Galaxy       file-sharing  yes        yes"),
              std::string::npos)
        << scan.out;
    const std::string snapshot = scratch_ / "snapshot.json";
    const ProgramRun snap =
        runProgram(P2P_HOST_PROGRAM, {"snapshot", "--output", snapshot, "--machine", machine_,
                                      "--database", matching, "--key-file", keyFile_});
    ASSERT_EQ(snap.status, 0) << snap.err;
    EXPECT_EQ(
        runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", snapshot, "--key-file", keyFile_}).out,
        scan.out);
}

TEST_F(DatabaseOptionTest, ADatabaseThatCannotServeIsRefused) {
    const std::string plain = scratch_.write("plain.dat", "<Product Product_ID=\"1\">").string();
    const std::string missing = scratch_ / "missing.dat";
    const std::string matching = database("matching", {"4d5a9000", "50450000", "41524553"});
    const std::string noCore = scratch_.write("nocore.json", R"({ "processes": [] })").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a file that is not there",
         {"--machine", machine_, "--database", missing},
         3,
         "p2pdetect: " + missing + ": cannot be opened for reading"},
        {"a plaintext database",
         {"--machine", machine_, "--database", plain},
         3,
         "p2pdetect: " + plain + ": is not an encrypted detection database"},
        {"a machine without a core library",
         {"--machine", noCore, "--database", matching},
         2,
         "p2pdetect: --database: the machine has no core library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

}  // namespace evidence_test
