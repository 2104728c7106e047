// The one-product subcommands answer as the scan does: a renamed executable that carries a
// product's signature records is running for `running` and ended by `terminate --yes`, and the
// dry run of `terminate` lists exactly the processes that the real run ends. Also the layer that
// withholds the terminations of the dry run, on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TALVO/Machine.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"
#include "WithheldTerminations.h"
#include "support/DatabaseMachine.h"
#include "support/DatabaseRecords.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace agreement_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

const std::string kDatabaseText = P2P_SOURCE_DIR "/data/detection/database.txt";
const std::string kBundledCatalog = P2P_SOURCE_DIR "/data/products.json";

// LimeWire's signature records, in a section of its own added to the bundled database: its
// version method has no signature fallback, so only the catalog's "signatures" sends the host
// to them.
const char* const kLimeWireSection =
    "<Product Product_ID=\"8450\">\n"
    "  <Signature Offset=\"512\" Data_Size=\"4\"><Data Data=\"4C57A001\"></Data></Signature>\n"
    "  <Signature Offset=\"2048\" Data_Size=\"4\"><Data Data=\"4C57A002\"></Data></Signature>\n"
    "  <Signature Offset=\"8192\" Data_Size=\"4\"><Data Data=\"4C57A003\"></Data></Signature>\n"
    "</Product>\n";

// A machine on which two processes run one renamed executable that carries Ares Galaxy's records
// (C:\Users\Public\notes.exe, pids 3100 and 3101), one runs a renamed executable with LimeWire's
// records (pid 3200), and two others run; no product runs under its own name and nothing is
// installed.
class AgreementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string text = p2ptest::readFileBytes(kDatabaseText);
        const auto end = text.find("</Database>");
        ASSERT_NE(end, std::string::npos);
        text.insert(end, kLimeWireSection);
        const std::string databaseFile = (scratch_.path() / "database.txt").string();
        p2ptest::writeFileBytes(databaseFile, text);
        const auto ares = p2ptest::databaseRecords(databaseFile, "8600");
        const auto limeWire = p2ptest::databaseRecords(databaseFile, "8450");
        ASSERT_GE(ares.size(), 3u);
        ASSERT_EQ(limeWire.size(), 3u);

        std::string key = p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/detection/database.key");
        key.erase(key.find_last_not_of(" \t\r\n") + 1);
        const Json description = {
            {"core_library", "C:\\Program Files\\Host\\TALVOCore.dll"},
            {"processes",
             {{{"pid", 4}, {"name", "System"}},
              {{"pid", 1100}, {"path", "C:\\Windows\\explorer.exe"}},
              {{"pid", 3100}, {"path", kNotes}},
              {{"pid", 2400}, {"path", "C:\\Tools\\editor.exe"}},
              {{"pid", 3101}, {"path", kNotes}},
              {{"pid", 3200}, {"path", kViewer}}}},
            {"files",
             {{"C:\\Windows\\explorer.exe", {{"bytes", {{"0", "4d5a9000"}}}, {"size", 8192}}},
              {kNotes, p2ptest::fileCarrying(ares)},
              {kViewer, p2ptest::fileCarrying(limeWire)}}},
            {"detection_database", {{"key", key}, {"text", text}}}};
        machine_ = (scratch_.path() / "machine.json").string();
        p2ptest::writeFileBytes(machine_, description.dump());

        // The bundled catalog, with LimeWire marked as having signature records.
        Json catalog = Json::parse(p2ptest::readFileBytes(kBundledCatalog));
        for (Json& product : catalog["products"]) {
            if (product["id"] == 8450) {
                product["signatures"] = true;
            }
        }
        markedCatalog_ = (scratch_.path() / "products.json").string();
        p2ptest::writeFileBytes(markedCatalog_, catalog.dump());
    }

    ProgramRun run(std::vector<std::string> args, const std::string& catalog = kBundledCatalog) {
        args.insert(args.end(), {"--machine", machine_, "--products", catalog});
        return runProgram(P2P_HOST_PROGRAM, args);
    }

    // The scan's running answer for a product; null when the scan does not list it.
    Json scanRunning(const std::string& catalog, int id) {
        const ProgramRun scan = run({"scan", "--json"}, catalog);
        EXPECT_EQ(scan.status, 0) << scan.err;
        for (const Json& product : p2ptest::reportProducts(scan.out)) {
            if (product["id"] == id) {
                return product["running"];
            }
        }
        return nullptr;
    }

    static constexpr const char* kNotes = "C:\\Users\\Public\\notes.exe";
    static constexpr const char* kViewer = "C:\\Tools\\viewer.exe";
    ScratchDir scratch_;
    std::string machine_;
    std::string markedCatalog_;
};

TEST_F(AgreementTest, RunningAnswersAsTheScanDoes) {
    const struct {
        const char* what;
        std::string catalog;
        int id;
        bool running;
    } cases[] = {
        // The version method falls back on the signatures, and the catalog says it has some.
        {"Ares Galaxy, renamed", kBundledCatalog, 8600, true},
        // A product whose version method knows nothing of signatures: only the catalog's mark
        // makes the host read its records, for the scan and for running alike.
        {"LimeWire, marked in the catalog", markedCatalog_, 8450, true},
        {"LimeWire, not marked", kBundledCatalog, 8450, false},
        {"BitComet, whose records no executable carries", kBundledCatalog, 8030, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scanRunning(c.catalog, c.id), Json(c.running));
        const ProgramRun running = run({"running", std::to_string(c.id), "--json"}, c.catalog);
        ASSERT_EQ(running.status, 0) << running.err;
        EXPECT_EQ(Json::parse(running.out)["running"], Json(c.running)) << running.out;
    }
}

TEST_F(AgreementTest, VerboseShowsTheReadingBeforeTheQuestion) {
    const ProgramRun running = run({"running", "Ares Galaxy", "--verbose"});
    ASSERT_EQ(running.status, 0) << running.err;
    EXPECT_EQ(running.out, "Ares Galaxy (8600): running: yes\n");
    const auto installed = running.err.find(
        "p2pdetect: 8600 Ares Galaxy: installed: GenericP2p_ProductVersion_DisplayVersion");
    const auto reading =
        running.err.find("p2pdetect: 8600 Ares Galaxy: signatures: P2P_ParseXMLData returned 0\n");
    const auto asked =
        running.err.find("p2pdetect: 8600 Ares Galaxy: running: GenericP2p_IsRunning returned 0\n");
    ASSERT_NE(installed, std::string::npos) << running.err;
    ASSERT_NE(reading, std::string::npos) << running.err;
    ASSERT_NE(asked, std::string::npos) << running.err;
    EXPECT_LT(installed, reading);
    EXPECT_LT(reading, asked);
}

TEST_F(AgreementTest, TheDryRunListsWhatTerminateEnds) {
    const struct {
        const char* product;
        std::string catalog;
        std::vector<int> pids;
        std::vector<std::string> paths;
    } cases[] = {
        // Both processes of the renamed executable: the second is found once the first is gone.
        {"Ares Galaxy", kBundledCatalog, {3100, 3101}, {kNotes, kNotes}},
        {"LimeWire", markedCatalog_, {3200}, {kViewer}},
        {"LimeWire", kBundledCatalog, {}, {}},
        {"eMule", kBundledCatalog, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product) +
                     (c.catalog == kBundledCatalog ? "" : ", marked in the catalog"));
        const ProgramRun dry = run({"terminate", c.product, "--json"}, c.catalog);
        ASSERT_EQ(dry.status, 0) << dry.err;
        const Json listed = Json::parse(dry.out);
        EXPECT_EQ(listed["dry_run"], true);
        EXPECT_EQ(listed["status"], 0);
        ASSERT_EQ(listed["processes"].size(), c.pids.size()) << dry.out;
        std::vector<int> listedPids;
        for (std::size_t i = 0; i < c.pids.size(); ++i) {
            listedPids.push_back(listed["processes"][i]["pid"].get<int>());
            EXPECT_EQ(listed["processes"][i]["path"], c.paths[i]);
        }
        EXPECT_EQ(listedPids, c.pids);

        const ProgramRun done = run({"terminate", c.product, "--yes", "--json"}, c.catalog);
        ASSERT_EQ(done.status, 0) << done.err;
        const Json ended = Json::parse(done.out);
        EXPECT_EQ(ended["terminated_pids"], Json(c.pids)) << done.out;
        EXPECT_EQ(ended["terminated"], !c.pids.empty()) << done.out;
    }
}

// With --pid, the real run ends just the processes named of those the dry run lists, also where
// the method reaches the second only once the first is out of its way; the other is left running.
TEST_F(AgreementTest, TerminateEndsOnlyThePidsNamedOfThoseTheDryRunLists) {
    const struct {
        std::vector<std::string> pids;
        std::vector<int> listed;
        std::vector<int> ended;
        std::vector<int> left;
    } cases[] = {
        {{"3101"}, {3101}, {3101}, {3100}},
        {{"3100"}, {3100}, {3100}, {3101}},
        {{"3100", "3101"}, {3100, 3101}, {3100, 3101}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pids.front() + (c.pids.size() > 1 ? " and more" : ""));
        std::vector<std::string> args = {"terminate", "Ares Galaxy", "--json", "--pid"};
        args.insert(args.end(), c.pids.begin(), c.pids.end());
        const ProgramRun dry = run(args);
        ASSERT_EQ(dry.status, 0) << dry.err;
        const Json listed = Json::parse(dry.out);
        std::vector<int> listedPids;
        for (const Json& process : listed["processes"]) {
            listedPids.push_back(process["pid"].get<int>());
        }
        EXPECT_EQ(listedPids, c.listed) << dry.out;
        EXPECT_EQ(listed["left_pids"], Json(c.left)) << dry.out;

        args.push_back("--yes");
        const ProgramRun done = run(args);
        ASSERT_EQ(done.status, 0) << done.err;
        const Json ended = Json::parse(done.out);
        EXPECT_EQ(ended["terminated_pids"], Json(c.ended)) << done.out;
        EXPECT_EQ(ended["left_pids"], Json(c.left)) << done.out;
    }
}

TEST_F(AgreementTest, TheDryRunSaysWhatItWouldEndOrThatNothingRuns) {
    const ProgramRun ares = run({"terminate", "Ares Galaxy"});
    ASSERT_EQ(ares.status, 0) << ares.err;
    EXPECT_EQ(ares.out,
              "Ares Galaxy (8600): GenericP2p_Terminate would end 2 processes; give --yes to do "
              "it\n"
              "pid   user  name       path\n"
              "3100  -     notes.exe  C:\\Users\\Public\\notes.exe\n"
              "3101  -     notes.exe  C:\\Users\\Public\\notes.exe\n");

    const ProgramRun eMule = run({"terminate", "eMule"});
    ASSERT_EQ(eMule.status, 0) << eMule.err;
    EXPECT_EQ(eMule.out,
              "eMule (8200): nothing to terminate (GenericP2p_Terminate finds no running "
              "process)\n");
}

// A lookup that fails stops the method before it reaches anything; the dry run does not call
// that "no running process".
TEST(DryRunTest, AFailedLookupIsNotNothingRunning) {
    const ScratchDir scratch;
    const std::string machine = (scratch.path() / "machine.json").string();
    p2ptest::writeFileBytes(machine, R"({
        "processes": [ { "pid": 1204, "path": "C:\\Program Files\\Skype\\Skype.exe" } ],
        "faults": [ { "op": "TerminateAllProcessesByEXE", "arg": "Skype.exe", "status": -1 } ] })");
    const ProgramRun dry = runProgram(P2P_HOST_PROGRAM, {"terminate", "Skype", "--machine", machine,
                                                         "--products", kBundledCatalog});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "Skype (8700): nothing to terminate (GenericP2p_Terminate returned -1; "
              "TerminateAllProcessesByEXE(Skype.exe) returned -1)\n");
}

// The layer under the core's operations on a described machine.
class WithheldTerminationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TALVO::MachineLoadResult loaded = TALVO::parseMachineDescription(
            R"({ "processes": [
                   { "pid": 10, "path": "C:\\A\\app.exe" },
                   { "pid": 11, "name": "other.exe" },
                   { "pid": 12, "path": "C:\\B\\app.exe" } ] })",
            "machine.json");
        ASSERT_TRUE(loaded.machine) << loaded.error;
        platform_ = loaded.machine->platform();
        withheld_ = std::make_shared<p2phost::WithheldTerminations>(platform_);
        core_ = std::make_shared<TALVO::CoreMachine>(withheld_);
    }

    std::vector<int32_t> pidsOn(TALVO::Platform& platform) {
        std::vector<int32_t> pids;
        platform.listProcesses([&](const TALVO::ProcessRow& row) {
            pids.push_back(row.pid);
            return true;
        });
        return pids;
    }

    std::shared_ptr<TALVO::Platform> platform_;
    std::shared_ptr<p2phost::WithheldTerminations> withheld_;
    std::shared_ptr<TALVO::CoreMachine> core_;
};

TEST_F(WithheldTerminationsTest, EndsNothingAndHidesWhatItReportedEnded) {
    int32_t terminated = 0;
    ASSERT_EQ(core_->TerminateAllProcessesByEXE(L"app.exe", terminated), 0);
    EXPECT_EQ(terminated, 2);
    // Ended as far as the core can tell, still running below.
    int32_t pid = -1;
    EXPECT_EQ(core_->GetProcessIdByEXE(L"app.exe", pid), TALVO::kStatusNoSuchProcess);
    std::wstring commandLine;
    EXPECT_EQ(core_->GetProcessCommandLine(10, commandLine), TALVO::kStatusNoSuchProcess);
    EXPECT_EQ(pidsOn(*withheld_), (std::vector<int32_t>{11}));
    EXPECT_EQ(pidsOn(*platform_), (std::vector<int32_t>{10, 11, 12}));
    // A second termination of the same process finds it gone, as after a real one.
    EXPECT_EQ(core_->TerminateProcessByProcessID(12, terminated), TALVO::kStatusNoSuchProcess);
    EXPECT_EQ(terminated, 0);
    ASSERT_EQ(core_->TerminateProcessByProcessID(11, terminated), 0);
    EXPECT_EQ(terminated, 1);

    const std::vector<p2phost::ReachedProcess> reached = withheld_->takeReached(*core_);
    ASSERT_EQ(reached.size(), 3u);
    EXPECT_EQ(reached[0].pid, 10);
    EXPECT_EQ(reached[0].name, L"app.exe");
    EXPECT_EQ(reached[0].path, std::optional<std::wstring>(L"C:\\A\\app.exe"));
    EXPECT_EQ(reached[1].pid, 12);
    EXPECT_EQ(reached[1].path, std::optional<std::wstring>(L"C:\\B\\app.exe"));
    EXPECT_EQ(reached[2].pid, 11);
    EXPECT_EQ(reached[2].name, L"other.exe");
    EXPECT_FALSE(reached[2].path.has_value());
    // Taken: the table is whole again, and nothing is left to take.
    EXPECT_EQ(pidsOn(*withheld_), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_TRUE(withheld_->takeReached(*core_).empty());
}

}  // namespace agreement_test
