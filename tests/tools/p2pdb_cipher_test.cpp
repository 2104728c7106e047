// p2pdb encrypt and decrypt, run as a program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "support/ProgramRun.h"

namespace p2pdb::testing {
namespace {

using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

constexpr const char* kKey = "3f0a9c27d4e1b85609ac7e2d1f4b6a8c05e9d3b7a1c4f2e8";
constexpr const char* kOtherKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

// The key never appears in what the program prints, in either case.
void expectNoKey(const ProgramRun& run, const std::string& key) {
    std::string upper = key;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_EQ(text.find(upper), std::string::npos) << text;
    }
}

class CipherCommandTest : public ::testing::Test {
  public:
    ScratchDir dir;
    const std::string keyFile = dir / "db.key";
    void SetUp() override { writeFileBytes(keyFile, std::string(kKey) + "\n"); }
};

TEST_F(CipherCommandTest, EncryptsWhatTheCoreDecryptsAndDecryptsItBack) {
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"database text", "<Product Product_ID=\"8600\">\n</Product>\n"},
        {"every byte value",
         [] {
             std::string all;
             for (int b = 0; b < 256; ++b) {
                 all.push_back(static_cast<char>(b));
             }
             return all + all;
         }()},
        {"empty", ""},
    };
    // How key, input and output reach the program; `run` returns what the output holds.
    struct Way {
        const char* name;
        std::function<ProgramRun(const std::string& command, const std::string& in,
                                 const std::string& out)>
            run;
    };
    const std::vector<Way> ways = {
        {"files",
         [&](auto& command, auto& in, auto& out) {
             return runProgram(P2PDB_PROGRAM, {command, "--key-file", keyFile, in, out});
         }},
        {"key on standard input",
         [&](auto& command, auto& in, auto& out) {
             return runProgram(P2PDB_PROGRAM, {command, "--key-file", "-", in, out},
                               std::string(kKey) + "\n");
         }},
        {"input on standard input, output on standard output",
         [&](auto& command, auto& in, auto& out) {
             ProgramRun run = runProgram(P2PDB_PROGRAM, {command, "--key-file", keyFile, "-", "-"},
                                         readFileBytes(in));
             writeFileBytes(out, run.out);
             run.out.clear();
             return run;
         }},
    };
    for (const auto& [contentName, content] : contents) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(contentName) + ", " + way.name);
            const std::string plain = dir / "plain.txt";
            const std::string encrypted = dir / "db.dat";
            const std::string decrypted = dir / "back.txt";
            writeFileBytes(plain, content);

            const ProgramRun encrypt = way.run("encrypt", plain, encrypted);
            EXPECT_EQ(encrypt.status, 0) << encrypt.err;
            EXPECT_EQ(encrypt.out + encrypt.err, "");
            std::string text;
            EXPECT_EQ(TALVO::DatabaseCipher::decrypt(readFileBytes(encrypted), kKey, text), 0);
            EXPECT_EQ(text, content);

            const ProgramRun decrypt = way.run("decrypt", encrypted, decrypted);
            EXPECT_EQ(decrypt.status, 0) << decrypt.err;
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
    writeFileBytes(keyFile, " \t\r\n" + upper + "\r\n\n");
    writeFileBytes(dir / "plain.txt", "text");
    const ProgramRun run =
        runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, dir / "plain.txt", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text;
    EXPECT_EQ(TALVO::DatabaseCipher::decrypt(run.out, kKey, text), 0);
    EXPECT_EQ(text, "text");
}

TEST_F(CipherCommandTest, BadInputExitsThreeNamingTheFileAndWritesNothing) {
    const std::string plain = dir / "plain.txt";
    const std::string database = dir / "db.dat";
    writeFileBytes(plain, "<Product Product_ID=\"8600\">\n</Product>\n");
    std::string encrypted;
    ASSERT_EQ(TALVO::DatabaseCipher::encrypt(readFileBytes(plain), kKey, encrypted), 0);
    writeFileBytes(database, encrypted);
    std::string damaged = encrypted;
    damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x01);
    writeFileBytes(dir / "damaged.dat", damaged);
    writeFileBytes(dir / "truncated.dat", encrypted.substr(0, encrypted.size() - 8));
    writeFileBytes(dir / "wrong.key", kOtherKey);
    writeFileBytes(dir / "short.key", std::string(kKey).substr(0, 47));
    writeFileBytes(dir / "nothex.key", std::string(kKey).substr(0, 47) + "g");
    writeFileBytes(dir / "two.key", std::string(kKey) + "\n" + kKey + "\n");

    struct Case {
        const char* name;
        std::vector<std::string> args;  // the output file is appended
        std::string input;
        std::string named;  // the file the message names
    };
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
            const std::set<std::string> before = dir.entries();
            std::vector<std::string> args = c.args;
            args.push_back(output);
            const ProgramRun run = runProgram(P2PDB_PROGRAM, args, c.input);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("p2pdb: " + c.named + ": ", 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
            EXPECT_EQ(dir.entries(), before);
            if (earlier) {
                EXPECT_EQ(readFileBytes(output), "earlier content");
                std::filesystem::remove(output);
            }
            expectNoKey(run, kKey);
            expectNoKey(run, kOtherKey);
        }
    }
}

// Inputs past their limits (lowered for the test) are refused by name, with the limit, and
// nothing is written.
TEST_F(CipherCommandTest, InputsPastTheirLimitsAreRefused) {
    const std::string big = dir / "big.txt";
    writeFileBytes(big,
                   "<Product Product_ID=\"8600\">\n" + std::string(3000, ' ') + "</Product>\n");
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
    writeFileBytes(dir / "plain.txt", "text");
    std::filesystem::create_directory(dir / "sub");
    const std::set<std::string> before = dir.entries();
    for (const std::string& output : {dir / "missing/out.dat", dir / "sub"}) {
        SCOPED_TRACE(output);
        const ProgramRun run = runProgram(
            P2PDB_PROGRAM, {"encrypt", "--key-file", keyFile, dir / "plain.txt", output});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err.rfind("p2pdb: " + output + ": ", 0), 0u) << run.err;
        EXPECT_EQ(dir.entries(), before);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    }
}

// Paths reach the program as UTF-8 text, whatever the system's narrow encoding: files whose
// names the Windows ANSI code page cannot hold are read and written, and messages name them as
// given.
TEST_F(CipherCommandTest, FilesNamedOutsideAsciiAreReadWrittenAndNamed) {
    using p2pdetect::program::pathFromUtf8;
    const std::string folder = dir / "база-ü";
    ASSERT_TRUE(std::filesystem::create_directory(pathFromUtf8(folder)));
    const std::string key = folder + "/ключ.key";
    const std::string plain = folder + "/текст.txt";
    const std::string encrypted = folder + "/база.dat";
    const std::string decrypted = folder + "/обратно.txt";
    writeFileBytes(pathFromUtf8(key), std::string(kKey) + "\n");
    writeFileBytes(pathFromUtf8(plain), "<Product Product_ID=\"8600\">\n</Product>\n");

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
    EXPECT_EQ(names, (std::set<std::string>{"ключ.key", "текст.txt", "база.dat", "обратно.txt"}));

    const std::string missing = folder + "/нет.txt";
    const ProgramRun refused =
        runProgram(P2PDB_PROGRAM, {"encrypt", "--key-file", key, missing, folder + "/out.dat"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err.rfind("p2pdb: " + missing + ": ", 0), 0u) << refused.err;
}

TEST(P2pdbUsageTest, UsageErrorsExitTwoAndEveryCommandHasHelp) {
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
    for (const std::string command : {"", "encrypt", "decrypt", "lint", "sign"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const ProgramRun run = runProgram(P2PDB_PROGRAM, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Usage: p2pdb"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace p2pdb::testing
