// Inputs past their limits, as a careless script would give them: each is refused at once with a
// message that names it and its limit, and the program goes on or stops as its format says. The
// limits are lowered through the programs' test setting, so the inputs stay small.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ProgramRun.h"

namespace input_limits_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScopedEnvironment;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

const std::string kWorkstation =
    (std::filesystem::path(P2P_SOURCE_DIR) / "examples" / "workstation.json").string();
const std::string kProducts =
    (std::filesystem::path(P2P_SOURCE_DIR) / "data" / "products.json").string();
const std::string kNoProducts =
    (std::filesystem::path(P2P_TEST_DATA_DIR) / "call" / "no_products.json").string();

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(InputLimitsTest, FilesPastTheirLimitsAreRefusedByName) {
    ScratchDir scratch;
    const std::string key(48, 'a');
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"catalog",
         {"products", "--products", kProducts},
         kProducts + ": is larger than the limit of 1 KiB for a product catalog"},
        {"machine description",
         {"scan", "--machine", kWorkstation, "--products", kNoProducts},
         kWorkstation + ": is larger than the limit of 1 KiB for a machine description"},
        {"key file",
         {"scan", "--machine", scratch.write("small.json", "{}").string(), "--products",
          kNoProducts, "--key-file",
          scratch.write("long.key", std::string(2000, '\n') + key).string()},
         ": is larger than the limit of 1 KiB for a key file"},
        {"machine description nested deeper than any format goes",
         {"scan", "--machine", scratch.write("deep-machine.json", nested(100)).string(),
          "--products", kNoProducts},
         "deep-machine.json: top level: nested more than 64 levels deep"},
        {"machine description with a NUL",
         {"scan", "--machine",
          scratch.write("zero-byte.json", std::string("{\n \"processes\": []\0}", 20)).string(),
          "--products", kNoProducts},
         "zero-byte.json: line 2, column 17: a NUL byte, which JSON text cannot hold"},
        {"catalog nested deeper than any format goes",
         {"products", "--products", scratch.write("deep.json", nested(100)).string()},
         "deep.json: top level: nested more than 64 levels deep"},
    };
    const ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "1024");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, c.args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

#ifndef _WIN32
// Endless inputs end at once: a device is no file, and is refused unread.
TEST(InputLimitsTest, EndlessFilesEndAtOnce) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"key file",
         {"scan", "--machine", kWorkstation, "--products", kNoProducts, "--key-file", "/dev/zero"},
         "/dev/zero: is a character device, not a key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, c.args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A FIFO in place of an input would have the program wait for a writer for ever: each is refused
// at once, by name, from what its descriptor is. The runs are timed out, so that a program that
// waits fails here rather than hanging the tests.
TEST(InputLimitsTest, AFifoInPlaceOfAnInputIsRefusedAtOnce) {
    ScratchDir scratch;
    const std::string fifo = scratch / "input.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string key = scratch.write("db.key", std::string(48, 'a') + "\n").string();
    // A description whose file's bytes are the FIFO's, or a link's.
    const std::string bytes = scratch.write("bytes.exe", "MZ").string();
    std::filesystem::create_symlink(bytes, scratch.path() / "link.exe");
    const std::string fromFifo =
        scratch.write("from-fifo.json", R"({"files": {"C:\\x.exe": {"from_file": "input.fifo"}}})")
            .string();
    const std::string fromLink =
        scratch.write("from-link.json", R"({"files": {"C:\\x.exe": {"from_file": "link.exe"}}})")
            .string();
    const std::string fromFile =
        scratch.write("from-file.json", R"({"files": {"C:\\x.exe": {"from_file": "bytes.exe"}}})")
            .string();
    const std::string host = P2P_HOST_PROGRAM;
    const std::string p2pdb = P2PDB_PROGRAM;
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string message;  // empty: the run succeeds
    } cases[] = {
        {"machine description",
         host,
         {"scan", "--machine", fifo, "--products", kNoProducts},
         3,
         "p2pdetect: " + fifo + ": is a FIFO, not a machine description\n"},
        {"key file",
         host,
         {"scan", "--machine", kWorkstation, "--products", kNoProducts, "--key-file", fifo},
         3,
         "p2pdetect: " + fifo + ": is a FIFO, not a key file\n"},
        {"catalog",
         host,
         {"products", "--products", fifo},
         3,
         "p2pdetect: " + fifo + ": is a FIFO, not a product catalog\n"},
        {"detection database",
         host,
         {"scan", "--machine", kWorkstation, "--products", kNoProducts, "--database", fifo},
         3,
         "p2pdetect: " + fifo + ": is a FIFO, not a detection database\n"},
        {"a description's from_file",
         host,
         {"scan", "--machine", fromFifo, "--products", kNoProducts},
         3,
         "from_file: " + fifo + ": is a FIFO, not a file's bytes"},
        {"a description's from_file through a link",
         host,
         {"scan", "--machine", fromLink, "--products", kNoProducts},
         3,
         "from_file: " + (scratch / "link.exe") + ": is a symbolic link, which is not followed"},
        {"a description's from_file, a regular file",
         host,
         {"scan", "--machine", fromFile, "--products", kNoProducts},
         0,
         ""},
        {"p2pdb key file",
         p2pdb,
         {"decrypt", "--key-file", fifo, bytes, scratch / "out"},
         3,
         "p2pdb: " + fifo + ": is a FIFO, not a key file\n"},
        {"p2pdb database",
         p2pdb,
         {"decrypt", "--key-file", key, fifo, scratch / "out"},
         3,
         "p2pdb: " + fifo + ": is a FIFO, not a database\n"},
        {"p2pdb lint",
         p2pdb,
         {"lint", fifo},
         3,
         "p2pdb: " + fifo + ": is a FIFO, not a database\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"10", c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram("/usr/bin/timeout", args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define P2P_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define P2P_SANITIZED 1
#endif
#endif

// Running out of memory on an input is a refusal of that input, not a fault of the program: a
// catalog of 15 million numbers, read under a memory limit that its text fits in and its document
// does not. (Not under AddressSanitizer, which needs more address space than the limit.)
TEST(InputLimitsTest, AnInputThatDoesNotFitInMemoryIsRefused) {
#ifdef P2P_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
    ScratchDir scratch;
    std::string numbers = "{\"products\": [0";
    numbers.reserve(30u << 20);
    for (int i = 1; i < 15'000'000; ++i) {
        numbers += ",0";
    }
    numbers += "]}";
    const auto catalog = scratch.write("huge.json", numbers);
    const ProgramRun run =
        runProgram("/bin/sh", {"-c", "ulimit -v 400000 && exec \"$0\" products --products \"$1\"",
                               P2P_HOST_PROGRAM, catalog.string()});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err, "p2pdetect: " + catalog.string() + ": does not fit in memory\n");
#endif
}
#endif

// A request line past the limit, or nested too deep, gets an error response naming it; the
// requests before and after it are answered.
TEST(InputLimitsTest, RequestLinesPastTheLimitGetAnErrorAndTheRunGoesOn) {
    ScratchDir scratch;
    const auto machine = scratch.write("machine.json", R"({"processes": []})");
    const std::string ask = R"({"call":"GenericP2p_IsRunning","product":1})";
    const std::string padded =
        R"({"call":"GenericP2p_IsRunning","product":1,"key2":0)" + std::string(3000, ' ') + "}";
    const ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "1024");
    const ProgramRun run = runProgram(
        P2P_HOST_PROGRAM, {"call", "--machine", machine.string(), "--products", kNoProducts},
        ask + "\n" + padded + "\n" + nested(100) + "\n" + ask + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_TRUE(Json::parse(lines[0]).contains("status")) << lines[0];
    EXPECT_EQ(Json::parse(lines[1]),
              Json::parse(R"({"error":"request line 2: longer than the limit of 1 KiB"})"));
    EXPECT_NE(Json::parse(lines[2]).value("error", "").find("nested more than 64 levels deep"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(Json::parse(lines[3]), Json::parse(lines[0]));
}

}  // namespace input_limits_test
