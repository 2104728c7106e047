/*
 * Turns JSON descriptions into simulated machines and checks what those machines then answer. A
 * description reaches the parser as text with a name for messages, or as a file whose folder
 * resolves the relative paths inside it. The result holds either a machine or an error reading
 * "name: place: problem", so the machine is checked for null before it is used. Accepted machines
 * are questioned through their lookup methods and the Platform they hand out; refusals are
 * compared by place and problem. Several expectations rest on machines/full.json and
 * examples/workstation.json and have to change together with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TALVO/MachineDescription.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "program/Utf8Path.h"
#include "support/ProgramRun.h"
#include "support/SimulatedCalls.h"

namespace TALVO {
namespace machine_description_test {

const std::string kDataDir = P2P_TEST_DATA_DIR;
// Built from kDataDir, which works because constants of one source file are initialised in the
// order they are declared; moving this above kDataDir would read a string that is not constructed
// yet.
const std::string kFullPath = kDataDir + "/machines/full.json";
const std::string kExamplePath = std::string(P2P_SOURCE_DIR) + "/examples/workstation.json";
// Has the 48 hexadecimal digits the parser demands of a detection_database key. It must stay equal
// to the key in full.json, or both the decryption and the setting check in the full test fail.
const std::string kFullKey = "00112233445566778899AABBCCDDEEFF0011223344556677";

// Reads in binary mode so that line ends are not translated and offsets in the text match the
// bytes on disk. A file that cannot be opened gives an empty string rather than an error, so the
// caller checks the length before relying on it.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reports a failed load but still returns, possibly with null: the ASSERT macros leave through a
// plain return and so cannot stand in a function that returns a value. Callers therefore assert
// that the pointer is not null before they follow it.
std::shared_ptr<SimulatedMachine> loadOrFail(const std::string& path) {
    MachineLoadResult loaded = loadMachineDescription(path);
    EXPECT_EQ(loaded.error, "");
    EXPECT_NE(loaded.machine, nullptr);
    return loaded.machine;
}

// Gives the keys in the order getMapKeys delivers them, without sorting, so that a comparison with
// a list also checks the order.
std::vector<std::wstring> mapKeys(const typeProperty& record) {
    std::vector<std::wstring> keys;
    record.getMapKeys(keys);
    return keys;
}

// A process's user is what the description gives; without one the machine cannot tell.
TEST(MachineDescriptionTest, ProcessesRunAsTheUsersGiven) {
    // In a raw string the doubled backslashes reach the JSON parser as they stand, and the parser
    // turns each pair into one. The user written PC42\\ann here is therefore the same text as
    // L"PC42\\ann" in the table below, where the C++ compiler does the same halving.
    const MachineLoadResult loaded = parseMachineDescription(R"({ "processes": [
        { "pid": 1204, "path": "C:\\Program Files\\Skype\\Skype.exe", "user": "PC42\\ann" },
        { "pid": 1300, "name": "svchost.exe", "user": "NT AUTHORITY\\SYSTEM" },
        { "pid": 1400, "name": "nameless.exe" } ] })",
                                                             "machine.json");
    ASSERT_NE(loaded.machine, nullptr) << loaded.error;
    Platform& platform = *loaded.machine->platform();
    // Covers both ways of having no user. Pid 1400 is listed without one and gives Other, while
    // pid 1500 is not listed and gives NotFound; in both cases the out-parameter must keep what
    // the caller put there.
    const struct {
        int32_t pid;
        Outcome outcome;
        std::wstring user;
    } cases[] = {
        {1204, Outcome::Ok, L"PC42\\ann"},
        {1300, Outcome::Ok, L"NT AUTHORITY\\SYSTEM"},
        {1400, Outcome::Other, L"unchanged"},
        {1500, Outcome::NotFound, L"unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        // Set afresh for each row, so that a failing lookup that wrote to it would show, and so
        // that no user carries over from the row before.
        std::wstring user = L"unchanged";
        EXPECT_EQ(platform.processUser(c.pid, user), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(user, c.user);
    }
    // The machine's own table holds the user as an optional, which keeps a process without a user
    // apart from one whose user is known.
    EXPECT_EQ(loaded.machine->processes()[0].user, std::optional<std::wstring>(L"PC42\\ann"));
    // An ended process has no user any more.
    Termination what = Termination::Survived;
    // This has to come after the table above, which still needs pid 1204 to be alive. Once the
    // process has ended, its user lookup changes from Ok to NotFound, the same answer that a pid
    // not listed gives.
    ASSERT_EQ(platform.terminateProcess(1204, what), Outcome::Ok);
    std::wstring user;
    EXPECT_EQ(platform.processUser(1204, user), Outcome::NotFound);
}

// Each termination word gives its outcome through the platform.
TEST(MachineDescriptionTest, TerminationWordsGiveTheirOutcomes) {
    // The four processes share one name, so the pid alone decides which behaviour applies. Pid 10
    // leaves the word out and shows the default, which is to end.
    const MachineLoadResult loaded = parseMachineDescription(R"({ "processes": [
        { "pid": 10, "name": "a.exe" },
        { "pid": 11, "name": "a.exe", "terminate": "survive" },
        { "pid": 12, "name": "a.exe", "terminate": "fail" },
        { "pid": 13, "name": "a.exe", "terminate": "deny" } ] })",
                                                             "machine.json");
    ASSERT_NE(loaded.machine, nullptr) << loaded.error;
    Platform& platform = *loaded.machine->platform();
    // The outcome and the termination are separate answers. Pid 11 gives Ok with Survived: the
    // request was accepted, yet the process lives on. Pids 12 and 13 refuse the request itself,
    // one with Other and one with AccessDenied, and their processes survive as well.
    const struct {
        int32_t pid;
        Outcome outcome;
        Termination what;
    } cases[] = {
        {10, Outcome::Ok, Termination::Ended},
        {11, Outcome::Ok, Termination::Survived},
        {12, Outcome::Other, Termination::Survived},
        {13, Outcome::AccessDenied, Termination::Survived},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        // Starts at Survived, so the Ended expected for pid 10 has to be written by the call.
        Termination what = Termination::Survived;
        EXPECT_EQ(platform.terminateProcess(c.pid, what), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(what, c.what);
    }
}

// Goes through the sections of full.json on one machine. The order matters towards the end:
// terminations change the process table, so they come after the lookups that need the processes,
// and the configured faults are tried late because they replace the normal answer of an operation.
TEST(MachineDescriptionTest, FullDescriptionBuildsEverySection) {
    auto m = loadOrFail(kFullPath);
    ASSERT_NE(m, nullptr);

    // Processes: table order, derived names, default command line, termination modes.
    const std::vector<SimProcess> processes = m->processes();
    ASSERT_EQ(processes.size(), 4u);
    // The first process has no path, so its name has to be given in the description, and it is
    // told to survive termination, which the end of this test relies on.
    EXPECT_EQ(processes[0].pid, 4);
    EXPECT_FALSE(processes[0].path.has_value());
    EXPECT_EQ(processes[0].termination, SimProcess::Termination::Survive);
    // The name is the part of the path after its last backslash, so a description may leave "name"
    // out when it gives a path.
    EXPECT_EQ(processes[2].name, L"javaw.exe") << "from the path";
    EXPECT_EQ(processes[2].termination, SimProcess::Termination::Fail);
    EXPECT_EQ(processes[3].name, L"Azureus.exe");
    EXPECT_EQ(processes[3].termination, SimProcess::Termination::Ok) << "the default";
    std::wstring text;
    // Pid 2400 shows the default command line, which is the path in double quotes and nothing
    // more. Pid 2310 has a command line of its own, and that is returned unchanged, with its inner
    // quotes kept.
    ASSERT_EQ(m->GetProcessCommandLine(2400, text), 0);
    EXPECT_EQ(text, L"\"C:\\Program Files\\Azureus\\Azureus.exe\"");
    ASSERT_EQ(m->GetProcessCommandLine(2310, text), 0);
    EXPECT_EQ(text, L"javaw.exe -jar \"C:\\Program Files\\Phex\\phex.jar\"");

    // Uninstall entries: default keys by position, UTF-8 display names, keys visible as keys.
    std::vector<std::wstring> keys;
    // An empty search text is contained in any display name, so this lists the entries that have
    // one, in the order of the description. The key entry2 is made from the position counted from
    // one, hence it belongs to the second entry of the array.
    ASSERT_EQ(m->RegUtil_GetProductKeysFromSubStr(L"", keys), 0);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Skype_is1", L"entry2"}))
        << "an entry without DisplayName is found by no display name";
    ASSERT_EQ(m->RegUtil_GetProductValue(L"Skype\u2122 3.5", L"DisplayIcon", text), 0);
    EXPECT_EQ(text, L"C:\\Program Files\\Skype\\Phone\\Skype.exe,0");
    ASSERT_EQ(m->RegUtil_GetProductInstallLocation(L"Phex", text), 0);
    EXPECT_EQ(text, L"C:\\Program Files\\Phex\\");
    // An uninstall entry also exists as a registry key below the Uninstall path. Opening it works
    // even though the entry has no DisplayName and is therefore absent from the list of keys
    // above.
    EXPECT_EQ(m->RegOpenKey(kRegistryRootLocalMachine,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Empty"),
              0);

    // Registry: roots ignoring case, the default value "", keys without values.
    ASSERT_EQ(m->RegUtil_ReadStringFromRegistry(kRegistryRootLocalMachine,
                                                L"SOFTWARE\\BitTorrent\\Plugin", L"", text),
              0);
    EXPECT_EQ(text, L"default");
    ASSERT_EQ(m->RegUtil_ReadStringFromRegistry(kRegistryRootCurrentUser, L"Software\\Phex", L"Dir",
                                                text),
              0);
    EXPECT_EQ(text, L"C:\\Phex");
    // A key described with an empty set of values still exists, so opening it succeeds.
    EXPECT_EQ(m->RegOpenKey(kRegistryRootCurrentUser, L"Software\\Nothing"), 0);

    // Files: versions, sparse bytes in any key order, size given or defaulted, open.
    ASSERT_EQ(m->VersionUtil_GetFileVersion(L"C:\\Program Files\\Skype\\Phone\\Skype.exe", text),
              0);
    EXPECT_EQ(text, L"3.5.0.249");
    std::string content;
    ASSERT_EQ(m->ReadWholeFile(L"C:\\Program Files\\Skype\\Phone\\Skype.exe", content), 0);
    // The size comes from the description, not from the bytes: the file is 65536 bytes long
    // although its last given run ends far earlier. Offsets that no run covers read as zero.
    ASSERT_EQ(content.size(), 65536u);
    // The length is passed explicitly because the text ends in a NUL byte; without it the string
    // would stop after three characters.
    EXPECT_EQ(content.substr(0, 4), std::string("\x4d\x5a\x90\x00", 4));
    // Straddles the start of a run. Bytes 1020 to 1023 belong to the gap and are zero, and the run
    // begins at 1024 with 0xde.
    EXPECT_EQ(content.substr(1020, 8), std::string("\0\0\0\0\xde\xad\xbe\xef", 8));
    ASSERT_EQ(m->ReadWholeFile(L"C:\\Program Files\\Azureus\\Azureus.exe", content), 0);
    // The content is twelve bytes: ten zeros in front of the run, then its two bytes. It stops
    // where the run stops, with no padding behind it.
    EXPECT_EQ(content, std::string(10, '\0') + "\x01\x02");
    // A file can be present and still refuse to be opened. The status says that access is denied
    // instead of that the file is missing, and the version lookup on the same file fails with -1.
    EXPECT_EQ(m->OpenFileReadOnly(L"C:\\WINDOWS\\system32\\locked.sys"), kStatusFileAccessDenied);
    EXPECT_EQ(m->VersionUtil_GetProductVersion(L"C:\\WINDOWS\\system32\\locked.sys", text), -1);

    // The database beside the core library, through the real decryption.
    std::string data;
    // The database lies in the folder of the core library, whose path is checked a few lines
    // below. The description gives plain text and a key; the machine has to present it as an
    // encrypted file that decrypts back to exactly that text.
    ASSERT_EQ(
        decryptOn(*m, "C:\\Program Files\\Host\\V2AZED_Detection_Database.dat", kFullKey, data), 0);
    EXPECT_EQ(data, "<detection><product id=\"8550\">Phex</product></detection>");
    ASSERT_EQ(settingOf(*m, L"detectionDatabaseKey", text), 0);
    // The setting must hold the same digits that the decryption above used, because code that
    // looks the key up by this setting has to be able to open the database with it.
    EXPECT_EQ(text, CStringUtils::StringToWString(kFullKey));
    ASSERT_EQ(settingOf(*m, L"hostName", text), 0);
    EXPECT_EQ(text, L"WS-01");
    ASSERT_EQ(m->rtLdrGetModulePathFromName(L"TALVOCore", text), 0);
    EXPECT_EQ(text, L"C:\\Program Files\\Host\\TALVOCore.dll");

    // Inputs: record keys in the order written, defaults of key2/key3, empty lists, failures.
    typeProperty inputs;
    ASSERT_EQ(inputsOf(*m, 8550, 0, 0, inputs), 0);
    ASSERT_EQ(inputs.records().size(), 1u);
    // The order is that of the description. A container sorted by key would give DISPLAY_NAME
    // first, so this comparison would catch the loss of the written order.
    EXPECT_EQ(mapKeys(inputs.records()[0]),
              (std::vector<std::wstring>{L"PROCESS_NAME", L"PROCESS_ARGUMENTS", L"DISPLAY_NAME"}));
    ASSERT_EQ(inputsOf(*m, 8700, 0, 0, inputs), 0);
    ASSERT_EQ(inputs.records().size(), 2u);
    ASSERT_EQ(inputs.records()[1].getMapVal(L"PROCESS_NAME", text), 0);
    EXPECT_EQ(text, L"SkypePM.exe");
    // The three numbers together select the inputs, so product 8700 with 2 and 5 is a different
    // request from 8700 with 0 and 0. Its list is empty but the call succeeds, and the two records
    // left in the reused object by the previous call must be gone.
    EXPECT_EQ(inputsOf(*m, 8700, 2, 5, inputs), 0);
    EXPECT_TRUE(inputs.records().empty());
    // Two kinds of failure: -4 is the status the description sets for product 8400, while -1 is
    // the answer for a triple that the description does not give at all.
    EXPECT_EQ(inputsOf(*m, 8400, 0, 0, inputs), -4);
    EXPECT_EQ(inputsOf(*m, 8550, 1, 0, inputs), -1);

    // Faults, with text, number and no arguments.
    int32_t pid = 0;
    // A fault answers in place of the machine's own tables. Pid 999 belongs to none of the four
    // processes, so the number can come from the fault alone, and status 0 makes the caller see a
    // success.
    EXPECT_EQ(m->GetProcessIdByEXE(L"KAZAA.exe", pid), 0);
    EXPECT_EQ(pid, 999);
    // A fault belongs to one operation. The same key and value read C:\Phex through
    // RegUtil_ReadStringFromRegistry above, and give "faked" here because the fault is set on
    // RegQueryValue.
    ASSERT_EQ(m->RegQueryValue(kRegistryRootCurrentUser, L"Software\\Phex", L"Dir", text), 0);
    EXPECT_EQ(text, L"faked");
    int32_t terminated = -1;
    // Status -5 is set by a fault for this pid. Pid 2400 has the default termination mode, so
    // without the fault the call would succeed and end the process.
    EXPECT_EQ(m->TerminateProcessByProcessID(2400, terminated), -5);
    std::vector<std::wstring> names;
    // A fault may also succeed with a status above zero. The names then come from the fault, and
    // the real process table is not listed.
    EXPECT_EQ(m->GetProcessListOfNames(names), 1);
    EXPECT_EQ(names, std::vector<std::wstring>{L"a.exe"});

    // These three calls meet no fault and follow the termination modes. Pid 4 survives, which is
    // status 0 with terminated 0; pid 2310 fails with -1; pid 1204 ends, which is status 0 with
    // terminated 1. A caller has to look at both numbers to know whether a process is gone.
    EXPECT_EQ(m->TerminateProcessByProcessID(4, terminated), 0);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(m->TerminateProcessByProcessID(2310, terminated), -1);
    EXPECT_EQ(m->TerminateProcessByProcessID(1204, terminated), 0);
    EXPECT_EQ(terminated, 1);
    // The list holds the pid that really ended. Pid 4 returned status 0 as well but survived, and
    // 2310 and 2400 failed, so none of these may appear.
    EXPECT_EQ(m->takeTerminatedPids(), std::vector<int32_t>{1204});
}

// Every section of a description is optional. Leaving them out gives a working machine whose lists
// are empty and whose single lookups fail, and it is not treated as an error.
TEST(MachineDescriptionTest, EmptyObjectIsAMachineWithNothingOnIt) {
    const MachineLoadResult loaded = parseMachineDescription(" {} ", "empty.json");
    ASSERT_NE(loaded.machine, nullptr) << loaded.error;
    // Filled beforehand so that the check below proves the list is cleared, and not merely left
    // alone.
    std::vector<std::wstring> names{L"stale"};
    EXPECT_EQ(loaded.machine->GetProcessListOfNames(names), 0);
    EXPECT_TRUE(names.empty());
    std::wstring text;
    // Without "core_library" the module has no path to report, and without "detection_database" or
    // "settings" there is no key to read, so these lookups give -1.
    EXPECT_EQ(loaded.machine->rtLdrGetModulePathFromName(L"TALVOCore", text), -1);
    EXPECT_EQ(settingOf(*loaded.machine, L"detectionDatabaseKey", text), -1);
    typeProperty inputs;
    EXPECT_EQ(inputsOf(*loaded.machine, 8550, 0, 0, inputs), -1);
}

// "path_error": the process is listed by its name, without a path, and says why; the lookups
// that answer from paths then fail for its name.
TEST(MachineDescriptionTest, APathErrorListsTheProcessWithoutAPathAndSaysWhy) {
    // One row for each way a process can lack a path: none given, access denied, or another
    // failure. The outcome is what the process row carries, and the status is what a path lookup
    // by name makes of it.
    struct Case {
        const char* given;  // the value of "path_error"; null: none
        Outcome outcome;
        int32_t pathsStatus;  // GetExeFullPathFromProcessName of its name
    };
    // A process that just has no path counts as not found for the path lookup. A path that could
    // not be read gives kStatusIncomplete instead, which tells the caller that the process exists
    // but the answer has a gap.
    for (const Case& c : {Case{nullptr, Outcome::NotFound, kStatusNoSuchProcess},
                          Case{"access_denied", Outcome::AccessDenied, kStatusIncomplete},
                          Case{"other", Outcome::Other, kStatusIncomplete}}) {
        SCOPED_TRACE(c.given ? c.given : "none");
        // Adds the key with its leading comma to the object begun below. For "other" the process
        // becomes {"pid": 7, "name": "tool.exe", "path_error": "other"}; for null nothing is
        // added, and the object stays valid JSON.
        const std::string error =
            c.given ? std::string(R"(, "path_error": ")") + c.given + "\"" : "";
        const MachineLoadResult loaded = parseMachineDescription(
            R"({"processes": [{"pid": 7, "name": "tool.exe")" + error + "}]}", "m.json");
        ASSERT_NE(loaded.machine, nullptr) << loaded.error;
        EXPECT_EQ(loaded.machine->processes()[0].pathOutcome, c.outcome);
        // The rows as the listing shows them (its views last only during the visit).
        std::vector<std::tuple<std::wstring, bool, Outcome>> rows;
        // Reads the rows from the Platform, below the lookups. The name is copied into a wstring
        // at once because the views in a row end with the visit, and the comparison happens after
        // it.
        ASSERT_EQ(loaded.machine->platform()->listProcesses([&](const ProcessRow& row) {
            rows.emplace_back(std::wstring(row.name), row.path.has_value(), row.pathOutcome);
            return true;
        }),
                  Outcome::Ok);
        EXPECT_EQ(rows, (std::vector<std::tuple<std::wstring, bool, Outcome>>{
                            {L"tool.exe", false, c.outcome}}));
        std::vector<std::wstring> paths;
        EXPECT_EQ(loaded.machine->GetExeFullPathFromProcessName(L"tool.exe", paths), c.pathsStatus);
        std::wstring commandLine = L"stale";
        // The default command line is built from the path, so without a path it is empty. The call
        // still succeeds and has to replace the stale text.
        EXPECT_EQ(loaded.machine->GetProcessCommandLine(7, commandLine), 0);
        EXPECT_EQ(commandLine, L"");
    }
}

TEST(MachineDescriptionTest, TextIsUtf8IncludingCharactersBeyondTheBasicPlane) {
    const MachineLoadResult loaded = parseMachineDescription(
        R"({"processes": [{"pid": 9, "path": "C:\\\u00c4rger\\\u00c4rger\ud83d\ude00.exe"}],
            "uninstall": [{"values": {"DisplayName": "Caf\u00e9 \u2122"}}]})",
        "utf8.json");
    ASSERT_NE(loaded.machine, nullptr) << loaded.error;
    // Where wchar_t has 16 bits this literal becomes two units, and where it has 32 bits it
    // becomes one. Writing it with \U lets the same expectation hold on both.
    const std::wstring expected = std::wstring(L"\u00c4rger") + L"\U0001F600" + L".exe";
    EXPECT_EQ(loaded.machine->processes()[0].name, expected);
    int32_t pid = 0;
    // The search differs from the stored name in the case of its first letter, of "RGER" and of
    // the extension, so it matches only if case folding reaches beyond ASCII and leaves the last
    // character of the stem alone.
    EXPECT_EQ(loaded.machine->GetProcessIdByEXE(L"\u00e4RGER\U0001F600.EXE", pid), 0)
        << "Latin-1 letters ignore case too";
    std::vector<std::wstring> keys;
    // The search text begins in the middle of the display name, at its last accented letter, so a
    // match shows that the name was decoded into characters before it was compared. The entry
    // gives no key and gets entry1 as the first of its array.
    ASSERT_EQ(loaded.machine->RegUtil_GetProductKeysFromSubStr(L"\u00e9 \u2122", keys), 0);
    EXPECT_EQ(keys, std::vector<std::wstring>{L"entry1"});
}

// --- Refusals: each names its place and what is wrong.

struct Malformed {
    // Goes into the trace, so that a failure among the many rows can be told from the others.
    const char* what;
    // A std::string and not a character pointer, because one row contains a NUL byte and its text
    // has to continue past it.
    std::string json;
    std::string place;
    // A part of the message that has to occur after the place. It may be a fragment, so the rest
    // of the wording can change without touching the row.
    std::string problem;
};

// Rows follow the sections of a description, and many sit just past a limit. Pid 4294967297 is
// 2^32 + 1, which would turn into a valid pid 1 if it were cut to 32 bits. Two bytes at offset
// 18446744073709551615 would put the second one past the largest 64-bit offset. The run at 2 with
// three bytes covers 2 to 4 and so collides with the run at 4, although it is written after it.
// Four bytes at offset 4 end at 8, so a size of 4 is refused.
const std::vector<Malformed>& malformedDescriptions() {
    static const std::vector<Malformed> cases = {
        // Syntax and shape.
        {"syntax error", "{\n  \"processes\": [\n    {\"pid\": 1,}\n  ]\n}", "line 3, column 15",
         "syntax error"},
        {"empty text", "", "line 1, column 1", "unexpected end of input"},
        {"not UTF-8", "{\"settings\": {\"a\": \"\xff\"}}", "line 1, column 21", "UTF-8"},
        {"top level not an object", "[]", "top level", "must be an object, not an array"},
        {"unknown top-level key", R"({"proceses": []})", "proceses",
         "unknown key; expected one of: core_library, processes"},
        {"key given twice", R"({"processes": [{"pid": 1, "name": "a", "pid": 2}]})",
         "processes[0].pid", "the key is given twice"},
        {"data key given twice", R"({"files": {"C:\\a": {"bytes": {"0": "00", "0": "01"}}}})",
         R"(files["C:\\a"].bytes["0"])", "the key is given twice"},
        {"number beyond a double", R"({"settings": {"a": 1e500}})", "line 1, column 20",
         "the number 1e500 is out of range"},
        {"content after a NUL", std::string("{\"settings\": {}}\0{", 18), "line 1, column 17",
         "a NUL byte, which JSON text cannot hold"},
        {"nested too deeply",
         "{\"settings\": " + std::string(200, '[') + std::string(200, ']') + "}", "top level",
         "nested more than 64 levels deep"},
        // core_library.
        {"core library not a string", R"({"core_library": 5})", "core_library",
         "must be a string, not an integer"},
        {"core library not a path", R"({"core_library": "TALVOCore.dll"})", "core_library",
         "must be a full path"},
        // processes.
        {"processes not an array", R"({"processes": {}})", "processes",
         "must be an array, not an object"},
        {"process not an object", R"({"processes": [7]})", "processes[0]", "must be an object"},
        {"pid missing", R"({"processes": [{"name": "a.exe"}]})", "processes[0]",
         "lacks the key \"pid\""},
        {"pid a string", R"({"processes": [{"pid": "1", "name": "a.exe"}]})", "processes[0].pid",
         "must be an integer, not a string"},
        {"pid fractional", R"({"processes": [{"pid": 1.5, "name": "a.exe"}]})", "processes[0].pid",
         "must be an integer, not a fractional number"},
        {"pid zero", R"({"processes": [{"pid": 0, "name": "a.exe"}]})", "processes[0].pid",
         "must be positive, not 0"},
        {"pid negative", R"({"processes": [{"pid": -3, "name": "a.exe"}]})", "processes[0].pid",
         "must be positive, not -3"},
        {"pid beyond 32 bits", R"({"processes": [{"pid": 4294967297, "name": "a.exe"}]})",
         "processes[0].pid", "must be a 32-bit integer, not 4294967297"},
        {"pid beyond 64 bits", R"({"processes": [{"pid": 18446744073709551615, "name": "a"}]})",
         "processes[0].pid", "must be a 32-bit integer, not 18446744073709551615"},
        {"pid beyond every integer",
         R"({"processes": [{"pid": 99999999999999999999999, "name": "a"}]})", "line 1, column 24",
         "the number 99999999999999999999999 is out of range"},
        {"pid beyond 32 bits", R"({"processes": [{"pid": 1e30, "name": "a"}]})", "processes[0].pid",
         "must be a 32-bit integer, not a number above 2147483647"},
        {"duplicate pid",
         R"({"processes": [{"pid": 1204, "name": "a.exe"}, {"pid": 1204, "name": "b.exe"}]})",
         "processes[1].pid", "1204 is already the pid of processes[0]"},
        {"neither name nor path",
         R"({"processes": [{"pid": 1, "name": "a"}, {"pid": 2, "path": "C:\\b"}, {"pid": 3}]})",
         "processes[2]", "needs a \"name\" or a \"path\""},
        {"path without a file name", R"({"processes": [{"pid": 1, "path": "C:\\dir\\"}]})",
         "processes[0].path", "no file name after its last backslash"},
        {"empty name", R"({"processes": [{"pid": 1, "name": ""}]})", "processes[0].name",
         "must not be empty"},
        {"name with a backslash", R"({"processes": [{"pid": 1, "name": "C:\\a.exe"}]})",
         "processes[0].name", "has no backslash"},
        {"runs_processes not a boolean", R"({"runs_processes": "no"})", "runs_processes",
         "must be true or false"},
        {"no processes run, yet some are listed",
         R"({"processes": [{"pid": 1, "name": "a"}], "runs_processes": false})", "runs_processes",
         "lists processes"},
        {"bad terminate word", R"({"processes": [{"pid": 1, "name": "a", "terminate": "kill"}]})",
         "processes[0].terminate", R"(must be "ok", "survive", "fail" or "deny", not "kill")"},
        {"terminate not a string", R"({"processes": [{"pid": 1, "name": "a", "terminate": true}]})",
         "processes[0].terminate", "must be a string, not a boolean"},
        {"unknown process key", R"({"processes": [{"pid": 1, "name": "a", "pdi": 2}]})",
         "processes[0].pdi",
         "unknown key; expected one of: pid, path, path_error, name, cmdline, terminate, user"},
        {"path error beside a path",
         R"({"processes": [{"pid": 1, "path": "C:\\a.exe", "path_error": "access_denied"}]})",
         "processes[0].path_error", "which \"path\" gives: give one of them"},
        {"bad path error word",
         R"({"processes": [{"pid": 1, "name": "a", "path_error": "denied"}]})",
         "processes[0].path_error", R"(must be "access_denied" or "other", not "denied")"},
        {"path error not a string",
         R"({"processes": [{"pid": 1, "name": "a", "path_error": true}]})",
         "processes[0].path_error", "must be a string, not a boolean"},
        {"path error without a name", R"({"processes": [{"pid": 1, "path_error": "other"}]})",
         "processes[0]", "needs a \"name\" or a \"path\""},
        {"empty user", R"({"processes": [{"pid": 1, "name": "a", "user": ""}]})",
         "processes[0].user", "must not be empty"},
        {"user not a string", R"({"processes": [{"pid": 1, "name": "a", "user": 1000}]})",
         "processes[0].user", "must be a string, not an integer"},
        {"cmdline null", R"({"processes": [{"pid": 1, "name": "a", "cmdline": null}]})",
         "processes[0].cmdline", "must be a string, not null"},
        // uninstall.
        {"value not a string", R"({"uninstall": [{"values": {"DisplayName": 3}}]})",
         R"(uninstall[0].values["DisplayName"])", "must be a string, not an integer"},
        {"value names differing in case",
         R"({"uninstall": [{"values": {"DisplayName": "a", "displayname": "b"}}]})",
         R"(uninstall[0].values["displayname"])", "the same value name as \"DisplayName\""},
        {"uninstall keys differing in case",
         R"({"uninstall": [{"key": "Skype_is1"}, {"key": "SKYPE_IS1"}]})", "uninstall[1].key",
         "is already the key of uninstall[0]"},
        {"default key taken", R"({"uninstall": [{"key": "entry2"}, {}]})", "uninstall[1]",
         "its key \"entry2\" is already the key of uninstall[0]"},
        {"uninstall key with a backslash", R"({"uninstall": [{"key": "a\\b"}]})",
         "uninstall[0].key", "without a backslash"},
        {"unknown uninstall key", R"({"uninstall": [{"name": "x"}]})", "uninstall[0].name",
         "unknown key; expected one of: key, values"},
        // registry.
        {"registry key without a root", R"({"registry": {"HKLM\\Software\\X": {}}})",
         R"(registry["HKLM\\Software\\X"])",
         "must begin with HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\"},
        {"registry key that is only a root", R"({"registry": {"HKEY_CURRENT_USER\\": {}}})",
         R"(registry["HKEY_CURRENT_USER\\"])", "and name a key below it"},
        {"registry key with an empty name",
         R"({"registry": {"HKEY_CURRENT_USER\\Software\\\\X": {}}})",
         R"(registry["HKEY_CURRENT_USER\\Software\\\\X"])", "empty key name"},
        {"registry keys differing in case",
         R"({"registry": {"HKEY_CURRENT_USER\\A": {}, "hkey_current_user\\a": {}}})",
         R"(registry["hkey_current_user\\a"])",
         R"(the same key as registry["HKEY_CURRENT_USER\\A"])"},
        {"registry key of an uninstall entry",
         R"({"uninstall": [{"key": "X"}], "registry": {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x": {}}})",
         R"(registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x"])",
         "is the key of uninstall[0]"},
        {"registry values not an object", R"({"registry": {"HKEY_CURRENT_USER\\A": "x"}})",
         R"(registry["HKEY_CURRENT_USER\\A"])", "must be an object, not a string"},
        // files.
        {"odd number of hex digits", R"({"files": {"C:\\x.exe": {"bytes": {"12": "abc"}}}})",
         R"(files["C:\\x.exe"].bytes["12"])", "odd number of hexadecimal digits (3)"},
        {"not hexadecimal", R"({"files": {"C:\\x.exe": {"bytes": {"0": "00zz"}}}})",
         R"(files["C:\\x.exe"].bytes["0"])", "is not hexadecimal: character 3 is \"z\""},
        {"no bytes", R"({"files": {"C:\\x.exe": {"bytes": {"0": ""}}}})",
         R"(files["C:\\x.exe"].bytes["0"])", "gives no bytes"},
        {"negative offset", R"({"files": {"C:\\x.exe": {"bytes": {"-1": "00"}}}})",
         R"(files["C:\\x.exe"].bytes["-1"])", "the offset must be a decimal number"},
        {"hexadecimal offset", R"({"files": {"C:\\x.exe": {"bytes": {"0x10": "00"}}}})",
         R"(files["C:\\x.exe"].bytes["0x10"])", "the offset must be a decimal number"},
        {"offset too large",
         R"({"files": {"C:\\x.exe": {"bytes": {"99999999999999999999": "00"}}}})",
         R"(files["C:\\x.exe"].bytes["99999999999999999999"])", "the offset is too large"},
        {"bytes past the largest offset",
         R"({"files": {"C:\\x.exe": {"bytes": {"18446744073709551615": "0000"}}}})",
         R"(files["C:\\x.exe"].bytes["18446744073709551615"])", "past the largest possible"},
        {"overlapping runs", R"({"files": {"C:\\x.exe": {"bytes": {"4": "dd", "2": "aabbcc"}}}})",
         R"(files["C:\\x.exe"].bytes["4"])",
         R"(overlaps the bytes of files["C:\\x.exe"].bytes["2"])"},
        {"size smaller than the bytes",
         R"({"files": {"C:\\x.exe": {"bytes": {"4": "00112233"}, "size": 4}}})",
         R"(files["C:\\x.exe"].size)", "4 is smaller than the bytes given, which end at 8"},
        {"negative size", R"({"files": {"C:\\x.exe": {"size": -1}}})", R"(files["C:\\x.exe"].size)",
         "must not be negative"},
        {"open not a boolean", R"({"files": {"C:\\x.exe": {"open": "yes"}}})",
         R"(files["C:\\x.exe"].open)", "must be true or false, not a string"},
        {"paths differing in case", R"({"files": {"C:\\X.exe": {}, "c:\\x.EXE": {}}})",
         R"(files["c:\\x.EXE"])", R"(the same file as files["C:\\X.exe"])"},
        {"unknown file key", R"({"files": {"C:\\x.exe": {"version": "1"}}})",
         R"(files["C:\\x.exe"].version)", "unknown key; expected one of: product_version"},
        {"empty path", R"({"files": {"": {}}})", R"(files[""])", "must not be empty"},
        // detection_database and settings.
        {"database without core library",
         R"({"detection_database": {"key": "00112233445566778899AABBCCDDEEFF0011223344556677", "text": ""}})",
         "detection_database", "needs \"core_library\""},
        {"key too short",
         R"({"core_library": "C:\\h\\TALVOCore.dll", "detection_database": {"key": "0011", "text": ""}})",
         "detection_database.key", "must be 48 hexadecimal digits, not 4 characters"},
        {"key not hexadecimal",
         R"({"core_library": "C:\\h\\TALVOCore.dll", "detection_database": {"key": "g0112233445566778899AABBCCDDEEFF0011223344556677", "text": ""}})",
         "detection_database.key", "must be 48 hexadecimal digits; character 1 is \"g\""},
        {"database text missing",
         R"({"core_library": "C:\\h\\TALVOCore.dll", "detection_database": {"key": "00112233445566778899AABBCCDDEEFF0011223344556677"}})",
         "detection_database", "lacks the key \"text\""},
        {"database file also in files",
         R"({"core_library": "C:\\h\\TALVOCore.dll", "files": {"c:\\H\\v2azed_detection_database.dat": {}}, "detection_database": {"key": "00112233445566778899AABBCCDDEEFF0011223344556677", "text": ""}})",
         "detection_database", R"(is also given as files["c:\\H\\v2azed_detection_database.dat"])"},
        {"setting not a string", R"({"settings": {"detectionDatabaseKey": 1}})",
         "settings.detectionDatabaseKey", "must be a string, not an integer"},
        // inputs.
        {"product missing", R"({"inputs": [{"records": []}]})", "inputs[0]",
         "lacks the key \"product\""},
        {"non-negative status", R"({"inputs": [{"product": 8550, "status": 0}]})",
         "inputs[0].status", "must be negative"},
        {"record value not a string",
         R"({"inputs": [{"product": 8550, "records": [{"A": "a"}, {"PROCESS_NAME": 5}]}]})",
         R"(inputs[0].records[1]["PROCESS_NAME"])", "must be a string, not an integer"},
        {"record not an object", R"({"inputs": [{"product": 8550, "records": ["javaw.exe"]}]})",
         "inputs[0].records[0]", "must be an object, not a string"},
        {"same triple twice",
         R"({"inputs": [{"product": 8550}, {"product": 8550, "key2": 0, "key3": 0}]})", "inputs[1]",
         "is already given by inputs[0]"},
        {"key2 not an integer", R"({"inputs": [{"product": 8550, "key2": "0"}]})", "inputs[0].key2",
         "must be an integer"},
        // faults.
        {"unknown operation", R"({"faults": [{"op": "GetProcessByName", "status": -1}]})",
         "faults[0].op", "unknown operation \"GetProcessByName\"; expected one of:"},
        {"operation of another class",
         R"({"faults": [{"op": "CRegKey::GetProcessIdByEXE", "status": -1}]})", "faults[0].op",
         "unknown operation \"CRegKey::GetProcessIdByEXE\""},
        {"status missing", R"({"faults": [{"op": "GetProcessIdByEXE"}]})", "faults[0]",
         "lacks the key \"status\""},
        {"text argument for a pid",
         R"({"faults": [{"op": "GetProcessCommandLine", "arg": "1204", "status": -1}]})",
         "faults[0].arg", "is a number, so this must be an integer, not a string"},
        {"number argument for a name",
         R"({"faults": [{"op": "GetProcessIdByEXE", "arg": 5, "status": -1}]})", "faults[0].arg",
         "is a text, so this must be a string, not an integer"},
        {"argument for an operation without one",
         R"({"faults": [{"op": "GetProcessListOfNames", "arg": "x", "status": -1}]})",
         "faults[0].arg", "GetProcessListOfNames takes no argument"},
        {"out-value of another operation",
         R"({"faults": [{"op": "GetProcessIdByEXE", "status": 0, "pids": [1]}]})", "faults[0].pids",
         "is not an out-value of GetProcessIdByEXE"},
        {"out-value with a failure",
         R"({"faults": [{"op": "GetProcessIdByEXE", "status": -1, "pid": 1}]})", "faults[0].pid",
         "out-values come only with a non-negative status"},
        {"pids not integers",
         R"({"faults": [{"op": "GetProcessIdListByEXE", "status": 0, "pids": [1, "2"]}]})",
         "faults[0].pids[1]", "must be an integer, not a string"},
        {"unknown fault key", R"({"faults": [{"op": "CloseFile", "status": 0, "value": 1}]})",
         "faults[0].value", "unknown key"},
    };
    // The table is built on the first call and lives until the program ends, so the reference
    // stays valid for the caller.
    return cases;
}

// Uses EXPECT throughout, so one wrong message does not hide the results of the rows after it.
TEST(MachineDescriptionTest, MalformedDescriptionsAreRefusedNamingThePlaceAndTheProblem) {
    for (const Malformed& c : malformedDescriptions()) {
        SCOPED_TRACE(c.what);
        const MachineLoadResult loaded = parseMachineDescription(c.json, "m.json");
        EXPECT_EQ(loaded.machine, nullptr);
        // For the duplicate pid this becomes "m.json: processes[1].pid: ". The closing colon
        // matters: without it, a message about a longer place that begins the same way would pass
        // too.
        const std::string prefix = "m.json: " + c.place + ": ";
        // Taking the front of the message also works when it is shorter than the prefix, because
        // substr then returns what there is and the comparison fails with the message shown.
        EXPECT_EQ(loaded.error.substr(0, prefix.size()), prefix) << loaded.error;
        // The search starts behind the prefix, so a word that also occurs in the place cannot
        // count as the problem. An error shorter than the prefix gives npos and fails.
        EXPECT_NE(loaded.error.find(c.problem, prefix.size()), std::string::npos) << loaded.error;
    }
}

// Cuts and damages a real description in many places. The point is that the parser ends with a
// machine or a message whatever the damage is, with no third result.
TEST(MachineDescriptionTest, EveryTruncationOfAValidDescriptionIsRefusedWithoutCrashing) {
    const std::string full = readText(kFullPath);
    // Guards the loops below: readText gives an empty string when the file cannot be read, and the
    // loops would then run zero times and prove nothing.
    ASSERT_GT(full.size(), 100u);
    ASSERT_NE(parseMachineDescription(full, "full.json").machine, nullptr);
    // The cuts stop at the last closing brace. A text cut behind it would lose only trailing
    // characters such as a line end and would still be a complete description.
    const std::size_t end = full.find_last_of('}');
    for (std::size_t n = 0; n < end; ++n) {
        const MachineLoadResult loaded = parseMachineDescription(full.substr(0, n), "cut.json");
        ASSERT_EQ(loaded.machine, nullptr) << n;
        // rfind with position 0 tests whether the message begins with the text. A cut leaves the
        // JSON unfinished, so the fault has to be reported by line, from the syntax stage, and not
        // by a path into the content.
        ASSERT_EQ(loaded.error.rfind("cut.json: line ", 0), 0u) << loaded.error;
    }
    // A structural character replaced anywhere: refused or loaded, never a crash.
    for (std::size_t i = 0; i < full.size(); i += 7) {
        // Five replacements at every seventh byte keep the number of parses bearable while still
        // reaching keys, values and punctuation.
        for (char replacement : {'{', ']', '"', '0', '-'}) {
            // A fresh copy for each replacement, so that one parse sees one changed byte and
            // damage does not add up.
            std::string damaged = full;
            damaged[i] = replacement;
            const MachineLoadResult loaded = parseMachineDescription(damaged, "damaged.json");
            // Both results are allowed because a replacement may land inside a text value, or
            // equal the character already there, and leave a valid description. A refusal still
            // has to begin with the name passed in.
            ASSERT_TRUE(loaded.machine != nullptr || loaded.error.rfind("damaged.json: ", 0) == 0)
                << loaded.error;
        }
    }
}

// A description of `count` processes (pids in falling order), registry keys below thirty vendors,
// uninstall entries and files; `extraKey` is added to the registry section.
std::string largeDescription(int count, const std::string& extraKey = "") {
    // Four backslashes in these literals become two in the JSON text and one in the parsed path.
    // The commas are written before each element except the first, which also keeps an empty array
    // valid.
    std::string text = "{\"processes\": [";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += (i == 0 ? "" : ",");
        // Pids fall from 100000, so their order differs from a numeric one and a test can tell
        // whether the given order is kept. The count has to stay below 100001, or pids would reach
        // zero and be refused.
        text += "{\"pid\": " + std::to_string(100000 - i) + ", \"path\": \"C:\\\\App" + n +
                "\\\\app" + n + ".exe\", \"cmdline\": \"app" + n + " -x\"}";
    }
    text += "], \"uninstall\": [";
    // One uninstall entry for ten processes, so a count of 3000 gives Product0 to Product299. The
    // index in the array equals the number in the key.
    for (int i = 0; i < count / 10; ++i) {
        const std::string n = std::to_string(i);
        text += (i == 0 ? "" : ",");
        text +=
            "{\"key\": \"Product" + n + "\", \"values\": {\"DisplayName\": \"Product " + n + "\"}}";
    }
    text += "], \"registry\": {";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += (i == 0 ? "" : ",");
        // Spreads the keys over thirty vendors by remainder: App1777 lies below Vendor7, since
        // 1777 is 59 * 30 + 7. The keys of one vendor are thus scattered through the text and not
        // side by side.
        text += "\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Vendor" + std::to_string(i % 30) + "\\\\App" +
                n + "\": {\"Version\": \"1." + n + "\", \"Path\": \"C:\\\\App" + n + "\"}";
    }
    // The extra text brings its own leading comma, because it is put directly behind the last
    // generated key.
    text += extraKey + "}, \"files\": {";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += (i == 0 ? "" : ",");
        text += "\"C:\\\\App" + n + "\\\\app" + n + ".exe\": {\"file_version\": \"2." + n + "\"}";
    }
    return text + "}}";
}

TEST(MachineDescriptionTest, LargeDescriptionLoadsInOrderAndAnswersEveryLookup) {
    // Large enough that lookups and duplicate checks made by comparing all pairs would be felt,
    // while the expected values can still be worked out from the index.
    constexpr int kCount = 3000;
    const MachineLoadResult loaded = parseMachineDescription(largeDescription(kCount), "big.json");
    ASSERT_EQ(loaded.error, "");
    ASSERT_NE(loaded.machine, nullptr);
    SimulatedMachine& m = *loaded.machine;

    const std::vector<SimProcess> processes = m.processes();
    ASSERT_EQ(processes.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        // Asserted and not merely expected, so that a wrong order stops at the first process
        // instead of giving thousands of failures.
        ASSERT_EQ(processes[static_cast<std::size_t>(i)].pid, 100000 - i) << "in the order given";
    }
    std::vector<std::wstring> keys;
    // Every generated entry has a display name, so the empty search text returns all 300 keys. The
    // first and the last together with the count show that the order of the description is kept.
    ASSERT_EQ(m.RegUtil_GetProductKeysFromSubStr(L"", keys), 0);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kCount / 10));
    EXPECT_EQ(keys.front(), L"Product0");
    EXPECT_EQ(keys.back(), L"Product" + std::to_wstring(kCount / 10 - 1));
    // Picks the ends and the point where the vendor number wraps: 29 belongs to Vendor29 and 30 to
    // Vendor0 again. 1234 lies in the middle and belongs to Vendor4.
    for (int i : {0, 1, 29, 30, 1234, kCount - 1}) {
        SCOPED_TRACE(i);
        const std::wstring n = std::to_wstring(i);
        std::wstring text;
        ASSERT_EQ(m.GetProcessCommandLine(100000 - i, text), 0);
        EXPECT_EQ(text, L"app" + n + L" -x");
        ASSERT_EQ(
            m.RegUtil_ReadStringFromRegistry(
                kRegistryRootLocalMachine,
                L"software\\VENDOR" + std::to_wstring(i % 30) + L"\\app" + n, L"version", text),
            0)
            << "paths and value names ignore case";
        EXPECT_EQ(text, L"1." + n);
        // The path differs from the given one in case in its drive, folder and file name, so the
        // file index has to fold case as the registry index does.
        ASSERT_EQ(m.VersionUtil_GetFileVersion(L"c:\\app" + n + L"\\APP" + n + L".EXE", text), 0);
        EXPECT_EQ(text, L"2." + n);
    }
    std::wstring text;
    // The lowest pid given is 97001, and this asks for 97000, the next one down, which must not be
    // found.
    EXPECT_NE(m.GetProcessCommandLine(100000 - kCount, text), 0);
    // The key name and the vendor both exist, but not together. A lookup that went by the last
    // part of the path alone would wrongly find App1 here.
    EXPECT_NE(m.RegUtil_ReadStringFromRegistry(kRegistryRootLocalMachine,
                                               L"SOFTWARE\\Vendor0\\App1", L"Version", text),
              0)
        << "App1 is below Vendor1";
}

TEST(MachineDescriptionTest, LargeDescriptionRefusesWhatASmallOneRefuses) {
    // The refusals found through an index: a key given twice at the end of a large object, and a
    // registry key, an uninstall key or a file given again in another case.
    const struct {
        // Each row repeats one thing that the large description already holds, placed after the
        // last registry key so that the parser has taken in everything before it.
        const char* what;
        // The added text has to match what largeDescription generates. App1777 exists below
        // Vendor7, and product42 repeats the key at index 42 of the uninstall array in lower case.
        // The last row is complete in itself: ten names v0 to v9, then V2, which collides with the
        // third.
        std::string extraKey;
        // The whole message, compared exactly. It includes the earlier place in its original
        // spelling, so an index must lead back to the text as it was written and not to a folded
        // form.
        std::string error;
    } cases[] = {
        {"the same JSON key", R"(, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor7\\App1777": {})",
         R"(big.json: registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor7\\App1777"]: the key is given twice)"},
        {"the same key in another case",
         R"(, "hkey_local_machine\\software\\vendor7\\app1777": {})",
         R"(big.json: registry["hkey_local_machine\\software\\vendor7\\app1777"]: the same key as registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor7\\App1777"] (keys ignore case))"},
        {"an uninstall key",
         R"(, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\product42": {})",
         R"(big.json: registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\product42"]: is the key of uninstall[42]; give its values there)"},
        {"a value name again in another case, past the names compared pair by pair",
         R"(, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Many": {"v0": "a", "v1": "a", "v2": "a",
            "v3": "a", "v4": "a", "v5": "a", "v6": "a", "v7": "a", "v8": "a", "v9": "a",
            "V2": "b"})",
         R"(big.json: registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Many"]["V2"]: the same value name as "v2" (value names ignore case))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count must be at least 1778 for App1777 to be generated; with a smaller one the
        // first two rows would describe a new key and load.
        const MachineLoadResult loaded =
            parseMachineDescription(largeDescription(3000, c.extraKey), "big.json");
        EXPECT_EQ(loaded.machine, nullptr);
        EXPECT_EQ(loaded.error, c.error);
    }
}

TEST(MachineDescriptionTest, FilesThatCannotBeReadAreRefusedByName) {
    const std::string missing = kDataDir + "/machines/no-such-file.json";
    MachineLoadResult loaded = loadMachineDescription(missing);
    EXPECT_EQ(loaded.machine, nullptr);
    // Checks the beginning of the message, so text following it, such as a reason from the system,
    // does not matter.
    EXPECT_EQ(loaded.error.rfind(missing + ": cannot be opened for reading", 0), 0u)
        << loaded.error;
    // A folder is a case of its own because some systems let one be opened like a file and fail
    // only when it is read. The message has to say that it is a directory.
    loaded = loadMachineDescription(kDataDir + "/machines");
    EXPECT_EQ(loaded.machine, nullptr);
    EXPECT_NE(loaded.error.find("is a directory"), std::string::npos) << loaded.error;
    // Past the limit (lowered for the test): refused from its size, by name and limit.
    const p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "100");
    // The example loads normally elsewhere, so the lowered limit is the sole reason for the
    // refusal. The two loads above ran before the limit was set and are not affected by it.
    loaded = loadMachineDescription(kExamplePath);
    EXPECT_EQ(loaded.machine, nullptr);
    EXPECT_EQ(loaded.error,
              kExamplePath + ": is larger than the limit of 100 bytes for a machine description");
}

// --- A file's bytes from a file on disk.

TEST(MachineDescriptionTest, FromFileTakesTheBytesOfAFileBesideTheDescription) {
    // Puts the description one folder down, in pc42, with the sample below it. "samples/app.exe"
    // is then found only if it is resolved against the folder of the description and not against
    // the scratch folder or the working directory.
    const p2ptest::ScratchDir scratch;
    std::filesystem::create_directories(scratch.path() / "pc42" / "samples");
    // Zeros with marks at both ends: four bytes at offset 0 and four at 2996, the last of the
    // 3000. A read that loses the start or the end of the file would show.
    std::string sample(3000, '\0');
    // The length is given because the last of the four bytes is a NUL, which would otherwise end
    // the text early.
    sample.replace(0, 4, "MZ\x90\x00", 4);
    sample.replace(2996, 4, "\xde\xad\xbe\xef", 4);
    scratch.write("pc42/samples/app.exe", sample);
    const std::filesystem::path description = scratch.write(
        "pc42/machine.json",
        R"({"files": {"C:\\App\\app.exe": {"from_file": "samples/app.exe", "size": 4096},
                      "C:\\App\\empty.dat": {"from_file": "samples/../samples/empty"}}})");
    // Written after the description but before it is loaded, which is when the named files are
    // needed.
    scratch.write("pc42/samples/empty", "");

    auto m = loadOrFail(p2pdetect::program::utf8Text(description));
    ASSERT_NE(m, nullptr);
    std::string content;
    ASSERT_EQ(m->ReadWholeFile(L"C:\\App\\app.exe", content), 0);
    // The file's bytes from offset 0, then zeros up to the size given.
    EXPECT_EQ(content, sample + std::string(4096 - sample.size(), '\0'));
    // Opens the same file by a path in another case, to show that bytes taken from disk can be
    // read through a descriptor just like bytes written in the description.
    const int32_t descriptor = m->OpenFileReadOnly(L"c:\\app\\APP.EXE");
    ASSERT_GE(descriptor, 0);
    unsigned char bytes[8] = {};
    // Reads the last four bytes of the sample. They are followed by padding, so the offset has to
    // count from the start of the file and not from its end.
    EXPECT_EQ(m->ReadBinarySubstringFromFile(descriptor, 2996, bytes, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "\xde\xad\xbe\xef");
    m->CloseFile(descriptor);
    // An empty file on disk is accepted, unlike an empty run in "bytes", and has to clear the
    // content left by the read above.
    ASSERT_EQ(m->ReadWholeFile(L"C:\\App\\empty.dat", content), 0);
    EXPECT_EQ(content, "");
}

TEST(MachineDescriptionTest, FromFileIsRefusedWhereItCannotBeRead) {
    const p2ptest::ScratchDir scratch;
    std::filesystem::create_directories(scratch.path() / "samples");
    // Eight bytes long, which the row with a size of 4 relies on: its message says that the bytes
    // end at 8.
    scratch.write("samples/eight", "12345678");
    // The message names the path after it was joined with the folder, not the relative text of the
    // description, so the expectation is joined in the same way.
    const std::string missing = p2pdetect::program::utf8Text(
        scratch.path() / p2pdetect::program::pathFromUtf8("samples/none"));
    struct Case {
        const char* what;
        std::string json;
        // The file name is left out because the description lies in a scratch folder whose path is
        // known only when the test runs.
        std::string error;  // after "FILE: "
    };
    const std::vector<Case> cases = {
        {"a file that is not there", R"({"files": {"C:\\x.exe": {"from_file": "samples/none"}}})",
         R"(files["C:\\x.exe"].from_file: )" + missing + ": cannot be opened for reading"},
        {"bytes given besides",
         R"({"files": {"C:\\x.exe": {"from_file": "samples/eight", "bytes": {"0": "00"}}}})",
         R"(files["C:\\x.exe"].from_file: gives the bytes that "bytes" gives already)"},
        {"a size below the file's", R"({"files": {"C:\\x.exe": {"from_file": "samples/eight",
                                                  "size": 4}}})",
         R"(files["C:\\x.exe"].size: 4 is smaller than the bytes given, which end at 8)"},
        {"an empty path", R"({"files": {"C:\\x.exe": {"from_file": ""}}})",
         R"(files["C:\\x.exe"].from_file: the path must not be empty)"},
        {"not a string", R"({"files": {"C:\\x.exe": {"from_file": 1}}})",
         R"(files["C:\\x.exe"].from_file: must be a string)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows write to one name in turn and each is loaded before the next is written, so
        // "samples/eight" stays in the same place relative to the description.
        const std::filesystem::path description = scratch.write("machine.json", c.json);
        const std::string name = p2pdetect::program::utf8Text(description);
        const MachineLoadResult loaded = loadMachineDescription(description);
        EXPECT_EQ(loaded.machine, nullptr);
        // The error begins with the full path of the description, then gives the place and the
        // problem. Text after that is allowed.
        EXPECT_EQ(loaded.error.rfind(name + ": " + c.error, 0), 0u) << loaded.error;
    }
    // A description parsed from text has no folder: the key is refused, nothing is read.
    const MachineLoadResult text = parseMachineDescription(
        R"({"files": {"C:\\x.exe": {"from_file": "samples/eight"}}})", "m.json");
    // The name "m.json" serves the messages alone. It is not taken as a location, so a relative
    // path has nothing to start from and the key is refused although the file exists.
    EXPECT_EQ(text.machine, nullptr);
    EXPECT_EQ(
        text.error.rfind(
            R"(m.json: files["C:\\x.exe"].from_file: a description given as text has no folder)",
            0),
        0u)
        << text.error;
    // With a folder, the same text loads.
    const MachineLoadResult withFolder = parseMachineDescription(
        R"({"files": {"C:\\x.exe": {"from_file": "samples/eight"}}})", "m.json", scratch.path());
    // The third argument supplies the folder that the text itself cannot give. The JSON is the
    // same as in the refused call above, so the folder makes the whole difference.
    ASSERT_NE(withFolder.machine, nullptr) << withFolder.error;
    std::string content;
    EXPECT_EQ(withFolder.machine->ReadWholeFile(L"C:\\x.exe", content), 0);
    EXPECT_EQ(content, "12345678");
}

// --- The example of the README.

TEST(MachineDescriptionTest, ExampleWorkstationLoadsWithItsProducts) {
    // Ties the example to what readers are told about it: which products run, which are merely
    // installed, and which are absent.
    auto m = loadOrFail(kExamplePath);
    ASSERT_NE(m, nullptr);

    std::vector<std::wstring> names;
    ASSERT_EQ(m->GetProcessListOfNames(names), 0);
    // These system processes must occur exactly once, so the check fails for a missing one as well
    // as for one listed twice. svchost.exe is left out of this list because it is expected twice.
    for (const wchar_t* system : {L"System", L"smss.exe", L"csrss.exe", L"winlogon.exe",
                                  L"services.exe", L"lsass.exe", L"explorer.exe"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), system), 1) << system;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), L"svchost.exe"), 2);

    int32_t pid = 0;
    std::wstring text;
    // Skype: running from its folder, with its uninstall entry and version.
    ASSERT_EQ(m->GetProcessIdByEXE(L"Skype.exe", pid), 0);
    std::vector<std::wstring> paths;
    ASSERT_EQ(m->GetExeFullPathFromProcessName(L"Skype.exe", paths), 0);
    EXPECT_EQ(paths, std::vector<std::wstring>{L"C:\\Program Files\\Skype\\Phone\\Skype.exe"});
    // Follows the path found through the process name to the file's version, which requires that
    // the "processes" and "files" sections of the example spell the path alike.
    ASSERT_EQ(m->VersionUtil_GetProductVersion(paths[0], text), 0);
    EXPECT_EQ(text, L"3.5.0.248");
    std::vector<std::wstring> keys;
    ASSERT_EQ(m->RegUtil_GetProductKeysFromSubStr(L"Skype\u2122 3.5", keys), 0);
    EXPECT_EQ(keys.size(), 1u);
    // Azureus: running and installed, with its quoted uninstaller.
    EXPECT_EQ(m->GetProcessIdByEXE(L"Azureus.exe", pid), 0);
    ASSERT_EQ(m->RegUtil_GetProductValueFromSubString(L"Azureus", L"UninstallString", text), 0);
    // The quotes belong to the stored value, so they have to survive parsing. They keep the path
    // with a space together when it is used as a command.
    EXPECT_EQ(text, L"\"C:\\Program Files\\Azureus\\uninstall.exe\"");
    // Phex: a Java program, known by its command line.
    std::vector<int32_t> pids;
    ASSERT_EQ(m->GetProcessIdListByEXE(L"javaw.exe", pids), 0);
    // Exactly one process is required before pids[0] is used for its command line.
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(m->GetProcessCommandLine(pids[0], text), 0);
    EXPECT_NE(text.find(L"phex.jar"), std::wstring::npos);
    // eMule installed but not running; Kazaa Lite neither.
    EXPECT_EQ(m->GetProcessIdByEXE(L"emule.exe", pid), kStatusNoSuchProcess);
    // Installed and running are separate facts: the process lookup for eMule fails, yet its
    // display name is found in one uninstall entry.
    ASSERT_EQ(m->RegUtil_GetProductKeysFromSubStr(L"eMule", keys), 0);
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(m->GetProcessIdByEXE(L"kazaa.exe", pid), kStatusNoSuchProcess);
    // A search without a match is a success with an empty list, whereas the process lookup above
    // reports a missing process by its status.
    ASSERT_EQ(m->RegUtil_GetProductKeysFromSubStr(L"Kazaa", keys), 0);
    EXPECT_TRUE(keys.empty());

    struct Product {
        int32_t id;
        const wchar_t* processName;
    };
    // The inputs say what to search for and do not depend on what the machine has. emule.exe and
    // kazaa.exe are therefore present here although neither of them is running.
    for (const Product& p : std::vector<Product>{{8700, L"Skype.exe"},
                                                 {8310, L"Azureus.exe"},
                                                 {8550, L"javaw.exe"},
                                                 {8200, L"emule.exe"},
                                                 {8400, L"kazaa.exe"}}) {
        typeProperty inputs;
        ASSERT_EQ(inputsOf(*m, p.id, 0, 0, inputs), 0) << p.id;
        // Makes sure there is a first record before it is read. The product id is printed with the
        // failure, as the loop has no trace of its own.
        ASSERT_FALSE(inputs.records().empty()) << p.id;
        ASSERT_EQ(inputs.records()[0].getMapVal(L"PROCESS_NAME", text), 0) << p.id;
        EXPECT_EQ(text, p.processName);
    }
    typeProperty phex;
    ASSERT_EQ(inputsOf(*m, 8550, 0, 0, phex), 0);
    // javaw.exe runs Java programs in general, so the process name cannot identify Phex. The
    // argument given here is the text that was found in the command line of the javaw.exe process
    // above.
    ASSERT_EQ(phex.records()[0].getMapVal(L"PROCESS_ARGUMENTS", text), 0);
    EXPECT_EQ(text, L"phex.jar");
    ASSERT_EQ(m->rtLdrGetModulePathFromName(L"TALVOCore", text), 0);
    EXPECT_EQ(text, L"C:\\Program Files\\Host\\TALVOCore.dll");
}

}  // namespace machine_description_test
}  // namespace TALVO
