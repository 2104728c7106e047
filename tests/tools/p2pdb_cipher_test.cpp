// p2pdb encrypt and decrypt, run as a program.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "support/ProgramRun.h"

namespace p2pdb::testing {
namespace p2pdb_cipher_test {

using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

// Forty-eight hex digits, all letters in lower case. The tests for malformed keys are built from
// this length: 47 digits are one too few, 49 one too many, and 47 digits with a "g" have the right
// length but a wrong character.
constexpr const char* kKey = "3f0a9c27d4e1b85609ac7e2d1f4b6a8c05e9d3b7a1c4f2e8";
// As well formed as kKey, so a run that uses it fails because the key does not fit the database
// and not because of how the key is written.
constexpr const char* kOtherKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

// A database that lint finds clean, so that encrypt takes it.
const std::string kDatabase =
    "<Database>\n<Product Product_ID=\"8600\">\n"
    "  <Signature Offset=\"0\" Data_Size=\"2\"><Data Data=\"4D5A\"></Data></Signature>\n"
    "  <Signature Offset=\"128\" Data_Size=\"4\"><Data Data=\"50450000\"></Data></Signature>\n"
    "  <Signature Offset=\"4096\" Data_Size=\"1\"><Data Data=\"01\"></Data></Signature>\n"
    "</Product>\n</Database>\n";

// The key never appears in what the program prints, in either case.
void expectNoKey(const ProgramRun& run, const std::string& key) {
    // The search is for the whole key as given and for the whole key in upper case. A message that
    // quoted just part of a key would pass, as would one in mixed case.
    std::string upper = key;
    for (char& c : upper) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values, which a plain char may hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_EQ(text.find(upper), std::string::npos) << text;
    }
}

// The subcommand and its options, then `rest`.
std::vector<std::string> with(std::vector<std::string> command,
                              const std::vector<std::string>& rest) {
    // The command is taken by value, so the caller's vector is not changed and one subcommand can
    // serve several runs.
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

// GoogleTest builds a new fixture object for each test, so a test may overwrite the key file or
// fill the directory without touching the next one.
class CipherCommandTest : public ::testing::Test {
  public:
    ScratchDir dir;
    // This has to be declared after dir, because members are initialised in the order of their
    // declaration and this path is made from dir.
    const std::string keyFile = dir / "db.key";
    // The key ends with a line feed, as a text editor would leave it, so the tests that use this
    // file also rely on white space after the key being accepted.
    void SetUp() override { writeFileBytes(keyFile, std::string(kKey) + "\n"); }
};

TEST_F(CipherCommandTest, EncryptsWhatTheCoreDecryptsAndDecryptsItBack) {
    // Texts that are no clean database are encrypted only with --ignore-findings.
    const struct {
        const char* name;
        std::string content;
        // Decides two things below: whether encrypt is given --ignore-findings, and whether its
        // standard error has to be empty or has to end in the notice about ignored findings.
        bool clean;
    } contents[] = {
        {"database text", kDatabase, true},
        {"every byte value",
         [] {
             // 512 bytes, each value twice. Zero bytes would show text cut off at a terminator,
             // and the carriage return and line feed would show a stream opened in text mode on
             // Windows.
             std::string all;
             for (int b = 0; b < 256; ++b) {
                 all.push_back(static_cast<char>(b));
             }
             return all + all;
         }(),
         false},
        {"empty", "", false},
    };
    // How key, input and output reach the program; `run` returns what the output holds.
    struct Way {
        const char* name;
        // The command holds the subcommand and its options without the key or the files; each way
        // adds those in its own form. The output is always found in the file `out` afterwards, so
        // the checks in the loop need not know which way was used.
        std::function<ProgramRun(const std::vector<std::string>& command, const std::string& in,
                                 const std::string& out)>
            run;
    };
    const std::vector<Way> ways = {
        {"files",
         [&](auto& command, auto& in, auto& out) {
             return runProgram(P2PDB_PROGRAM, with(command, {"--key-file", keyFile, in, out}));
         }},
        {"key on standard input",
         [&](auto& command, auto& in, auto& out) {
             // The key takes up standard input here, so the database has to come from a file.
             // Asking for both from standard input is a usage error, which the usage test at the
             // end covers.
             return runProgram(P2PDB_PROGRAM, with(command, {"--key-file", "-", in, out}),
                               std::string(kKey) + "\n");
         }},
        {"input on standard input, output on standard output",
         [&](auto& command, auto& in, auto& out) {
             ProgramRun run =
                 runProgram(P2PDB_PROGRAM, with(command, {"--key-file", keyFile, "-", "-"}),
                            readFileBytes(in));
             // What the program printed is the result itself, so it is moved to the output file
             // and then cleared from the run. Without the clearing, the shared check that nothing
             // was printed would fail for this way.
             writeFileBytes(out, run.out);
             run.out.clear();
             return run;
         }},
    };
    // Three contents by three ways make nine round trips. The file names are the same in each, so
    // a later trip writes over the files of an earlier one.
    for (const auto& [contentName, content, clean] : contents) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(contentName) + ", " + way.name);
            const std::string plain = dir / "plain.txt";
            const std::string encrypted = dir / "db.dat";
            const std::string decrypted = dir / "back.txt";
            writeFileBytes(plain, content);

            const ProgramRun encrypt =
                way.run(clean ? std::vector<std::string>{"encrypt"}
                              : std::vector<std::string>{"encrypt", "--ignore-findings"},
                        plain, encrypted);
            EXPECT_EQ(encrypt.status, 0) << encrypt.err;
            EXPECT_EQ(encrypt.out, "");
            if (clean) {
                EXPECT_EQ(encrypt.err, "");
            } else {
                // Just the end of the notice is looked for, because the findings listed before it
                // and their count depend on the content and on how the input is named.
                EXPECT_NE(encrypt.err.find("; encrypted all the same (--ignore-findings)\n"),
                          std::string::npos)
                    << encrypt.err;
            }
            std::string text;
            // The result of encrypt is read with the library and not with the program's own
            // decrypt. If both subcommands shared a mistake, such as a wrongly read key, a round
            // trip through the program alone would still succeed.
            EXPECT_EQ(TALVO::DatabaseCipher::decrypt(readFileBytes(encrypted), kKey, text), 0);
            EXPECT_EQ(text, content);

            // No --ignore-findings is passed, even for contents that are no clean database:
            // decrypt has to give such text back without a complaint.
            const ProgramRun decrypt = way.run({"decrypt"}, encrypted, decrypted);
            EXPECT_EQ(decrypt.status, 0) << decrypt.err;
            // The two streams are joined so that one comparison shows both to be empty.
            EXPECT_EQ(decrypt.out + decrypt.err, "");
            EXPECT_EQ(readFileBytes(decrypted), content);
            expectNoKey(encrypt, kKey);
            expectNoKey(decrypt, kKey);
        }
    }
}

TEST_F(CipherCommandTest, KeyFileMayHoldWhiteSpaceAroundTheKeyInEitherCase) {
    std::string upper = kKey;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Replaces the key file from SetUp. Space, tab, carriage return and line feed stand before the
    // key, and a Windows line end and an empty line after it.
    writeFileBytes(keyFile, " \t\r\n" + upper + "\r\n\n");
    writeFileBytes(dir / "plain.txt", kDatabase);
    const ProgramRun run =
        runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, dir / "plain.txt", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text;
    // Decrypting with the lower-case kKey shows that the upper-case digits were read as the same
    // key and not merely accepted.
    EXPECT_EQ(TALVO::DatabaseCipher::decrypt(run.out, kKey, text), 0);
    EXPECT_EQ(text, kDatabase);
}

// encrypt lints first: a database with findings is refused with them listed, and nothing is
// written, unless the findings are to be ignored.
TEST_F(CipherCommandTest, EncryptRefusesADatabaseWithFindingsUnlessTold) {
    const std::string plain = dir / "plain.txt";
    const std::string output = dir / "db.dat";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> findings;  // the lines listed before the summary
    } cases[] = {
        {"a section of two records",
         "<Database>\n<Product Product_ID=\"8600\">\n"
         "  <Signature Offset=\"0\" Data_Size=\"2\"><Data Data=\"4D5A\"></Data></Signature>\n"
         "  <Signature Offset=\"9\" Data_Size=\"2\"><Data Data=\"4D5\"></Data></Signature>\n"
         "</Product>\n</Database>\n",
         {":2: Product_ID 8600 has 2 records; at least 3 are needed for a detection",
          ":4: Data holds 3 hex digits but Data_Size is 2"}},
        {"a section after the end of the database",
         kDatabase + "<Product Product_ID=\"8210\">\n",
         {":8: the section of Product_ID 8210 is not closed: no /Product follows",
          ":8: Product_ID 8210 has 0 records; at least 3 are needed for a detection",
          ":8: content after </Database> at line 7, the end of the top-level element"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(plain, c.text);
        std::filesystem::remove(output);
        const std::string summary = std::to_string(c.findings.size()) + " lint findings";
        std::string listed;
        for (const std::string& finding : c.findings) {
            // Gives lines such as "<path>:4: Data holds 3 hex digits but Data_Size is 2". They are
            // joined in the order of the table, so the exact comparisons below check the order of
            // the findings too.
            listed += plain + finding + "\n";
        }

        // An earlier output has to outlive the refusal byte for byte, so an encrypt that emptied
        // the file before it ran the lint would be caught.
        writeFileBytes(output, "earlier");
        // Compared again after the refused run, this also shows a temporary file left behind under
        // another name.
        const std::set<std::string> before = dir.entries();
        const ProgramRun refused =
            runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, plain, output});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, listed + "p2pdb: " + plain + ": " + summary +
                                   "; not encrypted (--ignore-findings encrypts it all the "
                                   "same)\n");
        EXPECT_EQ(readFileBytes(output), "earlier");
        EXPECT_EQ(dir.entries(), before);

        // Standard output as OUT gets nothing; the findings name standard input.
        const ProgramRun piped =
            runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, "-", "-"}, c.text);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.out, "");
        // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
        // with". For the first case the text has to begin with "standard input:2: Product_ID 8600
        // has 2 records".
        EXPECT_EQ(piped.err.rfind("standard input" + c.findings.front() + "\n", 0), 0u)
            << piped.err;

        // The same findings and the same count are listed as in the refusal. What changes is the
        // end of the summary, the exit status and that the earlier output is replaced.
        const ProgramRun told = runProgram(
            P2PDB_PROGRAM, {"encrypt", "--ignore-findings", "--key-file", keyFile, plain, output});
        EXPECT_EQ(told.status, 0);
        EXPECT_EQ(told.out, "");
        EXPECT_EQ(told.err, listed + "p2pdb: " + plain + ": " + summary +
                                "; encrypted all the same (--ignore-findings)\n");
        std::string text;
        EXPECT_EQ(TALVO::DatabaseCipher::decrypt(readFileBytes(output), kKey, text), 0);
        // The text is encrypted as it was given: ignoring the findings must not repair or drop the
        // parts they are about.
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(CipherCommandTest, BadInputExitsThreeNamingTheFileAndWritesNothing) {
    const std::string plain = dir / "plain.txt";
    const std::string database = dir / "db.dat";
    // A section without records, which lint objects to. The encrypt cases below still expect
    // status 3 and a single line, not status 1 with findings, so a bad key has to be reported
    // before any finding is.
    writeFileBytes(plain, "<Product Product_ID=\"8600\">\n</Product>\n");
    std::string encrypted;
    // The library makes the sample, so the decrypt cases do not depend on the program's own
    // encrypt.
    ASSERT_EQ(TALVO::DatabaseCipher::encrypt(readFileBytes(plain), kKey, encrypted), 0);
    writeFileBytes(database, encrypted);
    std::string damaged = encrypted;
    // Flips the lowest bit of the third byte from the end and leaves the length as it was, so the
    // damage can be noticed from the content alone. The truncated file covers the other kind, a
    // wrong length.
    damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x01);
    writeFileBytes(dir / "damaged.dat", damaged);
    writeFileBytes(dir / "truncated.dat", encrypted.substr(0, encrypted.size() - 8));
    writeFileBytes(dir / "wrong.key", kOtherKey);
    writeFileBytes(dir / "short.key", std::string(kKey).substr(0, 47));
    // Again 48 characters, so a check of the length alone would let it pass; the last one is what
    // makes it invalid.
    writeFileBytes(dir / "nothex.key", std::string(kKey).substr(0, 47) + "g");
    writeFileBytes(dir / "two.key", std::string(kKey) + "\n" + kKey + "\n");

    struct Case {
        const char* name;
        std::vector<std::string> args;  // the output file is appended
        std::string input;
        std::string named;  // the file the message names
    };
    // Each case has one thing wrong and the rest in order, so the name in the message shows which
    // input was blamed. A wrong key is reported under the database and not under the key file,
    // because a well-formed key can be found wrong only by trying it.
    const std::vector<Case> cases = {
        {"wrong key", {"decrypt", "--key-file", dir / "wrong.key", database}, "", database},
        {"wrong key on standard input",
         {"decrypt", "--key-file", "-", database},
         kOtherKey,
         database},
        {"damaged database",
         {"decrypt", "--key-file", keyFile, dir / "damaged.dat"},
         "",
         dir / "damaged.dat"},
        {"truncated database",
         {"decrypt", "--key-file", keyFile, dir / "truncated.dat"},
         "",
         dir / "truncated.dat"},
        {"plaintext given to decrypt", {"decrypt", "--key-file", keyFile, plain}, "", plain},
        {"missing database",
         {"decrypt", "--key-file", keyFile, dir / "missing.dat"},
         "",
         dir / "missing.dat"},
        {"missing key file",
         {"encrypt", "--key-file", dir / "missing.key", plain},
         "",
         dir / "missing.key"},
        {"key of 47 digits",
         {"encrypt", "--key-file", dir / "short.key", plain},
         "",
         dir / "short.key"},
        {"key with a letter that is no digit",
         {"encrypt", "--key-file", dir / "nothex.key", plain},
         "",
         dir / "nothex.key"},
        {"key file with two keys",
         {"encrypt", "--key-file", dir / "two.key", plain},
         "",
         dir / "two.key"},
        {"bad key on standard input",
         {"encrypt", "--key-file", "-", plain},
         std::string(kKey) + "0",
         "standard input"},
        {"key file is a directory", {"encrypt", "--key-file", dir / "", plain}, "", dir / ""},
        {"missing input",
         {"encrypt", "--key-file", keyFile, dir / "missing.txt"},
         "",
         dir / "missing.txt"},
    };
    const std::string output = dir / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once without an output file, once over an earlier one, which must stay as it was.
        for (const bool earlier : {false, true}) {
            if (earlier) {
                writeFileBytes(output, "earlier content");
            }
            // Taken after the earlier file has been written, so that file belongs to the expected
            // state. In the round without one, the comparison shows that no output was created.
            const std::set<std::string> before = dir.entries();
            std::vector<std::string> args = c.args;
            args.push_back(output);
            const ProgramRun run = runProgram(P2PDB_PROGRAM, args, c.input);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.out, "");
            // The start of the message and the name are fixed, while the reason after them is left
            // open, as it may come from the system.
            EXPECT_EQ(run.err.rfind("p2pdb: " + c.named + ": ", 0), 0u) << run.err;
            // The first line feed has to be the last character, which makes the message exactly
            // one line. For an empty text both sides would equal npos, so it is the check before
            // this one that rules out silence.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            EXPECT_EQ(dir.entries(), before);
            if (earlier) {
                EXPECT_EQ(readFileBytes(output), "earlier content");
                // The next case starts with a round that expects no output file, so this one has
                // to go.
                std::filesystem::remove(output);
            }
            expectNoKey(run, kKey);
            // Some cases pass kOtherKey, so both keys are looked for after each run.
            expectNoKey(run, kOtherKey);
        }
    }
}

// Inputs past their limits (lowered for the test) are refused by name, with the limit, and
// nothing is written.
TEST_F(CipherCommandTest, InputsPastTheirLimitsAreRefused) {
    const std::string big = dir / "big.txt";
    // 28 bytes, 3000 spaces and 11 bytes make 3039, well over the lowered limit of 1024.
    writeFileBytes(big,
                   "<Product Product_ID=\"8600\">\n" + std::string(3000, ' ') + "</Product>\n");
    // Line feeds before a key are allowed, so this file is refused for its 5048 bytes and not for
    // its form. The case below names it as the database too, and the message about a key file
    // shows that the key is read first.
    writeFileBytes(dir / "long.key", std::string(5000, '\n') + kKey);
    const std::string output = dir / "out";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"encrypt",
         {"encrypt", "--key-file", keyFile, big, output},
         big + ": is larger than the limit of 1 KiB for a database"},
        {"decrypt",
         {"decrypt", "--key-file", keyFile, big, output},
         big + ": is larger than the limit of 1 KiB for a database"},
        {"lint", {"lint", big}, big + ": is larger than the limit of 1 KiB for a database"},
        {"key file",
         {"encrypt", "--key-file", dir / "long.key", dir / "long.key", output},
         dir / "long.key" + ": is larger than the limit of 1 KiB for a key file"},
        {"sign",
         {"sign", "--product", "8600", "--sample", big, "--other", keyFile},
         big + ": is larger than the limit of 1 KiB for a program to sign"},
    };
    // Set after the files are written and kept until the end of the loop, so the programs started
    // there inherit it. 1024 bytes is what the messages call 1 KiB. The usual key file, at 49
    // bytes, stays below it.
    const p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "1024");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = dir.entries();
        const ProgramRun run = runProgram(P2PDB_PROGRAM, c.args);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "p2pdb: " + c.message + "\n");
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST_F(CipherCommandTest, UnwritableOutputExitsThreeAndLeavesNoTemporaryFile) {
    writeFileBytes(dir / "plain.txt", kDatabase);
    std::filesystem::create_directory(dir / "sub");
    const std::set<std::string> before = dir.entries();
    // Two ways to fail: the folder of the output does not exist, or the output names a folder that
    // is already there.
    for (const std::string& output : {dir / "missing/out.dat", dir / "sub"}) {
        SCOPED_TRACE(output);
        const ProgramRun run = runProgram(
            P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, dir / "plain.txt", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err.rfind("p2pdb: " + output + ": ", 0), 0u) << run.err;
        EXPECT_EQ(dir.entries(), before);
        // dir.entries() does not look inside subdirectories, so a temporary file left in "sub" has
        // to be looked for separately.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    }
}

// Paths reach the program as UTF-8 text, whatever the system's narrow encoding: files whose
// names the Windows ANSI code page cannot hold are read and written, and messages name them as
// given.
TEST_F(CipherCommandTest, FilesNamedOutsideAsciiAreReadWrittenAndNamed) {
    using p2pdetect::program::pathFromUtf8;
    // Cyrillic letters and "ü" together, which neither Windows code page 1251 nor 1252 can hold,
    // so a path that went through either would lose characters.
    const std::string folder = dir / "база-ü";
    ASSERT_TRUE(std::filesystem::create_directory(pathFromUtf8(folder)));
    const std::string key = folder + "/ключ.key";
    const std::string plain = folder + "/текст.txt";
    const std::string encrypted = folder + "/база.dat";
    const std::string decrypted = folder + "/обратно.txt";
    // The test's own file access needs the conversion, because on Windows std::filesystem::path
    // reads a narrow string in the ANSI code page. The program gets the same names as plain UTF-8
    // text in its arguments.
    writeFileBytes(pathFromUtf8(key), std::string(kKey) + "\n");
    writeFileBytes(pathFromUtf8(plain), kDatabase);

    const ProgramRun encrypt =
        runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", key, plain, encrypted});
    EXPECT_EQ(encrypt.status, 0) << encrypt.err;
    const ProgramRun decrypt =
        runProgram(P2PDB_PROGRAM, {"decrypt", "--key-file", key, encrypted, decrypted});
    EXPECT_EQ(decrypt.status, 0) << decrypt.err;
    EXPECT_EQ(readFileBytes(pathFromUtf8(decrypted)), readFileBytes(pathFromUtf8(plain)));
    // Only the files written, no temporary one left beside them.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder))) {
        names.insert(p2pdetect::program::utf8Text(entry.path().filename()));
    }
    // Comparing the complete set of names shows a mangled name as well as a leftover file.
    EXPECT_EQ(names, (std::set<std::string>{"ключ.key", "текст.txt", "база.dat", "обратно.txt"}));

    const std::string missing = folder + "/нет.txt";
    const ProgramRun refused =
        runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", key, missing, folder + "/out.dat"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err.rfind("p2pdb: " + missing + ": ", 0), 0u) << refused.err;
}

#ifndef _WIN32
// The permission bits of a file (following links).
unsigned modeOf(const std::string& path) {
    // Set to zero so that a failed stat, which is reported but does not end the function, gives
    // mode 0 and not an undefined value.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the permission, set-ID and sticky bits and drops the file type: 0100600, a regular
    // file, becomes 0600.
    return status.st_mode & 07777;
}

// Runs p2pdb under `umask` (octal text), as a shell with that umask starts it.
ProgramRun runUnderUmask(const std::string& umask, const std::vector<std::string>& args) {
    // With "sh -c", the first argument after the command text becomes $0 and the others become
    // "$@"; the quotes keep paths with spaces whole. exec puts the program in the shell's place,
    // so the status and output are the program's own.
    std::vector<std::string> shell = {"-c", "umask " + umask + "; exec \"$0\" \"$@\"",
                                      P2PDB_PROGRAM};
    shell.insert(shell.end(), args.begin(), args.end());
    return runProgram("/bin/sh", shell);
}

// The plaintext is its owner's alone whatever the umask: a new file is 0600, an existing one
// keeps its permissions without any beyond 0600. No temporary file is left behind.
TEST_F(CipherCommandTest, DecryptWritesThePlaintextForItsOwnerOnly) {
    writeFileBytes(dir / "plain.txt", kDatabase);
    ASSERT_EQ(runProgram(P2PDB_PROGRAM,
                         {"encrypt", "--key-file", keyFile, dir / "plain.txt", dir / "db.dat"})
                  .status,
              0);
    const std::string output = dir / "out.txt";
    const struct {
        const char* umask;
        int existing;  // the output's permissions before the run; -1: no output yet
        unsigned expected;
    } cases[] = {
        {"022", -1, 0600},   {"077", -1, 0600},   {"000", -1, 0600},   {"277", -1, 0600},
        {"022", 0644, 0600}, {"000", 0666, 0600}, {"022", 0640, 0600}, {"022", 0400, 0400},
    };
    // An existing mode is cut down with 0600: 0644 gives 0600 and 0400 stays 0400. With umask 277
    // a file created as 0600 would end up as 0400, so the expected 0600 is reached only if the
    // mode is set apart from the creation.
    for (const auto& c : cases) {
        // std::to_string writes decimal, so 0644 appears as 420 in the trace.
        SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existing));
        std::filesystem::remove(output);
        if (c.existing >= 0) {
            writeFileBytes(output, "earlier");
            // Done after writing, because the mode of a new file also depends on the umask of the
            // test itself, and a file of 0400 could not be written by an ordinary user afterwards.
            ASSERT_EQ(::chmod(output.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        // The state expected after the run. It includes out.txt even where that file does not
        // exist yet.
        const std::set<std::string> before = {"db.key", "plain.txt", "db.dat", "out.txt"};
        const ProgramRun run =
            runUnderUmask(c.umask, {"decrypt", "--key-file", keyFile, dir / "db.dat", output});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(modeOf(output), c.expected);
        EXPECT_EQ(readFileBytes(output), readFileBytes(dir / "plain.txt"));
        EXPECT_EQ(dir.entries(), before);
    }
}

// The encrypted file is no secret: it gets the permissions of its input, as a copy would.
TEST_F(CipherCommandTest, EncryptGivesTheOutputThePermissionsOfItsInput) {
    const std::string plain = dir / "plain.txt";
    writeFileBytes(plain, kDatabase);
    const struct {
        const char* umask;
        unsigned input;
        unsigned expected;
    } cases[] = {
        {"022", 0640, 0640},
        {"022", 0600, 0600},
        {"022", 0664, 0644},
        {"077", 0644, 0600},
    };
    // The expected mode is the input's without the bits of the umask: 0664 under 022 gives 0644,
    // and 0644 under 077 gives 0600. From the second case on, db.dat is left from the case before
    // with another mode, so the output must take its mode from the input and not keep its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask + ", input " + std::to_string(c.input));
        ASSERT_EQ(::chmod(plain.c_str(), c.input), 0);
        const ProgramRun run =
            runUnderUmask(c.umask, {"encrypt", "--key-file", keyFile, plain, dir / "db.dat"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(modeOf(dir / "db.dat"), c.expected);
    }
    // From standard input, the output is any new file.
    std::filesystem::remove(dir / "db.dat");
    // The shell opens the input, so the program sees a stream and no input path. The usual 0666
    // for a new file under umask 027 gives 0640. The earlier db.dat is removed first so that the
    // file really is new.
    const ProgramRun piped = runProgram(
        "/bin/sh", {"-c", "umask 027; exec \"$0\" encrypt --key-file \"$1\" - \"$2\" < \"$3\"",
                    P2PDB_PROGRAM, keyFile, dir / "db.dat", plain});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(modeOf(dir / "db.dat"), 0640u);
}

// An output that is a symbolic link could make the plaintext land anywhere: it is refused, and
// written through only when asked. The link itself stays a link.
TEST_F(CipherCommandTest, AnOutputLinkIsRefusedUnlessFollowed) {
    writeFileBytes(dir / "plain.txt", kDatabase);
    ASSERT_EQ(runProgram(P2PDB_PROGRAM,
                         {"encrypt", "--key-file", keyFile, dir / "plain.txt", dir / "db.dat"})
                  .status,
              0);
    std::filesystem::create_directory(dir / "sub");
    const struct {
        const char* what;
        // A relative target counts from the folder that holds the link, not from the working
        // directory of the program.
        std::string target;  // what the link names, as it names it
        std::string file;    // the file written through the link
        bool exists;         // whether that file exists before the run
    } cases[] = {
        {"a link to a file", dir / "sub/target.txt", dir / "sub/target.txt", true},
        {"a relative link", "sub/target.txt", dir / "sub/target.txt", true},
        {"a link to a link", "chain", dir / "sub/target.txt", true},
        {"a link to no file yet", "sub/new.txt", dir / "sub/new.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = dir / "out.txt";
        // Removing a symbolic link removes the link and not the file it names. create_symlink
        // fails if the name is taken, so both links must be gone before each case.
        std::filesystem::remove(link);
        std::filesystem::remove(dir / "chain");
        std::filesystem::remove(dir / "sub/new.txt");
        writeFileBytes(dir / "sub/target.txt", "earlier");
        ::chmod((dir / "sub/target.txt").c_str(), 0644);
        // Here out.txt names "chain", which names sub/target.txt, so following a single link would
        // not reach the file.
        if (c.target == "chain") {
            std::filesystem::create_symlink("sub/target.txt", dir / "chain");
        }
        std::filesystem::create_symlink(c.target, link);
        const std::set<std::string> before = dir.entries();

        const ProgramRun refused =
            runProgram(P2PDB_PROGRAM, {"decrypt", "--key-file", keyFile, dir / "db.dat", link});
        EXPECT_EQ(refused.status, 3);
        EXPECT_EQ(refused.err, "p2pdb: " + link +
                                   ": is a symbolic link; give --follow-symlinks to write the "
                                   "file it names\n");
        EXPECT_EQ(readFileBytes(dir / "sub/target.txt"), "earlier");
        // Opening a link to a missing file for writing would create that file, so the refusal has
        // to come before any such attempt.
        EXPECT_EQ(std::filesystem::exists(dir / "sub/new.txt"), false);
        EXPECT_EQ(dir.entries(), before);

        const ProgramRun followed = runProgram(
            P2PDB_PROGRAM,
            {"decrypt", "--follow-symlinks", "--key-file", keyFile, dir / "db.dat", link});
        EXPECT_EQ(followed.status, 0) << followed.err;
        // A program that renamed a finished temporary file over the output path would replace the
        // link with a regular file; the rename has to be aimed at the file at the end of the
        // links.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(readFileBytes(c.file), kDatabase);
        EXPECT_EQ(modeOf(c.file), 0600u);
        EXPECT_EQ(dir.entries(), before);
        // A set keeps equal names once, so this is just target.txt where that was the target, and
        // both names where new.txt was created. A temporary file beside the target would show up
        // as an extra name.
        const std::set<std::string> sub = {c.exists ? "target.txt" : "new.txt", "target.txt"};
        std::set<std::string> inSub;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "sub")) {
            inSub.insert(entry.path().filename().string());
        }
        EXPECT_EQ(inSub, sub);
    }
}

// Output that standard output does not take is bad output, as an unwritable file is: exit 3,
// one message.
TEST_F(CipherCommandTest, LostStandardOutputExitsThree) {
    // Has findings, so lint has something to print. The lost output must then decide the status:
    // 3, and not the status for findings.
    writeFileBytes(dir / "bad.txt", "<Product Product_ID=\"8600\">\n</Product>\n");
    writeFileBytes(dir / "plain.txt", kDatabase);
    const std::vector<std::vector<std::string>> cases = {
        {"encrypt", "--key-file", keyFile, dir / "plain.txt", "-"},
        {"lint", dir / "bad.txt"},
        {"--help"},
        {"decrypt", "--help"},
    };
    for (const p2ptest::LostOutput lost :
         {p2ptest::LostOutput::FullDevice, p2ptest::LostOutput::ClosedPipe}) {
        // The system's texts for ENOSPC and EPIPE. In the second case the program has to outlive
        // SIGPIPE, whose default action would end it before it could print the message or return
        // 3.
        const std::string reason =
            lost == p2ptest::LostOutput::FullDevice ? "No space left on device" : "Broken pipe";
        for (const auto& args : cases) {
            SCOPED_TRACE(args.front() + " " + args.back() + ", " + reason);
            const ProgramRun run = p2ptest::runProgramLosingOutput(lost, P2PDB_PROGRAM, args);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.err, "p2pdb: standard output: cannot write: " + reason + "\n");
        }
    }
}
#endif

TEST(P2pdbUsageTest, UsageErrorsExitTwoAndEveryCommandHasHelp) {
    // The names k, in, out, a and b stand for no files made here. Status 2, and not the 3 of a
    // missing file, shows that the command line is checked before files are opened. The sign cases
    // also fix bounds: a count of 2 and sizes of 0 and 10245 are refused.
    const std::vector<std::vector<std::string>> usageErrors = {
        {},
        {"frobnicate"},
        {"encrypt", "--key-file", "k", "in"},
        {"encrypt", "in", "out"},
        {"decrypt", "--key-file", "-", "-", "out"},
        {"encrypt", "--key-file", "k", "in", "out", "extra"},
        {"lint"},
        {"sign", "--product", "8600", "--sample", "a"},
        {"sign", "--product", "x", "--sample", "a", "--other", "b"},
        {"sign", "--product", "8600", "--sample", "a", "--other", "b", "--count", "2"},
        {"sign", "--product", "8600", "--sample", "a", "--other", "b", "--size", "0"},
        {"sign", "--product", "8600", "--sample", "a", "--other", "b", "--size", "10245"},
    };
    for (const auto& args : usageErrors) {
        std::string line;
        for (const std::string& arg : args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const ProgramRun run = runProgram(P2PDB_PROGRAM, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    // The empty string stands for the program's own help, asked for without a subcommand.
    for (const std::string command : {"", "encrypt", "decrypt", "lint", "sign"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        // Passing the empty string on would give the program an empty first argument, which is not
        // the same as giving none.
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const ProgramRun run = runProgram(P2PDB_PROGRAM, args);
        EXPECT_EQ(run.status, 0);
        // Help that was asked for goes to standard output with status 0, while the usage errors
        // above leave standard output empty and write to standard error.
        EXPECT_NE(run.out.find("Usage: p2pdb"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
    }
}

}  // namespace p2pdb_cipher_test
}  // namespace p2pdb::testing
