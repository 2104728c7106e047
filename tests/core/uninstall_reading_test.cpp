// The uninstall searches answered from one reading of the entries: within a question each root is
// listed once and each DisplayName read once, whatever the searches; across questions the reading
// is kept only while the platform's registry version stands; the answers and statuses are those
// of searches that read the entries afresh.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/MatchObserver.h"
#include "TALVO/Platform.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/Text.h"

namespace TALVO {
namespace uninstall_reading_test {

constexpr auto LM = RegistryRootKey::LocalMachine;
constexpr auto CU = RegistryRootKey::CurrentUser;

const std::wstring kList(kUninstallKeyPath);

// Where a key is, as the counts name it: "LM 64 PATH".
std::wstring placeOf(RegistryRootKey root, RegistryView view, const std::wstring& path) {
    return std::wstring(root == LM ? L"LM " : L"CU ") +
           (view == RegistryView::Bits64   ? L"64 "
            : view == RegistryView::Bits32 ? L"32 "
                                           : L"default ") +
           upperCopy(path);
}

// Counts the registry primitives that reach the platform below, by key, and answers a chosen
// outcome for chosen keys and values instead of theirs. Its registry version is scripted (none by
// default), or the platform's when `forwardVersion`.
class CountingPlatform final : public PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;

    std::map<std::wstring, int> opens;         // openKey, by place
    std::map<std::wstring, int> lists;         // subkeyNames, by place
    std::map<std::wstring, int> reads;         // readString, by place and value name: "PLACE|NAME"
    std::map<std::wstring, Outcome> failOpen;  // by place
    std::map<std::wstring, Outcome> failList;  // by place
    std::map<std::wstring, Outcome> failRead;  // by place and value name, as `reads`
    std::optional<uint64_t> version;
    bool forwardVersion = false;

    std::optional<uint64_t> registryVersion() override {
        return forwardVersion ? PlatformWrapper::registryVersion() : version;
    }

    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override {
        const std::wstring place = placeOf(root, view, path);
        ++opens[place];
        if (const auto it = failOpen.find(place); it != failOpen.end()) {
            return it->second;
        }
        std::unique_ptr<RegistryKey> below;
        const Outcome outcome = PlatformWrapper::openKey(root, view, path, below);
        if (outcome == Outcome::Ok) {
            key = std::make_unique<Key>(*this, place, std::move(below));
        }
        return outcome;
    }

    // The opens, lists and reads of DisplayName, summed over every key.
    int total(const std::map<std::wstring, int>& counts, const std::wstring& ending = L"") const {
        int sum = 0;
        for (const auto& [place, count] : counts) {
            if (place.size() >= ending.size() &&
                place.compare(place.size() - ending.size(), ending.size(), ending) == 0) {
                sum += count;
            }
        }
        return sum;
    }
    int displayNameReads() const { return total(reads, L"|DISPLAYNAME"); }
    // The largest count of any one key.
    static int most(const std::map<std::wstring, int>& counts, const std::wstring& ending) {
        int top = 0;
        for (const auto& [place, count] : counts) {
            if (place.size() >= ending.size() &&
                place.compare(place.size() - ending.size(), ending.size(), ending) == 0) {
                top = std::max(top, count);
            }
        }
        return top;
    }
    void clearCounts() {
        opens.clear();
        lists.clear();
        reads.clear();
    }

  private:
    class Key final : public RegistryKey {
      public:
        Key(CountingPlatform& platform, std::wstring place, std::unique_ptr<RegistryKey> below)
            : platform_(platform), place_(std::move(place)), below_(std::move(below)) {}
        Outcome subkeyNames(std::vector<std::wstring>& names) override {
            ++platform_.lists[place_];
            if (const auto it = platform_.failList.find(place_); it != platform_.failList.end()) {
                names.clear();
                return it->second;
            }
            return below_->subkeyNames(names);
        }
        Outcome readString(const std::wstring& name, std::wstring& value) override {
            const std::wstring read = place_ + L"|" + upperCopy(name);
            ++platform_.reads[read];
            if (const auto it = platform_.failRead.find(read); it != platform_.failRead.end()) {
                return it->second;
            }
            return below_->readString(name, value);
        }

      private:
        CountingPlatform& platform_;
        std::wstring place_;
        std::unique_ptr<RegistryKey> below_;
    };
};

// The places of the three lists, and of an entry of each root.
const std::wstring kList64 = placeOf(LM, RegistryView::Bits64, kList);
const std::wstring kList32 = placeOf(LM, RegistryView::Bits32, kList);
const std::wstring kListUser = placeOf(CU, RegistryView::Default, kList);
std::wstring entry64(const std::wstring& name) {
    return placeOf(LM, RegistryView::Bits64, kList + L"\\" + name);
}
std::wstring entry32(const std::wstring& name) {
    return placeOf(LM, RegistryView::Bits32, kList + L"\\" + name);
}

// A simulated machine with entries in each root: the 64-bit view, the 32-bit one (Wow6432Node)
// and the current user, some of whose DisplayNames share a part.
std::shared_ptr<SimulatedMachine> machineWithEntries() {
    auto machine = std::make_shared<SimulatedMachine>();
    const std::wstring lm = L"HKEY_LOCAL_MACHINE\\";
    const std::wstring wow =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\"
        L"CurrentVersion\\Uninstall\\";
    const std::wstring cu = L"HKEY_CURRENT_USER\\";
    EXPECT_EQ(machine->addRegistryKey(lm + kList + L"\\Tool64",
                                      {{L"DisplayName", L"Tool 64"}, {L"Version", L"6.4"}}),
              "");
    EXPECT_EQ(machine->addRegistryKey(lm + kList + L"\\Other", {{L"DisplayName", L"Other app"}}),
              "");
    EXPECT_EQ(machine->addRegistryKey(lm + kList + L"\\NoName", {{L"InstallLocation", L"C:\\n"}}),
              "");
    EXPECT_EQ(machine->addRegistryKey(wow + L"Tool32", {{L"DisplayName", L"Tool 32"},
                                                        {L"InstallLocation", L"C:\\x86\\Tool\\"},
                                                        {L"Version", L"3.2"}}),
              "");
    EXPECT_EQ(machine->addRegistryKey(
                  cu + kList + L"\\UserTool",
                  {{L"DisplayName", L"Tool (user)"}, {L"InstallLocation", L"C:\\Users\\t\\"}}),
              "");
    return machine;
}

// One search and what it answers, as text: its status and its out-value.
struct Call {
    const char* what;
    std::function<std::wstring(Machine&)> run;
    std::wstring answer;
};

std::wstring answered(int32_t status, const std::wstring& value) {
    return std::to_wstring(status) + L" " + value;
}

std::wstring joined(const std::vector<std::wstring>& list) {
    std::wstring out;
    for (const auto& s : list) {
        out += (out.empty() ? L"" : L"|") + s;
    }
    return out;
}

Call fromSubString(const char* what, std::wstring part, std::wstring name, std::wstring answer) {
    return {what,
            [part, name](Machine& m) {
                std::wstring value = L"-";
                const int32_t status = m.RegUtil_GetProductValueFromSubString(part, name, value);
                return answered(status, value);
            },
            std::move(answer)};
}
Call ofDisplayName(const char* what, std::wstring displayName, std::wstring name,
                   std::wstring answer) {
    return {what,
            [displayName, name](Machine& m) {
                std::wstring value = L"-";
                const int32_t status = m.RegUtil_GetProductValue(displayName, name, value);
                return answered(status, value);
            },
            std::move(answer)};
}
Call keysOf(const char* what, std::wstring part, std::wstring answer) {
    return {what,
            [part](Machine& m) {
                std::vector<std::wstring> keys{L"stale"};
                const int32_t status = m.RegUtil_GetProductKeysFromSubStr(part, keys);
                return answered(status, joined(keys));
            },
            std::move(answer)};
}
Call installLocation(const char* what, std::wstring part, std::wstring answer) {
    return {what,
            [part](Machine& m) {
                std::wstring value = L"-";
                const int32_t status = m.RegUtil_GetProductInstallLocation(part, value);
                return answered(status, value);
            },
            std::move(answer)};
}

// Every kind of search, in the order a scan might ask them, with today's answers: the first
// match in root order (64-bit view, 32-bit view, current user), entries without a DisplayName
// never matched, a matching entry without the value passed over.
std::vector<Call> everySearch() {
    return {
        keysOf("the keys of a part", L"Tool", L"0 Tool64|Tool32|UserTool"),
        fromSubString("the first entry that has the value", L"Tool", L"InstallLocation",
                      L"0 C:\\x86\\Tool\\"),
        fromSubString("a value of the first entry", L"Tool", L"Version", L"0 6.4"),
        fromSubString("the same again", L"Tool", L"InstallLocation", L"0 C:\\x86\\Tool\\"),
        fromSubString("a value names ignoring case", L"Tool", L"installlocation",
                      L"0 C:\\x86\\Tool\\"),
        fromSubString("the empty part matches every named entry", L"", L"InstallLocation",
                      L"0 C:\\x86\\Tool\\"),
        fromSubString("a part across two DisplayNames", L"64Other", L"Version", L"-1 -"),
        fromSubString("no entry has the value", L"Tool", L"Missing", L"-1 -"),
        fromSubString("a part none has", L"Nothing", L"Version", L"-1 -"),
        ofDisplayName("the entry of a DisplayName", L"Tool (user)", L"InstallLocation",
                      L"0 C:\\Users\\t\\"),
        ofDisplayName("DisplayNames compared whole", L"Tool", L"InstallLocation", L"-1 -"),
        installLocation("an install location", L"Tool", L"0 C:\\x86\\Tool\\"),
        installLocation("no install location", L"Other", L"2 -"),
        keysOf("the keys of another part", L"app", L"0 Other"),
        keysOf("the keys of every named entry", L"", L"0 Tool64|Other|Tool32|UserTool"),
    };
}

TEST(UninstallReadingTest, AQuestionListsEachRootOnceAndReadsEachDisplayNameOnce) {
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    for (const bool inQuestion : {false, true}) {
        SCOPED_TRACE(inQuestion ? "within a question" : "outside one, no registry version");
        auto counting = std::make_shared<CountingPlatform>(simulated->platform());
        CoreMachine machine(counting);
        if (inQuestion) {
            machine.questionBegins();
        }
        const std::vector<Call> calls = everySearch();
        for (const Call& call : calls) {
            EXPECT_EQ(call.run(machine), call.answer) << call.what;
        }
        if (inQuestion) {
            machine.questionEnds();
            EXPECT_EQ(counting->opens[kList64], 1);
            EXPECT_EQ(counting->opens[kList32], 1);
            EXPECT_EQ(counting->opens[kListUser], 1);
            EXPECT_EQ(counting->total(counting->lists), 3);
            EXPECT_EQ(counting->displayNameReads(), 5) << "each entry's, once";
            EXPECT_EQ(CountingPlatform::most(counting->reads, L"|INSTALLLOCATION"), 1)
                << "a value asked again is not read again";
        } else {
            // Each search reads every root and every DisplayName itself.
            const int searches = static_cast<int>(calls.size());
            EXPECT_EQ(counting->opens[kList64], searches);
            EXPECT_EQ(counting->displayNameReads(), 5 * searches);
        }
    }
}

// What could not be read makes a search that found nothing say so, within a question as
// outside one; what is not there, or vanished, is passed over.
TEST(UninstallReadingTest, WithinAQuestionTheIncompleteStatusesAreThoseOfFreshSearches) {
    const std::wstring hidden = entry32(L"Tool32");
    struct Damage {
        const char* what;
        std::function<void(CountingPlatform&, Outcome)> apply;
    };
    const Damage damages[] = {
        {"the 32-bit list", [](CountingPlatform& p, Outcome o) { p.failList[kList32] = o; }},
        {"the 32-bit entry", [&](CountingPlatform& p, Outcome o) { p.failOpen[hidden] = o; }},
        {"its DisplayName",
         [&](CountingPlatform& p, Outcome o) { p.failRead[hidden + L"|DISPLAYNAME"] = o; }},
    };
    const struct {
        Outcome outcome;
        bool complete;
    } outcomes[] = {{Outcome::NotFound, true},
                    {Outcome::Gone, true},
                    {Outcome::AccessDenied, false},
                    {Outcome::Other, false}};
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    for (const Damage& damage : damages) {
        for (const auto& o : outcomes) {
            for (const bool inQuestion : {false, true}) {
                SCOPED_TRACE(std::string(damage.what) + " " + outcomeName(o.outcome) +
                             (inQuestion ? ", within a question" : ", outside one"));
                auto counting = std::make_shared<CountingPlatform>(simulated->platform());
                damage.apply(*counting, o.outcome);
                CoreMachine machine(counting);
                if (inQuestion) {
                    machine.questionBegins();
                }
                const std::wstring unread = o.complete ? L"-1 -" : L"-2 -";
                for (const Call& call : {
                         keysOf("what could be read is listed", L"Tool",
                                o.complete ? L"0 Tool64|UserTool" : L"-2 Tool64|UserTool"),
                         fromSubString("found in what could be read", L"Tool", L"InstallLocation",
                                       L"0 C:\\Users\\t\\"),
                         fromSubString("not found in it", L"Tool 32", L"Version", unread),
                         ofDisplayName("nor by its DisplayName", L"Tool 32", L"Version", unread),
                         installLocation("nor its install location", L"32",
                                         o.complete ? L"2 -" : L"1 -"),
                     }) {
                    EXPECT_EQ(call.run(machine), call.answer) << call.what;
                }
                if (inQuestion) {
                    machine.questionEnds();
                }
            }
        }
    }
}

// A value asked of a matching entry that cannot be read, or whose entry vanished since the
// reading: the search goes on to the next match, and says it is incomplete when none answers.
TEST(UninstallReadingTest, AValueThatCannotBeReadOrWhoseEntryVanishedIsPassedOver) {
    const struct {
        const char* what;
        bool vanished;  // the entry cannot be opened again, rather than its value read
        Outcome outcome;
        const wchar_t* next;   // the search that finds it in the next entry
        const wchar_t* alone;  // the search of it alone
    } cases[] = {
        {"a value not there", false, Outcome::NotFound, L"0 C:\\Users\\t\\", L"-1 -"},
        {"a value denied", false, Outcome::AccessDenied, L"0 C:\\Users\\t\\", L"-2 -"},
        {"a value unreadable", false, Outcome::Other, L"0 C:\\Users\\t\\", L"-2 -"},
        {"an entry gone", true, Outcome::Gone, L"0 C:\\Users\\t\\", L"-1 -"},
        {"an entry not there", true, Outcome::NotFound, L"0 C:\\Users\\t\\", L"-1 -"},
        {"an entry denied", true, Outcome::AccessDenied, L"0 C:\\Users\\t\\", L"-2 -"},
    };
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto counting = std::make_shared<CountingPlatform>(simulated->platform());
        CoreMachine machine(counting);
        machine.questionBegins();
        // The reading is made before the damage: the entry was there when it was read.
        EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), L"0 Tool64|Tool32|UserTool");
        if (c.vanished) {
            counting->failOpen[entry32(L"Tool32")] = c.outcome;
        } else {
            counting->failRead[entry32(L"Tool32") + L"|INSTALLLOCATION"] = c.outcome;
        }
        EXPECT_EQ(fromSubString("", L"Tool", L"InstallLocation", L"").run(machine), c.next);
        EXPECT_EQ(ofDisplayName("", L"Tool 32", L"InstallLocation", L"").run(machine), c.alone);
        machine.questionEnds();
    }
}

// Across questions the reading is kept only while the platform says its registry is unchanged,
// and only when it saw everything.
TEST(UninstallReadingTest, AReadingOutlivesItsQuestionOnlyWhileTheRegistryVersionStands) {
    const struct {
        const char* what;
        std::optional<uint64_t> first, second;  // the version in each question
        bool damaged;                           // the first question could not read a list
        int listings;                           // of the 64-bit list in both questions
    } cases[] = {
        {"no version", std::nullopt, std::nullopt, false, 2},
        {"the same version", 7, 7, false, 1},
        {"another version", 7, 8, false, 2},
        {"a version, then none", 7, std::nullopt, false, 2},
        {"the same version, an incomplete reading", 7, 7, true, 2},
    };
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto counting = std::make_shared<CountingPlatform>(simulated->platform());
        CoreMachine machine(counting);
        for (int question = 0; question < 2; ++question) {
            counting->version = question == 0 ? c.first : c.second;
            if (c.damaged && question == 0) {
                counting->failList[kListUser] = Outcome::Other;
            }
            machine.questionBegins();
            EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), c.damaged && question == 0
                                                                 ? L"-2 Tool64|Tool32"
                                                                 : L"0 Tool64|Tool32|UserTool");
            EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), c.damaged && question == 0
                                                                 ? L"-2 Tool64|Tool32"
                                                                 : L"0 Tool64|Tool32|UserTool");
            machine.questionEnds();
            counting->failList.clear();
        }
        EXPECT_EQ(counting->opens[kList64], c.listings);
    }
}

// Outside a question, a platform that reports its registry version has the searches share one
// reading while it stands.
TEST(UninstallReadingTest, OutsideAQuestionSearchesShareAReadingWhileTheVersionStands) {
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    auto counting = std::make_shared<CountingPlatform>(simulated->platform());
    counting->version = 1;
    CoreMachine machine(counting);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), L"0 Tool64|Tool32|UserTool");
    }
    EXPECT_EQ(counting->opens[kList64], 1);
    counting->version = 2;
    EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), L"0 Tool64|Tool32|UserTool");
    EXPECT_EQ(counting->opens[kList64], 2);
}

// The simulated machine's registry version follows its keys: a change between questions is
// seen by the next one, none costs no new reading; within a question the reading stands.
TEST(UninstallReadingTest, AChangeOfTheSimulatedRegistryBetweenQuestionsIsSeen) {
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    auto counting = std::make_shared<CountingPlatform>(simulated->platform());
    counting->forwardVersion = true;
    CoreMachine machine(counting);
    const auto ask = [&] { return keysOf("", L"Tool", L"").run(machine); };

    machine.questionBegins();
    EXPECT_EQ(ask(), L"0 Tool64|Tool32|UserTool");
    simulated->addUninstallEntry({L"Late", {{L"DisplayName", L"Tool late"}}});
    EXPECT_EQ(ask(), L"0 Tool64|Tool32|UserTool") << "one reading per question";
    machine.questionEnds();

    machine.questionBegins();
    EXPECT_EQ(ask(), L"0 Tool64|Late|Tool32|UserTool");
    machine.questionEnds();
    EXPECT_EQ(counting->opens[kList64], 2);

    machine.questionBegins();
    EXPECT_EQ(ask(), L"0 Tool64|Late|Tool32|UserTool");
    machine.questionEnds();
    EXPECT_EQ(counting->opens[kList64], 2) << "nothing changed: the reading is kept";

    EXPECT_EQ(simulated->setRegistryValue(L"HKEY_LOCAL_MACHINE\\" + kList + L"\\Other",
                                          L"DisplayName", L"Tool now"),
              "");
    machine.questionBegins();
    EXPECT_EQ(ask(), L"0 Tool64|Other|Late|Tool32|UserTool");
    machine.questionEnds();
}

// Writes down the entries the core tells of, with the InstallLocation read from the key handed.
class EntryObserver final : public MatchObserver {
  public:
    void processMatched(const ProcessRow&) override {}
    void uninstallEntryMatched(const UninstallEntryMatch& entry) override {
        std::wstring location;
        if (entry.key.readString(L"InstallLocation", location) != Outcome::Ok) {
            location = L"-";
        }
        told.push_back(std::wstring(entry.keyPath.substr(entry.keyPath.rfind(L'\\') + 1)) + L" " +
                       location);
    }
    std::vector<std::wstring> told;
};

// The observer is handed an open key of each entry matched, within a question too, where no key
// is held between the searches; one that vanished since the reading is told of without values.
TEST(UninstallReadingTest, TheObserverIsHandedTheMatchedEntryOpen) {
    const std::shared_ptr<SimulatedMachine> simulated = machineWithEntries();
    auto counting = std::make_shared<CountingPlatform>(simulated->platform());
    auto observer = std::make_shared<EntryObserver>();
    CoreMachine machine(counting, observer);
    machine.questionBegins();
    EXPECT_EQ(keysOf("", L"Tool", L"").run(machine), L"0 Tool64|Tool32|UserTool");
    EXPECT_EQ(fromSubString("", L"Tool", L"Version", L"").run(machine), L"0 6.4");
    EXPECT_EQ(fromSubString("", L"Tool", L"Version", L"").run(machine), L"0 6.4");
    counting->failOpen[entry64(L"Tool64")] = Outcome::Gone;
    EXPECT_EQ(keysOf("", L"64", L"").run(machine), L"0 Tool64");
    machine.questionEnds();
    EXPECT_EQ(observer->told, (std::vector<std::wstring>{L"Tool64 -", L"Tool32 C:\\x86\\Tool\\",
                                                         L"UserTool C:\\Users\\t\\", L"Tool64 -",
                                                         L"Tool64 -", L"Tool64 -"}));
}

}  // namespace uninstall_reading_test
}  // namespace TALVO
