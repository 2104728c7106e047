/*
 * Drives eight product-version methods through tables of cases on a simulated machine and checks
 * four things: the returned status, the answer list, the statuses recorded on the way and the
 * questions put to the machine. Cases that the methods share run from one table, with a Member row
 * holding what differs between them; the later tables cover what belongs to single methods. A case
 * arranges registry entries, running processes, faults and input records, makes one call and then
 * compares. Combinations run in a fixture of their own, because faults, the question log and the
 * detection cache are state that would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/MethodFrame.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing::product_version {
namespace product_version_test {

using Answers = std::vector<std::wstring>;
using Asked = std::vector<std::wstring>;
using Statuses = std::vector<int32_t>;

// A simulated machine that also notes the questions a version method decides by: process
// lookups, uninstall-registry reads and product-version reads, each with its arguments.
class ObservedMachine : public TALVO::SimulatedMachine {
  public:
    // The question is logged before the base class answers, so a lookup that fails leaves its
    // trace too. Tests compare the text literally, for instance "process Foo.exe", so the prefix
    // and the spacing here are part of the expectations.
    int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) override {
        asked.push_back(L"process " + exe);
        return SimulatedMachine::GetProcessIdByEXE(exe, pid);
    }
    // The first word keeps the two value reads apart in the log: "value" for a lookup by part of
    // the display name, "exact" for one by the whole name. A method that switched from one to the
    // other would fail the comparison even if it got the same value.
    int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                 const std::wstring& valueName,
                                                 std::wstring& value) override {
        asked.push_back(L"value " + displayNamePart + L" " + valueName);
        return SimulatedMachine::RegUtil_GetProductValueFromSubString(displayNamePart, valueName,
                                                                      value);
    }
    int32_t RegUtil_GetProductValue(const std::wstring& displayName, const std::wstring& valueName,
                                    std::wstring& value) override {
        asked.push_back(L"exact " + displayName + L" " + valueName);
        return SimulatedMachine::RegUtil_GetProductValue(displayName, valueName, value);
    }
    // Logs the part that was searched for and not the keys found, so the log reads the same
    // whether or not an entry matches.
    int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                             std::vector<std::wstring>& keys) override {
        asked.push_back(L"entries " + displayNamePart);
        return SimulatedMachine::RegUtil_GetProductKeysFromSubStr(displayNamePart, keys);
    }
    int32_t VersionUtil_GetProductVersion(const std::wstring& path,
                                          std::wstring& version) override {
        asked.push_back(L"version " + path);
        return SimulatedMachine::VersionUtil_GetProductVersion(path, version);
    }

    // Questions in the order they were asked. It grows until the fixture's asked() takes it away
    // and leaves an empty list.
    Asked asked;
};

// The status with which a record that is not to find the product has its registry step fail,
// apart from the -1 of everything else.
constexpr int32_t kMiss = -7;
// A product id that none of the members compares with.
constexpr int32_t kPlainId = 7000;
// A cache entry stored before a call in the signature cases. It has nothing to do with the product
// asked for, so whether it is still there afterwards shows if the cache was rewritten.
constexpr int32_t kSeedId = 4242;
const std::wstring kSeedPath = L"C:\\seed.exe";
const std::wstring kRenamed = L"C:\\Temp\\svc.exe";

class ProductVersionTest;

// One member of the family as the shared cases drive it.
struct Member {
    // Labels the member in the failure trace.
    const char* name;
    MethodFn method;
    std::vector<const wchar_t*> keys;  // in reading order
    // Also decides how findable() arranges the product: by an uninstall entry and a file, or by a
    // running process.
    bool hasRecordTest;                // false: only a running process finds the product
    // Must be the registry operation the method really uses, since missing() puts its fault there.
    // Null for the member that reads no registry.
    const char* registryOp;            // the operation that a missing record's test fails in
    // Counts one record only, without the status of the whole call. For "basic" it is -7 from the
    // registry read and then -1 from the process that does not run.
    Statuses missRecords;              // recorded by a record that finds nothing
    Statuses findRecords;              // recorded by a record that its test finds
    Statuses fallbackRecords;          // recorded by a record that its process finds
    // Can differ from what is recorded per record: "DisplayNameOnly" records just -1 for its
    // process, yet returns the -7 of its registry search.
    int32_t missStatus;                // the status that a record finding nothing leaves
    // Where this is false, a call that runs out of records returns its failure without recording
    // it. A record that lacks a key still records -1.
    bool recordsFinal;                 // the call's own failure status is recorded
    std::optional<int32_t> fixedId;    // of the signature fallback
};

// The table is static, so it is built once and references and pointers into it stay valid; the
// signature test keeps such pointers. The key lists must follow the order in which the methods
// read them, as one case drops the last key.
const std::vector<Member>& members() {
    const std::vector<const wchar_t*> four = {kDisplayName, kProcessName, kRegistryKey,
                                              kUninstallerExe};
    static const std::vector<Member> all = {
        {"basic",
         &GenericP2p_ProductVersion,
         four,
         true,
         "RegUtil_GetProductValueFromSubString",
         {kMiss, -1},
         {},
         {kMiss},
         kMiss,
         true,
         std::nullopt},
        {"DisplayVersion",
         &GenericP2p_ProductVersion_DisplayVersion,
         {kDisplayName, kProcessName},
         true,
         "RegUtil_GetProductValueFromSubString",
         {kMiss, -1},
         {},
         {kMiss},
         kMiss,
         true,
         8600},
        {"RunningProcess",
         &GenericP2p_ProductVersion_RunningProcess,
         {kProcessName},
         false,
         nullptr,
         {-1},
         {},
         {},
         -1,
         true,
         8210},
        {"Return_0",
         &GenericP2p_ProductVersion_Return_0,
         four,
         true,
         "RegUtil_GetProductValueFromSubString",
         {kMiss, -1},
         {},
         {kMiss},
         kMiss,
         true,
         8030},
        {"Method1",
         &GenericP2p_ProductVersionMethod1,
         four,
         true,
         "RegUtil_GetProductValueFromSubString",
         {kMiss, -1},
         {},
         {kMiss},
         kMiss,
         true,
         std::nullopt},
        // The process is asked first, so its failure is recorded even by a record that finds.
        {"DisplayNameOnly",
         &GenericP2p_ProductVersion_DisplayNameOnly,
         {kDisplayName, kProcessName},
         true,
         "RegUtil_GetProductKeysFromSubStr",
         {-1},
         {-1},
         {},
         kMiss,
         true,
         std::nullopt},
        {"VersionStringFinder",
         &GenericP2p_ProductVersion_VersionStringFinder,
         {kDisplayName, kRegistryKey, kProcessName},
         true,
         "RegUtil_GetProductValueFromSubString",
         {-1},
         {},
         {},
         kMiss,
         false,
         std::nullopt},
        {"Return_0_NoSubstring",
         &GenericP2p_ProductVersion_Return_0_NoSubstring,
         four,
         true,
         "RegUtil_GetProductValue",
         {kMiss, -1},
         {},
         {kMiss},
         kMiss,
         true,
         std::nullopt},
    };
    return all;
}

// Builds an expected list from pieces in call order. A braced part such as {-1} becomes a list
// with that one status, not a list of that size.
Statuses join(std::initializer_list<Statuses> parts) {
    Statuses all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

class ProductVersionTest : public ModuleTest {
  public:
    // The base set-up goes first and the observed machine then takes its place, both in the
    // fixture and as the active simulation. If only one of the two were replaced, arrangements and
    // questions would go to different machines and the log would stay empty.
    void SetUp() override {
        ModuleTest::SetUp();
        observed = std::make_shared<ObservedMachine>();
        machine = observed;
        TALVO::useSimulation(machine);
        nextPid = 100;
    }

    // What the method asked since the last call.
    Asked asked() { return std::exchange(observed->asked, {}); }

    // The entry gets its display name first and then the values given, so with no values it can be
    // found by name and has just the "DisplayName" value to read.
    void install(const std::wstring& displayName, TALVO::SimValues values = {}) {
        TALVO::SimUninstallEntry entry;
        entry.values.emplace_back(L"DisplayName", displayName);
        entry.values.insert(entry.values.end(), values.begin(), values.end());
        machine->addUninstallEntry(std::move(entry));
    }

    // A running executable whose file version reads cleanly, so that the process routine
    // records nothing when it finds it.
    void runWithVersion(const std::wstring& path) {
        // Each process takes a new id, so two products running in one case do not share one.
        run(nextPid++, path);
        TALVO::SimFile file;
        file.fileVersion = L"1.0";
        machine->addFile(path, std::move(file));
    }

    // --- The shared arrangements of a product `tag` for a member.

    // The product's record holding exactly the member's keys, without `dropped`.
    Fields recordOf(const Member& m, const std::wstring& tag, const wchar_t* dropped = nullptr) {
        // Example for the tag Alpha: display name "Alpha", process "Alpha.exe", registry value
        // "UninstallString", uninstaller "uninst.exe". These must fit the entry that findable()
        // installs, or the record tests would miss it.
        const Fields all = {{kDisplayName, tag},
                            {kProcessName, tag + L".exe"},
                            {kRegistryKey, L"UninstallString"},
                            {kUninstallerExe, L"uninst.exe"}};
        Fields fields;
        // Walking the member's keys, and not the four fields, leaves out fields the member does
        // not read and puts the rest in its reading order. The dropped key is compared as a
        // string, by content and not by pointer.
        for (const wchar_t* key : m.keys) {
            if (dropped != nullptr && std::wstring(key) == dropped) {
                continue;
            }
            for (const auto& field : all) {
                if (field.first == key) {
                    fields.push_back(field);
                }
            }
        }
        return fields;
    }

    // An uninstall entry that satisfies every member's record test: its display name is the
    // tag, its uninstall command names the uninstaller and carries a version, it has a
    // "DisplayVersion", and the executable in its directory carries a product version.
    void findable(const Member& m, const std::wstring& tag) {
        if (!m.hasRecordTest) {
            runWithVersion(L"C:\\Apps\\" + tag + L"\\" + tag + L".exe");
            return;
        }
        install(tag, {{L"UninstallString", L"\"C:\\Apps\\" + tag + L" 2.1\\uninst.exe\" /S"},
                      {L"DisplayVersion", L"2.1"}});
        TALVO::SimFile file;
        file.productVersion = L"2.1";
        // The basic method looks for this file under an upper-case directory, C:\APPS\ALPHA 2.1\,
        // so its cases rest on the simulated file lookup ignoring case.
        machine->addFile(L"C:\\Apps\\" + tag + L" 2.1\\" + tag + L".exe", std::move(file));
    }

    // The fault is tied to the tag, so Alpha can fail while Beta's lookup still works in the same
    // case. A member without a registry operation needs no arrangement: no process of that name
    // runs, and that is its miss.
    void missing(const Member& m, const std::wstring& tag) {
        if (m.registryOp != nullptr) {
            fault(m.registryOp, tag, kMiss);
        }
    }

    // The registry step fails and the executable runs, so the process alone can find the product.
    // A member that asks for the process first does not reach the fault.
    void foundByProcess(const Member& m, const std::wstring& tag) {
        missing(m, tag);
        runWithVersion(L"C:\\Apps\\" + tag + L"\\" + tag + L".exe");
    }

    // --- Signature detection: every fixed id has three records that an executable starting
    // with 0x4d matches.
    void signatureDatabase() {
        machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
        const std::string record =
            "<Signature Offset=\"0\" Data_Size=\"1\"><Data Data=\"4d\"></Data></Signature>\n";
        std::string text;
        // These ids have to agree with the fixedId values in members(). A new member with a
        // signature fallback needs its id here, and the count asserted in the signature test must
        // grow with it.
        for (const char* id : {"8600", "8210", "8030"}) {
            text += std::string("<Product Product_ID=\"") + id + "\">\n" + record + record +
                    record + "</Product>\n";
        }
        // A failed ASSERT returns from this helper only; the case that called it carries on
        // without a usable database.
        ASSERT_EQ(
            machine->setDetectionDatabase("00112233445566778899aabbccddeeff0011223344556677", text),
            "");
    }
    // The executable's name matches no record's process name, so a lookup by name cannot find it.
    // Only its first byte, 0x4d, ties it to the product.
    void runRenamed() {
        run(nextPid++, kRenamed);
        TALVO::SimFile file;
        file.bytes = {{0, "\x4d\x5a"}};
        machine->addFile(kRenamed, std::move(file));
    }

    // The arguments between the product id and the result stay zero and null in every case. The
    // result may be null, which one test relies on.
    void call(const Member& m, int32_t productId, TALVO::typeProperty* result, int32_t expected) {
        EXPECT_EQ(m.method(productId, 0, 0, nullptr, nullptr, result), expected);
    }

    // The same object as machine, kept under its own type so that the log can be reached.
    std::shared_ptr<ObservedMachine> observed;
    int32_t nextPid = 100;
};

// What one call should give.
struct Outcome {
    // The returned status and the recorded ones are checked apart, because a call can succeed
    // after recording failures, or fail without recording its status.
    int32_t status;
    Statuses recorded;
    bool found;  // exactly one "0.0" appended
};

// The arrange and expect members are plain function pointers, so the lambdas in the table must not
// capture; all they need comes in as arguments. The expectation is computed from the member, which
// lets one row serve methods that record differently.
struct LoopCase {
    const char* name;
    bool dropsKey;   // run once for each key of the member, dropped from a record
    bool prefilled;  // the result already holds an entry
    void (*arrange)(ProductVersionTest& t, const Member& m, const wchar_t* dropped);
    Outcome (*expect)(const Member& m);
    enum class Asks {
        Anything,
        FirstOnly,  // nothing about the second product "Beta" is asked
        Nothing,
    } asks;
};

// Runs each case for each member under a product id that has no signature fallback, so records
// alone decide the outcome.
TEST_F(ProductVersionTest, EveryMemberWorksThroughItsRecordsAlike) {
    using Asks = LoopCase::Asks;
    const std::vector<LoopCase> cases = {
        {"inputs lookup fails", false, false,
         [](auto& t, auto& m, auto) {
             // The product is there to be found, so the case would succeed if a method went on
             // with the records in spite of the failed lookup. The lookup's own status, -3, does
             // not come through: the call returns -1.
             t.findable(m, L"Alpha");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha")}, -3);
         },
         [](auto& m) {
             return Outcome{-1, m.recordsFinal ? Statuses{-1} : Statuses{}, false};
         },
         Asks::Nothing},
        {"no records", false, false, [](auto& t, auto&, auto) { t.inputs(kPlainId, {}); },
         [](auto& m) {
             return Outcome{-1, m.recordsFinal ? Statuses{-1} : Statuses{}, false};
         },
         Asks::Nothing},
        {"first record lacks a key, the second would find", true, false,
         [](auto& t, auto& m, auto dropped) {
             // Both products can be found, which shows that a missing key ends the whole call
             // instead of skipping to the next record. It also ends it before the first question,
             // whichever key is missing.
             t.findable(m, L"Alpha");
             t.findable(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha", dropped), t.recordOf(m, L"Beta")});
         },
         [](auto&) {
             // Exactly one -1 is recorded for all members: those that record their final status do
             // not add a second, and the one that does not still records the missing key.
             return Outcome{-1, {-1}, false};
         },
         Asks::Nothing},
        {"second record lacks a key after the first found nothing", true, false,
         [](auto& t, auto& m, auto dropped) {
             // The keys of a record are read when its turn comes, so the first record is worked
             // through in full before the gap in the second is noticed.
             t.missing(m, L"Alpha");
             t.findable(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta", dropped)});
         },
         [](auto& m) {
             // For "basic" this gives -7, -1 from the first record and -1 for the missing key. The
             // call returns -1, not the -7 left by the first record.
             return Outcome{-1, join({m.missRecords, {-1}}), false};
         },
         Asks::Anything},
        {"first record finds nothing and its process does not run, the second finds", false, false,
         [](auto& t, auto& m, auto) {
             t.missing(m, L"Alpha");
             t.findable(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta")});
         },
         [](auto& m) {
             // Failures of the first record stay recorded but do not spoil the status. For
             // "DisplayNameOnly" the list is -1, -1, because Beta's process does not run either
             // before its entry is found.
             return Outcome{0, join({m.missRecords, m.findRecords}), true};
         },
         Asks::Anything},
        {"every record would find", false, false,
         [](auto& t, auto& m, auto) {
             t.findable(m, L"Alpha");
             t.findable(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta")});
         },
         [](auto& m) {
             // Records end at the first product found: one answer, no matter how many records
             // would match.
             return Outcome{0, m.findRecords, true};
         },
         Asks::FirstOnly},
        {"found, into a result that already holds an entry", false, true,
         [](auto& t, auto& m, auto) {
             t.findable(m, L"Alpha");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha")});
         },
         [](auto& m) {
             // An answer is appended and does not replace what the result holds, so the list
             // becomes "earlier", "0.0".
             return Outcome{0, m.findRecords, true};
         },
         Asks::Anything},
        {"nothing found, in a result that already holds an entry", false, true,
         [](auto& t, auto& m, auto) {
             t.missing(m, L"Alpha");
             t.missing(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta")});
         },
         [](auto& m) {
             // Two misses and then the final status, if the member records it. "basic" gives -7,
             // -1, -7, -1, -7 and "DisplayNameOnly" gives -1, -1, -7. "VersionStringFinder" gives
             // just -1, -1, though it too returns -7.
             return Outcome{m.missStatus,
                            join({m.missRecords, m.missRecords,
                                  m.recordsFinal ? Statuses{m.missStatus} : Statuses{}}),
                            false};
         },
         Asks::Anything},
        {"the process fallback finds the product", false, false,
         [](auto& t, auto& m, auto) {
             // Beta could be found through its own record, so the absence of questions about it
             // shows that a find by process ends the loop just as a registry find does.
             t.foundByProcess(m, L"Alpha");
             t.findable(m, L"Beta");
             t.inputs(kPlainId, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta")});
         },
         [](auto& m) {
             return Outcome{0, m.fallbackRecords, true};
         },
         Asks::FirstOnly},
    };
    for (const Member& m : members()) {
        for (const LoopCase& c : cases) {
            // A case that drops no key still needs one pass, so its list holds a single null,
            // which recordOf() takes as nothing to drop.
            const std::vector<const wchar_t*> drops =
                c.dropsKey ? m.keys : std::vector<const wchar_t*>{nullptr};
            for (const wchar_t* dropped : drops) {
                SCOPED_TRACE(std::string(m.name) + ": " + c.name +
                             (dropped != nullptr ? " (" + narrow(dropped) + ")" : ""));
                // Arrangements and checks must go through t. Calling a fixture helper without it
                // would work on the outer fixture, whose machine is not the one under test.
                inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
                    c.arrange(t, m, dropped);
                    TALVO::typeProperty result;
                    Answers answers;
                    if (c.prefilled) {
                        result.addVecVal(L"earlier");
                        answers.push_back(L"earlier");
                    }
                    const Outcome want = c.expect(m);
                    t.call(m, kPlainId, &result, want.status);
                    if (want.found) {
                        answers.push_back(L"0.0");
                    }
                    EXPECT_EQ(listOf(result), answers);
                    // An empty list alone does not show that the result was left without an
                    // answer, so its kind is checked as well.
                    if (answers.empty()) {
                        EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
                    }
                    EXPECT_EQ(t.recorded(), want.recorded);
                    // Taken once and kept, since asked() empties the log and a second call would
                    // return nothing.
                    const Asked questions = t.asked();
                    if (c.asks == Asks::Nothing) {
                        EXPECT_TRUE(questions.empty());
                    }
                    if (c.asks == Asks::FirstOnly) {
                        // Searching for the tag is enough: display names, process names and the
                        // file name at the end of a version path all carry "Beta" in this
                        // spelling, even where the directory is in upper case.
                        for (const std::wstring& question : questions) {
                            EXPECT_EQ(question.find(L"Beta"), std::wstring::npos)
                                << narrow(question);
                        }
                    }
                });
            }
        }
    }
}

// The product could be found, so the failure comes from the null result alone. It is checked
// before all else and, unlike the other failures here, the -1 is returned without being recorded.
TEST_F(ProductVersionTest, NullResultFailsWithoutAskingTheMachine) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
            t.findable(m, L"Alpha");
            t.inputs(kPlainId, {t.recordOf(m, L"Alpha")});
            t.call(m, kPlainId, nullptr, -1);
            EXPECT_TRUE(t.asked().empty());
            EXPECT_TRUE(t.recorded().empty());
        });
    }
}

// One layout of the uninstall value and the path the basic method is to derive from it. An empty
// readPath means that no path could be formed, and then hasVersion must be false, as no file can
// be placed there.
struct PathCase {
    const char* name;
    std::wstring value;  // the uninstall entry's "UninstallString"
    std::wstring uninstaller;
    std::wstring readPath;  // the path whose product version is read; empty: none is read
    bool hasVersion;        // the file at readPath carries a product version
    bool processRuns;
    int32_t status;
    Statuses recorded;
};

// The executable's path comes from the registry value: upper case, cut before the uninstaller's
// name when the value holds ".EXE", the process name appended as the record gives it.
TEST_F(ProductVersionTest, BasicMethodReadsTheVersionOfTheExecutableBesideTheUninstaller) {
    // First row: the value becomes "C:\PROGRAM FILES\FOO\UNINST.EXE" /S, is cut before UNINST.EXE,
    // loses its leading quote and gets Foo.exe appended. An empty uninstaller name cuts at the
    // very start, which leaves Foo.exe alone. Without ".EXE" nothing is cut or unquoted, and a
    // backslash joins the two parts. A version read that fails records -9, the process that does
    // not run adds -1, and the final status adds -9 again.
    const std::vector<PathCase> cases = {
        {"quoted uninstall command with a switch",
         L"\"C:\\Program Files\\Foo\\Uninst.exe\" /S",
         L"uninst.exe",
         L"C:\\PROGRAM FILES\\FOO\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"extension in lower case",
         L"c:\\apps\\foo\\uninst.exe",
         L"UNINST.EXE",
         L"C:\\APPS\\FOO\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"without \".EXE\" the whole value is the directory",
         L"C:\\Apps\\Foo\\uninst",
         L"uninst",
         L"C:\\APPS\\FOO\\UNINST\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"without \".EXE\" a leading quote stays",
         L"\"C:\\Apps\\Foo\"",
         L"foo",
         L"\"C:\\APPS\\FOO\"\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"empty uninstaller name, value with \".EXE\"",
         L"C:\\Apps\\Foo\\Foo.exe",
         L"",
         L"Foo.exe",
         true,
         false,
         0,
         {}},
        {"empty uninstaller name, value without \".EXE\"",
         L"C:\\Apps\\Foo",
         L"",
         L"C:\\APPS\\FOO\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"uninstaller named twice: cut before the first",
         L"C:\\Apps\\Foo\\uninst.exe /copy D:\\Backup\\uninst.exe",
         L"uninst.exe",
         L"C:\\APPS\\FOO\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"only a leading quote goes",
         L"\"\"C:\\Apps\\\"Foo\"\\uninst.exe\"",
         L"uninst.exe",
         L"\"C:\\APPS\\\"FOO\"\\Foo.exe",
         true,
         false,
         0,
         {}},
        {"uninstaller not in the value",
         L"C:\\Apps\\Foo\\remove.exe",
         L"uninst.exe",
         L"",
         false,
         false,
         -1,
         {-1, -1}},
        {"executable without a product version",
         L"C:\\Apps\\Foo\\uninst.exe",
         L"uninst.exe",
         L"C:\\APPS\\FOO\\Foo.exe",
         false,
         false,
         -9,
         {-9, -1, -9}},
        {"executable without a product version, its process runs",
         L"C:\\Apps\\Foo\\uninst.exe",
         L"uninst.exe",
         L"C:\\APPS\\FOO\\Foo.exe",
         false,
         true,
         0,
         {-9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
            // The record asks for "Foo", so this entry is found by part of its display name.
            t.install(L"Foo Suite", {{L"UninstallString", c.value}});
            if (c.hasVersion) {
                TALVO::SimFile file;
                file.productVersion = L"4.0";
                t.machine->addFile(c.readPath, std::move(file));
            } else {
                // The status -9 is used for no other step, so its place in the recorded list shows
                // the version read failing. In the row where no path can be formed it does not
                // appear, because the read is not reached.
                t.fault("VersionUtil_GetProductVersion", std::nullopt, -9);
            }
            if (c.processRuns) {
                // The process runs from another directory than the registry names: the fallback
                // goes by the executable's name, not by the derived path.
                t.runWithVersion(L"D:\\Elsewhere\\Foo.exe");
            }
            t.inputs(kPlainId, {{{kDisplayName, L"Foo"},
                                 {kProcessName, L"Foo.exe"},
                                 {kRegistryKey, L"UninstallString"},
                                 {kUninstallerExe, c.uninstaller}}});
            TALVO::typeProperty result;
            EXPECT_EQ(GenericP2p_ProductVersion(kPlainId, 0, 0, nullptr, nullptr, &result),
                      c.status);
            // The answer is "0.0" although the file carries 4.0. The version read only decides
            // whether the product counts as found.
            EXPECT_EQ(listOf(result), c.status == 0 ? Answers{L"0.0"} : Answers{});
            EXPECT_EQ(t.recorded(), c.recorded);
            // The order is fixed: registry value, then file version, then process.
            Asked expected = {L"value Foo UninstallString"};
            if (!c.readPath.empty()) {
                expected.push_back(L"version " + c.readPath);
            }
            // The process is asked for only after the registry side has failed. The rows with a
            // running process are ones where that happens; a row with both a readable version and
            // a running process would need another condition here.
            if (c.status != 0 || c.processRuns) {
                expected.push_back(L"process Foo.exe");
            }
            EXPECT_EQ(t.asked(), expected);
        });
    }
}

// One set of installed names, running executables and records, with the full sequence of questions
// expected from it.
struct DisplayNameCase {
    const char* name;
    std::vector<std::wstring> entries;  // display names installed
    std::vector<std::wstring> running;  // executables running
    std::vector<std::wstring> records;  // "DISPLAY_NAME" of each record, the process that + .exe
    int32_t status;
    Statuses recorded;
    Asked asked;
};

TEST_F(ProductVersionTest, DisplayNameOnlyAsksForTheProcessBeforeTheRegistry) {
    // A running process settles the record without a registry question, so nothing is recorded. In
    // the last row the three -1 are Foo's process, Bar's process and the final status; the
    // registry searches that find nothing are not recorded by themselves.
    const std::vector<DisplayNameCase> cases = {
        {"process runs, no uninstall entry", {}, {L"Foo"}, {L"Foo"}, 0, {}, {L"process Foo.exe"}},
        {"process runs and an entry matches: one answer",
         {L"Foo Suite"},
         {L"Foo"},
         {L"Foo"},
         0,
         {},
         {L"process Foo.exe"}},
        {"entry matches by part of its display name",
         {L"The Foo Suite"},
         {},
         {L"Foo"},
         0,
         {-1},
         {L"process Foo.exe", L"entries Foo"}},
        {"no entry for the first record, the second has one",
         {L"Bar"},
         {},
         {L"Foo", L"Bar"},
         0,
         {-1, -1},
         {L"process Foo.exe", L"entries Foo", L"process Bar.exe", L"entries Bar"}},
        {"no entry for any record",
         {L"Baz"},
         {},
         {L"Foo", L"Bar"},
         -1,
         {-1, -1, -1},
         {L"process Foo.exe", L"entries Foo", L"process Bar.exe", L"entries Bar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
            for (const auto& entry : c.entries) {
                // No further values are installed, since this method needs an entry to exist and
                // does not read what it holds.
                t.install(entry);
            }
            for (const auto& exe : c.running) {
                t.runWithVersion(L"C:\\Apps\\" + exe + L".exe");
            }
            std::vector<Fields> records;
            for (const auto& name : c.records) {
                // The process name is derived from the display name, so the names in running and
                // in records must match for a process to be found.
                records.push_back({{kDisplayName, name}, {kProcessName, name + L".exe"}});
            }
            t.inputs(kPlainId, records);
            TALVO::typeProperty result;
            EXPECT_EQ(GenericP2p_ProductVersion_DisplayNameOnly(kPlainId, 0, 0, nullptr, nullptr,
                                                                &result),
                      c.status);
            EXPECT_EQ(listOf(result), c.status == 0 ? Answers{L"0.0"} : Answers{});
            EXPECT_EQ(t.recorded(), c.recorded);
            EXPECT_EQ(t.asked(), c.asked);
        });
    }
}

// Describes the first record's product only; the second, Bar, is the same in all rows.
struct VersionStringCase {
    const char* name;
    std::wstring firstValue;  // empty: the first product has no entry
    bool firstRuns;
    int32_t status;
    Statuses recorded;
    Asked asked;
};

// The first readable value decides: found with a version string in it, otherwise the call fails
// with -1 without asking for the process or reading the second record (whose product is there).
TEST_F(ProductVersionTest, VersionStringFinderEndsAtTheFirstReadableValue) {
    // A readable value without a version string fails at once, so a running process cannot rescue
    // it. An unreadable value leads on to the process and then to the next record. The one -1 in
    // the last row is Foo's process; the failed value read is not recorded.
    const std::vector<VersionStringCase> cases = {
        {"value holds a version", L"Foo 2.1 (build 7)", false, 0, {}, {L"value Foo DisplayName"}},
        {"value holds no version string", L"Foo", false, -1, {}, {L"value Foo DisplayName"}},
        {"value holds no version string, its process runs",
         L"Foo",
         true,
         -1,
         {},
         {L"value Foo DisplayName"}},
        {"no value, its process runs",
         L"",
         true,
         0,
         {},
         {L"value Foo DisplayName", L"process Foo.exe"}},
        {"no value and no process: the second record finds",
         L"",
         false,
         0,
         {-1},
         {L"value Foo DisplayName", L"process Foo.exe", L"value Bar DisplayName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
            if (!c.firstValue.empty()) {
                // The records read the value "DisplayName", so this one string is both the name
                // the entry is found by and the text searched for a version.
                t.install(c.firstValue);
            }
            if (c.firstRuns) {
                t.runWithVersion(L"C:\\Apps\\Foo.exe");
            }
            // Bar is present in every row with a version in its name, so a method that went on
            // past Foo would succeed and show up.
            t.install(L"Bar 3.0");
            t.inputs(kPlainId, {{{kDisplayName, L"Foo"},
                                 {kRegistryKey, L"DisplayName"},
                                 {kProcessName, L"Foo.exe"}},
                                {{kDisplayName, L"Bar"},
                                 {kRegistryKey, L"DisplayName"},
                                 {kProcessName, L"Bar.exe"}}});
            TALVO::typeProperty result;
            EXPECT_EQ(GenericP2p_ProductVersion_VersionStringFinder(kPlainId, 0, 0, nullptr,
                                                                    nullptr, &result),
                      c.status);
            if (c.status == 0) {
                EXPECT_EQ(listOf(result), Answers{L"0.0"});
            } else {
                // On failure the result must stay without an answer of any kind, not just with an
                // empty list.
                EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
            }
            EXPECT_EQ(t.recorded(), c.recorded);
            EXPECT_EQ(t.asked(), c.asked);
        });
    }
}

// One uninstall entry, the record's uninstaller name and the outcome, for a method chosen by the
// row. The record always asks for "Foo", so entryName decides whether the lookup matches.
struct ValueCase {
    const char* name;
    MethodFn method;
    std::wstring entryName;                   // display name of the uninstall entry
    std::wstring value;                       // its "UninstallString"
    std::optional<std::wstring> uninstaller;  // absent: the record lacks "UNINSTALLER_EXE"
    bool processRuns;
    int32_t status;
    Statuses recorded;
};

// What the uninstall entry and its value must hold for the members that test the value.
TEST_F(ProductVersionTest, RegistryMembersDifferInEntryLookupAndValueTest) {
    // Named for how each method decides: by an entry with exactly the record's name, by an entry
    // containing it, or by any value that can be read at all. The first two also require the
    // uninstaller's name in the value.
    const auto exact = &GenericP2p_ProductVersion_Return_0_NoSubstring;
    const auto substring = &GenericP2p_ProductVersion_Return_0;
    const auto readable = &GenericP2p_ProductVersionMethod1;
    // The recorded lists tell two failures apart. A missing entry records -1 for the registry
    // read, -1 for the process and -1 at the end; a value that fails its test records nothing
    // itself, leaving -1, -1. The uninstaller's name is compared with its case, and an empty name
    // is contained in any value. In the last row the missing key ends the call although the
    // process runs and the method makes no use of that key.
    const std::vector<ValueCase> cases = {
        {"exact: entry of that very name",
         exact,
         L"Foo",
         L"C:\\Foo\\uninst.exe",
         L"uninst.exe",
         false,
         0,
         {}},
        {"exact: entry whose name only contains it",
         exact,
         L"Foo Suite",
         L"C:\\Foo\\uninst.exe",
         L"uninst.exe",
         false,
         -1,
         {-1, -1, -1}},
        {"exact: entry whose name only contains it, the process runs",
         exact,
         L"Foo Suite",
         L"C:\\Foo\\uninst.exe",
         L"uninst.exe",
         true,
         0,
         {-1}},
        {"exact: uninstaller in another case",
         exact,
         L"Foo",
         L"C:\\Foo\\Uninst.exe",
         L"uninst.exe",
         false,
         -1,
         {-1, -1}},
        {"exact: empty uninstaller name", exact, L"Foo", L"anything", L"", false, 0, {}},
        {"substring: entry whose name contains it",
         substring,
         L"Foo Suite",
         L"C:\\Foo\\uninst.exe",
         L"uninst.exe",
         false,
         0,
         {}},
        {"substring: uninstaller in another case",
         substring,
         L"Foo Suite",
         L"C:\\Foo\\UNINST.EXE",
         L"uninst.exe",
         false,
         -1,
         {-1, -1}},
        {"substring: uninstaller in another case, the process runs",
         substring,
         L"Foo Suite",
         L"C:\\Foo\\UNINST.EXE",
         L"uninst.exe",
         true,
         0,
         {}},
        {"substring: empty uninstaller name",
         substring,
         L"Foo Suite",
         L"anything",
         L"",
         false,
         0,
         {}},
        {"readable: the value is not examined",
         readable,
         L"Foo Suite",
         L"anything",
         L"uninst.exe",
         false,
         0,
         {}},
        {"readable: no such entry",
         readable,
         L"Bar",
         L"anything",
         L"uninst.exe",
         false,
         -1,
         {-1, -1, -1}},
        {"readable: the record lacks the uninstaller name it does not use",
         readable,
         L"Foo Suite",
         L"anything",
         std::nullopt,
         true,
         -1,
         {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
            t.install(c.entryName, {{L"UninstallString", c.value}});
            if (c.processRuns) {
                t.runWithVersion(L"C:\\Apps\\Foo.exe");
            }
            Fields record = {{kDisplayName, L"Foo"},
                             {kProcessName, L"Foo.exe"},
                             {kRegistryKey, L"UninstallString"}};
            // The field is left out altogether when absent. A field with an empty name is another
            // case: it is present and passes the value test.
            if (c.uninstaller) {
                record.emplace_back(kUninstallerExe, *c.uninstaller);
            }
            t.inputs(kPlainId, {record});
            TALVO::typeProperty result;
            EXPECT_EQ(c.method(kPlainId, 0, 0, nullptr, nullptr, &result), c.status);
            EXPECT_EQ(listOf(result), c.status == 0 ? Answers{L"0.0"} : Answers{});
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

// Covers members with a fixed id. Besides the outcome, each row states what the call does to the
// detection cache, which tells whether signature reading took place even where the status does
// not.
struct SignatureCase {
    const char* name;
    // The other id has signatures in the database too, so a refusal comes from the method and not
    // from a lack of signatures.
    bool ownId;  // called with its own fixed id; otherwise with the next member's
    bool signatureMatches;
    void (*arrange)(ProductVersionTest& t, const Member& m, int32_t productId);
    Outcome (*expect)(const Member& m);
    enum class Cache {
        Kept,      // the reading was not asked: the cache holds what it held
        Detected,  // the cache holds the product's executable, and nothing else
        Emptied,   // the reading reached the product's records and found nothing
    } cache;
};

// Signature reading is the last resort: it follows an input lookup that fails, an empty record
// list or records that all find nothing. It is left out when a record finds the product, when a
// key is missing or when the id is not the method's own.
TEST_F(ProductVersionTest, SignatureDetectionDecidesOnlyForTheFixedIdAfterTheRecords) {
    using Cache = SignatureCase::Cache;
    const std::vector<SignatureCase> cases = {
        {"inputs lookup fails", true, true,
         [](auto& t, auto& m, auto id) { t.inputs(id, {t.recordOf(m, L"Alpha")}, -3); },
         [](auto&) {
             // The failed lookup leaves no record once the signatures find the product. Under an
             // id without the fallback the same failure gives -1.
             return Outcome{0, {}, true};
         },
         Cache::Detected},
        {"inputs lookup fails, no signature matches", true, false,
         [](auto& t, auto& m, auto id) { t.inputs(id, {t.recordOf(m, L"Alpha")}, -3); },
         [](auto&) {
             // With no match the failure of the lookup comes back as -1 and is now recorded.
             return Outcome{-1, {-1}, false};
         },
         Cache::Emptied},
        {"no records", true, true, [](auto& t, auto&, auto id) { t.inputs(id, {}); },
         [](auto&) {
             return Outcome{0, {}, true};
         },
         Cache::Detected},
        {"no record finds the product", true, true,
         [](auto& t, auto& m, auto id) {
             t.missing(m, L"Alpha");
             t.missing(m, L"Beta");
             t.inputs(id, {t.recordOf(m, L"Alpha"), t.recordOf(m, L"Beta")});
         },
         [](auto& m) {
             // Only the steps of the two records are listed, for "DisplayVersion" -7, -1, -7, -1.
             // The final failure is not recorded, because the signatures turn the call into a
             // success.
             return Outcome{0, join({m.missRecords, m.missRecords}), true};
         },
         Cache::Detected},
        {"no record finds the product, no signature matches", true, false,
         [](auto& t, auto& m, auto id) {
             t.missing(m, L"Alpha");
             t.inputs(id, {t.recordOf(m, L"Alpha")});
         },
         [](auto& m) {
             // The status left by the records survives the failed signature reading:
             // "DisplayVersion" returns -7 and records -7, -1, -7.
             return Outcome{m.missStatus, join({m.missRecords, {m.missStatus}}), false};
         },
         Cache::Emptied},
        {"another member's id", false, true,
         [](auto& t, auto& m, auto id) {
             // The renamed executable runs and matches this id's signatures, yet the method does
             // not consult them for an id other than its own.
             t.missing(m, L"Alpha");
             t.inputs(id, {t.recordOf(m, L"Alpha")});
         },
         [](auto& m) {
             return Outcome{m.missStatus, join({m.missRecords, {m.missStatus}}), false};
         },
         Cache::Kept},
        {"first record lacks a key", true, true,
         [](auto& t, auto& m, auto id) {
             // Dropping the last key lets the earlier ones be read first. For "RunningProcess" it
             // is the only key, so the record is empty.
             t.missing(m, L"Alpha");
             t.inputs(id, {t.recordOf(m, L"Alpha", m.keys.back())});
         },
         [](auto&) {
             // Unlike a failed input lookup, a missing key is final: the matching signature is not
             // tried and the cache stays as it was.
             return Outcome{-1, {-1}, false};
         },
         Cache::Kept},
        {"a record finds the product", true, true,
         [](auto& t, auto& m, auto id) {
             t.findable(m, L"Alpha");
             t.inputs(id, {t.recordOf(m, L"Alpha")});
         },
         [](auto& m) {
             // A find by record comes first even where a signature would match as well, so the
             // cache is not touched.
             return Outcome{0, m.findRecords, true};
         },
         Cache::Kept},
        {"a record's process finds the product", true, true,
         [](auto& t, auto& m, auto id) {
             t.foundByProcess(m, L"Alpha");
             t.inputs(id, {t.recordOf(m, L"Alpha")});
         },
         [](auto& m) {
             return Outcome{0, m.fallbackRecords, true};
         },
         Cache::Kept},
    };
    std::vector<const Member*> signatureMembers;
    for (const Member& m : members()) {
        if (m.fixedId) {
            signatureMembers.push_back(&m);
        }
    }
    // Keeps the table in step with the ids in the signature database, and makes sure that the loop
    // below does not pass by running over nothing.
    ASSERT_EQ(signatureMembers.size(), 3u);
    for (std::size_t i = 0; i < signatureMembers.size(); ++i) {
        const Member& m = *signatureMembers[i];
        // Takes the next member's id and wraps round at the end: for ids 8600, 8210 and 8030 the
        // last member is called with 8600.
        const int32_t otherId = *signatureMembers[(i + 1) % signatureMembers.size()]->fixedId;
        for (const SignatureCase& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.name);
            inFreshFixture<ProductVersionTest>([&](ProductVersionTest& t) {
                t.signatureDatabase();
                // The database is loaded in any case; without the renamed process there is nothing
                // for its signatures to match.
                if (c.signatureMatches) {
                    t.runRenamed();
                }
                const int32_t id = c.ownId ? *m.fixedId : otherId;
                c.arrange(t, m, id);
                // Stored right before the call. Signature reading replaces the cache contents, so
                // this entry survives only if no reading took place.
                detectionCache().store(kSeedId, {kSeedPath});
                TALVO::typeProperty result;
                const Outcome want = c.expect(m);
                t.call(m, id, &result, want.status);
                EXPECT_EQ(listOf(result), want.found ? Answers{L"0.0"} : Answers{});
                EXPECT_EQ(t.recorded(), want.recorded);
                // Looking up the product's id gives nothing both when the cache was kept and when
                // it was emptied. The seed entry tells those two apart, so both checks are needed.
                const bool kept =
                    detectionCache().copy(kSeedId) == std::vector<std::wstring>{kSeedPath};
                EXPECT_EQ(kept, c.cache == Cache::Kept);
                EXPECT_EQ(detectionCache().copy(id), c.cache == Cache::Detected
                                                         ? std::vector<std::wstring>{kRenamed}
                                                         : std::vector<std::wstring>{});
            });
        }
    }
}

// A value naming the uninstaller in another case fails the record test; for its fixed id the
// signature side then finds the product under another executable name.
TEST_F(ProductVersionTest, Return0FallsBackOnSignaturesWhenTheUninstallerCaseDiffers) {
    // Uses the test's own fixture directly, as there is one case and nothing to isolate it from.
    signatureDatabase();
    runRenamed();
    install(L"Foo Suite", {{L"UninstallString", L"C:\\Foo\\UNINST.EXE"}});
    inputs(8030, {{{kDisplayName, L"Foo"},
                   {kProcessName, L"Foo.exe"},
                   {kRegistryKey, L"UninstallString"},
                   {kUninstallerExe, L"uninst.exe"}}});
    TALVO::typeProperty result;
    // The id has to be 8030, the one this method falls back for; under another id the same
    // arrangement would fail with -1.
    EXPECT_EQ(GenericP2p_ProductVersion_Return_0(8030, 0, 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(listOf(result), Answers{L"0.0"});
    // The one status is from the process Foo.exe that does not run. The value that fails its test
    // is not recorded, and neither is a final failure, since the call succeeds.
    EXPECT_EQ(recorded(), Statuses{-1});
    // The questions stop at the process lookup: the signature reading that follows uses none of
    // the logged operations.
    EXPECT_EQ(asked(), (Asked{L"value Foo UninstallString", L"process Foo.exe"}));
    // The cache holds the path of the renamed executable, which shows that the answer came from
    // the signatures and not from the record.
    EXPECT_EQ(detectionCache().copy(8030), std::vector<std::wstring>{kRenamed});
}

}  // namespace product_version_test
}  // namespace p2pdetect::testing::product_version
