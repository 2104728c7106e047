// p2pdb sign: the proposed records, checked with the module's own reader and signature check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DatabaseLint.h"
#include "SignatureSearch.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"
#include "support/ProgramRun.h"

namespace p2pdb::testing {
namespace p2pdb_sign_test {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

using p2pdetect::detectionCache;
using Paths = std::vector<std::wstring>;

// Only the simulated machine is given this key, together with the database text. The runs of p2pdb
// below take no key, and what they print is handed to the machine unchanged.
constexpr const char* kKey = "00112233445566778899aabbccddeeff0011223344556677";
// Must stay above the end of the last planted run, which is 3700 + 100 = 3800, so that each
// replace below overwrites bytes in place and the file keeps its length.
constexpr std::size_t kFileSize = 4096;

// The standard fixes the output of mt19937 for a given seed, so the files are the same on each run
// and platform. Each byte takes one draw from the shared generator, so adding or reordering calls
// in a test changes the content of all files made after that point.
std::string randomBytes(std::mt19937& rng, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

// Owns copies of the text, because walkSection hands its callback views only. The fields stay text
// since P2P_CheckRunningProcess takes them in that form.
struct ParsedRecord {
    std::wstring offset;
    std::wstring size;
    std::wstring data;
};

// The records of a product's section, read as the module reads them.
std::vector<ParsedRecord> sectionRecords(const std::wstring& text, int32_t productId) {
    std::vector<ParsedRecord> records;
    p2pdetect::walkSection(
        p2pdetect::productSection(text, productId),
        [&](std::wstring_view offset, std::wstring_view size, std::wstring_view data) {
            records.push_back({std::wstring(offset), std::wstring(size), std::wstring(data)});
            // Returning false lets the walk go on to the next record, so the whole section is
            // collected.
            return false;
        });
    return records;
}

class SignCommandTest : public p2pdetect::testing::ModuleTest {
  public:
    // One content at two places: p2pdb reads it from the real disk, while the module sees it only
    // on the simulated machine, once a test adds it there.
    struct File {
        std::string path;     // on disk, for the program
        std::wstring exe;     // on the simulated machine
        std::string content;  // both hold this
    };

    File file(const std::string& name, std::string content) {
        // The content is moved into the File first. The write below must therefore take f.content,
        // as the parameter no longer holds the bytes.
        File f{dir / name, L"C:\\Apps\\" + TALVO::CStringUtils::StringToWString(name) + L".exe",
               std::move(content)};
        writeFileBytes(f.path, f.content);
        return f;
    }

    // A fresh machine on which `running` are the executables of running processes, and the
    // database holds `text`.
    void machineWith(const std::vector<File>& running, const std::string& text) {
        machine = std::make_shared<TALVO::SimulatedMachine>();
        TALVO::useSimulation(machine);
        // The cache is not part of the machine, so a new machine alone would leave paths detected
        // on the previous one in it.
        detectionCache().clear();
        machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
        // A failed ASSERT in a helper returns from the helper only. The test that called it goes
        // on, with a machine that has no processes.
        ASSERT_EQ(machine->setDetectionDatabase(kKey, text), "");
        // Pids rise in the order of `running`, and the first test expects the detected paths in
        // that same order.
        int32_t pid = 1;
        for (const File& f : running) {
            TALVO::SimFile simFile;
            // The whole content is one piece starting at 0, so a record's offset means the same
            // here as in the file p2pdb read.
            simFile.bytes = {{0, f.content}};
            machine->addFile(f.exe, std::move(simFile));
            run(pid++, f.exe);
        }
    }

    ScratchDir dir;
};

TEST_F(SignCommandTest, ProposesRecordsThatEverySampleMatchesAndNoOtherFileDoes) {
    std::mt19937 rng(8600);
    const std::string shared = randomBytes(rng, kFileSize);
    // Each call fills a file with fresh random bytes and then plants the same runs at the same
    // offsets, so the samples agree there and, but for chance matches, nowhere else. With records
    // of 8 bytes the runs have room for 2 at 256, 2 at 1024, 1 at 2048 and 2 at 3000. The run at
    // 1500 is ruled out by the carrier file.
    auto sample = [&](const std::string& name) {
        std::string bytes = randomBytes(rng, kFileSize);
        // Shared runs, of which the one at 1500 is also in another product's file.
        for (const auto& [at, length] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {256, 20}, {1024, 16}, {1500, 32}, {2048, 8}, {3000, 16}}) {
            bytes.replace(at, length, shared.substr(at, length));
        }
        // Padding that every sample has, and that says nothing about the product.
        bytes.replace(3500, 100, std::string(100, '\0'));
        bytes.replace(3700, 100, std::string(100, '\xFF'));
        return file(name, bytes);
    };
    const std::vector<File> samples = {sample("s1"), sample("s2"), sample("s3")};
    std::string carrier = randomBytes(rng, kFileSize);
    carrier.replace(1500, 32, shared.substr(1500, 32));
    // Holds the run of 1024 at offset 100. A record names a fixed offset, so this must not rule
    // the run out.
    std::string elsewhere = randomBytes(rng, kFileSize);
    elsewhere.replace(100, 16, shared.substr(1024, 16));
    // Ends in the middle of the shared run at 2048.
    std::string shorter = randomBytes(rng, 2052);
    // The file is 2052 bytes long and holds only 4 of the 8 bytes at 2048. A comparison that
    // stopped at the end of the file would take this for a match and drop the run.
    shorter.replace(2048, 4, shared.substr(2048, 4));
    const std::vector<File> others = {file("carrier", carrier), file("elsewhere", elsewhere),
                                      file("shorter", shorter)};

    const ProgramRun run =
        runProgram(P2PDB_PROGRAM,
                   {"sign", "--product", "8600", "--sample", samples[0].path, samples[1].path,
                    samples[2].path, "--other", others[0].path, others[1].path, others[2].path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lintDatabase(run.out), std::vector<Finding>{}) << run.out;

    const std::wstring text = TALVO::CStringUtils::StringToWString(run.out);
    const std::vector<ParsedRecord> records = sectionRecords(text, 8600);
    // The runs leave room for 7 records, and without --count the program settles on 5 of them.
    ASSERT_EQ(records.size(), 5u) << run.out;
    uint32_t nextFree = 0;
    for (const ParsedRecord& record : records) {
        SCOPED_TRACE(TALVO::CStringUtils::WStringToString(record.offset));
        const auto offset = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(record.offset));
        EXPECT_EQ(record.size, L"8");
        // Checks order and overlap at once: after a record at 256 the next may start at 264, but
        // 263 or any smaller offset fails.
        EXPECT_GE(offset, nextFree) << "records overlap";
        nextFree = offset + 8;
        // The data is hexadecimal text, so 8 bytes are 16 digits. These two checks rule out
        // records taken from the padding.
        EXPECT_NE(record.data, std::wstring(16, L'0'));
        EXPECT_NE(record.data, std::wstring(16, L'F'));
    }

    // Each record, with the module's signature check, against each file on its own.
    machineWith({}, run.out);
    for (const std::vector<File>* files : {&samples, &others}) {
        const bool mustMatch = files == &samples;
        for (const File& f : *files) {
            TALVO::SimFile simFile;
            simFile.bytes = {{0, f.content}};
            machine->addFile(f.exe, std::move(simFile));
            for (const ParsedRecord& record : records) {
                SCOPED_TRACE(TALVO::CStringUtils::WStringToString(f.exe + L" at " + record.offset));
                // Built anew for each record, so nothing a check does to the list can reach the
                // next one.
                Paths candidates{f.exe};
                // Each record has to fail on each other file by itself. This is stricter than the
                // section as a whole not matching, which one failing record could bring about.
                EXPECT_EQ(
                    P2P_CheckRunningProcess(candidates, record.offset, record.size, record.data),
                    mustMatch ? 0 : -6);
            }
        }
    }

    // And the reader: the samples are detected, all of them, while the other files are not.
    machineWith(samples, run.out);
    EXPECT_EQ(P2P_ParseXMLData(8600), 0);
    EXPECT_EQ(detectionCache().copy(8600), (Paths{samples[0].exe, samples[1].exe, samples[2].exe}));
    machineWith(others, run.out);
    EXPECT_EQ(P2P_ParseXMLData(8600), -1);
}

// The samples share 16 bytes at 512, which gives two records of 8 bytes, at 512 and 520, one short
// of the minimum. The program then prints no partial section and ends with 1, whereas a sample
// that cannot be read ends it with 3.
TEST_F(SignCommandTest, SaysSoWhenFewerThanThreeRecordsExist) {
    std::mt19937 rng(8210);
    const std::string shared = randomBytes(rng, kFileSize);
    auto sample = [&](const std::string& name) {
        std::string bytes = randomBytes(rng, kFileSize);
        bytes.replace(512, 16, shared.substr(512, 16));
        return file(name, bytes);
    };
    const File a = sample("a");
    const File b = sample("b");
    const File other = file("other", randomBytes(rng, kFileSize));
    const ProgramRun run = runProgram(P2PDB_PROGRAM, {"sign", "--product", "8210", "--sample",
                                                      a.path, b.path, "--other", other.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("found 2 runs"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("at least 3"), std::string::npos) << run.err;

    const ProgramRun missing = runProgram(
        P2PDB_PROGRAM,
        {"sign", "--product", "8210", "--sample", a.path, dir / "gone", "--other", other.path});
    EXPECT_EQ(missing.status, 3);
    // rfind with position 0 can only match at the start, so this tests a prefix. The reason that
    // follows the path is left open.
    EXPECT_EQ(missing.err.rfind("p2pdb: " + dir / "gone" + ": ", 0), 0u) << missing.err;
}

// A product named in a catalog, by id or name, and its section written into a database text in
// place of its old one: the rest of the text kept byte for byte, the file replaced whole.
TEST_F(SignCommandTest, WritesTheSectionIntoADatabaseInPlaceOfTheOldOne) {
    std::mt19937 rng(8700);
    const std::string shared = randomBytes(rng, kFileSize);
    auto sample = [&](const std::string& name) {
        std::string bytes = randomBytes(rng, kFileSize);
        // Four runs of exactly 8 bytes for --count 4 leave one possible choice, so the expected
        // section does not depend on how records are spread.
        for (const std::size_t at : {100, 900, 2000, 3100}) {
            bytes.replace(at, 8, shared.substr(at, 8));
        }
        return file(name, bytes);
    };
    const File a = sample("a");
    const File b = sample("b");
    const File other = file("other", randomBytes(rng, kFileSize));
    // The expected text comes from the library called directly. Its length 8 must equal the
    // program's default and its 4 the --count given in `sign`, or the comparisons below fail.
    const std::string section =
        formatSection(8700, proposeRecords({a.content, b.content}, {other.content}, 8, 4));
    const std::string catalog = dir / "catalog.json";
    writeFileBytes(catalog,
                   R"({ "products": [ { "id": 8700, "name": "Skype", "kind": "voip" } ] })");
    const std::string database = dir / "database.txt";
    auto sign = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"sign",     "--sample", a.path, b.path,   "--other",
                                         other.path, "--count",  "4",    "--into", database};
        args.insert(args.end(), options.begin(), options.end());
        return runProgram(P2PDB_PROGRAM, args);
    };
    std::string head = "<!-- products -->\n<Database>\n<Product Product_ID=\"8600\">\n";
    for (const char* offset : {"0", "64", "128"}) {
        head += "  <Signature Offset=\"" + std::string(offset) +
                "\" Data_Size=\"1\"><Data Data=\"4D\"></Data></Signature>\n";
    }
    head += "</Product>\n";
    // Ends without a line break because `tail` begins with one. The formatted section does end
    // with one, so the first case drops its last character to avoid a doubled break.
    const std::string old =
        "<Product Product_ID=\"8700\" Name=\"old\">\n  <Signature "
        "Offset=\"1\" Data_Size=\"1\"><Data Data=\"01\"></Data></Signature>\n"
        "</Product>";
    const std::string tail = "\n<!-- last -->\n</Database>\n";

    // Each case gives the whole database text before and after. A section with no predecessor goes
    // right before </Database>, or, where that is absent, at the end on a line of its own.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string before;
        std::string after;
    } cases[] = {
        {"by catalog name, in any case, over the old section",
         {"--product", "skype", "--products", catalog},
         head + old + tail,
         head + section.substr(0, section.size() - 1) + tail},
        {"by id, without a catalog, before the end of the database",
         {"--product", "8700", "--products", dir / "missing.json"},
         head + tail,
         head + "\n<!-- last -->\n" + section + "</Database>\n"},
        {"by name in the catalog beside the program, after a text without a database element",
         {"--product", "Skype"},
         "<!-- empty -->",
         "<!-- empty -->\n" + section},
        {"the first of two sections, which the reader reads",
         {"--product", "8700"},
         old + "\n" + old + "\n",
         section + old + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(database, c.before);
        // Taken after the database is written, so the later comparison shows only what the program
        // left behind, such as a temporary file.
        const std::set<std::string> before = dir.entries();
        const ProgramRun run = sign(c.options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(p2ptest::readFileBytes(database), c.after);
        EXPECT_EQ(dir.entries(), before);
    }
    EXPECT_EQ(lintDatabase(head + section + tail), std::vector<Finding>{});

    // Refusals leave the database as it was.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string text;
        // 2 is for a name the catalog does not have, 3 for a file whose content cannot be used.
        int status;
        // Compared as a prefix, since the refused catalog's message goes on with a reason not
        // spelled out here.
        std::string message;
    } refusals[] = {
        {"a name the catalog lacks",
         {"--product", "Skipe", "--products", catalog},
         head + tail,
         2,
         "p2pdb: --product: no product is named \"Skipe\" in " + catalog + "\n"},
        {"a catalog that is refused",
         {"--product", "Skype", "--products", dir / "database.txt"},
         head + tail,
         3,
         "p2pdb: " + dir / "database.txt" + ": "},
        {"an old section that is not closed",
         {"--product", "8700"},
         head + "<Product Product_ID=\"8700\">\n",
         3,
         "p2pdb: " + database +
             ": line 8: the section of Product_ID 8700 is not closed by </Product>; nothing was "
             "written\n"},
        {"a marker outside a Product tag",
         {"--product", "8700"},
         head + "<!-- Product_ID=\"8700\" -->\n" + tail,
         3,
         "p2pdb: " + database +
             ": line 8: the marker of Product_ID 8700 stands in no <Product tag; nothing was "
             "written\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        writeFileBytes(database, c.text);
        const ProgramRun run = sign(c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(p2ptest::readFileBytes(database), c.text);
    }
}

// Runs are 4 bytes long and up to 5 are asked for; finding fewer is no error here. In the second
// case the other file ends in "EFG", one byte short of the run at 8, so only offset 0 is lost. In
// the padding case the windows at 0, 4 and 8 hold a single repeated value. Offset 1 is the first
// mixed one, and 5 is the next that does not overlap it.
TEST(ProposeRecordsTest, ChoosesRunsByWhatTheFilesHoldAtTheSameOffset) {
    struct Case {
        const char* name;
        std::vector<std::string> samples;
        std::vector<std::string> others;
        std::vector<uint32_t> offsets;
    };
    const std::string a = "ABCDxxxxEFGH";
    const std::string b = "ABCDyyyyEFGH";
    const std::vector<Case> cases = {
        {"only what every sample shares", {a, b}, {}, {0, 8}},
        {"another file with the run at that offset", {a, b}, {"ABCDzzzzEFG"}, {8}},
        {"another file with the run at another offset", {a, b}, {"EFGHABCD"}, {0, 8}},
        {"the shortest sample bounds the runs", {"ABCDEFGH", "ABCDEFGHIJKL"}, {}, {0, 4}},
        {"runs of only 0x00 or only 0xFF say nothing",
         {std::string("\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0", 12)},
         {},
         {1, 5}},
        {"a sample shorter than a run", {"ABC"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ProposedRecord> records = proposeRecords(c.samples, c.others, 4, 5);
        std::vector<uint32_t> offsets;
        for (const ProposedRecord& record : records) {
            offsets.push_back(record.offset);
            // The first sample can stand for all of them, as a proposed run is the same in each.
            EXPECT_EQ(record.bytes, c.samples.front().substr(record.offset, 4));
        }
        EXPECT_EQ(offsets, c.offsets);
    }
}

// A lone sample with no other files makes nearly every offset usable. Taking the first three free
// runs would end at offset 8; spreading them has to reach 396, the last offset where 4 bytes fit
// into 400.
TEST(ProposeRecordsTest, SpreadsTheRecordsOverTheFile) {
    std::mt19937 rng(8030);
    const std::string sample = randomBytes(rng, 400);
    const std::vector<ProposedRecord> records = proposeRecords({sample}, {}, 4, 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.front().offset, 0u);
    EXPECT_EQ(records.back().offset, 396u);
}

// A scan that compared every run byte by byte would take minutes here.
TEST(ProposeRecordsTest, TakesTimeInProportionToTheFiles) {
    std::mt19937 rng(1);
    // Passed twice as a sample below, so all offsets are shared and the scan cannot discard any
    // early. The other file is equally long, so it has to be considered over the full length.
    const std::string sample = randomBytes(rng, 4 << 20);
    const std::string other = randomBytes(rng, 4 << 20);
    // Started after the 4 MiB files are generated, so that only proposeRecords counts towards the
    // limit.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ProposedRecord> records =
        proposeRecords({sample, sample}, {other}, kLargestRecord, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(records.size(), 5u);
}

}  // namespace p2pdb_sign_test
}  // namespace p2pdb::testing
