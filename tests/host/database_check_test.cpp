// The questions that rest on the detection database: with a database that is absent, cannot be
// read, has no key, does not decrypt with the key given or is damaged, µTorrent's installed and
// running questions (its version method falls back on its signatures, and the host reads them
// before the running check) fail with the reason instead of answering "no"; the reason goes to
// stderr once per run; terminate says why and ends nothing. And the host's table of the methods
// that rest on the signatures agrees with the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ExportTable.h"
#include "SignatureSources.h"
#include "TALVO/Platform.h"
#include "support/DatabaseMachine.h"
#include "support/DatabaseRecords.h"
#include "support/ProcessTable.h"
#include "support/ProgramRun.h"

namespace database_check_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

const std::string kDatabaseText = P2P_SOURCE_DIR "/data/detection/database.txt";
// A valid key that is not the bundled database's.
const std::string kOtherKey = "00112233445566778899aabbccddeeff0011223344556677";
// Where the described machines hold their database: beside C:\Host\TALVOCore.dll.
const std::string kDescribedDatabase = "C:\\Host\\V2AZED_Detection_Database.dat";
constexpr const char* kPlayer = "C:\\Users\\Public\\player.exe";
constexpr int kPlayerPid = 4100;

// The stderr lines that are not a failed question's.
std::vector<std::string> messages(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(err)) {
        if (line.rfind("p2pdetect: failed: ", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A machine on which µTorrent (8210) runs renamed as C:\Users\Public\player.exe, which carries
// its signature records, with the bundled database; the same machine without the database, with
// one that cannot be opened, and without a core library; databases that p2pdb wrote with the
// bundled key and with another; and a snapshot of the machine, which holds no key.
class DatabaseFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto records = p2ptest::databaseRecords(kDatabaseText, "8210");
        ASSERT_GE(records.size(), 3u);
        const Json bare = {
            {"core_library", "C:\\Host\\TALVOCore.dll"},
            {"processes",
             {{{"pid", 4}, {"name", "System"}}, {{"pid", kPlayerPid}, {"path", kPlayer}}}},
            {"files", {{kPlayer, p2ptest::fileCarrying(records)}}}};
        machine_ = write("machine.json", p2ptest::withBundledDatabase(bare).dump());
        noDatabase_ = write("no-database.json", bare.dump());
        Json unreadable = bare;
        unreadable["files"][kDescribedDatabase] = {{"bytes", {{"0", "54564442"}}}, {"open", false}};
        unreadable_ = write("unreadable.json", unreadable.dump());
        Json noCore = bare;
        noCore.erase("core_library");
        noCore_ = write("no-core.json", noCore.dump());

        keyFile_ = write("right.key", p2ptest::bundledDatabaseKey() + "\n");
        otherKeyFile_ = write("other.key", kOtherKey + "\n");
        rightDatabase_ = encrypt("right.dat", keyFile_);
        otherDatabase_ = encrypt("other.dat", otherKeyFile_);
        std::string bytes = p2ptest::readFileBytes(rightDatabase_);
        ASSERT_GT(bytes.size(), 64u);
        // A byte of the digest's first block, after the magic and the IV.
        bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
        damagedDatabase_ = write("damaged.dat", bytes);
        truncatedDatabase_ = write("truncated.dat", bytes.substr(0, bytes.size() - 3));

        snapshot_ = (scratch_.path() / "snapshot.json").string();
        const ProgramRun taken = runProgram(
            P2P_HOST_PROGRAM, {"snapshot", "--output", snapshot_, "--machine", machine_});
        ASSERT_EQ(taken.status, 0) << taken.err;
    }

    std::string write(const std::string& name, const std::string& content) {
        return scratch_.write(name, content).string();
    }

    std::string encrypt(const std::string& name, const std::string& keyFile) {
        const std::string encrypted = (scratch_.path() / name).string();
        const ProgramRun run =
            runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, kDatabaseText, encrypted});
        EXPECT_EQ(run.status, 0) << run.err;
        return encrypted;
    }

    ScratchDir scratch_;
    std::string machine_, noDatabase_, unreadable_, noCore_;
    std::string keyFile_, otherKeyFile_;
    std::string rightDatabase_, otherDatabase_, damagedDatabase_, truncatedDatabase_;
    std::string snapshot_;
};

TEST_F(DatabaseFailureTest, TheSignatureQuestionsFailWithTheReason) {
    const std::string wrongKey = " does not decrypt with the key of ";
    const std::string decrypt = "DatabaseCipher::decrypt";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string reason;  // how the reason begins; empty: the product is found
        // The failed operation that the check gives the report: what failed, and what about.
        std::string operation;
        std::string argument;
    } cases[] = {
        {"the description's own key", {"--machine", machine_}, "", "", ""},
        {"the right key from --key-file",
         {"--machine", machine_, "--key-file", keyFile_},
         "",
         "",
         ""},
        {"another valid key from --key-file",
         {"--machine", machine_, "--key-file", otherKeyFile_},
         "the detection database " + kDescribedDatabase + wrongKey + otherKeyFile_ + " (",
         decrypt,
         kDescribedDatabase},
        {"--database written with another key, with the machine's key",
         {"--machine", machine_, "--database", otherDatabase_},
         "the detection database " + otherDatabase_ +
             " does not decrypt with the key that the machine description gives (",
         decrypt,
         kDescribedDatabase},
        {"--database written with another key, with that key",
         {"--machine", machine_, "--database", otherDatabase_, "--key-file", otherKeyFile_},
         "",
         "",
         ""},
        {"a replayed snapshot without the key",
         {"--machine", snapshot_},
         "no key was given for the detection database " + kDescribedDatabase +
             " (the machine description gives none; give --key-file FILE)",
         "CSettings::GetValue",
         "detectionDatabaseKey"},
        {"the snapshot with the key", {"--machine", snapshot_, "--key-file", keyFile_}, "", "", ""},
        {"a database with a byte flipped after its header",
         {"--machine", machine_, "--database", damagedDatabase_, "--key-file", keyFile_},
         "the detection database " + damagedDatabase_ + wrongKey + keyFile_ +
             " (its digest does not match: the file is damaged, or the key is another)",
         decrypt,
         kDescribedDatabase},
        {"a database cut short",
         {"--machine", machine_, "--database", truncatedDatabase_, "--key-file", keyFile_},
         "the detection database " + truncatedDatabase_ +
             " is damaged: its size is not that of an encrypted detection database",
         decrypt,
         kDescribedDatabase},
        {"no database beside the core library",
         {"--machine", noDatabase_},
         "the detection database " + kDescribedDatabase + " cannot be read: there is no such file",
         "OpenFileReadOnly",
         kDescribedDatabase},
        {"a database that cannot be opened",
         {"--machine", unreadable_},
         "the detection database " + kDescribedDatabase + " cannot be read: ",
         "OpenFileReadOnly",
         kDescribedDatabase},
        {"no core library",
         {"--machine", noCore_},
         "there is no detection database: the machine has no core library",
         "rtLdrGetModulePathFromName",
         "TALVOCore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"scan", "µTorrent", "--json", "--fail-if-found"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, args);
        const Json report = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out << run.err;
        const Json& product = report["products"][0];
        EXPECT_EQ(product["networks"], Json::array({"BitTorrent"})) << "not resting on it";
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(product["installed"], true);
            EXPECT_EQ(product["running"], true);
            EXPECT_EQ(report["errors"], Json::array());
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.status, 6) << run.err;
        EXPECT_EQ(product["installed"], nullptr);
        EXPECT_EQ(product["running"], nullptr);
        // One message on stderr, and the reason in each failed question's error.
        const std::vector<std::string> lines = messages(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("p2pdetect: " + c.reason, 0), 0u) << run.err;
        const std::string reason = lines[0].substr(std::string("p2pdetect: ").size());
        ASSERT_EQ(report["errors"].size(), 2u) << report["errors"].dump(2);
        for (const Json& error : report["errors"]) {
            SCOPED_TRACE(error["question"].get<std::string>());
            EXPECT_NE(error["message"].get<std::string>().find("; " + reason), std::string::npos)
                << error["message"];
            ASSERT_FALSE(error["failed_operations"].empty());
            const Json& failed = error["failed_operations"][0];
            EXPECT_EQ(failed["operation"], c.operation);
            EXPECT_EQ(failed["argument"], c.argument);
            EXPECT_LT(failed["status"].get<int>(), 0);
        }
        EXPECT_EQ(report["errors"][0]["question"], "installed");
        EXPECT_EQ(report["errors"][1]["question"], "running");
    }
}

TEST_F(DatabaseFailureTest, TheMessageIsPrintedOncePerRun) {
    const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine",
                                                         machine_, "--key-file", otherKeyFile_});
    EXPECT_EQ(run.status, 6) << run.err;
    const std::string reason = "the detection database " + kDescribedDatabase +
                               " does not decrypt with the key of " + otherKeyFile_ + " (";
    const std::vector<std::string> lines = messages(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("p2pdetect: " + reason, 0), 0u) << run.err;
    // The three products whose questions rest on the database: installed and running each.
    std::vector<std::string> failed;
    for (const std::string& line : splitLines(run.err)) {
        if (line.rfind("p2pdetect: failed: ", 0) == 0) {
            EXPECT_NE(line.find(lines[0].substr(11)), std::string::npos) << line;
            failed.push_back(line.substr(19, line.find(':', 19) - 19));
        }
    }
    const std::vector<std::string> expected = {"8030 BitComet",    "8030 BitComet",
                                               "8210 µTorrent",    "8210 µTorrent",
                                               "8600 Ares Galaxy", "8600 Ares Galaxy"};
    EXPECT_EQ(failed, expected) << run.err;
    EXPECT_NE(run.out.find("8210  µTorrent          file-sharing  error      error    BitTorrent"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("35 products: 0 installed, 0 running, 6 questions failed"),
              std::string::npos)
        << run.out;
    // Nothing that rests on the database: no check, no message.
    const ProgramRun skype = runProgram(
        P2P_HOST_PROGRAM, {"scan", "Skype", "--machine", machine_, "--key-file", otherKeyFile_});
    EXPECT_EQ(skype.status, 0) << skype.err;
    EXPECT_EQ(skype.err, "");
}

TEST_F(DatabaseFailureTest, TheOneProductQuestionsSayWhy) {
    const std::string reason = "the detection database " + kDescribedDatabase +
                               " does not decrypt with the key of " + otherKeyFile_ + " (";
    const struct {
        const char* question;
        std::string answer;
    } cases[] = {
        {"installed", "error (GenericP2p_ProductVersion_RunningProcess returned -1; " + reason},
        {"running", "error (GenericP2p_IsRunning returned 0; " + reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const ProgramRun right =
            runProgram(P2P_HOST_PROGRAM, {c.question, "8210", "--machine", machine_});
        EXPECT_EQ(right.out, std::string("µTorrent (8210): ") + c.question + ": yes\n");
        const ProgramRun wrong =
            runProgram(P2P_HOST_PROGRAM,
                       {c.question, "8210", "--machine", machine_, "--key-file", otherKeyFile_});
        EXPECT_EQ(wrong.status, 0) << wrong.err;
        EXPECT_EQ(
            wrong.out.rfind(std::string("µTorrent (8210): ") + c.question + ": " + c.answer, 0), 0u)
            << wrong.out;
        EXPECT_EQ(messages(wrong.err).size(), 1u) << wrong.err;
    }
}

TEST_F(DatabaseFailureTest, TerminateSaysWhyAndEndsNothing) {
    const auto terminate = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"terminate", "µTorrent", "--machine", machine_};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(P2P_HOST_PROGRAM, args);
    };
    const std::string reason = "GenericP2p_Terminate returned 0; the detection database " +
                               kDescribedDatabase + " does not decrypt with the key of " +
                               otherKeyFile_ + " (";

    // With the key, the renamed executable is ended, and its dry run lists it.
    const ProgramRun done = terminate({"--yes", "--json"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(Json::parse(done.out)["terminated_pids"], Json::array({kPlayerPid})) << done.out;
    const ProgramRun listed = terminate({});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("would end this process"), std::string::npos) << listed.out;

    // With another key it cannot tell: it says why, ends nothing, and --yes is incomplete.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string text;  // how the text begins; empty: JSON
    } cases[] = {
        {"--yes", {"--yes"}, 6, "µTorrent (8210): terminated: error (" + reason},
        {"--yes --json", {"--yes", "--json"}, 6, ""},
        {"the dry run", {}, 0, "µTorrent (8210): nothing to terminate (" + reason},
        {"the dry run as JSON", {"--json"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--key-file", otherKeyFile_});
        const ProgramRun run = terminate(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(messages(run.err).size(), 1u) << run.err;
        if (!c.text.empty()) {
            EXPECT_EQ(run.out.rfind(c.text, 0), 0u) << run.out;
            continue;
        }
        const Json answer = Json::parse(run.out);
        EXPECT_EQ(answer["error"].get<std::string>().rfind(reason, 0), 0u) << run.out;
        if (answer.contains("dry_run")) {
            EXPECT_EQ(answer["processes"], Json::array());
        } else {
            EXPECT_EQ(answer["terminated"], nullptr);
            EXPECT_EQ(answer["terminated_pids"], Json::array());
        }
    }
}

// A database larger than the limit is refused unread past it, as the other inputs are (the limit
// lowered for the test, with a catalog and a description below it).
TEST(DatabaseLimitTest, ADatabaseLargerThanTheLimitFailsTheQuestions) {
    ScratchDir scratch;
    Json catalog = Json::parse(p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/products.json"));
    Json products = Json::array();
    for (const Json& product : catalog["products"]) {
        if (product["id"] == 8210) {
            products.push_back(product);
        }
    }
    const std::string small =
        scratch.write("products.json", Json{{"products", products}}.dump()).string();
    const Json description = {
        {"core_library", "C:\\Host\\TALVOCore.dll"},
        {"files",
         {{kDescribedDatabase, {{"bytes", {{"0", "5456444233444501"}}}, {"size", 5000}}}}}};
    const std::string machine = scratch.write("machine.json", description.dump()).string();
    const p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "1024");
    const ProgramRun run = runProgram(
        P2P_HOST_PROGRAM, {"scan", "--fail-if-found", "--machine", machine, "--products", small});
    EXPECT_EQ(run.status, 6) << run.err;
    const std::vector<std::string> lines = messages(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], "p2pdetect: the detection database " + kDescribedDatabase +
                            " is larger than the limit of 1 KiB for a detection database");
}

// On the live machine: the database beside the core library, with the delivered key and with
// another. µTorrent runs nowhere in the test's own process table.
TEST(LiveDatabaseTest, AnotherKeyFailsTheSignatureQuestions) {
    std::string why;
    if (TALVO::openLivePlatform(why) == nullptr) {
        GTEST_SKIP() << why;
    }
    P2PTEST_REQUIRE_OWN_PROCESS_TABLE();
    ScratchDir scratch;
    const std::string otherKeyFile = scratch.write("other.key", kOtherKey + "\n").string();
    const ProgramRun delivered =
        runProgram(P2P_HOST_PROGRAM, {"scan", "µTorrent", "--json", "--fail-if-found"});
    EXPECT_EQ(delivered.status, 0) << delivered.err;
    EXPECT_EQ(delivered.err, "");
    const ProgramRun other =
        runProgram(P2P_HOST_PROGRAM,
                   {"scan", "µTorrent", "--json", "--fail-if-found", "--key-file", otherKeyFile});
    EXPECT_EQ(other.status, 6) << other.err;
    const std::vector<std::string> lines = messages(other.err);
    ASSERT_EQ(lines.size(), 1u) << other.err;
    EXPECT_NE(lines[0].find("V2AZED_Detection_Database.dat does not decrypt with the key of " +
                            otherKeyFile + " ("),
              std::string::npos)
        << other.err;
    const Json report = Json::parse(other.out);
    EXPECT_EQ(report["products"][0]["running"], nullptr);
    EXPECT_EQ(report["errors"].size(), 2u) << other.out;
}

// The host's table against the module, through `p2pdetect call`: on a machine where one
// executable carries the records of every product of the bundled database, a version method
// whose records find nothing finds the product only where it falls back on the signatures, and
// after a reading a running or terminate method recognises the executable only where it answers
// from the detection cache.
TEST(SignatureSourcesTest, TheTableAgreesWithTheModule) {
    const std::vector<int> ids = {8600, 8210, 8030, 8450};
    std::vector<std::pair<std::size_t, std::string>> records;
    for (const int id : {8600, 8210, 8030}) {
        const auto own = p2ptest::databaseRecords(kDatabaseText, std::to_string(id));
        records.insert(records.end(), own.begin(), own.end());
    }
    // Records that find nothing: no such entry, and no such process.
    const Json nothing = {{"DISPLAY_NAME", "Nothing Here"},
                          {"PROCESS_NAME", "nothing.exe"},
                          {"PROCESS_ARGUMENTS", "nothing"},
                          {"REGISTRY_KEY", "UninstallString"},
                          {"UNINSTALLER_EXE", "nothing.exe"}};
    Json inputs = Json::array();
    for (const int id : ids) {
        for (const int key2 : {1, 2, 3}) {
            inputs.push_back({{"product", id}, {"key2", key2}, {"records", {nothing}}});
        }
    }
    const Json description =
        p2ptest::withBundledDatabase({{"processes", {{{"pid", kPlayerPid}, {"path", kPlayer}}}},
                                      {"files", {{kPlayer, p2ptest::fileCarrying(records)}}},
                                      {"inputs", inputs}});
    ScratchDir scratch;
    const std::string machine = scratch.write("machine.json", description.dump()).string();
    // The responses to `requests`, one call run each: a termination ends the executable for the
    // rest of its run.
    const auto call = [&](const std::vector<Json>& requests) {
        std::string lines;
        for (const Json& request : requests) {
            lines += request.dump() + "\n";
        }
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"call", "--machine", machine}, lines);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Json> responses;
        for (const std::string& line : splitLines(run.out)) {
            responses.push_back(Json::parse(line));
        }
        EXPECT_EQ(responses.size(), requests.size()) << run.out;
        responses.resize(requests.size());
        return responses;
    };

    int resting = 0;
    for (const p2phost::ExportInfo& info : p2phost::exportTable()) {
        if (!info.question || !info.isMethod() || !info.productIds.empty() ||
            *info.question == p2phost::Question::Networks) {
            continue;
        }
        const std::string method(info.name);
        for (const int id : ids) {
            SCOPED_TRACE(method + " for " + std::to_string(id));
            bool found = false;
            bool expected = false;
            if (*info.question == p2phost::Question::Installed) {
                const Json response = call({{{"call", method}, {"product", id}, {"key2", 1}}})[0];
                found = response["result"] == Json{{"list", {"0.0"}}};
                expected = p2phost::versionFallsBackOnSignatures(method, id);
            } else {
                const int key2 = *info.question == p2phost::Question::Running ? 2 : 3;
                const Json response =
                    call({{{"call", "P2P_ParseXMLData"}, {"product", id}},
                          {{"call", method}, {"product", id}, {"key2", key2}}})[1];
                found = response["result"] == Json{{"int", 1}} ||
                        response["terminated_pids"] == Json::array({kPlayerPid});
                // The bundled database has no section for LimeWire (8450).
                expected = id != 8450 && p2phost::answersFromDetectionCache(method);
            }
            EXPECT_EQ(found, expected);
            resting += expected ? 1 : 0;
        }
    }
    // The three version fallbacks, and the running check and termination for three products.
    EXPECT_EQ(resting, 9);
}

}  // namespace database_check_test
