// p2pdetect snapshot: a snapshot of every fault-free fixture replays to the scan it was taken
// from; it holds what the scan read and nothing else, never the database key; it is written
// whole or not at all. And the capture on its own: listings merged in table order, no
// termination reaching the machine, and notes for what a description cannot hold.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Capture.h"
#include "CaptureDescription.h"
#include "TALVO/DatabaseCipher.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/Platform.h"
#include "host/SnapshotRoundTrip.h"
#include "support/ProgramRun.h"

namespace snapshot_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// P2P_SOURCE_DIR is set by the build, so the fixtures are read from the source tree and not from
// the folder the test runs in. The constants built from this path must stay below it: within one
// file they are initialised in the order they are written.
const fs::path kSource = P2P_SOURCE_DIR;
const std::string kBundledCatalog = (kSource / "data" / "products.json").string();

// Gives the program's arguments with more appended at the end. The first list is taken by value,
// so the caller's list stays as it was and a braced list can be passed directly.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// --- Every fixture without faults (faults answer above the primitives, so a capture cannot see
// them): the machine descriptions of the tests, of the call cases (with their catalog where they
// have one, else the bundled one) and the examples.

struct FixtureCase {
    // Becomes a part of the test's name, so it has to differ between cases and hold only letters,
    // digits and underscores.
    std::string name;
    fs::path machine;
    // Path of the product catalog to scan with: the one beside the machine where there is one,
    // else the bundled one.
    std::string catalog;
    std::string key;  // the key its database is read with; empty: none
};

// Builds the list of cases from what lies in the folders, so a new description is tested without a
// change here. The .json files directly in the first two folders are each taken as a machine.
// Malformed JSON throws while the list is being built, before a test of this suite runs.
std::vector<FixtureCase> faultFreeFixtures() {
    std::vector<fs::path> machines;
    for (const fs::path& folder : {kSource / "tests" / "data" / "machines", kSource / "examples"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".json") {
                machines.push_back(entry.path());
            }
        }
    }
    // Each call case has a folder of its own. One without a machine.json is passed over.
    for (const auto& entry : fs::directory_iterator(kSource / "tests" / "data" / "call")) {
        if (fs::exists(entry.path() / "machine.json")) {
            machines.push_back(entry.path() / "machine.json");
        }
    }
    // directory_iterator gives entries in no specified order. Sorting keeps the order of the tests
    // the same on each host and run.
    std::sort(machines.begin(), machines.end());
    std::vector<FixtureCase> cases;
    for (const fs::path& machine : machines) {
        const Json description = Json::parse(p2ptest::readFileBytes(machine));
        // The presence of the key decides, not its content: a description with an empty list of
        // faults is left out as well.
        if (description.contains("faults")) {
            continue;
        }
        FixtureCase c;
        // The path relative to the source folder is used because the call cases all name their
        // file machine.json, and the file name alone would give the same test name many times.
        c.name = fs::relative(machine, kSource).generic_string();
        // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
        // test: examples/workstation.json becomes examples_workstation_json. The cast to unsigned
        // char is needed because isalnum is undefined for negative values, which a plain char can
        // have.
        std::replace_if(
            c.name.begin(), c.name.end(),
            [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        c.machine = machine;
        const fs::path catalog = machine.parent_path() / "products.json";
        c.catalog = fs::exists(catalog) ? catalog.string() : kBundledCatalog;
        // A key in the settings wins over the one given with the database. The description is
        // const, and operator[] on a const object must not be given a missing key, so contains is
        // asked first.
        if (description.contains("settings") &&
            description["settings"].contains("detectionDatabaseKey")) {
            c.key = description["settings"]["detectionDatabaseKey"].get<std::string>();
        } else if (description.contains("detection_database")) {
            // Relies on a rule for fixtures: a description with a detection_database also gives
            // its key. There is no check for it here.
            c.key = description["detection_database"]["key"].get<std::string>();
        }
        cases.push_back(c);
    }
    return cases;
}

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// FixtureCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.machine.string();
}

// Has no state of its own: it only ties the suite's name to its parameter type. What a test needs
// on disk is in its own ScratchDir.
class SnapshotRoundTrip : public testing::TestWithParam<FixtureCase> {};

// Prepares the inputs and leaves taking the snapshot, replaying it and comparing the scans to the
// shared helper. An empty keyFile tells the helper that this machine's database needs no key.
TEST_P(SnapshotRoundTrip, ReplaysToTheSameScan) {
    const FixtureCase& c = GetParam();
    ScratchDir scratch;
    std::string keyFile;
    if (!c.key.empty()) {
        // As the build delivers it: the digits and a line end.
        keyFile = scratch.write("database.key", c.key + "\n").string();
    }
    p2ptest::expectReplayScansAsTheMachine(P2P_HOST_PROGRAM, {"--machine", c.machine.string()},
                                           c.catalog, keyFile, scratch);
}

// ValuesIn turns each element of the vector into one test. The lambda names it after the fixture
// instead of its index, so a failure tells which file it came from and the name stays when other
// fixtures are added.
INSTANTIATE_TEST_SUITE_P(Fixtures, SnapshotRoundTrip, testing::ValuesIn(faultFreeFixtures()),
                         [](const testing::TestParamInfo<FixtureCase>& param) {
                             // The outer param is GoogleTest's record of the case (value and
                             // index), the inner one is the FixtureCase.
                             return param.param.name;
                         });

// --- What a snapshot holds: a small machine with a detection database, scanned with the bundled
// catalog. Phex runs (its command line is read) and is installed in two views; Soulseek is
// installed for the current user; eMule's executable has a version; a renamed Ares Galaxy carries
// the database's signature bytes, one record of which reads past its end; one executable cannot
// be opened.

constexpr const char* kDatabaseKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778";

// Joins the description from raw strings with the key between them, so the key is written in one
// place only. The delimiter json is needed because the text itself contains a parenthesis followed
// by a quote, as in "(32-bit)", which would end a plain raw string. In the raw parts \n and \" are
// escapes for the JSON parser, not for C++. notes.exe ends at 4096 + 5 = 4101, so the record of 8
// bytes at 4098 can get only 3: this is the short read whose size the snapshot is expected to
// hold.
std::string smallMachine() {
    return std::string(R"json({
  "core_library": "C:\\Host\\TALVOCore.dll",
  "processes": [
    {"pid": 10, "path": "C:\\Windows\\explorer.exe", "cmdline": "explorer.exe /separate"},
    {"pid": 20, "path": "C:\\Java\\bin\\javaw.exe", "cmdline": "javaw -jar C:\\Phex\\phex.jar"},
    {"pid": 30, "path": "C:\\Temp\\notes.exe"},
    {"pid": 40, "path": "C:\\Temp\\locked.exe"}
  ],
  "uninstall": [
    {"key": "Phex", "values": {"DisplayName": "Phex 3.2.0", "Publisher": "Phex team"}},
    {"key": "eMule",
     "values": {"DisplayName": "eMule", "UninstallString": "C:\\eMule\\Uninstall.exe"}}
  ],
  "registry": {
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated": {"Secret": "never read"},
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Phex":
      {"DisplayName": "Phex 3.1 (32-bit)", "Comments": "never read"},
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Soulseek":
      {"DisplayName": "SoulSeek 157"}
  },
  "files": {
    "C:\\Windows\\explorer.exe":
      {"product_version": "6.1", "bytes": {"0": "4d5a9000", "60000": "ffff"}, "size": 70000},
    "C:\\Temp\\notes.exe": {"bytes": {"0": "4d5a", "4096": "4172657321"}, "size": 4101},
    "C:\\Temp\\locked.exe": {"bytes": {"0": "4d5a"}, "open": false},
    "C:\\eMule\\emule.exe": {"product_version": "0.48.0.1", "file_version": "0.48a"},
    "C:\\Unread.exe": {"product_version": "1.0"}
  },
  "detection_database": {"key": ")json") +
           kDatabaseKey +
           R"json(", "text": "<Database>\n<Product Product_ID=\"8600\" Name=\"Ares\">\n)json"
           R"json(<Signature Offset=\"0\" Data_Size=\"2\"><Data Data=\"4d5a\"></Data></Signature>\n)json"
           R"json(<Signature Offset=\"4098\" Data_Size=\"8\"><Data Data=\"6573210000000000\"></Data></Signature>\n)json"
           R"json(<Signature Offset=\"4096\" Data_Size=\"5\"><Data Data=\"4172657321\"></Data></Signature>\n)json"
           R"json(<Signature Offset=\"4097\" Data_Size=\"3\"><Data Data=\"726573\"></Data></Signature>\n)json"
           R"json(</Product>\n</Database>\n"}
})json";
}

// The bytes of a run as a description gives them (hexadecimal, two digits a byte).
std::string bytesOf(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, so "4d5a" gives the two bytes 0x4d and 0x5a. The bound is
    // written as i + 1 < size because size - 1 would wrap round for an empty text. A single digit
    // left at the end is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // stoi gives 0 to 255 for two digits, and the cast keeps the bit pattern where char is
        // signed. It throws for text that does not start as a hexadecimal number.
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Takes one snapshot and looks at it from three sides: single places in the JSON that must be
// there or must not, the stored database with its key, and the answers of a replay with and
// without the key file. The rows marked as never read matter as much as the others, since they
// show that the snapshot is no copy of the whole machine.
TEST(SnapshotContent, HoldsWhatTheScanReadAndNothingElse) {
    ScratchDir scratch;
    const std::string description = smallMachine();
    const std::string machine = scratch.write("small.json", description).string();
    const ProgramRun taken = runProgram(P2P_HOST_PROGRAM, {"snapshot", "--machine", machine});
    ASSERT_EQ(taken.status, 0) << taken.err;
    const Json snapshot = Json::parse(taken.out);

    // These are JSON pointers: only / separates the steps, so a registry path with its backslashes
    // is one member name and needs no escaping.
    const std::string uninstall32 =
        "/registry/HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion"
        "\\Uninstall\\Phex";
    // The machine spells this key "Software", the snapshot is expected to have "SOFTWARE". Member
    // names are compared with their case, so the pointer has to use the snapshot's spelling.
    const std::string uninstallUser =
        "/registry/HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
        "\\Soulseek";
    // The numbers follow from smallMachine: the pids 10, 20, 30 and 40 keep their order, so index
    // 3 is pid 40. explorer.exe starts with four bytes, but the record at offset 0 asks for two,
    // so only 4d5a is expected. Its bytes at 60000 are touched by no record.
    const struct {
        const char* what;
        std::string pointer;
        std::optional<Json> value;  // none: not in the snapshot
    } rows[] = {
        {"the core library", "/core_library", "C:\\Host\\TALVOCore.dll"},
        {"the table in order", "/processes/3/pid", 40},
        {"a command line read", "/processes/1/cmdline", "javaw -jar C:\\Phex\\phex.jar"},
        {"a command line never read", "/processes/0/cmdline", std::nullopt},
        {"an uninstall entry's value read", "/uninstall/0/values/DisplayName", "Phex 3.2.0"},
        {"its value never read", "/uninstall/0/values/Publisher", std::nullopt},
        {"the next entry", "/uninstall/1/key", "eMule"},
        {"the 32-bit view's entry", uninstall32 + "/DisplayName", "Phex 3.1 (32-bit)"},
        {"its value never read", uninstall32 + "/Comments", std::nullopt},
        {"the current user's entry", uninstallUser + "/DisplayName", "SoulSeek 157"},
        {"a key never opened", "/registry/HKEY_LOCAL_MACHINE\\SOFTWARE\\Unrelated", std::nullopt},
        {"the version texts read (the path as the scan asked for it)",
         "/files/C:\\EMULE\\emule.exe/file_version", "0.48a"},
        {"a version never read", "/files/C:\\Windows\\explorer.exe/product_version", std::nullopt},
        {"signature bytes read", "/files/C:\\Temp\\notes.exe/bytes/4096", "4172657321"},
        {"bytes read at the start", "/files/C:\\Windows\\explorer.exe/bytes/0", "4d5a"},
        {"bytes never read", "/files/C:\\Windows\\explorer.exe/bytes/60000", std::nullopt},
        {"the size a short read told", "/files/C:\\Temp\\notes.exe/size", 4101},
        {"no size where no read told it", "/files/C:\\Windows\\explorer.exe/size", std::nullopt},
        {"a file that cannot be opened", "/files/C:\\Temp\\locked.exe", Json{{"open", false}}},
        {"a file never looked at", "/files/C:\\Unread.exe", std::nullopt},
        {"no database text or key", "/detection_database", std::nullopt},
        {"no settings (the key is the only one read)", "/settings", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Json::json_pointer pointer(row.pointer);
        if (row.value) {
            // ASSERT and not EXPECT, because at() in the next line throws for a pointer that leads
            // nowhere and would end the test without the row's message.
            ASSERT_TRUE(snapshot.contains(pointer)) << row.pointer << "\n" << taken.out;
            EXPECT_EQ(snapshot.at(pointer), *row.value);
        } else {
            // The message calls at(), which throws where there is nothing to find. That is no
            // problem, as GoogleTest evaluates the streamed part only when the expectation fails,
            // and then the value is there to be shown.
            EXPECT_FALSE(snapshot.contains(pointer)) << row.pointer << ": " << snapshot.at(pointer);
        }
    }
    // The database file is there as the machine holds it, encrypted: it decrypts with the key to
    // the database text.
    const Json::json_pointer database("/files/C:\\Host\\V2AZED_Detection_Database.dat/bytes/0");
    ASSERT_TRUE(snapshot.contains(database));
    std::string text;
    // The snapshot holds the file as hexadecimal digits, so these are turned back into bytes
    // first. decrypt returns 0 on success and puts the plain text into its last argument.
    EXPECT_EQ(TALVO::DatabaseCipher::decrypt(bytesOf(snapshot.at(database).get<std::string>()),
                                             kDatabaseKey, text),
              0);
    // Compared with the parsed text and not with the literal in smallMachine, since only parsing
    // turns the escaped line ends and quotes into the characters that were encrypted.
    EXPECT_EQ(text, Json::parse(description)["detection_database"]["text"].get<std::string>());

    // The key is hexadecimal and means the same in capitals, so the output is searched for both
    // spellings. The constant itself is in small letters.
    std::string upperKey = kDatabaseKey;
    for (char& c : upperKey) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string& key : {std::string(kDatabaseKey), upperKey}) {
        EXPECT_EQ(taken.out.find(key), std::string::npos) << "the key is in the snapshot";
    }
    // This machine has nothing that a description cannot hold, so a note here would mean that the
    // capture lost something.
    EXPECT_EQ(p2ptest::snapshotNotes(taken.err), std::vector<std::string>{}) << taken.err;

    // The replay needs the key, and says so; with it Ares Galaxy is found as before, without it
    // the database cannot be read, and the question fails.
    EXPECT_NE(taken.err.find("--key-file"), std::string::npos) << taken.err;
    const std::string snapshotFile = scratch.write("snapshot.json", taken.out).string();
    const std::string keyFile = scratch.write("key", std::string(kDatabaseKey) + "\n").string();
    // Gives the answer for product 8600 as JSON text: "true", "false" or "null" for a failed
    // question. A missing member also becomes "null". The run exits with 0 even when the question
    // failed, so only the text tells the cases apart. EXPECT is used because ASSERT cannot return
    // from a lambda that gives a value.
    const auto ares = [&](const std::vector<std::string>& machineArgs) {
        const ProgramRun run =
            runProgram(P2P_HOST_PROGRAM, with({"installed", "8600", "--json"}, machineArgs));
        EXPECT_EQ(run.status, 0) << run.err;
        return Json::parse(run.out).value("installed", Json()).dump();
    };
    // The machine itself comes first as the measure for the replays. It needs no key file, as its
    // description carries the key.
    EXPECT_EQ(ares({"--machine", machine}), "true");
    EXPECT_EQ(ares({"--machine", snapshotFile, "--key-file", keyFile}), "true");
    EXPECT_EQ(ares({"--machine", snapshotFile}), "null");
}

// --- Writing: whole or not at all, and a failure is exit code 73 with a message.

const std::string kWorkstation = (kSource / "examples" / "workstation.json").string();

// The old content is there to be replaced. Loading the result as a description shows that it is
// complete, and the list of entries that no temporary file was left in the folder.
TEST(SnapshotOutput, ReplacesTheFileWholeAndLeavesNothingBeside) {
    ScratchDir scratch;
    const std::string output = scratch / "snap.json";
    scratch.write("snap.json", "old content");
    const ProgramRun run =
        runProgram(P2P_HOST_PROGRAM, {"snapshot", "--machine", kWorkstation, "--output", output});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --output the description goes to the file alone. What is meant for the user, with the
    // command to replay it, goes to stderr.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("p2pdetect scan --machine " + output), std::string::npos) << run.err;
    const TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(output);
    EXPECT_TRUE(loaded.machine) << loaded.error;
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{"snap.json"}));
}

#ifndef _WIN32
// The description tells what a machine runs and holds: its file is its owner's alone whatever
// the umask, and an existing file's permissions are narrowed to that.
TEST(SnapshotOutput, TheFileIsItsOwnersOnly) {
    ScratchDir scratch;
    const std::string output = scratch / "snap.json";
    // The umask 277 would take the owner's write permission from a new file: 0600 without 0277
    // leaves 0400. Expecting 0600 shows that the mode does not depend on the umask. For an
    // existing file the expected mode is what its old mode and 0600 share: 0644 gives 0600, and
    // 0400 stays 0400 although the content is replaced.
    const struct {
        const char* umask;
        int existing;  // the file's permissions before the run; -1: no file yet
        unsigned expected;
    } cases[] = {
        {"022", -1, 0600},   {"077", -1, 0600},   {"277", -1, 0600},
        {"022", 0644, 0600}, {"022", 0400, 0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existing));
        // The file of the case before would make "no file yet" untrue. Removing a file that is not
        // there is no error.
        std::filesystem::remove(output);
        if (c.existing >= 0) {
            // Written before chmod, because a file with mode 0400 could no longer be opened for
            // writing by an ordinary user.
            scratch.write("snap.json", "old content");
            ASSERT_EQ(::chmod(output.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        const ProgramRun run =
            runProgram("/bin/sh", {"-c", std::string("umask ") + c.umask + "; exec \"$0\" \"$@\"",
                                   P2P_HOST_PROGRAM, "snapshot", "--machine", kWorkstation,
                                   "--output", output});
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat status {};
        ASSERT_EQ(::stat(output.c_str(), &status), 0);
        // st_mode also holds the file type. The mask leaves the permissions and the set-user,
        // set-group and sticky bits, so one of these being set would fail the test too.
        EXPECT_EQ(status.st_mode & 07777, c.expected);
        EXPECT_TRUE(TALVO::loadMachineDescription(output).machine);
        EXPECT_EQ(scratch.entries(), (std::set<std::string>{"snap.json"}));
    }
}
#endif

#ifndef _WIN32
// A link at --output, planted where the program writes (a shared folder), must not make it
// replace the file the link names: refused, and written through only when asked. The link stays.
TEST(SnapshotOutput, ALinkAtTheOutputIsRefusedUnlessFollowed) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "sub");
    // A relative link is resolved from the folder the link is in, not from the working folder of
    // the program. The third case has no target: there the refused run must not create one, and
    // the run that follows the link must.
    const struct {
        const char* what;
        std::string named;  // what the link names, as it names it
        std::string file;   // the file written through the link
        bool exists;        // whether that file exists before the run
    } cases[] = {
        {"a link to a file", scratch / "sub/target.json", scratch / "sub/target.json", true},
        {"a relative link", "sub/target.json", scratch / "sub/target.json", true},
        {"a link to no file yet", "sub/new.json", scratch / "sub/new.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = scratch / "snap.json";
        // Each case starts from the same state, because the one before ended with a file written
        // through the link. remove takes away the link itself and does not touch what it names.
        std::filesystem::remove(link);
        std::filesystem::remove(scratch.path() / "sub/new.json");
        scratch.write("sub/target.json", "earlier");
        // The name is stored in the link as it is given and is not checked, so this works for a
        // target that does not exist.
        std::filesystem::create_symlink(c.named, link);
        const std::set<std::string> before = scratch.entries();

        const ProgramRun refused =
            runProgram(P2P_HOST_PROGRAM, {"snapshot", "--machine", kWorkstation, "--output", link});
        EXPECT_EQ(refused.status, 73) << refused.err;
        // The whole of stderr is compared, so a second message, such as the hint to replay, would
        // fail here.
        EXPECT_EQ(refused.err, "p2pdetect: cannot write the snapshot to " + link +
                                   ": is a symbolic link; give --follow-symlinks to write the "
                                   "file it names\n");
        EXPECT_EQ(p2ptest::readFileBytes(scratch.path() / "sub/target.json"), "earlier");
        EXPECT_FALSE(std::filesystem::exists(scratch.path() / "sub/new.json"));
        EXPECT_EQ(scratch.entries(), before);

        const ProgramRun followed = runProgram(
            P2P_HOST_PROGRAM,
            {"snapshot", "--machine", kWorkstation, "--output", link, "--follow-symlinks"});
        EXPECT_EQ(followed.status, 0) << followed.err;
        // Writing to a new file and renaming it over the output would replace the link by a plain
        // file. So it is checked that the link is still one and that the file it names has the
        // description.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(TALVO::loadMachineDescription(c.file).machine);
        EXPECT_EQ(scratch.entries(), before);
        // A temporary file made beside the target would be in this folder and not beside the link,
        // so its entries are listed as well.
        std::set<std::string> inSub;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "sub")) {
            inSub.insert(entry.path().filename().string());
        }
        // target.json is written before each case and so is always there. Where it is also the
        // file written, the two names are equal and the set holds one. For the link to no file yet
        // it holds new.json and target.json.
        EXPECT_EQ(inSub,
                  (std::set<std::string>{c.exists ? "target.json" : "new.json", "target.json"}));
    }
}
#endif

TEST(SnapshotOutput, AFailedWriteIsExitCode73AndLeavesWhatWasThere) {
    ScratchDir scratch;
    scratch.write("snap.json", "old content");
    std::string program = P2P_HOST_PROGRAM;
    // Each case fails at another step: finding the folder, replacing a directory, or writing the
    // data. /dev/full refuses writes as a full disk does. For the size limit the shell ignores
    // XFSZ, and exec passes that on: the write then fails with an error the program can report,
    // where the signal would have killed it. Messages are compared in part because the system's
    // own error text follows.
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"a folder that does not exist",
         program,
         {"snapshot", "--machine", kWorkstation, "--output", scratch / "missing/snap.json"},
         "cannot write the snapshot to "},
        {"a folder",
         program,
         {"snapshot", "--machine", kWorkstation, "--output", scratch.path().string()},
         "it is a directory"},
#ifndef _WIN32
        {"a full device",
         program,
         {"snapshot", "--machine", kWorkstation, "--output", "/dev/full"},
         "cannot write the snapshot to /dev/full: "},
        {"standard output on a full device",
         "/bin/sh",
         {"-c", "exec \"$0\" snapshot --machine \"$1\" > /dev/full", program, kWorkstation},
         "cannot write the snapshot to standard output: "},
        // The file grows past the limit while it is written: the old file stays as it was.
        {"a file size limit",
         "/bin/sh",
         {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" snapshot --machine \"$1\" --output \"$2\"",
          program, kWorkstation, scratch / "snap.json"},
         "cannot write the snapshot to "},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(c.program, c.args);
        EXPECT_EQ(run.status, 73) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The hint to replay belongs to a snapshot that was written. After a failure it would
        // point to an old file or to none.
        EXPECT_EQ(run.err.find("replay it"), std::string::npos) << run.err;
        // Checked for each case, also for those that write elsewhere, so a failed run must not
        // change or remove a file it was not asked to write.
        EXPECT_EQ(p2ptest::readFileBytes(scratch.path() / "snap.json"), "old content");
        EXPECT_EQ(scratch.entries(), (std::set<std::string>{"snap.json"}));
    }
}

TEST(SnapshotOutput, AKeyFileThatHoldsNoKeyIsRefused) {
    ScratchDir scratch;
    // short.key has 8 digits where 48 are needed. long.key has 5000 + 48 = 5048 bytes and so
    // passes the limit of 4096. It ends in 48 valid digits, so it is the size that has to be
    // refused and not the content. The files are written while the table is built, which is why
    // scratch is made first.
    const struct {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"missing", scratch / "missing.key", ": cannot be opened for reading"},
        {"not a key", scratch.write("short.key", "00112233\n").string(),
         ": is not a key file (48 hexadecimal digits"},
        {"a folder", scratch.path().string(), ": is a directory, not a key file"},
        {"larger than a key file can be",
         scratch.write("long.key", std::string(5000, ' ') + std::string(48, 'a')).string(),
         ": is larger than the limit of 4 KiB for a key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run =
            runProgram(P2P_HOST_PROGRAM, {"scan", "--machine", kWorkstation, "--key-file", c.file});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(c.file + c.message), std::string::npos) << run.err;
        // Nothing on stdout: the key file is refused before a report is begun, so a script does
        // not take a partial scan for a result.
        EXPECT_EQ(run.out, "");
    }
}

// --- The capture on its own, over platforms written for each case.

struct Row {
    int32_t pid;
    std::wstring name;
};

// Answers each listing from the next of `listings` (the last one repeats).
class ListingsPlatform : public TALVO::EmptyPlatform {
  public:
    // Needs at least one listing. With none, listings_.size() - 1 would wrap round and the first
    // call would read outside the vector.
    explicit ListingsPlatform(std::vector<std::vector<Row>> listings)
        : listings_(std::move(listings)) {}
    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override {
        // next_ goes on counting, and min holds the index at the last listing: two listings are
        // answered as 0, 1, 1, 1.
        const std::vector<Row>& rows = listings_[std::min(next_++, listings_.size() - 1)];
        for (const Row& row : rows) {
            // A visitor that returns false has seen this row and wants no more. Stopping early is
            // still Ok, so the result does not tell a caller that the listing was cut short.
            if (!visit(TALVO::ProcessRow{row.pid, row.name, std::nullopt})) {
                break;
            }
        }
        return TALVO::Outcome::Ok;
    }
    // Claims success and counts the call. A capture that passed the request on would be seen both
    // by the count and by the result.
    TALVO::Outcome terminateProcess(int32_t, TALVO::Termination& what) override {
        ++terminations;
        what = TALVO::Termination::Ended;
        return TALVO::Outcome::Ok;
    }
    int terminations = 0;

  private:
    std::vector<std::vector<Row>> listings_;
    std::size_t next_ = 0;
};

// Keeps the order of the record and does not sort, since the order is what the merge is tested
// for. A process recorded twice would show as a repeated pid.
std::vector<int32_t> pidsOf(const TALVO::CaptureRecord& record) {
    std::vector<int32_t> pids;
    for (const TALVO::CapturedProcess& process : record.processes) {
        pids.push_back(process.pid);
    }
    return pids;
}

TEST(CaptureTest, ListingsCutShortMergeInTableOrder) {
    // In the second case pid 5 is seen only in the later listing, between 1 and 2, and has to be
    // put there and not at the end. In the third, pid 1 is missing from the later listing but
    // stays in the record, before 2, because the scan did see it.
    const struct {
        const char* what;
        std::vector<std::vector<Row>> listings;
        std::size_t stopAfter;  // rows each but the last listing visits
        std::vector<int32_t> pids;
    } cases[] = {
        {"a listing cut short, then a whole one",
         {{{1, L"a"}, {2, L"b"}}, {{1, L"a"}, {2, L"b"}, {3, L"c"}}},
         1,
         {1, 2, 3}},
        {"a process started between listings",
         {{{1, L"a"}, {2, L"b"}}, {{1, L"a"}, {5, L"e"}, {2, L"b"}}},
         2,
         {1, 5, 2}},
        {"a process ended between listings",
         {{{1, L"a"}, {2, L"b"}}, {{2, L"b"}, {3, L"c"}}},
         2,
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto platform = std::make_shared<ListingsPlatform>(c.listings);
        p2phost::Capture capture(platform);
        // The listings go through one Capture, so its record has to merge them. The platform moves
        // to the next listing with each call, which keeps it in step with i.
        for (std::size_t i = 0; i < c.listings.size(); ++i) {
            std::size_t visited = 0;
            const bool last = i + 1 == c.listings.size();
            // Visits exactly stopAfter rows: with 2, the first row gives 1 < 2 and goes on, the
            // second gives 2 < 2 and stops. For the last listing the count is not looked at and
            // all rows are visited.
            capture.listProcesses(
                [&](const TALVO::ProcessRow&) { return last || ++visited < c.stopAfter; });
        }
        EXPECT_EQ(pidsOf(capture.record()), c.pids);
    }
}

// The capture answers by itself with AccessDenied, so taking a snapshot cannot end a process even
// if a caller asks for it. The test keeps its own pointer to the platform in order to read the
// count afterwards.
TEST(CaptureTest, EndsNothing) {
    auto platform =
        std::make_shared<ListingsPlatform>(std::vector<std::vector<Row>>{{{7, L"x.exe"}}});
    p2phost::Capture capture(platform);
    TALVO::Termination what = TALVO::Termination::Survived;
    EXPECT_EQ(capture.terminateProcess(7, what), TALVO::Outcome::AccessDenied);
    EXPECT_EQ(platform->terminations, 0);
}

// A 32-bit program's view of a 64-bit Windows: the default view is the 32-bit one, so one path
// reads differently in the default and the 64-bit view.
class TwoViewsPlatform : public TALVO::EmptyPlatform {
  public:
    // A key with one text that is given for any value name, and with no subkeys. The text tells
    // which view the key was opened in.
    class Key : public TALVO::RegistryKey {
      public:
        explicit Key(std::wstring value) : value_(std::move(value)) {}
        TALVO::Outcome subkeyNames(std::vector<std::wstring>& names) override {
            names.clear();
            return TALVO::Outcome::Ok;
        }
        TALVO::Outcome readString(const std::wstring&, std::wstring& value) override {
            value = value_;
            return TALVO::Outcome::Ok;
        }

      private:
        std::wstring value_;
    };
    TALVO::Outcome openKey(TALVO::RegistryRootKey, TALVO::RegistryView view, const std::wstring&,
                           std::unique_ptr<TALVO::RegistryKey>& key) override {
        // The root and the path are not looked at, so any key can be opened. The default view gets
        // "32" like the 32-bit one, and only Bits64 gets "64".
        key = std::make_unique<Key>(view == TALVO::RegistryView::Bits64 ? L"64" : L"32");
        return TALVO::Outcome::Ok;
    }
};

// A file that is shorter at its first read than at its second.
class GrowingFilePlatform : public TALVO::EmptyPlatform {
  public:
    TALVO::Outcome openFile(const std::wstring&, int32_t& descriptor) override {
        // Any number would do: the other methods ignore the descriptor, as there is only one file.
        descriptor = 3;
        return TALVO::Outcome::Ok;
    }
    TALVO::Outcome readAt(int32_t, uint64_t, unsigned char* buffer, uint32_t count,
                          uint32_t& read) override {
        // For a read of 8 bytes the first call gives min(8, 2) = 2 and the later ones min(8, 8) =
        // 8. The first therefore says that the file ends after 2 bytes, and the second contradicts
        // it. The offset is not looked at.
        read = std::min(count, reads_++ == 0 ? 2u : 8u);
        std::memset(buffer, 'x', read);
        return TALVO::Outcome::Ok;
    }
    TALVO::Outcome closeFile(int32_t) override { return TALVO::Outcome::Ok; }

  private:
    uint32_t reads_ = 0;
};

TEST(CaptureTest, WhatADescriptionCannotHoldIsNoted) {
    // A platform is made for each case and used only through the capture, so the record holds just
    // what use does. note is a part of the expected text, found anywhere in one of the notes.
    const struct {
        const char* what;
        std::function<std::shared_ptr<TALVO::Platform>()> platform;
        std::function<void(TALVO::Platform&)> use;
        const char* note;
    } cases[] = {
        {"pid 0",
         [] {
             return std::make_shared<ListingsPlatform>(
                 std::vector<std::vector<Row>>{{{0, L"[System Process]"}, {4, L"System"}}});
         },
         [](TALVO::Platform& p) { p.listProcesses([](const TALVO::ProcessRow&) { return true; }); },
         "process 0 (\"[System Process]\") is left out"},
        {"one key in two views", [] { return std::make_shared<TwoViewsPlatform>(); },
         [](TALVO::Platform& p) {
             // The same path is read in both views and gives "32" in the first and "64" in the
             // second, two values that the replay cannot both give.
             for (TALVO::RegistryView view :
                  {TALVO::RegistryView::Default, TALVO::RegistryView::Bits64}) {
                 std::unique_ptr<TALVO::RegistryKey> key;
                 std::wstring value;
                 // Guards the use of key in the line after it. Inside the lambda ASSERT leaves
                 // only the lambda; the test goes on and then fails on the missing note as well.
                 ASSERT_EQ(
                     p.openKey(TALVO::RegistryRootKey::LocalMachine, view, L"SOFTWARE\\X", key),
                     TALVO::Outcome::Ok);
                 key->readString(L"Value", value);
             }
         },
         "the replay differs at HKEY_LOCAL_MACHINE\\SOFTWARE\\X (64-bit view): the value \"Value\" "
         "reads otherwise"},
        {"a file that grew while it was read",
         [] { return std::make_shared<GrowingFilePlatform>(); },
         [](TALVO::Platform& p) {
             int32_t descriptor = -1;
             ASSERT_EQ(p.openFile(L"C:\\grows.log", descriptor), TALVO::Outcome::Ok);
             unsigned char buffer[8];
             uint32_t read = 0;
             // The same 8 bytes are asked for twice, which is what makes the two answers
             // comparable: the first read gets 2 of them, the second all 8.
             p.readAt(descriptor, 0, buffer, 8, read);
             p.readAt(descriptor, 0, buffer, 8, read);
             p.closeFile(descriptor);
         },
         "\"C:\\\\grows.log\" changed while it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p2phost::Capture capture(c.platform());
        c.use(capture);
        const p2phost::CaptureDescription described = p2phost::describeCapture(capture.record());
        // What cannot be held is no error: the description is still made, and the notes tell how
        // its replay will differ.
        EXPECT_EQ(described.error, "");
        const bool noted = std::any_of(
            described.notes.begin(), described.notes.end(),
            [&](const std::string& note) { return note.find(c.note) != std::string::npos; });
        EXPECT_TRUE(noted) << testing::PrintToString(described.notes);
    }
}

// A host that names its files with slashes (Linux) gives the core library's path so; the
// snapshot keeps it, and the database beside it, and loads back.
class SlashPathsPlatform : public TALVO::EmptyPlatform {
  public:
    // Gives the same path for any library name. The folder in it is the one where readWholeFile
    // has the database.
    TALVO::Outcome loadedLibraryPath(const std::wstring&, std::wstring& path) override {
        path = L"/opt/p2pdetect/TALVOCore.so";
        return TALVO::Outcome::Ok;
    }
    TALVO::Outcome readWholeFile(const std::wstring& path, std::string& content) override {
        // Only this exact spelling is found, so a path rebuilt with backslashes would get
        // NotFound.
        if (path != L"/opt/p2pdetect/V2AZED_Detection_Database.dat") {
            return TALVO::Outcome::NotFound;
        }
        content = "encrypted";
        return TALVO::Outcome::Ok;
    }
};

TEST(CaptureTest, ACoreLibraryNamedWithSlashesLoadsBack) {
    p2phost::Capture capture(std::make_shared<SlashPathsPlatform>());
    std::wstring core;
    std::string content;
    // The record holds what was asked through the capture, so both calls have to come before
    // describeCapture. Each must succeed, or there would be nothing to load back.
    ASSERT_EQ(capture.loadedLibraryPath(L"TALVOCore", core), TALVO::Outcome::Ok);
    ASSERT_EQ(capture.readWholeFile(L"/opt/p2pdetect/V2AZED_Detection_Database.dat", content),
              TALVO::Outcome::Ok);
    const p2phost::CaptureDescription described = p2phost::describeCapture(capture.record());
    ASSERT_EQ(described.error, "");
    // A path with slashes must be held without loss, so a note about it counts as a failure too.
    EXPECT_EQ(described.notes, std::vector<std::string>{});
    const TALVO::MachineLoadResult loaded =
        TALVO::parseMachineDescription(described.text, "snapshot");
    ASSERT_TRUE(loaded.machine) << loaded.error;
    std::wstring replayed;
    // Asks the loaded machine for the library by name, where 0 means success, and expects the path
    // back as it was, with its slashes.
    EXPECT_EQ(loaded.machine->rtLdrGetModulePathFromName(L"TALVOCore", replayed), 0);
    EXPECT_EQ(replayed, core);
}

// A platform that says its registry may lag, or that parts of it could not be read.
class RegistryNotesPlatform : public TALVO::EmptyPlatform {
  public:
    // Both answers are fixed when it is made and repeated on each call. The other questions are
    // left to EmptyPlatform.
    RegistryNotesPlatform(std::optional<TALVO::RegistryLag> lag,
                          std::vector<TALVO::UnreadableSource> unreadable)
        : lag_(std::move(lag)), unreadable_(std::move(unreadable)) {}
    std::optional<TALVO::RegistryLag> registryLag() override { return lag_; }
    std::vector<TALVO::UnreadableSource> unreadableSources() override { return unreadable_; }

  private:
    std::optional<TALVO::RegistryLag> lag_;
    std::vector<TALVO::UnreadableSource> unreadable_;
};

// What the platform says of its registry is in the snapshot, and the replay's platform says the
// same; a platform that says nothing gives a snapshot without those keys.
TEST(CaptureTest, TheRegistrysLagAndUnreadablePartsLoadBack) {
    using TALVO::RegistryLag;
    using TALVO::UnreadableSource;
    // A server that is not known is a case of its own: it has to come back as no value and not as
    // some pid. The row "nothing" shows that the two keys are left out and not written as null or
    // as an empty list.
    const struct {
        const char* what;
        std::optional<RegistryLag> lag;
        std::vector<UnreadableSource> unreadable;
    } cases[] = {
        {"nothing", std::nullopt, {}},
        {"a lag and its server", RegistryLag{"the files may lag: its server 4242 runs", 4242}, {}},
        {"a lag whose server is not known", RegistryLag{"the files may lag", std::nullopt}, {}},
        {"two hives not read",
         std::nullopt,
         {{"/mnt/win/Users/ann/NTUSER.DAT", "cannot read ann's hive: it is a FIFO"},
          {"/mnt/win/Users/bob/NTUSER.DAT", "cannot read bob's hive: too many open files"}}},
        {"both", RegistryLag{"lags", 7}, {{"/x/NTUSER.DAT", "cannot read /x/NTUSER.DAT"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test makes no call through this capture, so what the platform says of its registry
        // has to reach the record without the scan asking for it.
        p2phost::Capture capture(std::make_shared<RegistryNotesPlatform>(c.lag, c.unreadable));
        const p2phost::CaptureDescription described = p2phost::describeCapture(capture.record());
        ASSERT_EQ(described.error, "");
        const Json written = Json::parse(described.text);
        EXPECT_EQ(written.contains("registry_lag"), c.lag.has_value()) << described.text;
        EXPECT_EQ(written.contains("unreadable_sources"), !c.unreadable.empty()) << described.text;
        const TALVO::MachineLoadResult loaded =
            TALVO::parseMachineDescription(described.text, "snapshot");
        ASSERT_TRUE(loaded.machine) << loaded.error;
        const std::shared_ptr<TALVO::Platform> replay = loaded.machine->platform();
        const std::optional<RegistryLag> lag = replay->registryLag();
        // Has to agree before the reasons are compared, since c.lag is read below wherever lag has
        // a value.
        ASSERT_EQ(lag.has_value(), c.lag.has_value());
        if (lag) {
            EXPECT_EQ(lag->reason, c.lag->reason);
            EXPECT_EQ(lag->serverPid, c.lag->serverPid);
        }
        const std::vector<UnreadableSource> unreadable = replay->unreadableSources();
        // ASSERT, because the loop uses one index for both lists and would read past the end of
        // the shorter one. The order of the sources is kept as well.
        ASSERT_EQ(unreadable.size(), c.unreadable.size());
        for (std::size_t i = 0; i < unreadable.size(); ++i) {
            EXPECT_EQ(unreadable[i].source, c.unreadable[i].source);
            EXPECT_EQ(unreadable[i].reason, c.unreadable[i].reason);
        }
    }
}

// A description whose registry may lag, or of which a part could not be read, replays so: every
// answer found on the description without that note is found, a "not installed" from the
// registry is a failed question that names the note, and the report and stderr carry it.
TEST(SnapshotReplay, ADescribedLagOrUnreadablePartFailsWhatFoundNothing) {
    ScratchDir scratch;
    const Json workstation = Json::parse(p2ptest::readFileBytes(kWorkstation));
    // The two lag rows differ in the server's pid, which may be null. What the report holds under
    // reportKey is compared with the note as a whole, so the null has to come through too.
    const struct {
        const char* key;
        Json note;
        const char* operation;  // of the failure it adds
        const char* reportKey;
        const char* message;  // a part of its line on stderr
    } cases[] = {
        {"registry_lag", Json{{"reason", "its server 4242 runs"}, {"server_pid", 4242}},
         "RegistryLag", "registry_lag", "its server 4242 runs; what rests on them"},
        {"registry_lag", Json{{"reason", "it may lag"}, {"server_pid", nullptr}}, "RegistryLag",
         "registry_lag", "it may lag; what rests on them"},
        {"unreadable_sources",
         Json::array({Json{{"source", "/v/Users/ann/NTUSER.DAT"}, {"reason", "ann's hive: FIFO"}}}),
         "UnreadableSource", "unreadable_sources",
         "ann's hive: FIFO; what rests on the registry and found nothing fails"},
    };
    const std::string plain = scratch / "plain.json";
    // The plain machine is written from the parsed JSON just as the noted ones are, so the two
    // files differ in the note alone and a difference in the answers can only come from it.
    p2ptest::writeFileBytes(plain, workstation.dump());
    const ProgramRun base = runProgram(P2P_HOST_PROGRAM, {"scan", "--json", "--machine", plain});
    ASSERT_EQ(base.status, 0) << base.err;
    const Json expected = Json::parse(base.out);
    // If the workstation had such a note itself, the scan to compare with would already have
    // failed questions.
    ASSERT_FALSE(expected.contains("registry_lag"));
    ASSERT_FALSE(expected.contains("unreadable_sources"));
    for (const auto& c : cases) {
        // The parentheses make the inner sum a std::string first. Without them two plain character
        // pointers would be added, which does not compile.
        SCOPED_TRACE(c.key + (": " + c.note.dump()));
        Json noted = workstation;
        noted[c.key] = c.note;
        const std::string file = scratch / "noted.json";
        p2ptest::writeFileBytes(file, noted.dump());
        const ProgramRun run = runProgram(P2P_HOST_PROGRAM, {"scan", "--json", "--machine", file});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const Json report = Json::parse(run.out);
        EXPECT_EQ(report[c.reportKey], c.note);
        // Products are compared by their index, which needs both reports to have the same number
        // of them.
        ASSERT_EQ(report["products"].size(), expected["products"].size());
        // The checks below are made only under conditions, so a workstation without fitting
        // answers would pass with nothing checked. The two counts are there to rule that out.
        int failed = 0;
        int found = 0;
        for (std::size_t i = 0; i < report["products"].size(); ++i) {
            const Json& before = expected["products"][i];
            const Json& after = report["products"][i];
            SCOPED_TRACE(before["product"].get<std::string>());
            for (const char* question : {"installed", "running"}) {
                // A find stands on its own: a registry that lags or is read in part can hide an
                // entry, but what was found in it was there.
                if (before[question] == true) {
                    EXPECT_EQ(after[question], true);
                    ++found;
                }
            }
            // A "not installed" that rests on the registry fails, naming the note; a method
            // that reads no registry (one that looks at running processes) keeps its answer.
            if (before["installed"] == false && after["installed"] != false) {
                // null is the answer of a failed question, as opposed to false. Only answers that
                // changed from false come here, so a change to true would fail the test.
                EXPECT_TRUE(after["installed"].is_null()) << after;
                const Json& operations = after["questions"]["installed"]["failed_operations"];
                ASSERT_TRUE(operations.is_array() && !operations.empty()) << after;
                // The note is expected as the first failed operation. A fault-free machine gives
                // no other reason for this question to fail.
                EXPECT_EQ(operations[0]["operation"], c.operation) << operations;
                ++failed;
            }
        }
        // The workstation has answers of both kinds.
        EXPECT_GT(failed, 0);
        EXPECT_GT(found, 0);
    }
}

}  // namespace snapshot_test
