/*
 * Checks an in-memory machine of processes, registry keys, uninstall entries, files, settings and
 * stored inputs by comparing the status and out-values of its calls with fixed expectations. Many
 * tests start from one shared builder, and those that list their calls as rows pair a callable
 * with the expected status and the out-value rendered as text. A further table maps operation
 * names to sample calls; the fault tests run them on fresh machines with planted faults, so that
 * one call cannot colour the next. The last tests count heap allocations, end processes from
 * several threads, and put a wrapped machine behind the static process calls. Two pieces of state
 * outlive a single test object: the allocation counter and the machine in use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "support/SimulatedCalls.h"

// Counting allocations needs the program-wide operator new, which the sanitizers replace with
// their own and which a Windows DLL does not share with the executable.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define P2P_COUNT_ALLOCATIONS 1
namespace {
// Starts from constant initialization, so allocations made while other globals are being built are
// counted correctly too. The absolute value means little; the cost test takes the difference of
// two readings.
std::atomic<long> gAllocations{0};
}  // namespace
// All three kept out of line: where GCC inlines one of them, it pairs the malloc() or free()
// inside with the other operator and warns of a mismatch (-Wmismatched-new-delete) that is none,
// as they are replaced together.
__attribute__((noinline)) void* operator new(std::size_t size) {
    // Relaxed order is enough: the counter publishes no other data, and the cost test makes its
    // calls and reads the counter on one thread.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here, while operator new must
    // return a non-null pointer even for size 0. Asking for one byte avoids that.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    // Callers of this form of new don't test for null, so failure has to leave as an exception.
    throw std::bad_alloc();
}
// Memory comes from malloc() above, so it has to go back through free(). Releases are not counted,
// so a buffer that is freed and allocated again still shows up as an allocation.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may pick this sized form for a delete expression. It has to release in the same way
// as the unsized one; the size is not needed by free().
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace TALVO {
namespace {

using Termination = SimProcess::Termination;

// Shared by process 1204, the DisplayIcon value of the Skype entry and a file with versions, so
// one path links lookups across the tables. Expected texts are built from it as well.
const std::wstring kSkypePath = L"C:\\Program Files\\Skype\\Phone\\Skype.exe";
// Holds no root name, because the registry calls take the root as a separate argument, and ends in
// a backslash so that a test can append the entry's key directly.
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Both keys have 48 hexadecimal digits, the length the machine accepts for its database. This one
// encrypts; the other is equally well formed but different, so a failure with it comes from the
// key's value and not from its shape.
const std::string kKey = "0123456789abcdef0123456789ABCDEF0123456789abcdef";
const std::string kOtherKey = "fedcba9876543210fedcba9876543210fedcba9876543210";

// Flattens a list so that one string comparison checks content, order and length together. The bar
// is added only once the text is non-empty, so an empty list gives an empty text, and so does a
// list holding one empty string.
std::wstring joined(const std::vector<std::wstring>& list) {
    std::wstring out;
    for (const auto& s : list) {
        out += (out.empty() ? L"" : L"|") + s;
    }
    return out;
}

// Same rendering for pids: {1500, 1600} becomes "1500|1600". A number is never an empty text, so
// here an empty result does mean an empty list.
std::wstring joined(const std::vector<int32_t>& list) {
    std::wstring out;
    for (int32_t v : list) {
        out += (out.empty() ? L"" : L"|") + std::to_wstring(v);
    }
    return out;
}

// The defaults stand for "not given": an empty name lets the machine take the file name of the
// path, and an absent command line lets it answer with the quoted path. A process needs at least a
// path or a name to be accepted.
SimProcess process(int32_t pid, std::optional<std::wstring> path, std::wstring name = L"",
                   std::optional<std::wstring> commandLine = std::nullopt,
                   Termination termination = Termination::Ok) {
    return SimProcess{pid, std::move(path), std::move(name), std::move(commandLine), termination};
}

// Values are set in the order written. The inputs test depends on that, as it expects PROCESS_NAME
// before PROCESS_ARGUMENTS, which is not alphabetical order.
typeProperty record(std::initializer_list<std::pair<std::wstring, std::wstring>> values) {
    typeProperty r;
    for (const auto& [key, value] : values) {
        r.setMapVal(key, value);
    }
    return r;
}

// A small workstation: processes with and without paths, names differing only in case,
// uninstall entries (one without a key, one without a DisplayName), registry keys, files.
std::shared_ptr<SimulatedMachine> workstation() {
    // The setters that can refuse return an error text, empty on success. EXPECT is used for them
    // because ASSERT returns from the function without a value, which does not compile in one that
    // returns a pointer.
    auto m = std::make_shared<SimulatedMachine>();
    EXPECT_EQ(m->addProcess(process(4, std::nullopt, L"System")), "");
    EXPECT_EQ(m->addProcess(process(1204, kSkypePath, L"", L"\"" + kSkypePath + L"\" /nosplash")),
              "");
    // The next three processes share a name apart from case, and the last has no path. That
    // separates the lookups: pids give 1500, 1600 and 1700, paths give two entries, and a single
    // pid gives the first, 1500.
    EXPECT_EQ(m->addProcess(process(1500, L"C:\\Java\\bin\\javaw.exe", L"",
                                    L"javaw.exe -jar C:\\Phex\\phex.jar")),
              "");
    EXPECT_EQ(m->addProcess(process(1600, L"C:\\Other\\JAVAW.EXE")), "");
    EXPECT_EQ(m->addProcess(process(1700, std::nullopt, L"javaw.exe")), "");

    // The order of the entries matters to the tests below, since searches answer with the first
    // match that has the wanted value and an entry without a key is named after its position.
    m->addUninstallEntry({L"Skype_is1",
                          {{L"DisplayName", L"Skype\u2122 3.5"},
                           {L"DisplayIcon", kSkypePath + L",0"},
                           {L"InstallLocation", L"C:\\Program Files\\Skype\\"}}});
    // Second in the list and without a key, so it is reachable as "entry2". The keyed entry before
    // it counts towards the position.
    m->addUninstallEntry(
        {L"", {{L"DisplayName", L"Azureus"}, {L"UninstallString", L"C:\\Az\\uninstall.exe"}}});
    // "eMule" is also part of the next entry's display name, but this entry has no
    // InstallLocation. A search for that value has to go past it to the next one.
    m->addUninstallEntry({L"eMule", {{L"DisplayName", L"eMule"}}});
    m->addUninstallEntry(
        {L"eMulePlus", {{L"DisplayName", L"eMule Plus 1.2"}, {L"InstallLocation", L"C:\\eP\\"}}});
    m->addUninstallEntry({L"Orphan", {{L"UninstallString", L"C:\\orphan.exe"}}});

    // The root is written in full, as abbreviations such as HKLM are refused. Setting a value also
    // makes the key's parents exist: SOFTWARE\BitTorrent can be opened though nothing adds it
    // here.
    EXPECT_EQ(m->setRegistryValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\BitTorrent\\Plugin", L"rootpath",
                                  L"C:\\Program Files\\BitTorrent"),
              "");
    EXPECT_EQ(m->setRegistryValue(L"HKEY_CURRENT_USER\\Software\\Phex", L"Dir", L"C:\\Phex"), "");
    EXPECT_EQ(m->addRegistryKey(L"HKEY_CURRENT_USER\\Software\\Empty"), "");

    // The two versions differ in their last part, 248 against 250, so a lookup that read the wrong
    // one would fail its row.
    SimFile skype;
    skype.productVersion = L"3.5.0.248";
    skype.fileVersion = L"3.5.0.250";
    m->addFile(kSkypePath, skype);
    // Leaves the file version unset, to tell a file that lacks one version from a file that does
    // not exist.
    SimFile productOnly;
    productOnly.productVersion = L"1.0";
    m->addFile(L"C:\\only-product.dll", productOnly);

    // Also fixes where the detection database goes: it is placed in the folder of this path, so a
    // database can be set on this machine afterwards.
    m->setCoreLibrary(L"C:\\Program Files\\Host\\TALVOCore.dll");
    // Stored under three numbers, the product and two more keys. The following call changes only
    // the second number and gives other records, which shows that the product alone does not
    // select them.
    m->setInputs(8550, 0, 0,
                 {record({{L"PROCESS_NAME", L"javaw.exe"}, {L"PROCESS_ARGUMENTS", L"phex.jar"}}),
                  record({{L"PROCESS_NAME", L"phex.exe"}})});
    m->setInputs(8550, 1, 0, {record({{L"PROCESS_NAME", L"other.exe"}})});
    // A triple can be listed with a failure as its answer. The status -9 differs from the -1 of an
    // unlisted triple, so a test can tell the two apart.
    m->setInputs(8400, 0, 0, {}, -9);
    return m;
}

// One observed call: the status and its out-values, rendered as text.
struct Call {
    const char* what;
    // A std::function lets lambdas with different captures stand in one table. They capture their
    // arguments by value, since they run long after the function that made them has returned.
    std::function<int32_t(SimulatedMachine&, std::wstring&)> run;
    int32_t status;
    std::wstring out;
};

// Runs the rows in order on one machine, so rows should not depend on changes made by earlier
// ones. Each gets a fresh, empty text, and a mismatch is reported with the row's label without
// stopping the rest.
void runCalls(SimulatedMachine& m, const std::vector<Call>& calls) {
    for (const Call& c : calls) {
        std::wstring out;
        const int32_t status = c.run(m, out);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

// --- Natural behaviour.

TEST(SimulatedMachineTest, ProcessLookupsIgnoreCaseOfNamesAndPathsAndKeepTableOrder) {
    auto m = workstation();
    const auto pidOf = [](std::wstring exe) {
        return [exe](SimulatedMachine& sm, std::wstring& out) {
            // A start value no process has. The rows for unknown names expect "0", so they also
            // prove that a failed lookup writes the pid and does not leave it as it was.
            int32_t pid = -123;
            const int32_t s = sm.GetProcessIdByEXE(exe, pid);
            out = std::to_wstring(pid);
            return s;
        };
    };
    const auto pidsOf = [](std::wstring exe) {
        return [exe](SimulatedMachine& sm, std::wstring& out) {
            std::vector<int32_t> pids{99};  // stale content must go
            const int32_t s = sm.GetProcessIdListByEXE(exe, pids);
            out = joined(pids);
            return s;
        };
    };
    const auto pathsOf = [](std::wstring exe) {
        return [exe](SimulatedMachine& sm, std::wstring& out) {
            // Stale content must not survive, not even on failure: the row for "system", which
            // runs but has no path, expects an empty list.
            std::vector<std::wstring> paths{L"stale"};
            const int32_t s = sm.GetExeFullPathFromProcessName(exe, paths);
            out = joined(paths);
            return s;
        };
    };
    const auto commandLineOf = [](int32_t pid) {
        return [pid](SimulatedMachine& sm, std::wstring& out) {
            // Unlike the pid and the lists, the text is left alone when the pid is unknown, and
            // the marker makes that visible. For pid 4 the call succeeds and replaces the marker
            // with an empty text.
            out = L"untouched";
            return sm.GetProcessCommandLine(pid, out);
        };
    };
    // Here a search without a match is a success with pid 0, whereas a lookup by name alone
    // reports kStatusNoSuchProcess. A caller has to look at the pid as well as the status.
    const auto pidByPath = [](std::wstring exe, std::wstring path) {
        return [exe, path](SimulatedMachine& sm, std::wstring& out) {
            int32_t pid = -123;
            const int32_t s = sm.GetProcessPidByEXEAndPath(exe, path, pid);
            out = std::to_wstring(pid);
            return s;
        };
    };
    // Names are compared whole, so "Skype" does not find Skype.exe. For name plus path, both must
    // belong to the same process: Skype.exe with the path of process 1600 finds nothing, although
    // each exists.
    runCalls(
        *m,
        {
            {"name ignores case", pidOf(L"sKYPE.EXE"), 0, L"1204"},
            {"first of several in table order", pidOf(L"javaw.exe"), 0, L"1500"},
            {"a part of a name is not a name", pidOf(L"Skype"), kStatusNoSuchProcess, L"0"},
            {"empty name", pidOf(L""), kStatusNoSuchProcess, L"0"},
            {"every pid of a name", pidsOf(L"JavaW.Exe"), 0, L"1500|1600|1700"},
            {"no pid list when none runs", pidsOf(L"nope.exe"), kStatusNoSuchProcess, L""},
            {"given command line", commandLineOf(1500), 0, L"javaw.exe -jar C:\\Phex\\phex.jar"},
            {"default command line is the quoted path", commandLineOf(1600), 0,
             L"\"C:\\Other\\JAVAW.EXE\""},
            {"no path and no command line", commandLineOf(4), 0, L""},
            {"unknown pid", commandLineOf(9999), kStatusNoSuchProcess, L"untouched"},
            {"paths of the processes that have one", pathsOf(L"javaw.exe"), 0,
             L"C:\\Java\\bin\\javaw.exe|C:\\Other\\JAVAW.EXE"},
            {"running without a path is no path", pathsOf(L"system"), kStatusNoSuchProcess, L""},
            {"name and path both ignore case", pidByPath(L"javaw.EXE", L"c:\\other\\javaw.exe"), 0,
             L"1600"},
            {"no process with that path", pidByPath(L"javaw.exe", L"C:\\javaw.exe"), 0, L"0"},
            {"path of another name", pidByPath(L"Skype.exe", L"C:\\Other\\JAVAW.EXE"), 0, L"0"},
        });

    // The list has one item per process in table order, so javaw.exe appears twice. Skype.exe
    // comes from the path, as process 1204 was added without a name.
    std::vector<std::wstring> names{L"stale"};
    EXPECT_EQ(m->GetProcessListOfNames(names), 0);
    EXPECT_EQ(joined(names), L"System|Skype.exe|javaw.exe|JAVAW.EXE|javaw.exe")
        << "names come as written, the default being the file name of the path";
}

TEST(SimulatedMachineTest, UninstallEntriesMatchDisplayNamesExactlyAndValueNamesIgnoringCase) {
    auto m = workstation();
    // Searches for a part of the display name; the next lambda demands the whole display name.
    // Both leave the text untouched when they find nothing.
    const auto fromSub = [](std::wstring sub, std::wstring name) {
        return [sub, name](SimulatedMachine& sm, std::wstring& out) {
            out = L"untouched";
            return sm.RegUtil_GetProductValueFromSubString(sub, name, out);
        };
    };
    const auto exact = [](std::wstring product, std::wstring name) {
        return [product, name](SimulatedMachine& sm, std::wstring& out) {
            out = L"untouched";
            return sm.RegUtil_GetProductValue(product, name, out);
        };
    };
    // Finding no entry is a success here and gives an empty list, unlike the value lookups, which
    // return -1.
    const auto keys = [](std::wstring sub) {
        return [sub](SimulatedMachine& sm, std::wstring& out) {
            std::vector<std::wstring> list{L"stale"};
            const int32_t s = sm.RegUtil_GetProductKeysFromSubStr(sub, list);
            out = joined(list);
            return s;
        };
    };
    // Takes a part of the display name like the substring search, but reports a miss as
    // kStatusRegistryNotFound and not as -1.
    const auto location = [](std::wstring product) {
        return [product](SimulatedMachine& sm, std::wstring& out) {
            out = L"untouched";
            return sm.RegUtil_GetProductInstallLocation(product, out);
        };
    };
    // For "eMule" and InstallLocation two entries contain the text; the first has no such value,
    // so the answer is the second one's C:\eP\. Case matters in display names and not in value
    // names, hence "skype" fails while "displayICON" succeeds.
    runCalls(
        *m,
        {
            {"substring of a display name", fromSub(L"Skype", L"DisplayIcon"), 0,
             kSkypePath + L",0"},
            {"value names ignore case", fromSub(L"\u2122 3", L"displayICON"), 0,
             kSkypePath + L",0"},
            {"display names do not ignore case", fromSub(L"skype", L"DisplayIcon"), -1,
             L"untouched"},
            {"first entry that has the value", fromSub(L"eMule", L"InstallLocation"), 0,
             L"C:\\eP\\"},
            {"no entry has the value", fromSub(L"Azureus", L"InstallLocation"), -1, L"untouched"},
            {"equal display name", exact(L"Skype\u2122 3.5", L"InstallLocation"), 0,
             L"C:\\Program Files\\Skype\\"},
            {"a substring is not equal", exact(L"Skype", L"InstallLocation"), -1, L"untouched"},
            {"keys of every entry containing", keys(L"eMule"), 0, L"eMule|eMulePlus"},
            {"an entry without key is entryN by position", keys(L"Azureus"), 0, L"entry2"},
            {"no entry contains it", keys(L"Kazaa"), 0, L""},
            {"install location of the first that has one", location(L"eMule"), 0, L"C:\\eP\\"},
            {"no install location", location(L"Azureus"), kStatusRegistryNotFound, L"untouched"},
        });
}

TEST(SimulatedMachineTest, RegistryKeysByRootAndPathIncludeUninstallEntriesAndParents) {
    auto m = workstation();
    constexpr uint32_t lm = kRegistryRootLocalMachine;
    constexpr uint32_t cu = kRegistryRootCurrentUser;
    // Leaves the text alone, so rows that open a key expect the empty text the runner starts with,
    // whatever the status.
    const auto open = [](uint32_t root, std::wstring path) {
        return
            [root, path](SimulatedMachine& sm, std::wstring&) { return sm.RegOpenKey(root, path); };
    };
    // A missing value and a missing key both come back as kStatusRegistryNotFound with the text
    // untouched.
    const auto query = [](uint32_t root, std::wstring path, std::wstring name) {
        return [root, path, name](SimulatedMachine& sm, std::wstring& out) {
            out = L"untouched";
            return sm.RegQueryValue(root, path, name, out);
        };
    };
    // Reads the same values as the query above but answers a miss with -1, so the two calls are
    // not interchangeable where a caller compares statuses.
    const auto read = [](uint32_t root, std::wstring path, std::wstring name) {
        return [root, path, name](SimulatedMachine& sm, std::wstring& out) {
            out = L"untouched";
            return sm.RegUtil_ReadStringFromRegistry(root, path, name, out);
        };
    };
    constexpr int32_t nf = kStatusRegistryNotFound;
    // Uninstall entries are reachable as ordinary keys under the local machine, including the
    // unnamed one as entry2. Paths match by whole components: a parent of a known key opens, while
    // "Plug" for "Plugin" does not. A parent that exists only through its child has no values of
    // its own.
    runCalls(
        *m,
        {
            {"key ignoring case", open(lm, L"software\\BITTORRENT\\plugin"), 0, L""},
            {"parent of a key", open(lm, L"SOFTWARE\\BitTorrent"), 0, L""},
            {"a part of a key name is no key", open(lm, L"SOFTWARE\\BitTorrent\\Plug"), nf, L""},
            {"below an existing key", open(lm, L"SOFTWARE\\BitTorrent\\Plugin\\X"), nf, L""},
            {"other root", open(cu, L"SOFTWARE\\BitTorrent\\Plugin"), nf, L""},
            {"unknown root", open(0x80000003u, L"SOFTWARE\\BitTorrent\\Plugin"), nf, L""},
            {"key without values", open(cu, L"Software\\Empty"), 0, L""},
            {"uninstall entry", open(lm, kUninstall + L"skype_IS1"), 0, L""},
            {"uninstall entry by its default key", open(lm, kUninstall + L"entry2"), 0, L""},
            {"uninstall entries only under the local machine", open(cu, kUninstall + L"Skype_is1"),
             nf, L""},
            {"value name ignores case", query(lm, L"SOFTWARE\\BitTorrent\\Plugin", L"ROOTPATH"), 0,
             L"C:\\Program Files\\BitTorrent"},
            {"a parent has no values", query(lm, L"SOFTWARE\\BitTorrent", L"rootpath"), nf,
             L"untouched"},
            {"uninstall value", query(lm, kUninstall + L"Skype_is1", L"DisplayName"), 0,
             L"Skype\u2122 3.5"},
            {"absent value", query(cu, L"Software\\Phex", L"Other"), nf, L"untouched"},
            {"read a string", read(cu, L"software\\phex", L"dir"), 0, L"C:\\Phex"},
            {"read an uninstall value", read(lm, kUninstall + L"entry2", L"UninstallString"), 0,
             L"C:\\Az\\uninstall.exe"},
            {"read from the wrong root", read(lm, L"Software\\Phex", L"Dir"), -1, L"untouched"},
        });
    // An accepted call returns an empty text, so any text counts as a refusal. The wording is left
    // open on purpose of the comparison, which tests only that it is not empty.
    EXPECT_NE(m->setRegistryValue(L"HKLM\\SOFTWARE\\X", L"a", L"b"), "");
    EXPECT_NE(m->addRegistryKey(L"HKEY_LOCAL_MACHINE\\"), "") << "names no key below the root";
}

// A key is the same key whether its path ends in a backslash or not, both where it is given and
// where it is asked for.
TEST(SimulatedMachineTest, RegistryKeyPathsIgnoreTrailingBackslashes) {
    SimulatedMachine m;
    // One key is given without the final backslash and the other with it. The lookups below then
    // ask the opposite way round, so both the storing side and the asking side have to ignore it.
    ASSERT_EQ(m.setRegistryValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\BitTorrent\\Plugin", L"rootpath",
                                 L"C:\\BT"),
              "");
    ASSERT_EQ(m.setRegistryValue(L"HKEY_CURRENT_USER\\Software\\Tool\\", L"dir", L"D:\\"), "");
    std::wstring value;
    EXPECT_EQ(m.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin\\"), 0);
    EXPECT_EQ(m.RegQueryValue(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin\\",
                              L"rootpath", value),
              0);
    EXPECT_EQ(value, L"C:\\BT");
    EXPECT_EQ(m.RegUtil_ReadStringFromRegistry(kRegistryRootCurrentUser, L"Software\\Tool", L"dir",
                                               value),
              0);
    EXPECT_EQ(value, L"D:\\");
    // Once the trailing backslashes are ignored nothing is left below the root, so there is no key
    // to hold the value.
    EXPECT_NE(m.setRegistryValue(L"HKEY_CURRENT_USER\\\\", L"x", L"y"), "");
}

// A key given with its values at once holds what the same values set one by one would: a name
// given again in another case replaces the earlier value, and a key's existing values stay.
TEST(SimulatedMachineTest, KeyGivenWithItsValuesHoldsThemAsIfSetOneByOne) {
    SimValues twelve;  // past the names compared pair by pair
    for (int i = 0; i < 12; ++i) {
        twelve.emplace_back(L"v" + std::to_wstring(i), L"first" + std::to_wstring(i));
    }
    SimValues again = twelve;
    // Equals "v3" except for case, so the list has thirteen pairs but twelve distinct names. The
    // later pair must win, giving "again" in place of "first3".
    again.emplace_back(L"V3", L"again");
    // Rows vary the length of the list, whether a name repeats, and whether the key already has
    // values, as these are the conditions under which merging at once could differ from setting in
    // turn.
    const struct {
        const char* what;
        SimValues values;
        bool existing;  // the key has values before
    } cases[] = {
        {"names apart", twelve, false},
        {"a name again", again, false},
        {"a short list with a name again", {{L"a", L"1"}, {L"A", L"2"}}, false},
        {"a key with values", again, true},
    };
    const std::wstring path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine atOnce;
        SimulatedMachine oneByOne;
        if (c.existing) {
            // Both machines get the same earlier values. "V5" is then replaced by the list's "v5",
            // ending as "first5", while "other" is not in the list and has to stay "kept".
            for (SimulatedMachine* m : {&atOnce, &oneByOne}) {
                ASSERT_EQ(m->setRegistryValue(path, L"V5", L"before"), "");
                ASSERT_EQ(m->setRegistryValue(path, L"other", L"kept"), "");
            }
        }
        ASSERT_EQ(atOnce.addRegistryKey(path, c.values), "");
        // Creates the key without values first, then the loop sets them in list order. That makes
        // this machine the reference the other one is compared with.
        ASSERT_EQ(oneByOne.addRegistryKey(path), "");
        for (const auto& [name, value] : c.values) {
            ASSERT_EQ(oneByOne.setRegistryValue(path, name, value), "");
        }
        // The probes cover a plain name, the repeated one, one in another case, the last of the
        // twelve, the short list's name, the earlier value and "v12", which is not set in any row.
        // Names a row does not use check that both machines miss alike.
        for (const std::wstring name : {L"v0", L"v3", L"V5", L"v11", L"a", L"other", L"v12"}) {
            // Narrows character by character, which keeps the text intact because these names are
            // plain ASCII.
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            std::wstring expected;
            std::wstring value;
            const int32_t status = oneByOne.RegUtil_ReadStringFromRegistry(
                kRegistryRootLocalMachine, L"SOFTWARE\\Vendor\\Product", name, expected);
            // Asks with another case of the path than the reference call, so key lookup is checked
            // to ignore case too. On a miss both texts start empty, so the value comparison below
            // still holds.
            EXPECT_EQ(atOnce.RegUtil_ReadStringFromRegistry(
                          kRegistryRootLocalMachine, L"software\\vendor\\PRODUCT", name, value),
                      status);
            EXPECT_EQ(value, expected);
        }
    }
    // The loop only compares two machines with each other, so it would pass if both kept the
    // earlier value. This part pins the result itself: the later "V3" wins and is found as "v3".
    std::wstring value;
    SimulatedMachine m;
    ASSERT_EQ(m.addRegistryKey(path, again), "");
    ASSERT_EQ(m.RegUtil_ReadStringFromRegistry(kRegistryRootLocalMachine,
                                               L"SOFTWARE\\Vendor\\Product", L"v3", value),
              0);
    EXPECT_EQ(value, L"again");
    EXPECT_NE(m.addRegistryKey(L"HKLM\\SOFTWARE\\X", {{L"a", L"b"}}), "");
}

// Uninstall entries of 32-bit programs live under Wow6432Node and per-user ones under the current
// user; a description writes them as registry keys and the searches find them after the
// uninstall list, in that order.
TEST(SimulatedMachineTest, ThirtyTwoBitAndPerUserUninstallEntriesAreFoundAfterTheOthers) {
    SimulatedMachine m;
    // Has a display name but no install location, which makes it the first key found while leaving
    // the location to a later entry.
    m.addUninstallEntry({L"Native", {{L"DisplayName", L"Tool"}}});
    const std::wstring uninstall = L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // The per-user key is set before the 32-bit one, the reverse of the expected order. The result
    // "Native|Legacy|PerUser" can therefore not come from the order of setting.
    ASSERT_EQ(m.setRegistryValue(L"HKEY_CURRENT_USER\\Software\\" + uninstall + L"PerUser",
                                 L"DisplayName", L"Tool (user)"),
              "");
    const std::wstring legacy =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" + uninstall + L"Legacy";
    ASSERT_EQ(m.setRegistryValue(legacy, L"DisplayName", L"Tool (x86)"), "");
    ASSERT_EQ(m.setRegistryValue(legacy, L"InstallLocation", L"C:\\Program Files (x86)\\Tool\\"),
              "");
    std::vector<std::wstring> keys;
    ASSERT_EQ(m.RegUtil_GetProductKeysFromSubStr(L"Tool", keys), 0);
    EXPECT_EQ(joined(keys), L"Native|Legacy|PerUser");
    std::wstring location;
    // Native matches "Tool" but has no location, so the search goes on to Legacy, the next in
    // order.
    ASSERT_EQ(m.RegUtil_GetProductInstallLocation(L"Tool", location), 0);
    EXPECT_EQ(location, L"C:\\Program Files (x86)\\Tool\\");
    EXPECT_EQ(m.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\Wow6432Node"), 0)
        << "keys are as written in the default view";
}

TEST(SimulatedMachineTest, VersionsModulesSettingsAndInputs) {
    auto m = workstation();
    // The version and module lambdas set no marker; failing rows expect the empty text that the
    // runner passes in.
    const auto product = [](std::wstring path) {
        return [path](SimulatedMachine& sm, std::wstring& out) {
            return sm.VersionUtil_GetProductVersion(path, out);
        };
    };
    const auto fileVersion = [](std::wstring path) {
        return [path](SimulatedMachine& sm, std::wstring& out) {
            return sm.VersionUtil_GetFileVersion(path, out);
        };
    };
    const auto module = [](std::wstring name) {
        return [name](SimulatedMachine& sm, std::wstring& out) {
            return sm.rtLdrGetModulePathFromName(name, out);
        };
    };
    const auto setting = [](std::wstring name) {
        return [name](SimulatedMachine& sm, std::wstring& out) { return settingOf(sm, name, out); };
    };
    // Renders each record as braces around its key=value pairs, so two records show as two groups.
    // Order of records and of keys is part of the comparison.
    const auto inputs = [](int32_t product3, int32_t key2, int32_t key3) {
        return [=](SimulatedMachine& sm, std::wstring& out) {
            typeProperty all;
            // A left-over record that must be gone after the call. The rows with status -9 and -1
            // expect an empty text, so it has to go on failure as well.
            all.addVecRecord(record({{L"STALE", L"x"}}));
            const int32_t s = inputsOf(sm, product3, key2, key3, all);
            for (const typeProperty& r : all.records()) {
                out += L"{";
                for (const auto& [k, v] : r.mapEntries()) {
                    out += k + L"=" + v + L";";
                }
                out += L"}";
            }
            return s;
        };
    };
    // A module is asked for by its name without extension and in any case: "talvocore" is found,
    // "TALVOCore.dll" is not. The key setting is unset here because this machine has no detection
    // database; setting one supplies it.
    runCalls(
        *m,
        {
            {"product version, path ignoring case",
             product(L"c:\\PROGRAM FILES\\skype\\phone\\skype.exe"), 0, L"3.5.0.248"},
            {"file version", fileVersion(kSkypePath), 0, L"3.5.0.250"},
            {"absent file version", fileVersion(L"C:\\only-product.dll"), -1, L""},
            {"absent file", product(L"C:\\nothing.exe"), -1, L""},
            {"core library", module(L"talvocore"), 0, L"C:\\Program Files\\Host\\TALVOCore.dll"},
            {"only the module name itself", module(L"TALVOCore.dll"), -1, L""},
            {"other module", module(L"kernel32"), -1, L""},
            {"unset setting", setting(L"detectionDatabaseKey"), -1, L""},
            {"records in order, keys in order", inputs(8550, 0, 0), 0,
             L"{PROCESS_NAME=javaw.exe;PROCESS_ARGUMENTS=phex.jar;}{PROCESS_NAME=phex.exe;}"},
            {"the other two keys count", inputs(8550, 1, 0), 0, L"{PROCESS_NAME=other.exe;}"},
            {"stored failure", inputs(8400, 0, 0), -9, L""},
            {"unlisted triple", inputs(8550, 0, 1), -1, L""},
        });

    SimulatedMachine bare;
    std::wstring path;
    EXPECT_EQ(bare.rtLdrGetModulePathFromName(L"TALVOCore", path), -1) << "no core library set";
}

// --- Terminations.

TEST(SimulatedMachineTest, TerminatingOneProcessFollowsItsMode) {
    // Separates the status, the count and whether the process remains, since they don't follow
    // from one another: a surviving process gives status 0, yet counts 0 and stays in the table.
    struct Case {
        Termination mode;
        int32_t status;
        int32_t terminated;
        bool stays;
    };
    for (const Case& c : std::vector<Case>{{Termination::Ok, 0, 1, false},
                                           {Termination::Survive, 0, 0, true},
                                           {Termination::Fail, -1, 0, true},
                                           {Termination::Deny, -1, 0, true}}) {
        SimulatedMachine m;
        ASSERT_EQ(m.addProcess(process(10, L"C:\\a.exe", L"", std::nullopt, c.mode)), "");
        // A bystander that must remain in all four modes, hence the expected sizes of 2 and 1.
        ASSERT_EQ(m.addProcess(process(11, L"C:\\b.exe")), "");
        // Neither a possible count nor the expected 0, so the test notices a call that fails
        // without writing the count.
        int32_t terminated = -5;
        EXPECT_EQ(m.TerminateProcessByProcessID(10, terminated), c.status);
        EXPECT_EQ(terminated, c.terminated);
        int32_t pid = 0;
        EXPECT_EQ(m.GetProcessIdByEXE(L"a.exe", pid), c.stays ? 0 : kStatusNoSuchProcess);
        EXPECT_EQ(m.processes().size(), c.stays ? 2u : 1u);
        // The braces make a vector with the single element 10. Taking the pids also clears the
        // record, which the next line checks by taking again.
        EXPECT_EQ(m.takeTerminatedPids(), c.stays ? std::vector<int32_t>{} : std::vector{10});
        EXPECT_TRUE(m.takeTerminatedPids().empty()) << "taken pids are gone";
    }
    SimulatedMachine m;
    int32_t terminated = -5;
    EXPECT_EQ(m.TerminateProcessByProcessID(10, terminated), kStatusNoSuchProcess);
    EXPECT_EQ(terminated, 0);
}

// A process that refuses its termination does not keep the others of its name running: they are
// ended, and the call fails at the end. One whose termination fails ends the call at once.
TEST(SimulatedMachineTest, TerminatingAllOfANameGoesPastARefusalAndStopsAtAFailure) {
    struct Case {
        Termination mode;
        int32_t ended;
        std::vector<int32_t> endedPids;
        std::vector<int32_t> left;
    };
    // Pids 10, 12 and 15 would end normally, 11 survives and 13 has another name; 14 carries the
    // mode under test. With Deny the call passes 14 and ends 15, three in total. With Fail it
    // stops at 14, so 15 is left and the count is two. Both return -1.
    for (const Case& c : std::vector<Case>{
             {Termination::Deny, 3, {10, 12, 15}, {11, 13, 14}},
             {Termination::Fail, 2, {10, 12}, {11, 13, 14, 15}},
         }) {
        SCOPED_TRACE(c.mode == Termination::Fail ? "fail" : "deny");
        SimulatedMachine m;
        ASSERT_EQ(m.addProcess(process(10, L"C:\\a.exe")), "");
        ASSERT_EQ(m.addProcess(process(11, L"C:\\a.exe", L"", std::nullopt, Termination::Survive)),
                  "");
        ASSERT_EQ(m.addProcess(process(12, L"C:\\x\\A.EXE")), "");
        ASSERT_EQ(m.addProcess(process(13, L"C:\\b.exe")), "");
        // Has a name but no path, so it can be matched by its name alone. It stands before 15 in
        // the table, which is what lets the test see whether the call goes on.
        ASSERT_EQ(m.addProcess(process(14, std::nullopt, L"a.exe", std::nullopt, c.mode)), "");
        ASSERT_EQ(m.addProcess(process(15, L"C:\\a.exe")), "");

        int32_t terminated = -5;
        EXPECT_EQ(m.TerminateAllProcessesByEXE(L"a.exe", terminated), -1);
        EXPECT_EQ(terminated, c.ended) << "11 survives, 14 refuses or fails";
        EXPECT_EQ(m.takeTerminatedPids(), c.endedPids);
        std::vector<int32_t> left;
        for (const SimProcess& p : m.processes()) {
            left.push_back(p.pid);
        }
        EXPECT_EQ(left, c.left);

        // The second call again meets 11, which survives, and then 14. It ends nothing in either
        // mode: after Deny 15 is already gone, and after Fail it is still behind 14. The count
        // must drop to 0 and not keep the earlier 3 or 2.
        EXPECT_EQ(m.TerminateAllProcessesByEXE(L"A.exe", terminated), -1) << "14 still refuses";
        EXPECT_EQ(terminated, 0);
        EXPECT_EQ(m.TerminateAllProcessesByEXE(L"b.exe", terminated), 0);
        EXPECT_EQ(terminated, 1);
        // Holds only 13, because the pids of the first call were taken above and the second call
        // ended none.
        EXPECT_EQ(m.takeTerminatedPids(), (std::vector<int32_t>{13}));
        // Having nothing to end is a success with count 0, while looking up the pid of an absent
        // name is reported as kStatusNoSuchProcess.
        EXPECT_EQ(m.TerminateAllProcessesByEXE(L"nothing.exe", terminated), 0);
        EXPECT_EQ(terminated, 0);
    }
}

// Lookups by name stay right as terminations take processes out of the table and new ones
// come after them.
TEST(SimulatedMachineTest, LookupsByNameFollowTerminationsAndLaterProcesses) {
    SimulatedMachine m;
    ASSERT_EQ(m.addProcess(process(1, L"C:\\a.exe")), "");
    ASSERT_EQ(m.addProcess(process(2, L"C:\\b.exe")), "");
    ASSERT_EQ(m.addProcess(process(3, L"C:\\other\\A.exe")), "");
    int32_t terminated = 0;
    // Ends the first process in the table, so the places of those behind it change before new ones
    // are appended. For "a.exe" the table then holds 3 and 4, and for "b.exe" 2 and 5.
    ASSERT_EQ(m.TerminateProcessByProcessID(1, terminated), 0);
    ASSERT_EQ(m.addProcess(process(4, L"C:\\late\\a.EXE")), "");
    ASSERT_EQ(m.addProcess(process(5, L"C:\\b.exe")), "");

    int32_t pid = 0;
    EXPECT_EQ(m.GetProcessIdByEXE(L"a.exe", pid), 0);
    EXPECT_EQ(pid, 3);
    std::vector<int32_t> pids;
    EXPECT_EQ(m.GetProcessIdListByEXE(L"A.EXE", pids), 0);
    EXPECT_EQ(pids, (std::vector<int32_t>{3, 4}));
    // Paths are listed per process and not made unique: 2 and 5 run from the same file, so it
    // appears twice.
    std::vector<std::wstring> paths;
    EXPECT_EQ(m.GetExeFullPathFromProcessName(L"b.exe", paths), 0);
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"C:\\b.exe", L"C:\\b.exe"}));
    EXPECT_EQ(m.GetProcessPidByEXEAndPath(L"a.exe", L"c:\\LATE\\a.exe", pid), 0);
    EXPECT_EQ(pid, 4);

    // After 3 and 4 are gone the name has no process left and its lookup must fail, while the
    // other name keeps both its pids in table order.
    ASSERT_EQ(m.TerminateAllProcessesByEXE(L"a.exe", terminated), 0);
    EXPECT_EQ(terminated, 2);
    EXPECT_EQ(m.GetProcessIdByEXE(L"a.exe", pid), kStatusNoSuchProcess);
    EXPECT_EQ(m.GetProcessIdListByEXE(L"b.exe", pids), 0);
    EXPECT_EQ(pids, (std::vector<int32_t>{2, 5}));
}

TEST(SimulatedMachineTest, ProcessesAreCheckedWhenAdded) {
    SimulatedMachine m;
    // An empty text means accepted. Pids must be positive and unique, and a name has to be given
    // or be obtainable from the path; "C:\dir\" ends in a backslash and offers none.
    EXPECT_EQ(m.addProcess(process(7, L"C:\\a.exe")), "");
    EXPECT_NE(m.addProcess(process(7, L"C:\\b.exe")), "") << "duplicate pid";
    EXPECT_NE(m.addProcess(process(0, L"C:\\b.exe")), "");
    EXPECT_NE(m.addProcess(process(-3, L"C:\\b.exe")), "");
    EXPECT_NE(m.addProcess(process(8, std::nullopt)), "") << "neither name nor path";
    EXPECT_NE(m.addProcess(process(9, L"C:\\dir\\")), "") << "no file name to take";
    // Refused processes leave no trace, and the accepted one has taken its name from the path.
    ASSERT_EQ(m.processes().size(), 1u);
    EXPECT_EQ(m.processes()[0].name, L"a.exe");
}

// --- Files.

class SimulatedFileTest : public ::testing::Test {
  protected:
    // Runs before each test of this fixture, on a machine of its own, as GoogleTest builds a new
    // fixture object per test.
    void SetUp() override {
        SimFile sparse;
        // Two runs of four bytes with a gap between them. No size is given, so the file ends with
        // its last run at 1024 + 4 = 1028. The first run is given with an explicit length because
        // a plain literal would end at its zero byte.
        sparse.bytes = {{0, std::string("\x4d\x5a\x90\x00", 4)}, {1024, "\xde\xad\xbe\xef"}};
        machine.addFile(L"C:\\Program Files\\App\\app.exe", sparse);
        SimFile padded = sparse;
        // Same runs, but an explicit size, so the file goes on with zeros from 1028 to 2048.
        padded.size = 2048;
        machine.addFile(L"C:\\padded.bin", padded);
        SimFile locked;
        // Opening is refused although the file exists, and its product version is still set. This
        // separates access to the content from access to the version.
        locked.canOpen = false;
        locked.productVersion = L"2.0";
        machine.addFile(L"C:\\locked.sys", locked);
    }
    SimulatedMachine machine;
};

TEST_F(SimulatedFileTest, ReadsGiveTheRunsZerosBetweenAndFewerBytesAtTheEnd) {
    struct Case {
        const char* path;
        uint32_t offset;
        uint32_t count;
        int32_t status;
        std::string bytes;
    };
    // The status is the number of bytes read. From 1022 with 8 wanted, two zeros of the gap and
    // the four bytes of the run remain before 1028, so it is 6. At 2046 of 2048 it is 2. Starting
    // at or past the end gives 0 and no error, even for an offset too large for a signed 32-bit
    // number.
    const std::vector<Case> cases = {
        {"C:\\Program Files\\App\\app.exe", 0, 4, 4, std::string("\x4d\x5a\x90\x00", 4)},
        {"C:\\Program Files\\App\\app.exe", 2, 4, 4, std::string("\x90\x00\x00\x00", 4)},
        {"C:\\Program Files\\App\\app.exe", 1022, 8, 6, std::string("\x00\x00\xde\xad\xbe\xef", 6)},
        {"C:\\Program Files\\App\\app.exe", 1025, 2, 2, "\xad\xbe"},
        {"C:\\Program Files\\App\\app.exe", 1028, 4, 0, ""},
        {"C:\\Program Files\\App\\app.exe", 4000000000u, 4, 0, ""},
        {"C:\\Program Files\\App\\app.exe", 0, 0, 0, ""},
        {"c:\\PADDED.BIN", 1026, 6, 6, std::string("\xbe\xef\x00\x00\x00\x00", 6)},
        {"C:\\padded.bin", 2046, 10, 2, std::string("\x00\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.offset));
        const int32_t fd = machine.OpenFileReadOnly(CStringUtils::StringToWString(c.path));
        ASSERT_GE(fd, 0);
        // Sixteen spare bytes catch writes past the end and keep the buffer non-empty when the
        // count is 0. The filler is not zero, so zeros written from a gap can be told from bytes
        // that were not touched.
        std::vector<unsigned char> buffer(c.count + 16, 0xA5);
        EXPECT_EQ(machine.ReadBinarySubstringFromFile(fd, c.offset, buffer.data(), c.count),
                  c.status);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes.size())),
                  c.bytes);
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.bytes.size()), buffer.end(),
                                [](unsigned char b) { return b == 0xA5; }))
            << "nothing is written past what was read";
        // Descriptors are closed case by case, so the count of open ones must be back at 0 after
        // the loop.
        EXPECT_EQ(machine.CloseFile(fd), 0);
    }
    EXPECT_EQ(machine.openDescriptorCount(), 0u);
}

// A file that exists but cannot be opened still has its version resource (the contract suite
// checks the descriptors and the refused open).
TEST_F(SimulatedFileTest, ALockedFilesVersionResourceIsStillReadable) {
    EXPECT_EQ(machine.OpenFileReadOnly(L"C:\\locked.sys"), kStatusFileAccessDenied)
        << "exists but cannot be opened";
    std::wstring version;
    EXPECT_EQ(machine.VersionUtil_GetProductVersion(L"C:\\locked.sys", version), 0);
    EXPECT_EQ(version, L"2.0");
    // Neither the refused open nor the version lookup may leave a descriptor behind.
    EXPECT_EQ(machine.openDescriptorCount(), 0u);
}

TEST_F(SimulatedFileTest, WholeFileHoldsEveryByteUpToItsSize) {
    std::string content = "stale";
    ASSERT_EQ(machine.ReadWholeFile(L"C:\\PROGRAM FILES\\app\\APP.exe", content), 0);
    // Starts with zeros over the whole length of 1028, the end of the last run, and then lays the
    // two runs over them. The gap is thus compared as zeros too.
    std::string expected(1028, '\0');
    expected.replace(0, 4, std::string("\x4d\x5a\x90\x00", 4));
    expected.replace(1024, 4, "\xde\xad\xbe\xef");
    EXPECT_EQ(content, expected);
    // Reuses the string that holds the former file, so the size 2048 also shows that content is
    // replaced and not appended.
    ASSERT_EQ(machine.ReadWholeFile(L"C:\\padded.bin", content), 0);
    EXPECT_EQ(content.size(), 2048u);
    // A locked and an absent file both give -1 here. Opening tells more, as it answers a locked
    // file with kStatusFileAccessDenied.
    EXPECT_EQ(machine.ReadWholeFile(L"C:\\locked.sys", content), -1);
    EXPECT_EQ(machine.ReadWholeFile(L"C:\\absent.bin", content), -1);
}

// --- The detection database.

TEST(SimulatedMachineTest, DatabaseFileLandsBesideTheCoreLibraryAndDecrypts) {
    SimulatedMachine m;
    // Contains bytes above 0x7f, the UTF-8 form of the trademark sign, so the round trip has to
    // keep bytes and not just ASCII text.
    const std::string text = "<db><product id=\"8550\">Phex \xe2\x84\xa2</product></db>";
    // The database goes into the core library's folder, so without that path there is no place for
    // it and the call is refused. The refused calls come first; the same text is accepted once
    // path and key are right.
    EXPECT_NE(m.setDetectionDatabase(kKey, text), "") << "no core library yet";
    m.setCoreLibrary(L"D:\\Host Apps\\bin\\TALVOCore.dll");
    EXPECT_NE(m.setDetectionDatabase("0123", text), "") << "not a 48-digit key";
    ASSERT_EQ(m.setDetectionDatabase(kKey, text), "");

    // Spelled in another case than the library path, as file lookups ignore case. The name comes
    // from the machine's own constant, while the narrow path further down writes it out.
    const std::wstring path =
        std::wstring(L"d:\\host apps\\BIN\\") + SimulatedMachine::kDatabaseFileName;
    std::string file;
    ASSERT_EQ(m.ReadWholeFile(path, file), 0);
    // The stored file starts with the cipher's marker, so it holds the encrypted form. Decrypting
    // it with the cipher directly then checks the content without going through the machine's own
    // decryption.
    EXPECT_EQ(file.substr(0, DatabaseCipher::kMagic.size()), DatabaseCipher::kMagic);
    std::string plain;
    EXPECT_EQ(DatabaseCipher::decrypt(file, kKey, plain), cipher_status::kOk);
    EXPECT_EQ(plain, text);

    std::string data = "stale";
    const std::string narrowPath = "D:\\Host Apps\\bin\\V2AZED_Detection_Database.dat";
    EXPECT_EQ(decryptOn(m, narrowPath, kKey, data), 0);
    EXPECT_EQ(data, text);
    // The string still holds the text decrypted just before. A wrong key must both fail and empty
    // it, so a caller that overlooks the status gets no old data.
    EXPECT_LT(decryptOn(m, narrowPath, kOtherKey, data), 0);
    EXPECT_EQ(data, "");
    EXPECT_LT(decryptOn(m, "D:\\elsewhere.dat", kKey, data), 0);

    // Setting the database also supplies this setting, though nothing has set it explicitly. Once
    // it is set by hand the given value takes precedence, even though that key does not fit the
    // stored file.
    std::wstring key;
    ASSERT_EQ(settingOf(m, L"detectionDatabaseKey", key), 0);
    EXPECT_EQ(key, CStringUtils::StringToWString(kKey)) << "defaults to the database's key";
    m.setSetting(L"detectionDatabaseKey", CStringUtils::StringToWString(kOtherKey));
    ASSERT_EQ(settingOf(m, L"detectionDatabaseKey", key), 0);
    EXPECT_EQ(key, CStringUtils::StringToWString(kOtherKey)) << "a set value wins";
}

// --- Faults.

// One call of every operation, by the names a fault may use. Lists are pre-filled so that a
// fault that forgets to empty them shows.
struct OpCall {
    // Must be spelled exactly like a name in simulatedOperationNames(), because one test compares
    // the two sets and another finds its call by this text.
    std::string op;
    std::function<int32_t(SimulatedMachine&, std::wstring&)> run;
};

// Each entry makes its call with arguments that succeed on workstationWithDatabase(). When an
// operation name is added to the machine's list, an entry is needed here too, or the comparison of
// names fails.
std::vector<OpCall> everyOperation() {
    return {
        {"getInputsForMethod",
         [](SimulatedMachine& m, std::wstring& out) {
             // One record goes in beforehand and the answer is a count: 2 is the stored result, 0
             // an emptied list, and 1 would be the left-over.
             typeProperty all;
             all.addVecRecord(typeProperty());
             const int32_t s = inputsOf(m, 8550, 0, 0, all);
             out = std::to_wstring(all.records().size());
             return s;
         }},
        {"GetProcessIdByEXE",
         [](SimulatedMachine& m, std::wstring& out) {
             // A marker that fault rows rely on: they expect "-7" when a failing fault leaves the
             // pid alone.
             int32_t pid = -7;
             const int32_t s = m.GetProcessIdByEXE(L"Skype.exe", pid);
             out = std::to_wstring(pid);
             return s;
         }},
        {"GetProcessIdListByEXE",
         [](SimulatedMachine& m, std::wstring& out) {
             // 99 is no pid of this machine, and the fault test searches the rendered text for it.
             std::vector<int32_t> pids{99};
             const int32_t s = m.GetProcessIdListByEXE(L"Skype.exe", pids);
             out = joined(pids);
             return s;
         }},
        {"GetProcessCommandLine",
         [](SimulatedMachine& m, std::wstring& out) { return m.GetProcessCommandLine(1204, out); }},
        {"GetExeFullPathFromProcessName",
         [](SimulatedMachine& m, std::wstring& out) {
             std::vector<std::wstring> paths{L"stale"};
             const int32_t s = m.GetExeFullPathFromProcessName(L"Skype.exe", paths);
             out = joined(paths);
             return s;
         }},
        {"GetProcessListOfNames",
         [](SimulatedMachine& m, std::wstring& out) {
             std::vector<std::wstring> names{L"stale"};
             const int32_t s = m.GetProcessListOfNames(names);
             out = joined(names);
             return s;
         }},
        {"GetProcessPidByEXEAndPath",
         [](SimulatedMachine& m, std::wstring& out) {
             int32_t pid = -7;
             const int32_t s = m.GetProcessPidByEXEAndPath(L"Skype.exe", kSkypePath, pid);
             out = std::to_wstring(pid);
             return s;
         }},
        {"GetProcessImagesByEXE",
         [](SimulatedMachine& m, std::wstring& out) {
             // Two lists are filled, so both get left-overs and both are rendered, paths first and
             // then each pid after a space. A forgotten pid list shows as 99 and a forgotten path
             // list as "stale".
             std::vector<int32_t> pids{99};
             std::vector<std::wstring> paths{L"stale"};
             const int32_t s = m.GetProcessImagesByEXE(L"Skype.exe", pids, paths);
             out = joined(paths);
             for (const int32_t pid : pids) {
                 out += L" " + std::to_wstring(pid);
             }
             return s;
         }},
        {"TerminateAllProcessesByEXE",
         [](SimulatedMachine& m, std::wstring& out) {
             int32_t n = -7;
             const int32_t s = m.TerminateAllProcessesByEXE(L"Skype.exe", n);
             out = std::to_wstring(n);
             return s;
         }},
        {"TerminateProcessByProcessID",
         [](SimulatedMachine& m, std::wstring& out) {
             int32_t n = -7;
             const int32_t s = m.TerminateProcessByProcessID(1204, n);
             out = std::to_wstring(n);
             return s;
         }},
        {"RegUtil_GetProductValueFromSubString",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegUtil_GetProductValueFromSubString(L"Skype", L"DisplayIcon", out);
         }},
        {"RegUtil_GetProductValue",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegUtil_GetProductValue(L"Skype\u2122 3.5", L"DisplayIcon", out);
         }},
        {"RegUtil_GetProductKeysFromSubStr",
         [](SimulatedMachine& m, std::wstring& out) {
             std::vector<std::wstring> keys{L"stale"};
             const int32_t s = m.RegUtil_GetProductKeysFromSubStr(L"Skype", keys);
             out = joined(keys);
             return s;
         }},
        {"RegUtil_GetProductInstallLocation",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegUtil_GetProductInstallLocation(L"Skype", out);
         }},
        {"Open",
         [](SimulatedMachine& m, std::wstring&) {
             // "Open" and "RegOpenKey" make the same machine call, and so do the two query names
             // below. Separate entries prove that a fault under either name reaches it.
             return m.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin");
         }},
        {"RegOpenKey",
         [](SimulatedMachine& m, std::wstring&) {
             return m.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin");
         }},
        {"QueryValue",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegQueryValue(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin",
                                    L"rootpath", out);
         }},
        {"RegQueryValue",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegQueryValue(kRegistryRootLocalMachine, L"SOFTWARE\\BitTorrent\\Plugin",
                                    L"rootpath", out);
         }},
        {"RegUtil_ReadStringFromRegistry",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.RegUtil_ReadStringFromRegistry(kRegistryRootCurrentUser, L"Software\\Phex",
                                                     L"Dir", out);
         }},
        {"VersionUtil_GetProductVersion",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.VersionUtil_GetProductVersion(kSkypePath, out);
         }},
        {"VersionUtil_GetFileVersion",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.VersionUtil_GetFileVersion(kSkypePath, out);
         }},
        {"OpenFileReadOnly",
         [](SimulatedMachine& m, std::wstring&) { return m.OpenFileReadOnly(kSkypePath); }},
        {"OpenProcessImage",
         [](SimulatedMachine& m, std::wstring&) { return m.OpenProcessImage(1204, kSkypePath); }},
        {"CloseFile",
         [](SimulatedMachine& m, std::wstring&) {
             // Closing needs a descriptor first. If that preparation fails the result is -1000,
             // which differs from the -42 of the planted fault, so the test cannot mistake one for
             // the other.
             const int32_t fd = m.OpenFileReadOnly(kSkypePath);
             return fd < 0 ? -1000 : m.CloseFile(fd);
         }},
        {"ReadBinarySubstringFromFile",
         [](SimulatedMachine& m, std::wstring&) {
             const int32_t fd = m.OpenFileReadOnly(kSkypePath);
             unsigned char b = 0;
             // The open before it is a separate operation and must not be hit by a fault on
             // reading; -1000 would show that it was.
             const int32_t s = fd < 0 ? -1000 : m.ReadBinarySubstringFromFile(fd, 0, &b, 1);
             m.CloseFile(fd);
             return s;
         }},
        {"ReadWholeFile",
         [](SimulatedMachine& m, std::wstring& out) {
             std::string content;
             const int32_t s = m.ReadWholeFile(kSkypePath, content);
             out = CStringUtils::StringToWString(content);
             return s;
         }},
        {"Crypt_From_File_To_Data",
         [](SimulatedMachine& m, std::wstring& out) {
             std::string data;
             const int32_t s =
                 decryptOn(m, "C:\\Program Files\\Host\\V2AZED_Detection_Database.dat", kKey, data);
             out = CStringUtils::StringToWString(data);
             return s;
         }},
        {"rtLdrGetModulePathFromName",
         [](SimulatedMachine& m, std::wstring& out) {
             return m.rtLdrGetModulePathFromName(L"TALVOCore", out);
         }},
        {"GetSetting",
         [](SimulatedMachine& m, std::wstring& out) {
             return settingOf(m, L"detectionDatabaseKey", out);
         }},
    };
}

std::shared_ptr<SimulatedMachine> workstationWithDatabase() {
    // Works because workstation() has already set the core library. The database also provides the
    // key setting, without which the GetSetting call would fail even without a fault.
    auto m = workstation();
    EXPECT_EQ(m->setDetectionDatabase(kKey, "<db/>"), "");
    return m;
}

TEST(SimulatedFaultTest, EveryNamedOperationCanBeMadeToFailAndListsAreEmptied) {
    std::set<std::string> covered;
    for (const OpCall& call : everyOperation()) {
        SCOPED_TRACE(call.op);
        covered.insert(call.op);
        // Without a fault the call succeeds on this machine, so the fault is what changes it.
        std::wstring natural;
        // Tests for non-negative and not for 0, because some operations return a descriptor or a
        // number of bytes.
        ASSERT_GE(call.run(*workstationWithDatabase(), natural), 0);

        // A new machine, as the natural run may have ended processes or left a file open.
        auto m = workstationWithDatabase();
        // Without an argument the fault applies to whichever argument the call passes. The
        // remaining fields are out-values, left unset, so a failing call has nothing to hand out.
        m->addFault(SimFault{call.op, std::nullopt, -42, {}, {}, {}, {}, {}, {}});
        std::wstring out;
        EXPECT_EQ(call.run(*m, out), -42);
        EXPECT_NE(out, L"stale") << "a list out-parameter is emptied";
        EXPECT_EQ(out.find(L"99"), std::wstring::npos);
    }
    // Comparing as sets works in both directions: a name the machine accepts but the table lacks
    // fails, and so does a table entry the machine does not accept.
    const auto& names = simulatedOperationNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), covered)
        << "every accepted name is wired to an operation";
}

TEST(SimulatedFaultTest, FirstMatchingFaultWinsAndGivesItsOutValues) {
    struct Case {
        const char* what;
        std::vector<SimFault> faults;
        std::string op;  // the call to make, a name of everyOperation()
        int32_t status;
        std::wstring out;
    };
    // The argument is a text or a number, and the kind has to fit the operation: process names and
    // paths are texts, while pids, product ids and registry roots are numbers given as int64_t.
    const auto fault = [](std::string op, std::optional<std::variant<std::wstring, int64_t>> arg,
                          int32_t status) {
        SimFault f;
        f.op = std::move(op);
        f.arg = std::move(arg);
        f.status = status;
        return f;
    };
    // Takes the fault by value, lets the function set its out-values and returns it, so a row can
    // be written as one expression.
    const auto with = [](SimFault f, const std::function<void(SimFault&)>& set) {
        set(f);
        return f;
    };
    // Faults are tried in the order added. With javaw.exe, skype.exe and one without argument, a
    // call for Skype.exe passes the first and takes -2 from the second. A negative status hands
    // out no values, hence "-7" remains though the fault has pid 77. Where no fault fits, the row
    // expects the machine's own answer, such as 1204.
    const std::vector<Case> cases = {
        {"argument ignores case",
         {fault("GetProcessIdByEXE", L"SKYPE.EXE", -5)},
         "GetProcessIdByEXE",
         -5,
         L"-7"},
        {"other argument: natural outcome",
         {fault("GetProcessIdByEXE", L"javaw.exe", -5)},
         "GetProcessIdByEXE",
         0,
         L"1204"},
        {"class-qualified name",
         {with(fault("CProcessUtils::GetProcessIdByEXE", std::nullopt, 0),
               [](SimFault& f) { f.pid = 77; })},
         "GetProcessIdByEXE",
         0,
         L"77"},
        {"wrong class names nothing",
         {fault("CRegKey::GetProcessIdByEXE", std::nullopt, -5)},
         "GetProcessIdByEXE",
         0,
         L"1204"},
        {"first of several matching",
         {fault("GetProcessIdByEXE", L"javaw.exe", -1),
          fault("GetProcessIdByEXE", L"skype.exe", -2),
          fault("GetProcessIdByEXE", std::nullopt, -3)},
         "GetProcessIdByEXE",
         -2,
         L"-7"},
        {"out-values only with a non-negative status",
         {with(fault("GetProcessIdByEXE", std::nullopt, -4), [](SimFault& f) { f.pid = 77; })},
         "GetProcessIdByEXE",
         -4,
         L"-7"},
        {"pids replace the list",
         {with(fault("GetProcessIdListByEXE", std::nullopt, 0),
               [](SimFault& f) {
                   // Replaces the list as a whole, including the 99 put in beforehand. The pids
                   // need not belong to processes of the machine.
                   f.pids = std::vector<int32_t>{5, 6};
               })},
         "GetProcessIdListByEXE",
         0,
         L"5|6"},
        {"pid argument is a number",
         {with(fault("GetProcessCommandLine", int64_t{1204}, 1),
               [](SimFault& f) { f.text = L"faked"; })},
         "GetProcessCommandLine",
         1,
         L"faked"},
        {"a text never matches a number argument",
         {fault("GetProcessCommandLine", L"1204", -5)},
         "GetProcessCommandLine",
         0,
         L"\"" + kSkypePath + L"\" /nosplash"},
        {"paths",
         {with(fault("GetExeFullPathFromProcessName", L"skype.exe", 0),
               [](SimFault& f) { f.paths = std::vector<std::wstring>{L"D:\\x.exe"}; })},
         "GetExeFullPathFromProcessName",
         0,
         L"D:\\x.exe"},
        {"names of processes",
         {with(fault("GetProcessListOfNames", std::nullopt, 0),
               [](SimFault& f) {
                   // This field serves two operations: names of running processes here, and keys
                   // of uninstall entries in the row after it.
                   f.names = std::vector<std::wstring>{L"a.exe", L"b.exe"};
               })},
         "GetProcessListOfNames",
         0,
         L"a.exe|b.exe"},
        {"names are the keys of uninstall entries",
         {with(fault("RegUtil_GetProductKeysFromSubStr", L"skype", 0),
               [](SimFault& f) { f.names = std::vector<std::wstring>{L"K1"}; })},
         "RegUtil_GetProductKeysFromSubStr",
         0,
         L"K1"},
        {"terminated without ending anything",
         {with(fault("TerminateAllProcessesByEXE", std::nullopt, 0),
               [](SimFault& f) { f.terminated = 3; })},
         "TerminateAllProcessesByEXE",
         0,
         L"3"},
        {"registry root argument",
         {fault("Open", int64_t{kRegistryRootCurrentUser}, 5)},
         "Open",
         0,
         L""},
        {"registry root argument that matches",
         {fault("CRegKey::Open", int64_t{kRegistryRootLocalMachine}, 5)},
         "Open",
         5,
         L""},
        {"QueryValue is the machine's RegQueryValue",
         {with(fault("CRegKey::QueryValue", std::nullopt, 0), [](SimFault& f) { f.text = L"v"; })},
         "RegQueryValue",
         0,
         L"v"},
        {"version text",
         {with(
             fault("VersionUtil_GetFileVersion", L"C:\\PROGRAM FILES\\Skype\\Phone\\skype.exe", 0),
             [](SimFault& f) { f.text = L"9.9"; })},
         "VersionUtil_GetFileVersion",
         0,
         L"9.9"},
        {"a decryption fault is the file's read: its text is the file, which does not decrypt",
         {with(fault("CryptoDES::Crypt_From_File_To_Data",
                     L"c:\\program files\\host\\v2azed_detection_database.dat", 0),
               [](SimFault& f) { f.text = L"<faked/>"; })},
         "Crypt_From_File_To_Data",
         cipher_status::kMalformed,
         L""},
        {"a decryption fault of another file leaves the database alone",
         {fault("Crypt_From_File_To_Data", L"C:\\elsewhere.dat", -7)},
         "Crypt_From_File_To_Data",
         0,
         L"<db/>"},
        {"failing decryption leaves no data",
         {fault("Crypt_From_File_To_Data", std::nullopt, -7)},
         "Crypt_From_File_To_Data",
         -7,
         L""},
        {"a fault on reading the file reaches decryption with its status",
         {fault("ReadWholeFile", std::nullopt, -9)},
         "Crypt_From_File_To_Data",
         -9,
         L""},
        {"module path",
         {with(fault("rtLdrGetModulePathFromName", L"talvocore", 0),
               [](SimFault& f) { f.text = L"E:\\c.dll"; })},
         "rtLdrGetModulePathFromName",
         0,
         L"E:\\c.dll"},
        {"inputs by product id",
         {fault("getInputsForMethod", int64_t{8550}, -3)},
         "getInputsForMethod",
         -3,
         L"0"},
        {"inputs of another product",
         {fault("getInputsForMethod", int64_t{8551}, -3)},
         "getInputsForMethod",
         0,
         L"2"},
    };
    const std::vector<OpCall> calls = everyOperation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults stay with the machine they were added to, so each row needs its own.
        auto m = workstationWithDatabase();
        for (const SimFault& f : c.faults) {
            m->addFault(f);
        }
        const auto call = std::find_if(calls.begin(), calls.end(),
                                       [&](const OpCall& oc) { return oc.op == c.op; });
        // Stops before the iterator is used if a row misspells its operation, since dereferencing
        // the end would be undefined.
        ASSERT_NE(call, calls.end());
        std::wstring out;
        EXPECT_EQ(call->run(*m, out), c.status);
        EXPECT_EQ(out, c.out);
        // Matters most for the row whose fault reports 3 terminated: the number is handed out, but
        // no pid is recorded and the five processes of the workstation are still there.
        EXPECT_TRUE(m->takeTerminatedPids().empty());
        EXPECT_EQ(m->processes().size(), 5u) << "a fault replaces the natural outcome";
    }
}

// --- Cost and threads.

#if defined(P2P_COUNT_ALLOCATIONS)
TEST(SimulatedMachineCostTest, LookupsAndFaultChecksDoNotAllocatePerProcess) {
    SimulatedMachine m;
    // A hundred thousand processes under fifty names, with the target added last. A lookup that
    // copied or listed the table per call would show clearly in the count.
    for (int32_t pid = 1; pid <= 100000; ++pid) {
        ASSERT_EQ(
            m.addProcess(process(pid, L"C:\\Windows\\svc" + std::to_wstring(pid % 50) + L".exe")),
            "");
    }
    ASSERT_EQ(m.addProcess(process(200000, L"C:\\last\\Target.exe")), "");
    // The arguments are built before the counting starts, because turning literals into strings
    // inside it could allocate.
    const std::wstring target = L"TARGET.EXE";
    const std::wstring targetPath = L"c:\\LAST\\target.exe";
    const std::wstring absent = L"absent.exe";
    std::vector<int32_t> pids;
    // Room for the results is reserved up front. The quoted command line of pid 100000 has 21
    // characters and fits in the 64, so storing an answer needs no new memory.
    pids.reserve(4);
    std::wstring commandLine;
    commandLine.reserve(64);
    int32_t pid = 0;

    // The first lookup after the table changed lists and indexes it once; the lookups after it
    // must not walk or copy the table.
    ASSERT_EQ(m.GetProcessIdByEXE(absent, pid), kStatusNoSuchProcess);

    // Statuses are kept and checked afterwards: nothing but the calls runs in the window.
    std::array<int32_t, 5> statuses{};
    const long before = gAllocations.load();
    statuses[0] = m.GetProcessIdByEXE(target, pid);
    statuses[1] = m.GetProcessIdListByEXE(target, pids);
    statuses[2] = m.GetProcessPidByEXEAndPath(target, targetPath, pid);
    statuses[3] = m.GetProcessIdByEXE(absent, pid);
    // 100000 % 50 is 0, so this process runs from svc0.exe and, having no command line of its own,
    // answers with the quoted path.
    statuses[4] = m.GetProcessCommandLine(100000, commandLine);
    const long allocations = gAllocations.load() - before;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(statuses, (std::array<int32_t, 5>{0, 0, 0, kStatusNoSuchProcess, 0}));
    EXPECT_EQ(pids, std::vector<int32_t>{200000});
    EXPECT_EQ(commandLine, L"\"C:\\Windows\\svc0.exe\"");
    // Repeated because the lookup of the absent name wrote to the same variable after the measured
    // call. Done here, its check does not disturb the count.
    ASSERT_EQ(m.GetProcessPidByEXEAndPath(target, targetPath, pid), 0);
    EXPECT_EQ(pid, 200000);
}
#endif

TEST(SimulatedMachineThreadTest, ConcurrentTerminationsEndEachProcessOnce) {
    SimulatedMachine m;
    // Spread over four names, so each name covers 100 processes and a call by name competes with
    // many calls by pid.
    constexpr int32_t kProcesses = 400;
    for (int32_t pid = 1; pid <= kProcesses; ++pid) {
        ASSERT_EQ(m.addProcess(process(pid, L"C:\\w" + std::to_wstring(pid % 4) + L".exe")), "");
    }
    std::atomic<int32_t> ended{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // run; the machine and the counter are shared by reference.
        threads.emplace_back([&, t] {
            for (int32_t pid = 1; pid <= kProcesses; ++pid) {
                int32_t n = 0;
                if (t % 2 == 0) {
                    // The status is ignored, as another thread may have ended the process first.
                    // What counts is n, which must be 0 in that case.
                    m.TerminateProcessByProcessID(pid, n);
                } else {
                    m.TerminateAllProcessesByEXE(L"w" + std::to_wstring(pid % 4) + L".exe", n);
                }
                // Summed over the threads this must be exactly 400. A process credited to two
                // threads would push it above that.
                ended += n;
                std::vector<std::wstring> names;
                // Reads the table while other threads change it, so lookups are mixed in with the
                // terminations.
                m.GetProcessListOfNames(names);
            }
        });
    }
    // All threads have to finish before the totals are read and before the machine they refer to
    // goes out of scope.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ended.load(), kProcesses);
    std::vector<int32_t> gone = m.takeTerminatedPids();
    // The order of endings depends on scheduling. Sorted, the pids must read 1 to 400 without
    // gaps, which rules out both a missing and a doubled one.
    std::sort(gone.begin(), gone.end());
    ASSERT_EQ(gone.size(), static_cast<std::size_t>(kProcesses));
    for (int32_t i = 0; i < kProcesses; ++i) {
        EXPECT_EQ(gone[static_cast<std::size_t>(i)], i + 1);
    }
    EXPECT_TRUE(m.processes().empty());
}

}  // namespace
}  // namespace TALVO

namespace TALVO {
namespace {

// The services tell a triple they do not list apart from one they answer with a failure, so
// that a host can serve its own database beneath.
TEST(SimulatedMachineTest, InputsLookupTellsUnlistedTriplesFromListedOnesAndMatchingFaults) {
    SimulatedMachine m;
    // Listed with no records, which is still an answer with status 0. An unlisted triple gives no
    // status at all.
    m.setInputs(8550, 0, 0, {});
    m.setInputs(8200, 2, 0, {}, -4);
    // Varies the product and the second key, with the third fixed at 0. The result is optional: an
    // empty one means the machine has nothing to say about this triple.
    const auto answer = [&m](int32_t product, int32_t key2) {
        typeProperty inputs;
        return m.services()->lookUpInputs(product, key2, 0, inputs);
    };
    EXPECT_EQ(answer(8550, 0), 0);
    EXPECT_EQ(answer(8200, 2), -4) << "a listed failure is an answer too";
    EXPECT_EQ(answer(8550, 1), std::nullopt);
    EXPECT_EQ(answer(8700, 0), std::nullopt);
    SimFault fault;
    fault.op = "getInputsForMethod";
    // A fault on the product makes an answer for a triple that is not listed, whatever the second
    // key: 8700 with 4 now gives -3, while 8701 stays without an answer.
    fault.arg = int64_t{8700};
    fault.status = -3;
    m.addFault(fault);
    EXPECT_EQ(answer(8700, 4), -3);
    EXPECT_EQ(answer(8701, 4), std::nullopt);
}

// A wrapper that changes one operation leaves every other one to the machine it wraps. In use,
// the framework's calls reach the operation it changes there, and the wrapped machine for the
// rest.
TEST(MachineWrapperTest, ForwardsWhatItDoesNotOverride) {
    // Inherits the constructors, so it is built from the machine to wrap, and overrides a single
    // operation. Its -9 cannot be confused with the wrapped machine's success.
    struct NoProcessNames : MachineWrapper {
        using MachineWrapper::MachineWrapper;
        int32_t GetProcessListOfNames(std::vector<std::wstring>& names) override {
            names.clear();
            return -9;
        }
    };
    // Ties the machine in use to a scope. It is shared by the static calls, so it has to be reset
    // even when an assertion leaves the test early; otherwise later tests would reach this one.
    struct InUse {
        explicit InUse(std::shared_ptr<Machine> machine) { useMachine(std::move(machine)); }
        ~InUse() { useMachine(nullptr); }
    };
    auto inner = std::make_shared<SimulatedMachine>();
    ASSERT_EQ(inner->addProcess(process(7, L"C:\\a.exe")), "");
    auto wrapper = std::make_shared<NoProcessNames>(inner);
    EXPECT_EQ(&wrapper->target(), inner.get());
    const InUse inUse(wrapper);

    std::vector<std::wstring> names = {L"left over"};
    // The static call has no machine argument and goes to the one in use, so -9 shows that it
    // arrived at the override. The calls after it are answered from the wrapped machine's table.
    EXPECT_EQ(CProcessUtils::GetProcessListOfNames(names), -9);
    EXPECT_TRUE(names.empty());
    int32_t pid = 0;
    EXPECT_EQ(CProcessUtils::GetProcessIdByEXE(L"A.EXE", pid), 0);
    EXPECT_EQ(pid, 7);
    std::vector<std::wstring> paths;
    EXPECT_EQ(CProcessUtils::GetExeFullPathFromProcessName(L"a.exe", paths), 0);
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"C:\\a.exe"}));
    int32_t terminated = 0;
    EXPECT_EQ(CProcessUtils::TerminateProcessByProcessID(7, terminated), 0);
    // Asks the wrapped machine directly: the termination has to be recorded there, which proves
    // that it was passed on and not answered by the wrapper.
    EXPECT_EQ(inner->takeTerminatedPids(), (std::vector<int32_t>{7}));
}

}  // namespace
}  // namespace TALVO
