// p2pdb lint: the checks on small databases, and the program's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatabaseLint.h"
#include "support/ProgramRun.h"

namespace p2pdb::testing {
namespace p2pdb_lint_test {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

// Builds one record on a line of its own, ended by a newline, so a case can work out the line of a
// fault by counting records. The three values go in exactly as given, neither escaped nor checked
// against each other. That is what lets a case pass a size that disagrees with its data, such as
// size 4 with the six digits 504500, or an offset that is no number.
std::string record(const std::string& offset, const std::string& size, const std::string& data) {
    return "  <Signature Offset=\"" + offset + "\" Data_Size=\"" + size + "\"><Data Data=\"" +
           data + "\"></Data></Signature>\n";
}

// Three good records, on lines 3 to 5 of a database whose section opens on line 2.
const std::string kGoodRecords = record("0", "2", "4D5A") + record("128", "4", "50450000") +
                                 record("4096", "8", "0102030405060708");

// `count` euro signs, three bytes each in UTF-8.
std::string euros(std::size_t count) {
    // The result is 3 * count bytes long. The long Offset case passes 30 characters, which are 90
    // bytes, and expects 24 of them, 72 bytes, before the dots. A cut made by bytes instead of
    // characters would fail it.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "\xe2\x82\xac";
    }
    return text;
}

// Wraps the records in an opening and a closing line, so n records take n + 2 lines. The id is
// pasted in unchecked, and empty records give a section that opens and closes with nothing
// between. Cases that need a section left open write the opening tag by hand, because this helper
// always adds the closing one.
std::string section(const std::string& id, const std::string& records) {
    return "<Product Product_ID=\"" + id + "\">\n" + records + "</Product>\n";
}

std::string database(const std::string& sections) {
    return "<Database>\n" + sections + "</Database>\n";
}

struct Expected {
    std::size_t line;
    std::string message;  // a part of the finding's message
};

// One text and everything the lint must say about it. The list is complete and in order: a finding
// that is missing, extra or out of place fails the case, and an empty list means the text has to
// pass without any finding.
struct LintCase {
    const char* name;
    std::string text;
    std::vector<Expected> findings;
};

// Compares by position, so the order of the findings is checked along with their lines. Each
// message needs only to contain the expected part, which leaves the rest of its wording free to
// change.
void expectFindings(const LintCase& c) {
    // Many cases share this function, so the name in the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    const std::vector<Finding> found = lintDatabase(c.text);
    // All findings as text, added to every failure below, so that a wrong count shows what was
    // actually reported.
    std::string all;
    for (const Finding& f : found) {
        all += std::to_string(f.line) + ": " + f.message + "\n";
    }
    // Has to be an ASSERT: the loop below indexes both lists by the same i, and a shorter expected
    // list would be read past its end. It leaves only this function, so the caller goes on to its
    // remaining cases.
    ASSERT_EQ(found.size(), c.findings.size()) << all;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].line, c.findings[i].line) << all;
        EXPECT_NE(found[i].message.find(c.findings[i].message), std::string::npos) << all;
    }
}

// Most cases spoil one thing and keep the rest consistent, so that a single finding is expected. A
// record with a bad field still counts towards the three a section needs, as no count finding is
// expected beside it, while one cut short does not: 8210 with one good record and one cut short is
// reported as having 1 record. Where one fault causes others, the list names them too, as with the
// misspelt section marker, which leaves its three records outside any section.
TEST(DatabaseLintTest, FindsEachFaultOnItsLine) {
    const std::string r3 = record("0", "2", "4D5A");
    const std::string r4 = record("128", "4", "50450000");
    const std::string r5 = record("4096", "8", "0102030405060708");
    // The values are chosen so that only the intended check fails. Size 10245 comes with 20490
    // digits, and "50 45000" is eight characters for size 4, so the lengths agree. Offset
    // 4294967293 fits in 32 bits by itself, but 4 bytes from there end at 4294967297, past
    // 4294967296. In the case beyond ASCII, the two bytes of one character and six digits again
    // make eight, and the literal is split because a hex escape would otherwise take in the zeros
    // after it.
    const std::vector<LintCase> cases = {
        {"Data longer than Data_Size",
         database(section("8600", r3 + record("128", "4", "504500") + r5)),
         {{4, "Data holds 6 hex digits but Data_Size is 4"}}},
        {"Data shorter than Data_Size",
         database(section("8600", r3 + r4 + record("4096", "8", "01020304"))),
         {{5, "Data holds 8 hex digits but Data_Size is 8"}}},
        {"Data that is not hexadecimal",
         database(section("8600", r3 + record("128", "4", "50 45000") + r5)),
         {{4, "not a hexadecimal digit"}}},
        {"Offset with a letter",
         database(section("8600", r3 + record("12a", "4", "50450000") + r5)),
         {{4, "Offset \"12a\" is not a decimal number"}}},
        {"negative Offset",
         database(section("8600", r3 + record("-1", "4", "50450000") + r5)),
         {{4, "Offset \"-1\" is not a decimal number"}}},
        {"Offset beyond 32 bits",
         database(section("8600", r3 + record("4294967296", "4", "50450000") + r5)),
         {{4, "Offset 4294967296 does not fit in 32 bits"}}},
        {"record running past 32 bits",
         database(section("8600", r3 + record("4294967293", "4", "50450000") + r5)),
         {{4, "run past 32 bits"}}},
        {"Data_Size beyond the read buffer",
         database(section("8600", r3 + record("128", "10245", std::string(20490, 'A')) + r5)),
         {{4, "Data_Size 10245 is larger than 10244"}}},
        {"Data_Size 0",
         database(section("8600", r3 + record("128", "0", "") + r5)),
         {{4, "Data_Size is 0"}}},
        {"empty Data_Size",
         database(section("8600", r3 + record("128", "", "") + r5)),
         {{4, "Data_Size \"\" is not a decimal number"}}},
        {"two records only",
         database(section("8600", r3 + r4)),
         {{2, "Product_ID 8600 has 2 records; at least 3"}}},
        {"no record", database(section("8600", "")), {{2, "Product_ID 8600 has 0 records"}}},
        {"product twice",
         database(section("8600", kGoodRecords) + section("8600", kGoodRecords)),
         {{7, "Product_ID 8600 appears again (first at line 2)"}}},
        {"section never closed",
         "<Product Product_ID=\"8600\">\n" + kGoodRecords,
         {{1, "not closed: no /Product follows"}}},
        {"section closed only after the next one",
         database("<Product Product_ID=\"8600\">\n" + kGoodRecords + section("8210", kGoodRecords)),
         {{2, "not closed before the next Product_ID at line 6"}}},
        {"record outside any section",
         database(section("8600", kGoodRecords) + r3),
         {{7, "outside any Product_ID section"}}},
        {"record before the first section",
         database(r3 + section("8600", kGoodRecords)),
         {{2, "outside any Product_ID section"}}},
        {"product id with a leading zero",
         database(section("08600", kGoodRecords)),
         {{2, "Product_ID \"08600\" is not a product id"}}},
        {"product id without its closing quote",
         "<Product Product_ID=\"8600>\n" + kGoodRecords + "</Product>\n",
         {{1, "Product_ID has no closing quote"}}},
        // The reader's search is exact: a record whose Offset is spelt otherwise is skipped.
        {"offset in lower case",
         database(section("8600", kGoodRecords + "  <Signature offset=\"8\" Data_Size=\"1\"><Data "
                                                 "Data=\"01\"></Data></Signature>\n")),
         {{6, "\"offset=\" is not the marker Offset=\""}}},
        {"space before the equals sign",
         database(section("8600", kGoodRecords + "  <Signature Offset =\"8\" Data_Size=\"1\"><Data "
                                                 "Data=\"01\"></Data></Signature>\n")),
         {{6, "\"Offset =\" is not the marker Offset=\""}}},
        {"misspelt section marker",
         database("<Product Product_Id=\"8600\">\n" + kGoodRecords + "</Product>\n"),
         {{1, "no Product_ID section"},
          {2, "\"Product_Id=\" is not the marker Product_ID=\""},
          {3, "outside any Product_ID section"},
          {4, "outside any Product_ID section"},
          {5, "outside any Product_ID section"}}},
        // Without its size marker the reader takes the next record's.
        {"Data_Size not after one space",
         database(section("8600",
                          "  <Signature Offset=\"0\"  Data_Size=\"2\"><Data "
                          "Data=\"4D5A\"></Data></Signature>\n" +
                              r4 + r5 + record("9000", "1", "01"))),
         {{3, "Offset is not followed by \" Data_Size=\""}}},
        {"record without Data",
         database(section("8600", "  <Signature Offset=\"0\" Data_Size=\"2\"></Signature>\n" + r4 +
                                      r5 + record("9000", "1", "01"))),
         {{3, "the record has no Data=\" before the next record's Offset"}}},
        {"Data without its end",
         database(section("8600",
                          "  <Signature Offset=\"0\" Data_Size=\"2\"><Data "
                          "Data=\"4D5A\"></Dat></Signature>\n" +
                              r4 + r5 + record("9000", "1", "01"))),
         {{3, "Data is not closed by \"></Data"}}},
        {"last record cut short",
         database(section("8600", kGoodRecords + "  <Signature Offset=\"9000\">\n")),
         {{6, "the record is incomplete"}}},
        {"empty database", "", {{1, "no Product_ID section"}}},
        // The database is one element: what follows its end tag is reported once, at its line.
        {"section after the end of the database",
         database(section("8600", kGoodRecords)) + section("8210", kGoodRecords) + "junk\n",
         {{8, "content after </Database> at line 7, the end of the top-level element"}}},
        {"text after the end tag on its line, after a comment",
         "<Database>\n" + section("8600", kGoodRecords) + "</Database><!-- end --> x",
         {{7, "content after </Database> at line 7"}}},
        {"a nested element of the same name ends inside",
         database("<Database>\n" + section("8600", kGoodRecords) + "</Database>\n") + "x\n",
         {{10, "content after </Database> at line 9"}}},
        // Sections not closed run on to the end of the text: each is reported, and a record that
        // two of them read is reported once.
        {"two sections never closed, the last cut short without a newline",
         "<Product Product_ID=\"8600\">\n" + kGoodRecords + "<Product Product_ID=\"8210\">\n" + r3 +
             "  <Signature Offset=\"9000\">",
         {{1, "Product_ID 8600 is not closed: no /Product follows"},
          {5, "Product_ID 8210 is not closed: no /Product follows"},
          {5, "Product_ID 8210 has 1 record; at least 3"},
          {7, "the record is incomplete"}}},
        {"a fault in a record that two sections read",
         database("<Product Product_ID=\"8600\">\n" + kGoodRecords +
                  section("8210", record("128", "4", "504500") + r5 + r3)),
         {{2, "not closed before the next Product_ID at line 6"},
          {7, "Data holds 6 hex digits but Data_Size is 4"}}},
        // The last record of 8600 takes the size marker of 8210's first; 8210's walk starts at
        // its own Offset.
        {"a record running into the next section's first",
         database("<Product Product_ID=\"8600\">\n" + kGoodRecords +
                  "  <Signature Offset=\"7\">\n" +
                  section("8210", record("12a", "2", "4D5A") + r4 + r5)),
         {{2, "not closed before the next Product_ID at line 7"},
          {6, "Offset is not followed by \" Data_Size=\""},
          {8, "Offset \"12a\" is not a decimal number"}}},
        {"section opened twice",
         database("<Product Product_ID=\"8600\">\n" + section("8600", kGoodRecords)),
         {{2, "not closed before the next Product_ID at line 3"},
          {3, "Product_ID 8600 appears again (first at line 2)"}}},
        {"section nested in another",
         database("<Product Product_ID=\"8600\">\n" + r3 + section("8210", kGoodRecords) + r4 + r5 +
                  "</Product>\n"),
         {{2, "not closed before the next Product_ID at line 4"},
          {9, "outside any Product_ID section"},
          {10, "outside any Product_ID section"}}},
        {"fault on the last line, without a newline",
         "<Product Product_ID=\"8600\">\n" + r3 + r4 +
             "  <Signature Offset=\"4096\" Data_Size=\"8\"><Data Data=\"01\"></Data></Signature>"
             "</Product>",
         {{4, "Data holds 2 hex digits but Data_Size is 8"}}},
        // Field texts are shown as characters: shortened after 24 of them, an ill-formed byte as
        // U+FFFD.
        {"Data with a character beyond ASCII",
         database(section("8600", r3 +
                                      record("128", "4",
                                             "5045\xc3\xa9"
                                             "00") +
                                      r5)),
         {{4, "Data holds \"\xc3\xa9\", which is not a hexadecimal digit"}}},
        {"long Offset beyond ASCII",
         database(section("8600", r3 + record(euros(30), "4", "50450000") + r5)),
         {{4, "Offset \"" + euros(24) + "...\" is not a decimal number"}}},
        {"Offset with an ill-formed byte",
         database(section("8600", r3 + record("1\xff", "4", "50450000") + r5)),
         {{4, "Offset \"1\xef\xbf\xbd\" is not a decimal number"}}},
    };
    for (const LintCase& c : cases) {
        expectFindings(c);
    }
}

// The counterpart of the test above: each text has an empty list of findings, so a check that
// becomes too strict fails here.
TEST(DatabaseLintTest, AcceptsWhatTheReaderReads) {
    // Several texts sit just inside a limit or beside a rejected one. Size 10244 with 20488 digits
    // passes where 10245 does not, and offset 4294967287 plus 8 bytes ends at 4294967295. Leading
    // zeros are accepted in an Offset (0007) but not in a product id (08600), and a minus sign the
    // other way round. The end tag inside a comment must not end the top-level element, or the
    // section after it would be reported as content after the end.
    const std::vector<LintCase> cases = {
        {"three sections",
         database(section("8600", kGoodRecords) + section("8210", kGoodRecords) +
                  section("8030", kGoodRecords)),
         {}},
        {"comments, names and text between records",
         "<!-- signatures of the products: three records each; bytes as hex pairs -->\n" +
             database("<Product Product_ID=\"8600\" Name=\"Share client\">\n" + kGoodRecords +
                      "  <!-- the version resource -->\n" + record("9000", "1", "ab") +
                      "</Product>\n"),
         {}},
        {"records at the limits",
         database(section("8600", record("0", "10244", std::string(20488, 'f')) +
                                      record("4294967287", "8", "0102030405060708") +
                                      record("0007", "1", "Ab"))),
         {}},
        {"negative product id", database(section("-5", kGoodRecords)), {}},
        {"declaration, comments and white space around the database",
         "<?xml version=\"1.0\"?>\n<!-- a -->\n" +
             database("<!-- </Database> -->\n" + section("8600", kGoodRecords)) +
             "\n<!-- end -->\r\n<?done?>\n\t\n",
         {}},
        {"text between sections",
         database(section("8600", kGoodRecords) +
                  "<!-- the next product -->\n<Group Name=\"a\"/>\n" +
                  section("8210", kGoodRecords)),
         {}},
    };
    for (const LintCase& c : cases) {
        expectFindings(c);
    }
}

// Runs the built program rather than calling the lint, to fix what scripts can rely on: status 0
// without findings, 1 with findings and 3 for a file that is not there, findings on standard
// output and the failure to open on standard error.
TEST(LintCommandTest, PrintsEachFindingWithItsFileAndLine) {
    ScratchDir dir;
    const std::string file = dir / "database.txt";
    writeFileBytes(
        file, database(section("8600", record("0", "2", "4D5A") + record("128", "4", "504500"))));
    const ProgramRun run = runProgram(P2PDB_PROGRAM, {"lint", file});
    EXPECT_EQ(run.status, 1);
    // The whole output is compared here, so the full wording, the order by line and the path
    // exactly as it was passed are all fixed by this test.
    EXPECT_EQ(run.out, file +
                           ":2: Product_ID 8600 has 2 records; at least 3 are needed for a "
                           "detection\n" +
                           file + ":4: Data holds 6 hex digits but Data_Size is 4\n");
    EXPECT_EQ(run.err, "");

    // Overwrites the same file, so the next run differs from the first only in the content it
    // reads.
    writeFileBytes(file, database(section("8600", kGoodRecords)));
    const ProgramRun clean = runProgram(P2PDB_PROGRAM, {"lint", file});
    EXPECT_EQ(clean.status, 0);
    // Joined so that one comparison shows both streams are empty.
    EXPECT_EQ(clean.out + clean.err, "");

    const ProgramRun fromInput =
        runProgram(P2PDB_PROGRAM, {"lint", "-"}, database(section("8600", "")));
    EXPECT_EQ(fromInput.status, 1);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The rest of the message is left open.
    EXPECT_EQ(fromInput.out.rfind("standard input:2: ", 0), 0u) << fromInput.out;

    const ProgramRun missing = runProgram(P2PDB_PROGRAM, {"lint", dir / "missing.txt"});
    EXPECT_EQ(missing.status, 3);
    // Only the program's name and the path are fixed. The reason that follows the colon is not
    // compared.
    EXPECT_EQ(missing.err.rfind("p2pdb: " + dir / "missing.txt" + ": ", 0), 0u) << missing.err;
}

// Ties the shipped data to the lint: an edit of the database that brings in a finding, or a new
// check that the database does not meet, fails here.
TEST(LintCommandTest, BundledDatabaseIsClean) {
    const ProgramRun run =
        runProgram(P2PDB_PROGRAM, {"lint", P2P_SOURCE_DIR "/data/detection/database.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
}

}  // namespace p2pdb_lint_test
}  // namespace p2pdb::testing
