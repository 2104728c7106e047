/*
 * Drives detection by signature from the encrypted database through to the termination of a
 * detected process. Table-driven tests build a simulated machine with running executables, their
 * bytes and a database text, call P2P_ParseXMLData and compare its status with the detection
 * cache, the recorded errors and what the host services were told. A detection needs three
 * matching records in the product's own section, and the expected statuses follow from that count.
 * Two further tests feed walkSection plain text, without machine or cipher. The last one loads a
 * machine description and lets the generic running check and termination work on the paths that
 * the parse left in the process-wide cache, so there the parse has to come first.
 */
#include "common/DatabaseFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/HostServices.h"
#include "TALVO/MachineDescription.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace database_reader_test {

using Paths = std::vector<std::wstring>;

// 48 hex digits. The wrong-key case below changes just the last one, so that key is still well
// formed and fails for another reason than a setting that is no key at all.
constexpr const char* kKey = "0123456789abcdef23456789abcdef01456789abcdef0123";
const std::wstring kCore = L"C:\\Program Files\\Host\\TALVOCore.dll";
const std::wstring kA = L"C:\\Apps\\a.exe";
const std::wstring kB = L"C:\\Apps\\b.exe";

// One signature record as the database writes it.
std::string sig(int offset, const std::string& hex) {
    // Two hex digits make one byte, so the size is half the length of the text: "11" gives
    // Data_Size 1 and "abcd" would give 2.
    return "  <Signature Offset=\"" + std::to_string(offset) + "\" Data_Size=\"" +
           std::to_string(hex.size() / 2) + "\"><Data Data=\"" + hex + "\"></Data></Signature>\n";
}

// The id is text, not a number, and stands between quotes; that closing quote is what tells 86
// from 8600.
std::string product(const std::string& id, const std::string& records) {
    return "<Product Product_ID=\"" + id + "\" Name=\"x\">\n" + records + "</Product>\n";
}

// The helpers are public because the case tables call them from lambdas on a fixture that
// inFreshFixture hands in, not on the test's own object.
class DatabaseReaderTest : public ModuleTest {
  public:
    // A running executable with 0x11 at 0, 0x22 at 1, ... 0x55 at 4, and `tail` at 5.
    void runExe(int32_t pid, const std::wstring& path, const std::string& tail = "\x66") {
        // Both halves are needed: the process makes the path a candidate, and the file supplies
        // the bytes that the records are compared with.
        run(pid, path);
        TALVO::SimFile f;
        f.bytes = {{0, "\x11\x22\x33\x44\x55" + tail}};
        machine->addFile(path, std::move(f));
    }
    // The directory of `core` decides where the module looks for the database. ASSERT_EQ returns
    // from this helper only, so after a failure here the calling test is marked as failed but
    // still runs on.
    void database(const std::string& text, const std::wstring& core = kCore) {
        machine->setCoreLibrary(core);
        ASSERT_EQ(machine->setDetectionDatabase(kKey, text), "");
    }
    // No case reads product 4242, so its entry can change only if a reading clears or overwrites
    // what it should leave alone. After a clear, copy gives an empty list and cacheUntouched
    // answers false.
    void seedCache() { detectionCache().store(4242, {L"C:\\seed.exe"}); }
    bool cacheUntouched() { return detectionCache().copy(4242) == Paths{L"C:\\seed.exe"}; }
};

// What a reading told the host of a file it kept: the product, the path and the records it
// matched, each as (offset, size).
struct Told {
    int32_t productId;
    std::wstring path;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    // Compares the records in order as well, so a file told with the right records in another
    // sequence counts as different.
    bool operator==(const Told&) const = default;
};

// The services below, with what the module tells of the files its readings kept.
class TellingServices final : public TALVO::HostServices {
  public:
    // Shares ownership of the wrapped services, so they stay alive as long as this wrapper does.
    explicit TellingServices(std::shared_ptr<TALVO::HostServices> below)
        : below_(std::move(below)) {}
    // Lookups and settings pass through unchanged; the module still gets its database key from the
    // services below while this class listens.
    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        return below_->lookUpInputs(productId, key2, key3, inputs);
    }
    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        return below_->getSetting(name, value);
    }
    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        // The span does not own its records, so they are copied into pairs that can still be
        // compared after the call has returned.
        Told one{productId, path, {}};
        for (const TALVO::SignatureRecordPlace& record : records) {
            one.records.emplace_back(record.offset, record.size);
        }
        told.push_back(std::move(one));
    }

    // Kept in the order of the calls, which the cases compare with the order of the cached paths.
    std::vector<Told> told;

  private:
    std::shared_ptr<TALVO::HostServices> below_;
};

struct ReadCase {
    const char* name;
    // Runs on the fresh fixture before the reading; it sets up the processes, the files and the
    // database of one case.
    std::function<void(DatabaseReaderTest&)> arrange;
    int32_t productId;
    int32_t status;
    Paths cached;  // the product's entry afterwards
    // What the reading told of the files it kept, each once, in the order of the cache.
    std::vector<Told> told = {};
};

// The places of the records for "11", "22" and "33" at offsets 0, 1 and 2, one byte each.
const std::vector<std::pair<uint32_t, uint32_t>> kFirstThree = {{0, 1}, {1, 1}, {2, 1}};

TEST_F(DatabaseReaderTest, DetectsAProductOnItsThirdMatchingRecord) {
    const std::string three = sig(0, "11") + sig(1, "22") + sig(2, "33");
    const std::vector<ReadCase> cases = {
        {"three records matched by one executable",
         [&](auto& t) {
             t.runExe(1, kA);
             t.runExe(2, kB, "\x77");
             // The fourth record, 0x66 at 5, would drop b.exe, which has 0x77 there. Both paths
             // are still expected because the third match already settles the detection.
             t.database(product("8600", three + sig(5, "66")));
         },
         8600,
         0,
         {kA, kB},
         {{8600, kA, kFirstThree}, {8600, kB, kFirstThree}}},
        {"two records are not enough",
         [](auto& t) {
             t.runExe(1, kA);
             t.database(product("8600", sig(0, "11") + sig(1, "22")));
         },
         8600,
         -1,
         {}},
        // Record 2 leaves no survivor, so record 3 starts again from every running executable.
        {"a failed record restarts the candidates",
         [](auto& t) {
             t.runExe(1, kA);
             t.runExe(2, kB, "\x77");
             // The count of matches survives the restart: 0x11 at 0 is the first, 0x99 fails, 0x77
             // at 5 is the second and leaves only b.exe, and 0x55 at 4 is the third. If the count
             // began again there would be just two and the status would be -1.
             t.database(product("8600", sig(0, "11") + sig(0, "99") + sig(5, "77") + sig(4, "55")));
         },
         8600,
         0,
         {kB},
         // The records it matched, the first one before the restart too; not the one it failed.
         {{8600, kB, {{0, 1}, {5, 1}, {4, 1}}}}},
        {"records after the third match are never read",
         [](auto& t) {
             t.runExe(1, kA);
             t.database(product("8600", sig(0, "11") + sig(1, "22") + sig(2, "33") +
                                            "<Signature Offset=\"9\" broken"));
         },
         8600,
         0,
         {kA},
         {{8600, kA, kFirstThree}}},
        {"later records narrow the survivors of earlier ones",
         [](auto& t) {
             t.runExe(1, kA);
             t.runExe(2, kB, "\x77");
             // Both files match the first record, and a.exe drops out at the second with 0x66 at
             // 5. It has 0x22 at 1 too, but the third record is tried only on the survivors, so
             // a.exe does not come back.
             t.database(product("8600", sig(0, "11") + sig(5, "77") + sig(1, "22")));
         },
         8600,
         0,
         {kB},
         {{8600, kB, {{0, 1}, {5, 1}, {1, 1}}}}},
        {"a section without its end runs into the next section",
         [](auto& t) {
             t.runExe(1, kA);
             // The first section holds one record and no end marker, so the two records of product
             // 8030 supply the second and third match.
             t.database("<Product Product_ID=\"8600\">" + sig(0, "11") +
                        product("8030", sig(1, "22") + sig(2, "33")));
         },
         8600,
         0,
         {kA},
         {{8600, kA, kFirstThree}}},
        {"a section ends at its end marker",
         [](auto& t) {
             t.runExe(1, kA);
             // The same three records as in the case before, but now the end marker leaves product
             // 8600 with a single match.
             t.database(product("8600", sig(0, "11")) +
                        product("8030", sig(1, "22") + sig(2, "33")));
         },
         8600,
         -1,
         {}},
        {"records of another section are not read",
         [](auto& t) {
             t.runExe(1, kA);
             t.database(product("8030", sig(0, "11") + sig(1, "22") + sig(2, "33")) +
                        product("8600", sig(0, "99")));
         },
         8600,
         -1,
         {}},
        {"text between records is ignored",
         [](auto& t) {
             t.runExe(1, kA);
             // The comment holds a stray data marker. It does no harm because the search for the
             // next record starts from an offset marker.
             t.database(product("8600", sig(0, "11") + "<!-- a comment Data=\" -->" + sig(1, "22") +
                                            "\n\n" + sig(2, "33")));
         },
         8600,
         0,
         {kA},
         {{8600, kA, kFirstThree}}},
        // A marker missing after an offset marker is looked for in the records after it; only
        // when none follows is the record malformed.
        {"a malformed last record ends the reading",
         [](auto& t) {
             t.runExe(1, kA);
             // Two records match and the third has no data, so the count stays at two and the
             // product is not detected.
             t.database(
                 product("8600", sig(0, "11") + sig(1, "22") +
                                     "<Signature Offset=\"2\" Data_Size=\"1\"></Signature>\n"));
         },
         8600,
         -1,
         {}},
        {"a negative product id",
         [](auto& t) {
             t.runExe(1, kA);
             t.database(product("-5", sig(0, "11") + sig(1, "22") + sig(2, "33")));
         },
         -5,
         0,
         {kA},
         {{-5, kA, kFirstThree}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<DatabaseReaderTest>([&](DatabaseReaderTest& t) {
            c.arrange(t);
            // Wraps the services of this case's own machine, after arrange has prepared it. The
            // local pointer keeps the wrapper reachable, so `told` can be read once the call is
            // over.
            auto services = std::make_shared<TellingServices>(t.machine->services());
            TALVO::useHostServices(services);
            EXPECT_EQ(P2P_ParseXMLData(c.productId), c.status);
            EXPECT_EQ(detectionCache().copy(c.productId), c.cached);
            // Holds for the -1 cases too: not detecting a product is an ordinary answer, not a
            // recorded error.
            EXPECT_TRUE(t.recorded().empty());
            EXPECT_EQ(services->told, c.told);
        });
    }
}

// Product 86 must not read the section of product 8600, and no product may be detected by
// another's signatures.
TEST_F(DatabaseReaderTest, ProductIdMatchesOnlyAWholeId) {
    runExe(1, kA);
    // Reading the section of 8600 by mistake would detect product 86. Its own section fails on
    // 0x99 and then matches twice, one short of three. Product 860 has no section, though its
    // digits begin the id 8600.
    database(product("8600", sig(0, "11") + sig(1, "22") + sig(2, "33")) +
             product("86", sig(0, "99") + sig(1, "22") + sig(2, "33")));
    EXPECT_EQ(P2P_ParseXMLData(86), -1);
    EXPECT_TRUE(detectionCache().copy(86).empty());
    EXPECT_EQ(P2P_ParseXMLData(860), -1);
    EXPECT_EQ(P2P_ParseXMLData(8600), 0);
    EXPECT_EQ(detectionCache().copy(8600), (Paths{kA}));
}

struct FailureCase {
    const char* name;
    std::function<void(DatabaseReaderTest&)> arrange;
    // The error statuses the reading leaves behind, which can differ from its return value: a
    // lookup that fails with -7 records -7, while the call itself returns -1.
    std::vector<int32_t> recorded;
};

// Failures before the first record leave the cache as it was.
TEST_F(DatabaseReaderTest, FailsBeforeAnyRecordWithoutTouchingTheCache) {
    // The lambdas below hold this by reference, so it has to outlive the loop that runs them.
    const std::string good = product("8600", sig(0, "11") + sig(1, "22") + sig(2, "33"));
    const std::vector<FailureCase> cases = {
        {"product absent from the database",
         [](auto& t) { t.database(product("8030", sig(0, "11"))); },
         {}},
        {"section without records", [](auto& t) { t.database(product("8600", "no records")); }, {}},
        {"core library not loaded", [](auto&) {}, {-1}},
        {"core library lookup fails with its own status",
         [&](auto& t) {
             t.database(good);
             // The database is put in place first, so the failing lookup is the only thing wrong
             // in this case.
             t.fault("rtLdrGetModulePathFromName", std::nullopt, -7);
         },
         {-7}},
        {"database file missing",
         [](auto& t) { t.machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll"); },
         {}},
        {"wrong key",
         [&](auto& t) {
             t.database(good);
             // Set after database(), which stores the right key along with the encrypted text; in
             // the other order the wrong key would be replaced.
             t.machine->setSetting(database::kKeySetting,
                                   L"0123456789abcdef23456789abcdef01456789abcdef0124");
         },
         {}},
        {"key setting that is not a key",
         [&](auto& t) {
             t.database(good);
             t.machine->setSetting(database::kKeySetting, L"secret");
         },
         {}},
        {"key setting absent",
         [&](auto& t) {
             t.database(good);
             t.fault("GetSetting", std::nullopt, -1);
         },
         {}},
        {"database file damaged",
         [&](auto& t) {
             t.database(good);
             TALVO::SimFile f;
             f.bytes = {{0, "TVDB3DE\x01 not really encrypted at all......."}};
             // Replaces the file that database() has just written in the directory of kCore. Key
             // and location stay right, and only the content is bad.
             t.machine->addFile(L"C:\\Program Files\\Host\\V2AZED_Detection_Database.dat",
                                std::move(f));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<DatabaseReaderTest>([&](DatabaseReaderTest& t) {
            t.runExe(1, kA);
            c.arrange(t);
            // Seeded last, right before the reading, so that nothing done in arrange can account
            // for a change in the entry.
            t.seedCache();
            EXPECT_EQ(P2P_ParseXMLData(8600), -1);
            EXPECT_TRUE(t.cacheUntouched());
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// The database is looked for in the directory that holds the core library, whatever the
// directories above are called and however the library's name is written.
TEST_F(DatabaseReaderTest, DatabaseLiesInTheDirectoryOfTheCoreLibrary) {
    const std::string good = product("8600", sig(0, "11") + sig(1, "22") + sig(2, "33"));
    // In the first path a directory bears the library's name, so cutting at the first occurrence
    // of that name would end in the wrong place. The last path does not contain the name at all,
    // which shows that only the final separator counts.
    for (const std::wstring core :
         {L"C:\\TALVOCore\\bin\\TALVOCore.dll", L"C:\\Host\\talvocore.dll",
          L"D:\\Host\\TALVOCORE.DLL", L"C:\\Host\\core.dll"}) {
        SCOPED_TRACE(TALVO::CStringUtils::WStringToString(core));
        inFreshFixture<DatabaseReaderTest>([&](DatabaseReaderTest& t) {
            t.runExe(1, kA);
            t.database(good, core);
            EXPECT_EQ(P2P_ParseXMLData(8600), 0);
        });
    }
}

// The walk's rules on their own, without decryption or files.
TEST(SectionWalkTest, ReportsHowTheWalkEnded) {
    struct Case {
        const char* text;
        SectionWalk walk;
        // The offsets handed to the callback before the walk ended; a malformed record adds none.
        std::vector<std::wstring> offsets;
    };
    // The walk checks markers, not values: "ab" is one byte under a Data_Size of 2 and is still
    // handed over, as is a record with empty data. A missing ">" after the size makes a record
    // malformed. In the last case record 7 has already been reported when record 8 turns out to be
    // incomplete.
    const std::vector<Case> cases = {
        {"no record here", SectionWalk::NoRecord, {}},
        {"Offset=\"1\" Data_Size=\"2\">Data=\"ab\"></Data Offset=\"3\" "
         "Data_Size=\"0\">Data=\"\"></Data",
         SectionWalk::Ended,
         {L"1", L"3"}},
        {"Offset=\"1\" Data_Size=\"2\">", SectionWalk::Malformed, {}},
        {"Offset=\"1\"", SectionWalk::Malformed, {}},
        {"Offset=\"1\" Data_Size=\"2\" Data=\"ab\"></Data", SectionWalk::Malformed, {}},
        {"Offset=\"1\" Data_Size=\"2\">Data=\"ab\"", SectionWalk::Malformed, {}},
        {"Offset=\"7\" Data_Size=\"1\">Data=\"ab\"></Data Offset=\"8\"",
         SectionWalk::Malformed,
         {L"7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::wstring text = TALVO::CStringUtils::StringToWString(c.text);
        std::vector<std::wstring> offsets;
        // Returning false asks for the next record, so the walk goes on until the text gives out
        // or a record is malformed.
        const SectionWalk walk = walkSection(text, [&](auto offset, auto, auto) {
            offsets.emplace_back(offset);
            return false;
        });
        EXPECT_EQ(walk, c.walk);
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(SectionWalkTest, HandsOverTheThreeFieldTexts) {
    // Starts with the rest of a product tag and puts another element before the data; the walk has
    // to skip both. The space, the plus sign and the mixed case must arrive as written, since the
    // walk converts nothing.
    const std::wstring text =
        L"=\"1\"> <S Offset=\" 12\" Data_Size=\"+3\"><x/><Data Data=\"4d5A90\"></Data></S>";
    std::wstring offset, size, data;
    const SectionWalk walk = walkSection(text, [&](auto o, auto s, auto d) {
        offset = o;
        size = s;
        data = d;
        return true;
    });
    // Returning true gives Stopped even though no record follows; Ended is kept for a walk that
    // the callback let run out.
    EXPECT_EQ(walk, SectionWalk::Stopped);
    EXPECT_EQ(offset, L" 12");
    EXPECT_EQ(size, L"+3");
    EXPECT_EQ(data, L"4d5A90");
}

// From a machine description: the database is encrypted on loading and decrypted by the module;
// once detected, the product's renamed executable is recognised by the generic running check and
// terminated by the generic termination.
TEST(SignatureDetectionEndToEnd, RenamedExecutableIsFoundThroughTheDatabase) {
    auto loaded =
        TALVO::loadMachineDescription(P2P_TEST_DATA_DIR "/machines/signature_detection.json");
    // Checked before the simulation is installed, so an early return here leaves nothing to undo.
    ASSERT_TRUE(loaded.machine) << loaded.error;
    TALVO::useSimulation(loaded.machine);
    // The cache belongs to the whole process, so entries from earlier tests could otherwise pass
    // for a detection made here.
    detectionCache().clear();

    EXPECT_EQ(P2P_ParseXMLData(8600), 0);
    EXPECT_EQ(detectionCache().copy(8600), (Paths{L"C:\\Windows\\Temp\\svch0st.exe"}));

    TALVO::typeProperty running;
    // Uses the path cached by the parse above; without it only the executable named in the input
    // record would be looked for, and that one does not run.
    EXPECT_EQ(GenericP2p_IsRunning(8600, 0, 0, nullptr, nullptr, &running), 0);
    // Starts at a value that is neither yes nor no, so the check below passes only if getVal has
    // written the answer.
    int32_t answer = -1;
    EXPECT_EQ(running.getVal(answer), 0);
    EXPECT_EQ(answer, 1) << "the input record names an executable that does not run";

    TALVO::typeProperty terminated;
    EXPECT_EQ(GenericP2p_Terminate(8600, 0, 0, nullptr, nullptr, &terminated), 0);
    EXPECT_EQ(terminated.getVal(answer), 0);
    EXPECT_EQ(answer, 1);
    // Exactly one process was terminated, so the match by path did not reach any other.
    EXPECT_EQ(loaded.machine->takeTerminatedPids(), (std::vector<int32_t>{2210}));
    // There is no fixture to tear down here, so the test itself empties the error entries and
    // takes the simulation out of use for the tests that follow.
    TALVO::CErrorInfo::takeEntries();
    TALVO::useSimulation(nullptr);
}

}  // namespace database_reader_test
}  // namespace p2pdetect::testing
