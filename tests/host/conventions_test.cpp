// What p2pdetect and p2pdb share on their command lines: --version, an unknown subcommand named
// with the nearest one, the program's prefix on every message, and a help per subcommand that
// shows the options it uses and only its own exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace conventions_test {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Runs each program with only --version and compares the whole of stdout, so a build that reports
// its own number, or prints anything extra, fails here.
TEST(ConventionsTest, VersionIsTheProjectsOnBothPrograms) {
    // The second of each pair is both the trace label and the first word expected in the output.
    for (const auto& [program, name] :
         {std::pair{P2P_HOST_PROGRAM, "p2pdetect"}, std::pair{P2PDB_PROGRAM, "p2pdb"}}) {
        SCOPED_TRACE(name);
        const ProgramRun run = runProgram(program, {"--version"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(name) + " " + P2P_PROJECT_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
}

// The rows cover swapped letters, a dropped letter, wrong case, a bare prefix and a missing
// hyphen. The last p2pdetect row is close to nothing and must get the full list instead of a
// guess, so adding, renaming or reordering a subcommand means updating that row.
TEST(ConventionsTest, AnUnknownSubcommandIsNamedWithTheNearestOne) {
    struct Case {
        const char* program;
        const char* given;
        std::string message;
    };
    const std::vector<Case> cases = {
        {P2P_HOST_PROGRAM, "scna", R"(p2pdetect: unknown subcommand "scna"; did you mean "scan"?)"},
        {P2P_HOST_PROGRAM, "instaled",
         R"(p2pdetect: unknown subcommand "instaled"; did you mean "installed"?)"},
        {P2P_HOST_PROGRAM, "SCAN", R"(p2pdetect: unknown subcommand "SCAN"; did you mean "scan"?)"},
        {P2P_HOST_PROGRAM, "snap",
         R"(p2pdetect: unknown subcommand "snap"; did you mean "snapshot"?)"},
        {P2P_HOST_PROGRAM, "moduleversion",
         R"(p2pdetect: unknown subcommand "moduleversion"; did you mean "module-version"?)"},
        {P2P_HOST_PROGRAM, "xyzzy",
         R"(p2pdetect: unknown subcommand "xyzzy"; the subcommands are: scan, installed, )"
         "running, networks, terminate, products, module-version, call, snapshot"},
        {P2PDB_PROGRAM, "lnt", R"(p2pdb: unknown subcommand "lnt"; did you mean "lint"?)"},
        {P2PDB_PROGRAM, "decrpyt",
         R"(p2pdb: unknown subcommand "decrpyt"; did you mean "decrypt"?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // With --help after it, the unknown name must still win: status 2 and an empty stdout show
        // that no help was printed in its place.
        const ProgramRun run = runProgram(c.program, {c.given, "--help"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message + "\n");
    }
}

TEST(ConventionsTest, EveryMessageCarriesTheProgramsPrefix) {
    const ScratchDir scratch;
    // Nothing is ever written at this path, so a program that tries to read it must fail.
    const std::string missing = scratch / "missing.json";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for a command line that is refused, 3 for an input file that cannot be read. The
    // NoSuchProduct row has both faults, and expects 2: the unknown product decides the status,
    // not the missing file.
    const std::vector<Case> cases = {
        {P2P_HOST_PROGRAM, {}, 2},
        {P2P_HOST_PROGRAM, {"scan", "--bogus"}, 2},
        {P2P_HOST_PROGRAM, {"installed"}, 2},
        {P2P_HOST_PROGRAM, {"scan", "--machine", "a.json", "--windows-root", "b"}, 2},
        {P2P_HOST_PROGRAM, {"installed", "NoSuchProduct", "--machine", missing}, 2},
        {P2P_HOST_PROGRAM, {"scan", "--machine", missing}, 3},
        {P2PDB_PROGRAM, {}, 2},
        {P2PDB_PROGRAM, {"encrypt", "in", "out"}, 2},
        {P2PDB_PROGRAM, {"lint", missing}, 3},
    };
    for (const Case& c : cases) {
        // One side is made a std::string so that the text is compared; two const char* would
        // compare addresses.
        const std::string prefix =
            std::string(c.program == std::string(P2PDB_PROGRAM) ? "p2pdb" : "p2pdetect") + ": ";
        std::string shown = prefix;
        for (const std::string& arg : c.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE(shown);
        const ProgramRun run = runProgram(c.program, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::vector<std::string> lines = splitLines(run.err);
        // Without this, a program that failed silently would pass, as the loop below would have no
        // line to check.
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // or npos. Each line is held to it, including the later lines of a longer message.
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << run.err;
        }
    }
}

TEST(ConventionsTest, EachSubcommandsHelpShowsWhatItUses) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // The p2pdetect codes are matched with their line break and spacing, as in "\n  1  ", so that
    // a digit elsewhere in the help does not count. The row with no arguments is the program's
    // general help, which lists the codes of several subcommands together.
    const std::vector<Case> cases = {
        {P2P_HOST_PROGRAM,
         {"scan"},
         {"--machine", "--windows-root", "--products", "--module", "--key-file", "--database",
          "--verbose", "--trace", "\n  1  scan --fail-if-found", "\n  4  ", "\n  5  "},
         {"an unknown product", "snapshot --output", "\n  7  "}},
        {P2P_HOST_PROGRAM,
         {"installed"},
         {"--machine", "--database", "--trace", "an unknown product", "\n  5  "},
         {"\n  1  ", "\n  7  "}},
        {P2P_HOST_PROGRAM,
         {"terminate"},
         {"--pid", "\n  6  --yes: nothing was ended", "\n  7  --yes: a process that the method"},
         {"\n  1  "}},
        {P2P_HOST_PROGRAM,
         {"products"},
         {"--products", "\n  3  bad input file: a product catalog that is refused"},
         {"--machine", "--windows-root", "--module", "--key-file", "--database", "--verbose",
          "--trace", "\n  1  ", "\n  4  ", "\n  5  "}},
        {P2P_HOST_PROGRAM,
         {"module-version"},
         {"--module", "--verbose", "\n  4  "},
         {"--machine", "--products", "--key-file", "--database", "--trace", "\n  1  ", "\n  3  ",
          "\n  5  "}},
        {P2P_HOST_PROGRAM, {"snapshot"}, {"the file of --output"}, {"\n  1  "}},
        {P2P_HOST_PROGRAM, {"call"}, {"--machine", "\n  5  "}, {"\n  1  ", "snapshot --output"}},
        {P2P_HOST_PROGRAM,
         {},
         {"\n  1  ", "\n  4  ", "\n  5  ", "\n  7  terminate --yes", "snapshot --output"},
         {}},
        {P2PDB_PROGRAM, {"encrypt"}, {"2 usage error", "wrong key"}, {"1 lint", "1 fewer"}},
        {P2PDB_PROGRAM, {"lint"}, {"1 lint findings"}, {"1 fewer", "wrong key"}},
        {P2PDB_PROGRAM, {"sign"}, {"1 fewer than 3 records"}, {"1 lint", "wrong key"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Appended before the trace below, which takes args.front(): the general help row starts
        // with no arguments, and front() of an empty vector is undefined.
        args.push_back("--help");
        SCOPED_TRACE(args.front());
        const ProgramRun run = runProgram(c.program, args);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& text : c.shown) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        // Texts that belong to other subcommands; finding one means that the help was not narrowed
        // to this one.
        for (const std::string& text : c.notShown) {
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
    }
    // An option that a subcommand does not use is still accepted, and ignored.
    const ProgramRun products =
        runProgram(P2P_HOST_PROGRAM, {"products", "--machine", "no-such-machine.json", "--trace"});
    // The same kind of missing file makes scan end with 3, so a 0 here shows that products never
    // tried to read it.
    EXPECT_EQ(products.status, 0) << products.err;
    EXPECT_EQ(products.err, "");
}

}  // namespace conventions_test
