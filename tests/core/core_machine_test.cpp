// The core's operations over a scripted platform: the outcomes a live platform can give (denied,
// gone, failed listings) and where the uninstall searches look, which the simulated machine
// alone never shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/MatchObserver.h"
#include "TALVO/Operations.h"
#include "TALVO/Platform.h"
#include "TALVO/Text.h"

namespace TALVO {
namespace core_machine_test {

// A platform that answers what a test scripts: a process table, per-pid termination outcomes,
// and registry keys per root, view and path, each with an outcome of its own.
class ScriptedPlatform : public EmptyPlatform {
  public:
    // As made, a key opens and is empty. `open` decides whether there is a key to read at all,
    // while `list` affects the subkey names alone: a key whose listing is denied can still have
    // its values read.
    struct Key {
        Outcome open = Outcome::Ok;
        Outcome list = Outcome::Ok;
        std::vector<std::wstring> subkeys;
        std::vector<std::pair<std::wstring, std::wstring>> values;
        // A value whose read answers `failingRead` instead.
        std::wstring failingValue;
        Outcome failingRead = Outcome::Other;
    };
    // One process of the scripted table. An empty `path` means the row is handed on without one,
    // and `pathOutcome` then tells the core why.
    struct Row {
        int32_t pid;
        std::wstring name;
        std::wstring path;
        Outcome pathOutcome = Outcome::NotFound;  // without a path: why
    };

    // What a listing of the processes answers. Anything but Ok hides the rows altogether, so a
    // test can have a process in the table that the core cannot learn of.
    Outcome listing = Outcome::Ok;
    Outcome fileOpen = Outcome::Ok;  // of every file open; Ok gives descriptor 3
    std::vector<Row> rows;
    std::optional<uint64_t> tableVersion;  // none: every lookup lists the table
    // What ending a pid answers, apart from the rows: a pid that is listed but has no entry here
    // is NotFound, like a process that vanished after the listing.
    std::map<int32_t, std::pair<Outcome, Termination>> terminations;
    Outcome commandLine = Outcome::Ok;
    // The paths are stored in upper case, so that looking a key up ignores case as the Windows
    // registry does. Tests reach the map through key(), which does the conversion.
    std::map<std::tuple<RegistryRootKey, RegistryView, std::wstring>, Key> keys;

    // Makes the key on first use. The reference stays good while other keys are added, since a
    // std::map does not move its elements, so a test can keep it and go on scripting.
    Key& key(RegistryRootKey root, RegistryView view, const std::wstring& path) {
        return keys[{root, view, upperCopy(path)}];
    }
    // An uninstall entry under a root and view, with its DisplayName and further values.
    void entry(RegistryRootKey root, RegistryView view, const std::wstring& name,
               std::vector<std::pair<std::wstring, std::wstring>> values) {
        // An entry has to be in two places: as a name in the list the core goes through, and as a
        // key of its own holding the values. Entries of one root and view are listed in the order
        // they are added here.
        const std::wstring list(kUninstallKeyPath);
        key(root, view, list).subkeys.push_back(name);
        key(root, view, list + L"\\" + name).values = std::move(values);
    }

    int listings = 0;  // listings made

    Outcome listProcesses(const ProcessVisitor& visit) override {
        // Counted before the outcome is looked at, so a listing that fails counts too.
        ++listings;
        if (listing != Outcome::Ok) {
            return listing;
        }
        for (const Row& r : rows) {
            ProcessRow row{r.pid, r.name, std::nullopt, r.pathOutcome};
            if (!r.path.empty()) {
                row.path = r.path;
            }
            // A visitor that returns false has seen enough. Stopping early is no failure, so the
            // listing still answers Ok.
            if (!visit(row)) {
                break;
            }
        }
        return Outcome::Ok;
    }
    std::optional<uint64_t> processTableVersion() override { return tableVersion; }
    Outcome openFile(const std::wstring&, int32_t& descriptor) override {
        // The descriptor is set for a successful open alone; after a failure the caller's variable
        // holds what it held before.
        if (fileOpen == Outcome::Ok) {
            descriptor = 3;
        }
        return fileOpen;
    }
    Outcome readCommandLine(int32_t, std::wstring& text) override {
        if (commandLine == Outcome::Ok) {
            text = L"cmd";
        }
        return commandLine;
    }
    Outcome terminateProcess(int32_t pid, Termination& what) override {
        // `what` is filled in even if the outcome is a failure. The recorder's test needs that to
        // script a termination that says Ended and fails all the same.
        const auto it = terminations.find(pid);
        if (it == terminations.end()) {
            return Outcome::NotFound;
        }
        what = it->second.second;
        return it->second.first;
    }
    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& opened) override {
        // A key that was never scripted is NotFound. One that was can still refuse to open, with
        // the outcome given in `open`.
        const auto it = keys.find({root, view, upperCopy(path)});
        if (it == keys.end()) {
            return Outcome::NotFound;
        }
        if (it->second.open != Outcome::Ok) {
            return it->second.open;
        }
        // The opened key refers to the scripted one and copies nothing, so it has to be let go
        // before the platform, and later changes to the script show through it.
        opened = std::make_unique<OpenKey>(it->second);
        return Outcome::Ok;
    }

  private:
    class OpenKey : public RegistryKey {
      public:
        explicit OpenKey(const Key& key) : key_(key) {}
        // Cleared first, so a listing that fails leaves no names from an earlier call.
        Outcome subkeyNames(std::vector<std::wstring>& names) override {
            names.clear();
            if (key_.list == Outcome::Ok) {
                names = key_.subkeys;
            }
            return key_.list;
        }
        Outcome readString(const std::wstring& name, std::wstring& value) override {
            // Looked at before the values, so a value can be scripted with its text and still fail
            // to be read. An empty `failingValue` stands for none, not for a value without a name.
            if (!key_.failingValue.empty() && equalsIgnoreCase(name, key_.failingValue)) {
                return key_.failingRead;
            }
            for (const auto& [n, v] : key_.values) {
                if (equalsIgnoreCase(n, name)) {
                    value = v;
                    return Outcome::Ok;
                }
            }
            return Outcome::NotFound;
        }

      private:
        const Key& key_;
    };
};

constexpr auto LM = RegistryRootKey::LocalMachine;
constexpr auto CU = RegistryRootKey::CurrentUser;
constexpr auto V64 = RegistryView::Bits64;
constexpr auto V32 = RegistryView::Bits32;
constexpr auto VDefault = RegistryView::Default;

// Turns a list into one text so that a single comparison checks content and order, for example
// "Tool64|Tool32|UserTool". An empty list gives an empty text.
std::wstring joined(const std::vector<std::wstring>& list) {
    std::wstring out;
    for (const auto& s : list) {
        out += (out.empty() ? L"" : L"|") + s;
    }
    return out;
}

TEST(CoreMachineTest, UninstallSearchesReadTheSixtyFourBitViewThenTheThirtyTwoBitViewThenTheUser) {
    auto platform = std::make_shared<ScriptedPlatform>();
    // The entries are added in the reverse of the expected order, user first and 64-bit view last,
    // so the order of the results comes from the search and not from the script.
    platform->entry(CU, VDefault, L"UserTool",
                    {{L"DisplayName", L"Tool (user)"}, {L"InstallLocation", L"C:\\Users\\t\\"}});
    platform->entry(LM, V32, L"Tool32",
                    {{L"DisplayName", L"Tool 32"}, {L"InstallLocation", L"C:\\x86\\Tool\\"}});
    platform->entry(LM, V64, L"Tool64", {{L"DisplayName", L"Tool 64"}});
    // In the first view searched and with an install location, so it would be the answer below if
    // an entry without a DisplayName could match.
    platform->entry(LM, V64, L"NoName", {{L"InstallLocation", L"C:\\nameless\\"}});
    CoreMachine machine(platform);

    // The old content has to be gone afterwards: a search replaces the list and does not append to
    // it.
    std::vector<std::wstring> keys{L"stale"};
    ASSERT_EQ(machine.RegUtil_GetProductKeysFromSubStr(L"Tool", keys), 0);
    EXPECT_EQ(joined(keys), L"Tool64|Tool32|UserTool");

    std::wstring value;
    // Tool64 matches first but has no InstallLocation, so the search goes on to Tool32 and does
    // not end with "not found".
    EXPECT_EQ(machine.RegUtil_GetProductInstallLocation(L"Tool", value), 0);
    EXPECT_EQ(value, L"C:\\x86\\Tool\\") << "the first entry that has one, in root order";
    // The full DisplayName picks the user's entry, the last one searched. The value's name is
    // given in lower case to show that its case does not matter.
    EXPECT_EQ(machine.RegUtil_GetProductValue(L"Tool (user)", L"installlocation", value), 0);
    EXPECT_EQ(value, L"C:\\Users\\t\\");
    // The empty text is part of any DisplayName, so the named entries all match and the first with
    // an install location wins. That is Tool32, since Tool64 has none and NoName has no name to
    // match.
    EXPECT_EQ(machine.RegUtil_GetProductValueFromSubString(L"", L"InstallLocation", value), 0);
    EXPECT_EQ(value, L"C:\\x86\\Tool\\") << "an entry without a DisplayName is never matched";
}

// What is not there is passed over; what could not be read makes a search that found nothing
// else say it is incomplete, never "not found".
TEST(CoreMachineTest, UninstallSearchesThatCouldNotReadEverythingSaySo) {
    struct Case {
        const char* what;
        Outcome outcome;  // of reading the 32-bit view's entry "Hidden" (App hidden)
        bool complete;    // whether the searches may answer "not found"
    };
    const std::wstring list = std::wstring(kUninstallKeyPath);
    const std::wstring hidden = list + L"\\Hidden";
    using Damage = void (*)(ScriptedPlatform&, const std::wstring&, const std::wstring&, Outcome);
    // The three steps at which reading an entry can break, from the outside in: listing the view's
    // entries, opening the entry, reading its name. They are functions and not finished platforms,
    // so that each can be combined with each outcome below.
    const std::pair<const char*, Damage> damages[] = {
        {"the list of entries", [](ScriptedPlatform& p, const std::wstring& l, const std::wstring&,
                                   Outcome o) { p.key(LM, V32, l).list = o; }},
        {"the entry", [](ScriptedPlatform& p, const std::wstring&, const std::wstring& h,
                         Outcome o) { p.key(LM, V32, h).open = o; }},
        {"its DisplayName",
         [](ScriptedPlatform& p, const std::wstring&, const std::wstring& h, Outcome o) {
             // The name stays among the entry's values; the failing read comes before it.
             p.key(LM, V32, h).failingValue = L"DisplayName";
             p.key(LM, V32, h).failingRead = o;
         }},
    };
    for (const auto& [part, damage] : damages) {
        // Twelve combinations in all. NotFound and Gone both mean there is nothing to miss, so the
        // search stays complete; AccessDenied and Other mean there may be an entry nobody saw.
        for (const Case& c : {Case{"not there", Outcome::NotFound, true},
                              Case{"vanished meanwhile", Outcome::Gone, true},
                              Case{"denied", Outcome::AccessDenied, false},
                              Case{"unreadable", Outcome::Other, false}}) {
            SCOPED_TRACE(std::string(part) + " " + c.what);
            auto platform = std::make_shared<ScriptedPlatform>();
            // The damaged entry lies between these two in search order. Finding Mine as well as
            // Open shows that the search went on past what it could not read.
            platform->entry(LM, V64, L"Open", {{L"DisplayName", L"App open"}, {L"Version", L"1"}});
            platform->entry(LM, V32, L"Hidden", {{L"DisplayName", L"App hidden"}});
            platform->entry(CU, VDefault, L"Mine", {{L"DisplayName", L"App mine"}});
            damage(*platform, list, hidden, c.outcome);
            CoreMachine machine(platform);

            std::vector<std::wstring> keys;
            // The status and the list are independent: an incomplete search still hands over the
            // keys it found.
            EXPECT_EQ(machine.RegUtil_GetProductKeysFromSubStr(L"App", keys),
                      c.complete ? 0 : kStatusIncomplete);
            EXPECT_EQ(joined(keys), L"Open|Mine") << "what could be read is listed";

            // Found in what could be read: an answer either way.
            std::wstring value;
            // An incomplete search matters only when the answer is missing. Here the entry is
            // found and its value read, so the unread one changes nothing.
            EXPECT_EQ(machine.RegUtil_GetProductValue(L"App open", L"Version", value), 0);
            EXPECT_EQ(value, L"1");
            // Not found in it: "not found" only where nothing was left unread.
            EXPECT_EQ(machine.RegUtil_GetProductValue(L"App hidden", L"DisplayName", value),
                      c.complete ? -1 : kStatusIncomplete);
            EXPECT_EQ(
                machine.RegUtil_GetProductValueFromSubString(L"hidden", L"DisplayName", value),
                c.complete ? -1 : kStatusIncomplete);
            // This operation reports with registry statuses of its own: the same two cases are
            // kStatusRegistryNotFound and kStatusRegistryFailed here, not -1 and
            // kStatusIncomplete.
            EXPECT_EQ(machine.RegUtil_GetProductInstallLocation(L"hidden", value),
                      c.complete ? kStatusRegistryNotFound : kStatusRegistryFailed);

            // The value asked for, of an entry that matches.
            auto valued = std::make_shared<ScriptedPlatform>();
            // The entry and its DisplayName can be read this time, and the failure is in the value
            // asked for. A match whose value is unreadable must not pass as one that lacks the
            // value.
            valued->entry(LM, V64, L"Open", {{L"DisplayName", L"App open"}});
            valued->key(LM, V64, list + L"\\Open").failingValue = L"InstallLocation";
            valued->key(LM, V64, list + L"\\Open").failingRead = c.outcome;
            CoreMachine valuedMachine(valued);
            EXPECT_EQ(valuedMachine.RegUtil_GetProductValue(L"App open", L"InstallLocation", value),
                      c.complete ? -1 : kStatusIncomplete);
            EXPECT_EQ(valuedMachine.RegUtil_GetProductInstallLocation(L"open", value),
                      c.complete ? kStatusRegistryNotFound : kStatusRegistryFailed);
        }
    }
}

TEST(CoreMachineTest, RegistryOutcomesBecomeTheRegistryStatusesOfEachOperation) {
    struct Case {
        // The outcome is scripted for opening the key, so in the failing cases no value is ever
        // reached. The two statuses show that the first two operations tell the causes apart,
        // while the third answers -1 for all of them.
        Outcome open;
        int32_t openStatus;  // RegOpenKey and RegQueryValue
        int32_t readStatus;  // RegUtil_ReadStringFromRegistry
    };
    for (const Case& c :
         {Case{Outcome::Ok, 0, 0}, Case{Outcome::NotFound, 2, -1}, Case{Outcome::Gone, 2, -1},
          Case{Outcome::AccessDenied, 5, -1}, Case{Outcome::Other, 1, -1}}) {
        SCOPED_TRACE(outcomeName(c.open));
        auto platform = std::make_shared<ScriptedPlatform>();
        ScriptedPlatform::Key& key = platform->key(LM, VDefault, L"SOFTWARE\\Vendor");
        key.open = c.open;
        key.values = {{L"Path", L"C:\\Vendor"}};
        CoreMachine machine(platform);
        // Set anew for each case, so that the check below can tell a value written by a failed
        // read from one left alone.
        std::wstring value = L"untouched";
        EXPECT_EQ(machine.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE\\Vendor"), c.openStatus);
        // Asks for "path" where the key has "Path": the case of a value's name does not matter
        // here either.
        EXPECT_EQ(
            machine.RegQueryValue(kRegistryRootLocalMachine, L"SOFTWARE\\Vendor", L"path", value),
            c.openStatus);
        EXPECT_EQ(value, c.open == Outcome::Ok ? L"C:\\Vendor" : L"untouched");
        EXPECT_EQ(machine.RegUtil_ReadStringFromRegistry(kRegistryRootLocalMachine,
                                                         L"SOFTWARE\\Vendor", L"Path", value),
                  c.readStatus);
    }
    CoreMachine machine(std::make_shared<ScriptedPlatform>());
    EXPECT_EQ(machine.RegOpenKey(0x80000003u, L"SOFTWARE"), kStatusRegistryNotFound)
        << "a root the core does not read";
}

// Writes down what the core tells it, one line per match, reading each entry's InstallLocation
// from the key it is handed.
class RecordingObserver final : public MatchObserver {
  public:
    // A row without a path is written with "-", for example "process 7 A.exe -".
    void processMatched(const ProcessRow& row) override {
        told.push_back(L"process " + std::to_wstring(row.pid) + L" " + std::wstring(row.name) +
                       L" " + std::wstring(row.path.value_or(L"-")));
    }
    void uninstallEntryMatched(const UninstallEntryMatch& entry) override {
        std::wstring location;
        // Reads from the key while the core is still in the call, which shows that the key handed
        // over is open and is the matched entry's own. Any outcome but Ok is written as "-".
        if (entry.key.readString(L"InstallLocation", location) != Outcome::Ok) {
            location = L"-";
        }
        told.push_back(std::wstring(L"entry ") +
                       (entry.root == RegistryRootKey::LocalMachine ? L"LM " : L"CU ") +
                       (entry.view == V64   ? L"64 "
                        : entry.view == V32 ? L"32 "
                                            : L"default ") +
                       std::wstring(entry.keyPath) + L" \"" + std::wstring(entry.displayName) +
                       L"\" " + location);
    }
    // In the order told, which the test compares too.
    std::vector<std::wstring> told;
};

// The observer hears of what a lookup or search answers with, as it matches, and of nothing
// else: not the rows and entries passed over, not a listing of every name. Alike whether the
// lookups list the table or answer from its index.
TEST(CoreMachineTest, TellsTheObserverWhatEachLookupAndSearchMatched) {
    const std::wstring list(kUninstallKeyPath);
    struct Case {
        const char* what;
        std::function<void(CoreMachine&)> call;
        std::vector<std::wstring> told;
    };
    // Each case has the call, with its own check of the answer, and the lines the observer must
    // have written by the end of it. An empty list means that nothing may be told.
    const std::vector<Case> cases = {
        {"the first process of a name",
         [](CoreMachine& m) {
             // Asked in upper case and answered with pid 5, the first row of the name. Pids 7 and
             // 9 match as well but are not the answer, so they are not told.
             int32_t pid = 0;
             EXPECT_EQ(m.GetProcessIdByEXE(L"A.EXE", pid), 0);
         },
         {L"process 5 a.exe C:\\a.exe"}},
        {"every process of a name",
         [](CoreMachine& m) {
             std::vector<int32_t> pids;
             EXPECT_EQ(m.GetProcessIdListByEXE(L"a.exe", pids), 0);
         },
         {L"process 5 a.exe C:\\a.exe", L"process 7 A.exe -", L"process 9 a.exe C:\\b\\a.exe"}},
        {"every process of a name that has a path",
         [](CoreMachine& m) {
             // Pid 7 has the name but no path to give, so it is no part of the answer and is left
             // out, unlike in the case before.
             std::vector<std::wstring> paths;
             EXPECT_EQ(m.GetExeFullPathFromProcessName(L"a.exe", paths), 0);
         },
         {L"process 5 a.exe C:\\a.exe", L"process 9 a.exe C:\\b\\a.exe"}},
        {"the process of a name and path",
         [](CoreMachine& m) {
             // Pid 5 has the name but another path and is not told. The path is asked for in
             // another case than the table has it.
             int32_t pid = 0;
             EXPECT_EQ(m.GetProcessPidByEXEAndPath(L"a.exe", L"c:\\B\\A.EXE", pid), 0);
             EXPECT_EQ(pid, 9);
         },
         {L"process 9 a.exe C:\\b\\a.exe"}},
        {"no process of that path",
         [](CoreMachine& m) {
             // No match is still status 0 for this operation, so the status alone does not say
             // whether a process was found.
             int32_t pid = 0;
             EXPECT_EQ(m.GetProcessPidByEXEAndPath(L"a.exe", L"C:\\c\\a.exe", pid), 0);
         },
         {}},
        {"a name that none runs",
         [](CoreMachine& m) {
             int32_t pid = 0;
             EXPECT_EQ(m.GetProcessIdByEXE(L"z.exe", pid), kStatusNoSuchProcess);
         },
         {}},
        {"a listing of every name",
         [](CoreMachine& m) {
             // The listing answers with names and matches nothing, so none of the rows is told.
             std::vector<std::wstring> names;
             EXPECT_EQ(m.GetProcessListOfNames(names), 0);
         },
         {}},
        {"the entry whose value a search gives, in its root and view",
         [](CoreMachine& m) {
             // Tool64 is searched first and its name matches, but it has no UninstallString. It is
             // passed over without being told, and Tool32, which gives the value, is the one entry
             // told.
             std::wstring value;
             EXPECT_EQ(m.RegUtil_GetProductValueFromSubString(L"Tool", L"UninstallString", value),
                       0);
         },
         {L"entry LM 32 " + list + L"\\Tool32 \"Tool 32\" C:\\x86\\Tool\\"}},
        {"the entry of a DisplayName",
         [](CoreMachine& m) {
             std::wstring value;
             EXPECT_EQ(m.RegUtil_GetProductValue(L"Tool (user)", L"InstallLocation", value), 0);
         },
         {L"entry CU default " + list + L"\\UserTool \"Tool (user)\" C:\\Users\\t\\"}},
        {"the entry of an install location",
         [](CoreMachine& m) {
             std::wstring value;
             EXPECT_EQ(m.RegUtil_GetProductInstallLocation(L"Tool", value), 0);
         },
         {L"entry LM 32 " + list + L"\\Tool32 \"Tool 32\" C:\\x86\\Tool\\"}},
        {"every entry whose key a search lists",
         [](CoreMachine& m) {
             // All three are told, in search order, since the key of each is part of the answer.
             // Tool64 shows "-" because it has no InstallLocation.
             std::vector<std::wstring> keys;
             EXPECT_EQ(m.RegUtil_GetProductKeysFromSubStr(L"Tool", keys), 0);
         },
         {L"entry LM 64 " + list + L"\\Tool64 \"Tool 64\" -",
          L"entry LM 32 " + list + L"\\Tool32 \"Tool 32\" C:\\x86\\Tool\\",
          L"entry CU default " + list + L"\\UserTool \"Tool (user)\" C:\\Users\\t\\"}},
        {"a search that finds nothing",
         [](CoreMachine& m) {
             // Three entries match "Tool" but none has the value, so there is no answer and none
             // of them is told.
             std::wstring value;
             EXPECT_EQ(m.RegUtil_GetProductValueFromSubString(L"Tool", L"Missing", value), -1);
         },
         {}},
    };
    auto platform = std::make_shared<ScriptedPlatform>();
    // Pid 6 has another name and must never be told. Pid 7 has the name in another case and no
    // path, which the cases above treat differently by what they ask for.
    platform->rows = {{5, L"a.exe", L"C:\\a.exe"},
                      {6, L"other.exe", L"C:\\other.exe"},
                      {7, L"A.exe", L""},
                      {9, L"a.exe", L"C:\\b\\a.exe"}};
    platform->entry(LM, V64, L"Tool64", {{L"DisplayName", L"Tool 64"}});
    platform->entry(LM, V32, L"Tool32",
                    {{L"DisplayName", L"Tool 32"},
                     {L"UninstallString", L"x"},
                     {L"InstallLocation", L"C:\\x86\\Tool\\"}});
    platform->entry(CU, VDefault, L"UserTool",
                    {{L"DisplayName", L"Tool (user)"},
                     {L"UninstallString", L"y"},
                     {L"InstallLocation", L"C:\\Users\\t\\"}});
    // The first round has no table version, so each lookup lists the table as it goes. The second
    // has a version that stays at 1, so a listing made once can be used again.
    for (const std::optional<uint64_t> version :
         {std::optional<uint64_t>(), std::optional<uint64_t>(1)}) {
        platform->tableVersion = version;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (version ? ", from the index" : ", listed"));
            // A new observer and a new core for each case, so no line and no index is left over
            // from the case before.
            auto observer = std::make_shared<RecordingObserver>();
            CoreMachine machine(platform, observer);
            if (version) {
                // Without this call the first lookup would have to list the table itself, and the
                // round would not test the answers from the index.
                std::vector<std::wstring> names;
                ASSERT_EQ(machine.GetProcessListOfNames(names), 0);  // indexes the table
            }
            c.call(machine);
            EXPECT_EQ(observer->told, c.told);
        }
    }
    // Without an observer the same calls answer alike.
    CoreMachine plain(platform);
    // The calls carry their own checks of status and value, so running them again is the whole
    // test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call(plain);
    }
}

TEST(CoreMachineTest, AProcessTableThatCannotBeListedIsAFailureNotAnAbsence) {
    auto platform = std::make_shared<ScriptedPlatform>();
    // The process asked for is in the table, so answering "no such process" would be wrong: the
    // core cannot know.
    platform->rows = {{5, L"a.exe", L"C:\\a.exe"}};
    platform->listing = Outcome::AccessDenied;
    CoreMachine machine(platform);
    // The outputs start with leftovers, so the checks show that a failure resets them and a caller
    // cannot take an old pid or path for an answer.
    int32_t pid = 77;
    EXPECT_EQ(machine.GetProcessIdByEXE(L"a.exe", pid), -1);
    EXPECT_EQ(pid, 0);
    std::vector<int32_t> pids{1};
    EXPECT_EQ(machine.GetProcessIdListByEXE(L"a.exe", pids), -1);
    EXPECT_TRUE(pids.empty());
    std::vector<std::wstring> list{L"stale"};
    EXPECT_EQ(machine.GetExeFullPathFromProcessName(L"a.exe", list), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(machine.GetProcessListOfNames(list), -1);
    EXPECT_EQ(machine.GetProcessPidByEXEAndPath(L"a.exe", L"C:\\a.exe", pid), -1);
    // The listing fails before any process can be ended, so the count has to come back as 0 along
    // with the failure.
    int32_t terminated = 9;
    EXPECT_EQ(machine.TerminateAllProcessesByEXE(L"a.exe", terminated), -1);
    EXPECT_EQ(terminated, 0);
}

// A process whose image path could not be read may run any image: the lookups that answer from
// paths cannot say "not there" while one of the name is such a process, and answer that they are
// incomplete (a failure, as the watch counts it); one found elsewhere stands. The lookups by name
// find it as any other. Alike whether the core lists afresh or answers from its index.
TEST(CoreMachineTest, LookupsByPathFailWhereAProcessOfTheNameCouldNotBeInspected) {
    struct Case {
        Outcome pathOutcome;  // of pid 11, a tool.exe without a path
        bool unread;          // whether its path counts as unread
    };
    // Whether a status counts as a failure is decided by the operation's own facts, so the tests
    // check that the new status is known there and not just returned.
    const auto fails = [](OperationId id, int32_t status) {
        return operationFacts(id).fails(status);
    };
    for (const std::optional<uint64_t> version :
         {std::optional<uint64_t>(), std::optional<uint64_t>(1)}) {
        // Without a path because there is none (NotFound) or because the process has ended (Gone),
        // a process cannot be the one asked for. Denied or failed, it could be.
        for (const Case& c : {Case{Outcome::NotFound, false}, Case{Outcome::Gone, false},
                              Case{Outcome::AccessDenied, true}, Case{Outcome::Other, true}}) {
            SCOPED_TRACE(std::string(outcomeName(c.pathOutcome)) +
                         (version ? ", from the index" : ", listed afresh"));
            auto platform = std::make_shared<ScriptedPlatform>();
            platform->tableVersion = version;
            // One process with a path, one of the same name in other case without a path, and one
            // of another name whose path is denied in all cases. The last must not affect
            // questions about tool.exe.
            platform->rows = {{10, L"tool.exe", L"C:\\a\\tool.exe"},
                              {11, L"TOOL.EXE", L"", c.pathOutcome},
                              {12, L"other.exe", L"", Outcome::AccessDenied}};
            CoreMachine machine(platform);

            // Two old elements and one expected, so neither appending nor overwriting from the
            // front would pass.
            std::vector<std::wstring> paths{L"stale", L"stale"};
            const int32_t listed = machine.GetExeFullPathFromProcessName(L"tool.exe", paths);
            EXPECT_EQ(listed, c.unread ? kStatusIncomplete : 0);
            EXPECT_EQ(fails(OperationId::GetExeFullPathFromProcessName, listed), c.unread);
            EXPECT_EQ(paths, std::vector<std::wstring>{L"C:\\a\\tool.exe"})
                << "the paths that could be read, either way";

            int32_t pid = 77;
            // Pid 11 may be unread at this point, but pid 10 answers the question, so nothing is
            // in doubt.
            EXPECT_EQ(machine.GetProcessPidByEXEAndPath(L"tool.exe", L"c:\\A\\TOOL.EXE", pid), 0);
            EXPECT_EQ(pid, 10) << "a process found stands";
            // Pid 10 runs from another folder, so the answer hangs on pid 11. If its path was
            // unread it might be this very file, and the status says incomplete; otherwise the
            // answer is 0 with pid 0, meaning not there.
            const int32_t elsewhere =
                machine.GetProcessPidByEXEAndPath(L"tool.exe", L"C:\\b\\tool.exe", pid);
            EXPECT_EQ(elsewhere, c.unread ? kStatusIncomplete : 0);
            EXPECT_EQ(fails(OperationId::GetProcessPidByEXEAndPath, elsewhere), c.unread);
            EXPECT_EQ(pid, 0);

            // Only the processes of the name asked count.
            EXPECT_EQ(machine.GetProcessPidByEXEAndPath(L"none.exe", L"C:\\none.exe", pid), 0);
            // The two operations say "none of that name" differently: the one before answers 0,
            // this one kStatusNoSuchProcess.
            EXPECT_EQ(machine.GetExeFullPathFromProcessName(L"none.exe", paths),
                      kStatusNoSuchProcess);
            // The only process of this name has an unread path, so there is no path to list, and
            // "no such process" would be untrue.
            EXPECT_EQ(machine.GetExeFullPathFromProcessName(L"other.exe", paths),
                      kStatusIncomplete);
            EXPECT_TRUE(paths.empty());

            // By name, it is found as any process.
            EXPECT_EQ(machine.GetProcessIdByEXE(L"tool.exe", pid), 0);
            EXPECT_EQ(pid, 10);
            std::vector<int32_t> pids;
            EXPECT_EQ(machine.GetProcessIdListByEXE(L"tool.exe", pids), 0);
            // Pid 11 is found under TOOL.EXE: the lookups by name do not need the path and so do
            // not care why it is missing.
            EXPECT_EQ(pids, (std::vector<int32_t>{10, 11}));
            std::vector<std::wstring> names;
            EXPECT_EQ(machine.GetProcessListOfNames(names), 0);
            // Names that differ only in case, such as tool.exe and TOOL.EXE, are not merged into
            // one.
            EXPECT_EQ(names.size(), 3u);
        }
    }
}

// A file that is not there is the open's "not found" (-1); one that is there and could not be
// opened is a failure of its own, so that an executable the signature check cannot read fails
// its question rather than passing as one that does not match.
TEST(CoreMachineTest, AFileThatCannotBeOpenedIsAFailureNotAnAbsence) {
    struct Case {
        Outcome outcome;
        int32_t status;
        bool fails;
    };
    // A successful open returns the descriptor itself, 3 from the scripted platform, so the status
    // is also the result. The -1 for an absent file does not count as a failure, while the two
    // file statuses do.
    for (const Case& c : {Case{Outcome::Ok, 3, false}, Case{Outcome::NotFound, -1, false},
                          Case{Outcome::Gone, -1, false},
                          Case{Outcome::AccessDenied, kStatusFileAccessDenied, true},
                          Case{Outcome::Other, kStatusFileFailed, true}}) {
        SCOPED_TRACE(outcomeName(c.outcome));
        auto platform = std::make_shared<ScriptedPlatform>();
        platform->fileOpen = c.outcome;
        CoreMachine machine(platform);
        const int32_t status = machine.OpenFileReadOnly(L"C:\\Temp\\tool.exe");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(operationFacts(OperationId::OpenFileReadOnly).fails(status), c.fails);
    }
}

TEST(CoreMachineTest, TerminationOutcomesCountOnlyProcessesThatEnded) {
    auto platform = std::make_shared<ScriptedPlatform>();
    // Pid 4 would end if asked to but has another name, so it would raise the count if it were
    // touched. Pid 5 is listed and has no termination scripted, as if it had vanished in between.
    platform->rows = {{1, L"p.exe", L""},     {2, L"P.EXE", L""}, {3, L"p.exe", L""},
                      {4, L"other.exe", L""}, {5, L"p.exe", L""}, {6, L"p.exe", L""}};
    platform->terminations = {{1, {Outcome::Ok, Termination::Ended}},
                              {2, {Outcome::Ok, Termination::Survived}},
                              {3, {Outcome::Gone, Termination::Survived}},
                              {4, {Outcome::Ok, Termination::Ended}},
                              {6, {Outcome::Ok, Termination::Ended}}};  // 5 vanished: NotFound
    CoreMachine machine(platform);
    int32_t terminated = -1;
    // Of the five named p.exe two end, and the call still succeeds: a survivor or a process
    // already gone is not a failure here, it just is not counted.
    EXPECT_EQ(machine.TerminateAllProcessesByEXE(L"p.exe", terminated), 0);
    EXPECT_EQ(terminated, 2) << "ended: 1 and 6; survived, gone or vanished: not counted";

    // A refusal does not stop the others being ended, and the call fails at the end; any other
    // failure ends the call at once.
    struct Refusal {
        Outcome outcome;
        int32_t ended;
    };
    // Pid 3 refuses, with pid 1 ended before it and pids 5 and 6 still to come. After a denial the
    // call goes on and ends 6 as well, which makes 2; after any other failure it stops with 1.
    for (const Refusal r : {Refusal{Outcome::AccessDenied, 2}, Refusal{Outcome::Other, 1}}) {
        SCOPED_TRACE(outcomeName(r.outcome));
        platform->terminations[3] = {r.outcome, Termination::Survived};
        EXPECT_EQ(machine.TerminateAllProcessesByEXE(L"p.exe", terminated), -1);
        EXPECT_EQ(terminated, r.ended) << "1 before the refusal; 6 after it only past a denial";
    }

    struct ByPid {
        int32_t pid;
        int32_t status;
        int32_t terminated;
    };
    // Pid 3 still has the Other outcome from the last round above, hence -1. Pid 2 survived, which
    // is status 0 with a count of 0: the caller has to look at the count to know whether it ended.
    for (const ByPid& c :
         {ByPid{1, 0, 1}, ByPid{2, 0, 0}, ByPid{3, -1, 0}, ByPid{5, kStatusNoSuchProcess, 0}}) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(machine.TerminateProcessByProcessID(c.pid, terminated), c.status);
        EXPECT_EQ(terminated, c.terminated);
    }
    // For a single pid, gone is the same as not found, whereas the call by name passes over it
    // without a word.
    platform->terminations[3] = {Outcome::Gone, Termination::Survived};
    EXPECT_EQ(machine.TerminateProcessByProcessID(3, terminated), kStatusNoSuchProcess);
}

TEST(CoreMachineTest, CommandLineOutcomes) {
    auto platform = std::make_shared<ScriptedPlatform>();
    CoreMachine machine(platform);
    // One core serves all the outcomes, so the command line has to be read from the platform for
    // each call and not kept from the one before.
    for (const auto& [outcome, status] :
         std::vector<std::pair<Outcome, int32_t>>{{Outcome::Ok, 0},
                                                  {Outcome::NotFound, kStatusNoSuchProcess},
                                                  {Outcome::Gone, kStatusNoSuchProcess},
                                                  {Outcome::AccessDenied, -1},
                                                  {Outcome::Other, -1}}) {
        SCOPED_TRACE(outcomeName(outcome));
        platform->commandLine = outcome;
        std::wstring text = L"untouched";
        EXPECT_EQ(machine.GetProcessCommandLine(7, text), status);
        // A failed read leaves the caller's text as it was, unlike the process lookups, which
        // reset their outputs.
        EXPECT_EQ(text, outcome == Outcome::Ok ? L"cmd" : L"untouched");
    }
}

// Within a question the lookups answer from the listing its first lookup made, whatever the
// platform's table version does meanwhile; a termination through the core, or the next question,
// lists again. Outside a question the version decides, and a platform without one lists for
// every lookup.
TEST(CoreMachineQuestionTest, AQuestionAnswersFromOneListingUntilATermination) {
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->rows = {{5, L"a.exe", L"C:\\a.exe"}, {6, L"b.exe", L"C:\\b.exe"}};
    platform->terminations[6] = {Outcome::Ok, Termination::Ended};
    const std::shared_ptr<Machine> core = std::make_shared<CoreMachine>(platform);
    // Through a layer, as the host puts one above the core.
    useMachine(std::make_shared<MachineWrapper>(core));
    // Reached through the machine in use and not through `core`, so that the question and the
    // calls pass the wrapper on their way.
    Machine& machine = currentMachine();
    int32_t pid = 0;
    uint64_t number = 0;
    uint64_t again = 0;
    // Both kinds of platform go through the same steps. Inside a question they must behave alike,
    // and only the last part, outside one, tells them apart.
    for (const std::optional<uint64_t> start :
         {std::optional<uint64_t>(), std::optional<uint64_t>(1)}) {
        SCOPED_TRACE(start ? "a platform with a table version" : "a platform without one");
        platform->tableVersion = start;
        platform->listings = 0;
        {
            // The question lasts as long as this object, that is, to the end of the block.
            const Question question;
            ASSERT_EQ(machine.GetProcessListingNumber(number), 0);
            for (int lookup = 0; lookup < 20; ++lookup) {
                // The version moves before each lookup, from 2 up to 21. Outside a question each
                // move would call for a new listing, so the single listing counted below is the
                // question's doing.
                if (start) {
                    platform->tableVersion = *start + static_cast<uint64_t>(lookup) + 1;
                }
                // Made and destroyed in each turn of the loop. If its end closed the outer
                // question, the next lookup would list again and the count would go past 1.
                const Question nested;  // an inner question is part of the outer one
                ASSERT_EQ(machine.GetProcessIdByEXE(lookup % 2 ? L"A.EXE" : L"b.exe", pid), 0);
            }
            EXPECT_EQ(platform->listings, 1);
            ASSERT_EQ(machine.GetProcessListingNumber(again), 0);
            EXPECT_EQ(again, number);

            int32_t terminated = 0;
            // The termination works from the listing the question already has, and only what comes
            // after it needs a new one.
            ASSERT_EQ(machine.TerminateAllProcessesByEXE(L"b.exe", terminated), 0);
            EXPECT_EQ(platform->listings, 1) << "the termination ends the pids listed";
            ASSERT_EQ(machine.GetProcessIdByEXE(L"a.exe", pid), 0);
            EXPECT_EQ(platform->listings, 2) << "a termination makes the next lookup list again";
            ASSERT_EQ(machine.GetProcessListingNumber(again), 0);
            EXPECT_NE(again, number);
            // Kept for the next question, which has to have a number different from the last one
            // here.
            number = again;
        }
        {
            const Question next;
            ASSERT_EQ(machine.GetProcessIdByEXE(L"a.exe", pid), 0);
            EXPECT_EQ(platform->listings, 3) << "a new question lists again";
            ASSERT_EQ(machine.GetProcessListingNumber(again), 0);
            EXPECT_NE(again, number);
        }
        // Outside a question: one listing per version, or one per lookup without versions.
        platform->listings = 0;
        for (int lookup = 0; lookup < 3; ++lookup) {
            ASSERT_EQ(machine.GetProcessIdByEXE(L"a.exe", pid), 0);
        }
        // The version has stood still since the loop above, and yet one listing is expected: the
        // question's listing is not carried over to the lookups after it. From then on the
        // unchanged version lets the other two lookups share it.
        EXPECT_EQ(platform->listings, start ? 1 : 3);
        ASSERT_EQ(machine.GetProcessListingNumber(number), 0);
        ASSERT_EQ(machine.GetProcessListingNumber(again), 0);
        EXPECT_NE(number, again) << "outside a question no two calls share a number";
    }
    // The machine in use is shared by the whole test program, so it is put back to none for the
    // tests that follow.
    useMachine(nullptr);
}

// A caller that needs the whole table (the scan's uninspected processes, the processes a dry run
// reached) visits the listing that the lookups answer from, through every layer: within a
// question the question's listing, without listing again, in table order with the paths and why
// one is missing; outside a question on a platform without versions, a listing of its own; a
// failed listing is its outcome.
TEST(CoreMachineQuestionTest, TheListedProcessesAreTheQuestionsListing) {
    auto platform = std::make_shared<ScriptedPlatform>();
    platform->rows = {{5, L"a.exe", L"C:\\a.exe"}, {7, L"b.exe", L"", Outcome::AccessDenied}};
    useMachine(std::make_shared<MachineWrapper>(std::make_shared<CoreMachine>(platform)));
    Machine& machine = currentMachine();
    using Seen = std::tuple<int32_t, std::wstring, std::wstring, Outcome>;
    // Copies out the rows visited, with "-" for a missing path, and stops after `upTo` of them by
    // returning false from the visitor.
    const auto listed = [&](std::size_t upTo = 100) {
        std::vector<Seen> rows;
        const Outcome outcome = machine.visitListedProcesses([&](const ProcessRow& row) {
            rows.emplace_back(row.pid, std::wstring(row.name),
                              row.path ? std::wstring(*row.path) : L"-", row.pathOutcome);
            return rows.size() < upTo;
        });
        return std::make_pair(outcome, rows);
    };
    // The first row has a path, so its outcome has no meaning. NotFound is just the scripted row's
    // default, handed through unchanged.
    const std::vector<Seen> table = {{5, L"a.exe", L"C:\\a.exe", Outcome::NotFound},
                                     {7, L"b.exe", L"-", Outcome::AccessDenied}};
    {
        const Question question;
        int32_t pid = 0;
        ASSERT_EQ(machine.GetProcessIdByEXE(L"a.exe", pid), 0);
        // Added after the question has listed, so seeing pid 9 in the visits below would mean that
        // the table was listed anew.
        platform->rows.push_back({9, L"c.exe", L"C:\\c.exe"});  // started since the listing
        EXPECT_EQ(listed(), std::make_pair(Outcome::Ok, table));
        // The visitor stops after one row, which is still Ok: the outcome speaks of the listing,
        // not of how much of it was visited.
        EXPECT_EQ(listed(1), std::make_pair(Outcome::Ok, std::vector<Seen>{table[0]}));
        EXPECT_EQ(platform->listings, 1);
    }
    // The question is over, so the visit makes a listing of its own, the second, and now pid 9 is
    // in it.
    EXPECT_EQ(listed().second.size(), 3u);
    EXPECT_EQ(platform->listings, 2);
    platform->listing = Outcome::AccessDenied;
    {
        // A new question, so its first visit has to list, and the denial is passed on as it is
        // instead of showing an empty table.
        const Question question;
        EXPECT_EQ(listed().first, Outcome::AccessDenied);
    }
    useMachine(nullptr);
}

TEST(TerminationRecorderTest, RecordsThePidsThatEndedInOrderOnAnyPlatform) {
    auto platform = std::make_shared<ScriptedPlatform>();
    // The pids are not in numerical order, so the expected {3, 2} shows the order in which they
    // were ended and not a sorted list.
    platform->rows = {{3, L"p.exe", L""}, {1, L"p.exe", L""}, {2, L"p.exe", L""}};
    platform->terminations = {{3, {Outcome::Ok, Termination::Ended}},
                              {1, {Outcome::Ok, Termination::Survived}},
                              {2, {Outcome::Ok, Termination::Ended}}};
    // The recorder sits between the core and the scripted platform, so it sees the terminations
    // the core asks for, whichever operation they come from.
    auto recorder = std::make_shared<TerminationRecorder>(platform);
    CoreMachine machine(recorder);
    int32_t terminated = 0;
    ASSERT_EQ(machine.TerminateAllProcessesByEXE(L"p.exe", terminated), 0);
    // Pid 1 was asked to end but survived, so it is not among them.
    EXPECT_EQ(recorder->takeEndedPids(), (std::vector<int32_t>{3, 2}));
    EXPECT_TRUE(recorder->takeEndedPids().empty()) << "taken pids are gone";
    // A failure that claims Ended at the same time: the recorder has to go by the outcome first.
    // Pid 4 is not in the table, which does not matter for a termination by pid.
    platform->terminations[4] = {Outcome::Other, Termination::Ended};
    EXPECT_EQ(machine.TerminateProcessByProcessID(4, terminated), -1);
    EXPECT_TRUE(recorder->takeEndedPids().empty()) << "a failed termination ended nothing";
}

TEST(MachineInUseTest, BeforeAnyMachineNothingExists) {
    // With no machine set there is still an object to call, so callers need no null check. It
    // answers as a machine on which nothing exists.
    useMachine(nullptr);
    Machine& empty = currentMachine();
    int32_t pid = 5;
    // The answers are each operation's own "not there", not failures, and the pid is reset to 0 as
    // it is by a real lookup.
    EXPECT_EQ(empty.GetProcessIdByEXE(L"a.exe", pid), kStatusNoSuchProcess);
    EXPECT_EQ(pid, 0);
    std::wstring text;
    EXPECT_EQ(empty.RegOpenKey(kRegistryRootLocalMachine, L"SOFTWARE"), kStatusRegistryNotFound);
    EXPECT_EQ(empty.RegUtil_GetProductInstallLocation(L"a", text), kStatusRegistryNotFound);
    EXPECT_EQ(empty.OpenFileReadOnly(L"C:\\a"), -1);
    EXPECT_EQ(empty.rtLdrGetModulePathFromName(L"TALVOCore", text), -1);
}

}  // namespace core_machine_test
}  // namespace TALVO
