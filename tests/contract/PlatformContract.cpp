// The contract suite: every test written once, run on each platform that a test program of
// tests/contract instantiates it for.
#include "contract/PlatformContract.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "support/ProcessListing.h"
#include "support/ProgramRun.h"

namespace TALVO::contract {

namespace platform_contract {

// Makes the UTF-8 or plain text that gtest messages and comparisons use. Most comparisons below
// narrow both sides first, so a mismatch prints as readable characters.
std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

// Bytes that differ from their neighbours, so that a read at a wrong offset shows.
std::string pattern(std::size_t size) {
    // The low byte of i * 7 + 3 repeats after 256 bytes, so the block number i >> 8 is mixed in to
    // tell one block from the next. Byte 0 is 3 and byte 1 is 10; byte 256 would be 3 again
    // without the mixing (256 * 7 + 3 = 0x703), but 0x03 ^ 1 makes it 2.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) ^ (i >> 8));
    }
    return bytes;
}

// ASCII letters swapped in case, the rest kept.
std::wstring swappedCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// The bytes of a text in UTF-16LE, characters beyond the BMP as surrogate pairs.
std::string utf16le(const std::wstring& text) {
    std::string out;
    // Appends one 16-bit unit with its low byte first, whatever the byte order of the machine that
    // runs the test.
    const auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (const wchar_t c : text) {
        // Where wchar_t has 16 bits, as on Windows, a text already holds surrogates and each unit
        // goes through the else branch. The pair is made here only where wchar_t is wide enough
        // for the whole character, as on Linux.
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            // For U+1F600 the rest after subtracting 0x10000 is 0xF600. Its upper ten bits are
            // 0x3D, giving 0xD83D, and its lower ten are 0x200, giving 0xDE00, so the bytes
            // written are 3D D8 00 DE.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Splits a command line as the Windows C runtime splits it into a program's arguments: the
// program name up to the next quote (quoted) or white space; then arguments separated by white
// space, where 2n backslashes and a quote are n backslashes and a quote that opens or closes,
// 2n+1 backslashes and a quote are n backslashes and a quote, other backslashes are themselves.
std::vector<std::wstring> splitAsWindowsDoes(const std::wstring& line) {
    std::vector<std::wstring> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    const auto space = [&](std::size_t at) { return line[at] == L' ' || line[at] == L'\t'; };
    std::wstring program;
    // The program name follows simpler rules than the arguments: a backslash in it has no special
    // meaning, so a quoted path such as "C:\dir\" ends at its second quote.
    if (i < n && line[i] == L'"') {
        for (++i; i < n && line[i] != L'"'; ++i) {
            program += line[i];
        }
        // Steps over the closing quote. When the quote was never closed, i is already n and must
        // stay there, since the later loops compare i with n before they index the line.
        i += i < n ? 1 : 0;
    } else {
        for (; i < n && !space(i); ++i) {
            program += line[i];
        }
    }
    // Pushed even when it is empty, so the result has at least one element and the arguments start
    // at index 1.
    out.push_back(program);
    for (;;) {
        while (i < n && space(i)) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::wstring argument;
        // The quoting state starts afresh with each argument. Inside an argument a quote may open
        // and close anywhere, so /callto:"echo123 test" is the one argument /callto:echo123 test.
        bool quoted = false;
        while (i < n && (quoted || !space(i))) {
            // Backslashes are counted before they are added, because their meaning depends on the
            // character after the run: a quote halves them, anything else keeps them.
            std::size_t backslashes = 0;
            while (i < n && line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == L'"') {
                // In "C:\dir with space\\" the run before the last quote has two backslashes, so
                // one is added and the quote closes the argument. In \"hi the run has one: 1 / 2
                // adds none, and the odd count makes the quote a literal character.
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
                // Back to the loop condition without taking another character: after a closing
                // quote a blank must end the argument, and the condition has to see the new
                // quoting state to know that.
                continue;
            }
            argument.append(backslashes, L'\\');
            if (i < n && (quoted || !space(i))) {
                argument += line[i++];
            }
        }
        // An argument is pushed even when nothing was added to it, which is how a bare "" on the
        // line becomes an empty argument.
        out.push_back(argument);
    }
    return out;
}

std::vector<std::string> narrowAll(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    for (const std::wstring& text : texts) {
        out.push_back(narrow(text));
    }
    return out;
}

using p2ptest::listAll;
using p2ptest::SeenRow;

constexpr auto LM = RegistryRootKey::LocalMachine;
constexpr auto CU = RegistryRootKey::CurrentUser;

const std::wstring kUninstall(kUninstallKeyPath);

// The uninstall entries of registryFacts: a key name's suffix, where it is written, its
// DisplayName below "P2P Test TAG " (empty: none), its InstallLocation and its value "Shared".
struct Entry {
    // Joined to the tag of the environment to make the key name, and also the handle by which the
    // tests look an entry up with entry().
    std::wstring suffix;
    // The numeric value serves as an index in InstallLocationsAndKeysFollowTheSameOrder, so the
    // enumerators must keep counting from 0 in the order in which the core searches: 64-bit view,
    // 32-bit view, user.
    KeyPlace place;
    std::wstring displayName;
    std::wstring installLocation;
    // Left empty, the value is not written at all, so that a search for "Shared" has to pass over
    // a named entry that lacks it.
    std::wstring shared;
};

// The entries are chosen in pairs for the search order. E and D share a DisplayName across the two
// machine views, and G and H share one between the 32-bit view and the user, so the
// InstallLocation found tells which was reached first. N has values but no name. Adding an entry
// changes what searches by the bare tag find. The list is built once, so references into it stay
// valid.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> list = {
        {L"A", KeyPlace::Machine64, L"Sixty-Four", L"C:\\P2PTest\\64", L"from-64"},
        {L"E", KeyPlace::Machine64, L"Both Views", L"C:\\P2PTest\\both64", L""},
        {L"N", KeyPlace::Machine64, L"", L"C:\\P2PTest\\nameless", L"from-nameless"},
        {L"B", KeyPlace::Machine32, L"Thirty-Two", L"C:\\P2PTest\\32", L"from-32"},
        {L"D", KeyPlace::Machine32, L"Both Views", L"C:\\P2PTest\\both32", L""},
        {L"G", KeyPlace::Machine32, L"Machine And User", L"C:\\P2PTest\\machine32", L""},
        {L"C", KeyPlace::User, L"Current User", L"C:\\P2PTest\\user", L"from-user"},
        {L"H", KeyPlace::User, L"Machine And User", L"C:\\P2PTest\\user-too", L""},
    };
    return list;
}

// The suffix must be one of the list: the result of the search is dereferenced without a check.
// The reference points into the static list and may be kept.
const Entry& entry(const std::wstring& suffix) {
    return *std::find_if(entries().begin(), entries().end(),
                         [&](const Entry& e) { return e.suffix == suffix; });
}

// With the tag P2PContract42 and the suffix A the key is named P2PContract42-A. The tag keeps the
// entries of one run apart from real products and from other runs on the same machine.
std::wstring entryKey(const std::wstring& tag, const Entry& e) {
    return tag + L"-" + e.suffix;
}

// The tag stands directly before the rest, as in "P2P Test P2PContract42 Both Views", so a search
// for the tag plus " Both" matches a part of the name. Changing the layout would break those
// partial searches.
std::wstring displayName(const std::wstring& tag, const std::wstring& below) {
    return L"P2P Test " + tag + L" " + below;
}

// Stored as UTF-16 with its terminator this takes 40002 bytes, so a reader with a small fixed
// buffer has to ask again or grow to return it whole.
const std::wstring kLongText(20000, L'x');
// Holds characters of one and of two UTF-16 units: the last one is beyond the BMP and is stored as
// a surrogate pair, so a reader must join the pair again where wchar_t is 32 bits wide.
const std::wstring kUnicodeText = L"\u00b5Torrent \u00fcber \u4e2d \U0001F600";

// The name of 255 characters is as long as the Windows registry lets a key name be, so an
// enumeration buffer that forgets room for the terminator shows up. A set is returned because the
// order of enumeration is not part of the contract.
std::set<std::wstring> childNames() {
    return {L"one", L"Two", std::wstring(255, L'k'), L"\u00b5-unicode"};
}

std::wstring valuesKey(const std::wstring& tag) {
    return L"Software\\" + tag + L"\\Values";
}
std::wstring childrenKey(const std::wstring& tag) {
    return L"Software\\" + tag + L"\\Children";
}
// This key stands beside the values and children keys, not above them, because
// AKeyDeletedWhileOpenIsGone deletes it and must not take facts of other tests along.
std::wstring doomedKey(const std::wstring& tag) {
    return L"Software\\" + tag + L"\\Doomed";
}

const char* viewName(RegistryView view) {
    switch (view) {
        case RegistryView::Default:
            return "default view";
        case RegistryView::Bits64:
            return "64-bit view";
        case RegistryView::Bits32:
            return "32-bit view";
    }
    // Reached when the argument is no enumerator of RegistryView; the switch has no default, so a
    // compiler can warn when an enumerator is added and not named here.
    return "?";
}

}  // namespace platform_contract

using namespace platform_contract;

// --- The facts.

const std::vector<Program>& programs() {
    // Each row gives the base name, the number of copies to start, the arguments, the same
    // arguments as one quoted command line and, last, a spelling used where a command line is
    // given as text. An argument ending in a backslash has it doubled before a closing quote.
    // eMule has two copies so that lookups by name must find more than one process. Tests ask for
    // several rows by base name through startedAs, so those names must stay.
    static const std::vector<Program> list = {
        {L"eMule",
         2,
         {L"-ed2k", L"C:\\Program Files\\eMule\\incoming", L"--x=1"},
         L"-ed2k \"C:\\Program Files\\eMule\\incoming\" --x=1",
         L""},
        {L"LimeWire", 1, {}, L"", L""},
        {L"Lime Wire",
         1,
         {L"say \"hi\"", L"", L"tab\there", L"C:\\dir with space\\"},
         L"\"say \\\"hi\\\"\" \"\" \"tab\there\" \"C:\\dir with space\\\\\"",
         L""},
        {L"\u00b5Torrent",
         1,
         {L"/NOINSTALL", L"D:\\\u00fcber folder\\file.torrent", L"--path=C:\\x\\"},
         L"/NOINSTALL \"D:\\\u00fcber folder\\file.torrent\" --path=C:\\x\\",
         L""},
        // A quote inside an argument, where a command line is given as text.
        {L"Skype",
         1,
         {L"/minimized", L"/callto:echo123 test"},
         L"/minimized \"/callto:echo123 test\"",
         L"/minimized /callto:\"echo123 test\""},
        {L"Azureus", 1, {}, L"", L""},
    };
    return list;
}

// RawString and String share the type number: they differ only in the bytes that stored() gives,
// where the raw one has no terminator.
uint32_t ValueFact::type() const {
    switch (kind) {
        case ValueKind::String:
        case ValueKind::RawString:
            return 1;  // REG_SZ
        case ValueKind::ExpandString:
            return 2;  // REG_EXPAND_SZ
        case ValueKind::Binary:
            return 3;  // REG_BINARY
        case ValueKind::Dword:
            return 4;  // REG_DWORD
        case ValueKind::MultiString:
            return 7;  // REG_MULTI_SZ
    }
    return 0;
}

// Strings are built from `text`, the other kinds take `data` as it stands, so a fact must fill the
// member that belongs to its kind. "abc" is 8 bytes as a String and 6 as a RawString, and an empty
// String is still the 2 bytes of its terminator.
std::string ValueFact::stored() const {
    switch (kind) {
        case ValueKind::String:
        case ValueKind::ExpandString:
            return utf16le(text) + std::string(2, '\0');
        case ValueKind::RawString:
            return utf16le(text);
        case ValueKind::Dword:
        case ValueKind::Binary:
        case ValueKind::MultiString:
            return data;
    }
    return data;
}

// An environment writes these keys before the tests read them. The keys of one run carry its tag,
// and the parent of the child keys comes before its children, so they can be created in list
// order.
std::vector<KeyFact> registryFacts(const std::wstring& tag) {
    std::vector<KeyFact> keys;
    for (const Entry& e : entries()) {
        KeyFact key{e.place, kUninstall + L"\\" + entryKey(tag, e), {}};
        // Written for every entry, the nameless one included. A search that failed to check
        // DisplayName would therefore find a location at N and give the wrong answer.
        key.values.push_back({L"InstallLocation", ValueKind::String, e.installLocation, {}});
        // No value is written for an empty name. An empty DisplayName in the registry would be
        // another case: present, but matching nothing.
        if (!e.displayName.empty()) {
            key.values.push_back(
                {L"DisplayName", ValueKind::String, displayName(tag, e.displayName), {}});
        }
        if (!e.shared.empty()) {
            key.values.push_back({L"Shared", ValueKind::String, e.shared, {}});
        }
        keys.push_back(std::move(key));
    }
    // The Dword, Binary and MultiString bytes are given with their length, since a literal without
    // one would be cut at its first NUL. The number 7 is 07 00 00 00, little-endian, and the five
    // characters of Multi (a, NUL, b, NUL, NUL) become ten bytes. The value with the empty name is
    // the default value of the key.
    keys.push_back(
        KeyFact{KeyPlace::User,
                valuesKey(tag),
                {
                    {L"Plain", ValueKind::String, L"C:\\Program Files\\P2P", {}},
                    {L"Expand", ValueKind::ExpandString, L"%SystemRoot%\\p2p", {}},
                    {L"Empty", ValueKind::String, L"", {}},
                    {L"", ValueKind::String, L"the default value", {}},
                    {L"Long", ValueKind::String, kLongText, {}},
                    {L"Unicode", ValueKind::String, kUnicodeText, {}},
                    {L"NoTerminator", ValueKind::RawString, L"abc", {}},
                    {L"Number", ValueKind::Dword, {}, std::string("\x07\x00\x00\x00", 4)},
                    {L"Bytes", ValueKind::Binary, {}, std::string("\x01\x02\x03", 3)},
                    {L"Multi", ValueKind::MultiString, {}, utf16le(std::wstring(L"a\0b\0\0", 5))},
                }});
    // The parent itself has no values; its subkeys are the only thing the listing test looks at.
    keys.push_back(KeyFact{KeyPlace::User, childrenKey(tag), {}});
    for (const std::wstring& child : childNames()) {
        keys.push_back(KeyFact{KeyPlace::User, childrenKey(tag) + L"\\" + child, {}});
    }
    keys.push_back(
        KeyFact{KeyPlace::User, doomedKey(tag), {{L"Anything", ValueKind::String, L"x", {}}}});
    return keys;
}

const std::vector<FileFact>& fileFacts() {
    // The 70000 bytes of data.bin reach past 65536, so a read can cross the first 64 KiB, and the
    // empty file covers the end of file at offset 0. The tests look files up by these names, and
    // the environments must put the same bytes on disk.
    static const std::vector<FileFact> list = {
        {L"data.bin", pattern(70000)},
        {L"empty.bin", ""},
        {L"\u00b5Torrent-\u00fcber.dat", "unicode name"},
    };
    return list;
}

// --- The fixture.

void PlatformContractTest::SetUp() {
    // Each test opens an environment of its own, so descriptors count from 0 and processes and
    // keys start fresh. A fatal failure here makes gtest leave out the test body but still run
    // TearDown, which therefore has to cope with members that are null.
    env_ = GetParam().open();
    ASSERT_NE(env_, nullptr);
    platform_ = env_->platform();
    ASSERT_NE(platform_, nullptr);
}

void PlatformContractTest::TearDown() {
    // Every process is ended before its environment goes.
    started_.clear();
    // The fixture lets go of the platform before the environment that supplied it, the reverse of
    // the order in SetUp.
    platform_.reset();
    env_.reset();
}

// Starts the copies of each program under names such as eMule-P2PContract42.exe, so that lookups
// by name do not meet other programs of the machine. An assertion that fails here leaves this
// function only, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
void PlatformContractTest::startPrograms() {
    for (const Program& program : programs()) {
        Started started;
        // The pointer may be kept because programs() returns a static list that does not change.
        started.program = &program;
        started.exe = program.base + L"-" + env().tag() + L".exe";
        started.path = env().executable(started.exe);
        ASSERT_FALSE(started.path.empty()) << narrow(started.exe);
        for (int i = 0; i < program.copies; ++i) {
            started.runs.push_back(env().start(started.path, program));
            // Tells the test at once when a copy did not start. The entry is still a local here,
            // so the runs started for it before the failure go with it and never reach started_.
            ASSERT_NE(started.runs.back(), nullptr) << narrow(started.exe);
        }
        started_.push_back(std::move(started));
    }
}

// The program must have been started by startPrograms: an unknown base name throws, which gtest
// reports as a failure of the test. The reference points into started_ and holds until that vector
// changes, in practice until TearDown.
const PlatformContractTest::Started& PlatformContractTest::startedAs(
    const std::wstring& base) const {
    for (const Started& started : started_) {
        if (started.program->base == base) {
            return started;
        }
    }
    throw std::logic_error("no such program");
}

// The pointers do not own the processes. They are good until started_ is cleared, and a test may
// compare them with the address of one run to leave that one out.
std::vector<TestProcess*> PlatformContractTest::allRuns() const {
    std::vector<TestProcess*> all;
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            all.push_back(run.get());
        }
    }
    return all;
}

bool PlatformContractTest::samePath(const std::wstring& reported,
                                    const std::wstring& expected) const {
    // Which comparison applies depends on the platform's capabilities. Both forms compare the
    // whole text, so another spelling of the same path, such as one through a link, counts as
    // different.
    return caps().pathsIgnoreCase ? equalsIgnoreCase(reported, expected) : reported == expected;
}

// --- Processes.

TEST_P(PlatformContractTest, ListingShowsEveryStartedProcessOnceWithItsNameAndPath) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    std::vector<int32_t> order;
    // The map holds one row per pid and the vector one entry per visit, so the two sizes agree
    // only when no pid was visited twice.
    const std::map<int32_t, SeenRow> seen = listAll(platform(), &order);
    EXPECT_EQ(seen.size(), order.size()) << "a pid twice";
    // An empty capability text means that the platform has the ability, so here every row must
    // have a name. Otherwise the text says why some rows have none, and only the started programs
    // are checked for theirs.
    if (caps().namedRows.empty()) {
        for (const auto& [pid, row] : seen) {
            EXPECT_FALSE(row.name.empty()) << pid;
        }
    }
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            SCOPED_TRACE(narrow(started.exe));
            const auto it = seen.find(run->pid());
            // Fatal, unlike the checks after it, because the iterator is dereferenced next. The
            // same holds for the path, which a platform may leave unset.
            ASSERT_NE(it, seen.end());
            EXPECT_EQ(it->second.times, 1);
            EXPECT_EQ(narrow(it->second.name), narrow(started.exe));
            ASSERT_TRUE(it->second.path.has_value());
            EXPECT_TRUE(samePath(*it->second.path, started.path)) << narrow(*it->second.path);
        }
    }
}

TEST_P(PlatformContractTest, ListingStopsWhenTheVisitorSaysSo) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    // The visitor answers true at the first row and false at the second, so the count must stop at
    // 2. The seven processes just started make sure that there are more rows to go on to. A
    // listing ended by its visitor still counts as Ok.
    int visits = 0;
    ASSERT_EQ(platform().listProcesses([&](const ProcessRow&) {
        ++visits;
        return visits < 2;
    }),
              Outcome::Ok);
    EXPECT_EQ(visits, 2);
}

TEST_P(PlatformContractTest, TheTestProgramItselfIsListed) {
    P2P_REQUIRE(listsItself);
    const Itself self = env().itself();
    const std::map<int32_t, SeenRow> seen = listAll(platform());
    const auto own = seen.find(self.pid);
    ASSERT_NE(own, seen.end());
    EXPECT_EQ(own->second.times, 1);
    EXPECT_EQ(narrow(own->second.name), narrow(self.exe));
    // The name is required of each environment that lists itself, the path only where the
    // environment knows what to expect.
    if (self.path) {
        ASSERT_TRUE(own->second.path.has_value());
        EXPECT_TRUE(samePath(*own->second.path, *self.path)) << narrow(*own->second.path);
    }
}

TEST_P(PlatformContractTest, CommandLinesAreTheOnesTheProcessesWereStartedWith) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    // The core is given the same platform object as the direct calls, so both answers concern the
    // same processes and a difference between them comes from the core.
    CoreMachine core(platform_);
    for (const Started& started : started_) {
        for (const auto& run : started.runs) {
            SCOPED_TRACE(narrow(run->commandLine()));
            std::wstring read;
            EXPECT_EQ(platform().readCommandLine(run->pid(), read), Outcome::Ok);
            EXPECT_EQ(narrow(read), narrow(run->commandLine()));
            // The text may be quoted in different ways for the same arguments: "/callto:echo123
            // test" quoted whole and /callto:"echo123 test" both split into one argument.
            // Comparing the split form shows that no quote or backslash was lost that a program
            // would need.
            EXPECT_EQ(narrowAll(splitAsWindowsDoes(read)), narrowAll(run->arguments()))
                << "splits back into its arguments";
            std::wstring viaCore;
            EXPECT_EQ(core.GetProcessCommandLine(run->pid(), viaCore), 0);
            EXPECT_EQ(narrow(viaCore), narrow(read));
        }
    }
}

TEST_P(PlatformContractTest, TheTestProgramsOwnCommandLineIsItsOwn) {
    P2P_REQUIRE(ownCommandLine);
    const Itself self = env().itself();
    // An environment that claims the ability has to supply the expected text, and the optional is
    // dereferenced below.
    ASSERT_TRUE(self.commandLine.has_value());
    std::wstring own;
    EXPECT_EQ(platform().readCommandLine(self.pid, own), Outcome::Ok);
    EXPECT_EQ(narrow(own), narrow(*self.commandLine));
}

// A pid that no process has, on every platform, with processes or without.
TEST_P(PlatformContractTest, PidsThatNoProcessHasAreNotFound) {
    CoreMachine core(platform_);
    // The second number lies far above the largest pid Linux hands out, 4194304, and both are
    // multiples of four, as Windows pids are, so neither is refused merely for its form.
    for (const int32_t pid : {-8, 0x7FFFFFF0}) {
        SCOPED_TRACE(pid);
        std::wstring text = L"unchanged";
        EXPECT_EQ(platform().readCommandLine(pid, text), Outcome::NotFound);
        EXPECT_EQ(text, L"unchanged");
        // The core has one status for a process that is missing and does not touch the caller's
        // text either. The same variable goes through both calls, so a change made by the first
        // would show after it.
        EXPECT_EQ(core.GetProcessCommandLine(pid, text), kStatusNoSuchProcess);
        EXPECT_EQ(text, L"unchanged");
        Termination what = Termination::Survived;
        EXPECT_EQ(platform().terminateProcess(pid, what), Outcome::NotFound);
    }
    Termination what = Termination::Survived;
    // To the POSIX kill call a negative number names a process group, -4 being group 4. NotFound
    // shows that such a pid was not passed on as one.
    EXPECT_EQ(platform().terminateProcess(-4, what), Outcome::NotFound);
}

TEST_P(PlatformContractTest, PidZeroIsNoProcess) {
    // Zero needs a rule of its own: to the POSIX kill call it means the caller's own process
    // group, and Windows lists its idle process under it. The capability says where it counts as
    // no process.
    P2P_REQUIRE(pidZeroIsNone);
    CoreMachine core(platform_);
    std::wstring text = L"unchanged";
    EXPECT_EQ(platform().readCommandLine(0, text), Outcome::NotFound);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(core.GetProcessCommandLine(0, text), kStatusNoSuchProcess);
    Termination what = Termination::Survived;
    EXPECT_EQ(platform().terminateProcess(0, what), Outcome::NotFound);
}

// A process that ended (by the test's own means) while the test still holds it: gone.
TEST_P(PlatformContractTest, TheCommandLineOfAnEndedProcessStillHeldIsGone) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(endedStillHeld);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    TestProcess& ended = *startedAs(L"eMule").runs[0];
    // The test ends the process by its own means, so the platform under test has had no part in
    // it. Holding on keeps the pid occupied: on Linux an unreaped child stays as a zombie, on
    // Windows an open handle keeps the process object.
    ended.end();
    ASSERT_FALSE(ended.running());
    CoreMachine core(platform_);
    std::wstring text = L"unchanged";
    EXPECT_EQ(platform().readCommandLine(ended.pid(), text), Outcome::Gone);
    EXPECT_EQ(text, L"unchanged");
    // The platform tells Gone from NotFound, but the core folds both into the one status, as the
    // next test shows for a process that was let go.
    EXPECT_EQ(core.GetProcessCommandLine(ended.pid(), text), kStatusNoSuchProcess);
    EXPECT_EQ(text, L"unchanged");
}

// A process that ended and that the system has let go of: its pid is no process's.
TEST_P(PlatformContractTest, TheCommandLineOfAProcessEndedAndLetGoIsNotFound) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    TestProcess& released = *startedAs(L"Azureus").runs[0];
    // Must succeed before the pid is asked for: while something still holds the process the answer
    // would be Gone, not NotFound. The test object goes on knowing the pid after it has let go.
    ASSERT_TRUE(released.forget());
    CoreMachine core(platform_);
    std::wstring text = L"unchanged";
    EXPECT_EQ(platform().readCommandLine(released.pid(), text), Outcome::NotFound);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(core.GetProcessCommandLine(released.pid(), text), kStatusNoSuchProcess);
    EXPECT_EQ(text, L"unchanged");
}

// --- The users of processes.

TEST_P(PlatformContractTest, TheTestProgramRunsAsThisAccount) {
    // Two abilities are needed: the listing must cover this process, and the platform must be able
    // to tell users at all. A platform may have the first without the second.
    P2P_REQUIRE(listsItself);
    P2P_REQUIRE(processUsers);
    ASSERT_FALSE(env().accountName().empty());
    // Starts as a text that no account is expected to have, so an Ok that leaves the output unset
    // is caught by the comparison.
    std::wstring user = L"unchanged";
    EXPECT_EQ(platform().processUser(env().itself().pid, user), Outcome::Ok);
    EXPECT_EQ(narrow(user), narrow(env().accountName()));
}

TEST_P(PlatformContractTest, TheProcessesTheTestStartsRunAsThisAccount) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(processUsers);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    for (TestProcess* run : allRuns()) {
        SCOPED_TRACE(run->pid());
        std::wstring user = L"unchanged";
        EXPECT_EQ(platform().processUser(run->pid(), user), Outcome::Ok);
        EXPECT_EQ(narrow(user), narrow(env().accountName()));
    }
}

// No process: not found, with processes or without, and the caller's text left as it was.
TEST_P(PlatformContractTest, TheUserOfAPidThatNoProcessHasIsNotFound) {
    std::vector<int32_t> pids = {-8, 0x7FFFFFF0};
    std::unique_ptr<TestProcess> released;
    // An empty text means that programs run here. One is then started and released, which gives a
    // pid that was real a moment ago, beside two numbers that were not.
    if (caps().processes.empty()) {
        const std::wstring path = env().executable(L"Released-" + env().tag() + L".exe");
        released = env().start(path, programs().front());
        ASSERT_NE(released, nullptr);
        ASSERT_TRUE(released->forget());
        pids.push_back(released->pid());
    } else {
        // Where the platform has no processes of its own, the pid of the running test is real on
        // this machine but belongs to no process of the platform, so an implementation that asked
        // the local system would be caught.
        pids.push_back(env().itself().pid);  // not even the test program runs on it
    }
    for (const int32_t pid : pids) {
        SCOPED_TRACE(pid);
        std::wstring user = L"unchanged";
        EXPECT_EQ(platform().processUser(pid, user), Outcome::NotFound);
        EXPECT_EQ(user, L"unchanged");
    }
}

// The counterpart for users of the command line test above: an ended process that is still held
// keeps its pid, but its user is no longer reported, not even as an empty text.
TEST_P(PlatformContractTest, TheUserOfAnEndedProcessStillHeldIsGone) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(endedStillHeld);
    P2P_REQUIRE(processUsers);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    TestProcess& ended = *startedAs(L"LimeWire").runs[0];
    ended.end();
    ASSERT_FALSE(ended.running());
    std::wstring user = L"unchanged";
    EXPECT_EQ(platform().processUser(ended.pid(), user), Outcome::Gone);
    EXPECT_EQ(user, L"unchanged");
}

// Follows one process through its end: first the core ends it and the others must go on running,
// then the test lets go of it, and a second attempt finds no process.
TEST_P(PlatformContractTest, TerminationByPidEndsThatProcessOnly) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    CoreMachine core(platform_);
    TestProcess& target = *startedAs(L"Skype").runs[0];
    int32_t terminated = 0;
    ASSERT_EQ(core.TerminateProcessByProcessID(target.pid(), terminated), 0);
    EXPECT_EQ(terminated, 1);
    // The wait is zero, so the call itself has to wait for the end of the process. A platform that
    // merely sends its request and returns fails here.
    EXPECT_TRUE(target.endedWithin(0)) << "ended before the call returned";
    for (TestProcess* run : allRuns()) {
        if (run != &target) {
            EXPECT_TRUE(run->running()) << run->pid();
        }
    }
    EXPECT_TRUE(target.endedByATermination());
    // Only after this does the platform answer NotFound; the next test keeps hold of the process
    // and gets Gone for the same call.
    ASSERT_TRUE(target.forget());
    Termination what = Termination::Survived;
    EXPECT_EQ(platform().terminateProcess(target.pid(), what), Outcome::NotFound);
    EXPECT_EQ(core.TerminateProcessByProcessID(target.pid(), terminated), kStatusNoSuchProcess);
    // The count still held 1 from the first call, so 0 shows that the core sets it even when it
    // reports failure.
    EXPECT_EQ(terminated, 0);
}

// Ended, and still held by the test: gone, and nothing more to end.
TEST_P(PlatformContractTest, TerminationOfAProcessEndedButStillHeldIsGone) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(endedStillHeld);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    CoreMachine core(platform_);
    TestProcess& target = *startedAs(L"Lime Wire").runs[0];
    int32_t terminated = 0;
    ASSERT_EQ(core.TerminateProcessByProcessID(target.pid(), terminated), 0);
    ASSERT_TRUE(target.endedWithin(0));
    Termination what = Termination::Survived;
    EXPECT_EQ(platform().terminateProcess(target.pid(), what), Outcome::Gone);
    EXPECT_EQ(core.TerminateProcessByProcessID(target.pid(), terminated), kStatusNoSuchProcess);
    EXPECT_EQ(terminated, 0);
    // Checked last, so that the two refused attempts are seen to have left the recorded way of
    // ending as it was.
    EXPECT_TRUE(target.endedByATermination());
}

TEST_P(PlatformContractTest, TerminationByNameEndsEveryProcessOfThatName) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    CoreMachine core(platform_);
    const Started& emule = startedAs(L"eMule");
    int32_t terminated = 0;
    // Asked for as EmULE-p2pcONTRACT42.EXE when the tag is P2PContract42, so the match has to
    // ignore case. Two copies run under the name and the count must be 2.
    ASSERT_EQ(core.TerminateAllProcessesByEXE(swappedCase(emule.exe), terminated), 0);
    EXPECT_EQ(terminated, static_cast<int32_t>(emule.runs.size()));
    for (const auto& run : emule.runs) {
        EXPECT_TRUE(run->endedWithin(0));
        EXPECT_TRUE(run->endedByATermination());
    }
    for (const Started& started : started_) {
        if (&started != &emule) {
            for (const auto& run : started.runs) {
                EXPECT_TRUE(run->running()) << narrow(started.exe);
            }
        }
    }
    std::vector<int32_t> left;
    // The processes have not been let go of, so they may still be held by the test; an ended
    // process must not be found by name all the same. Looking up a name that nothing runs is a
    // failure status, whereas ending all processes of such a name succeeds with a count of 0.
    EXPECT_EQ(core.GetProcessIdListByEXE(emule.exe, left), kStatusNoSuchProcess);
    // Nothing of that name is left to end.
    EXPECT_EQ(core.TerminateAllProcessesByEXE(emule.exe, terminated), 0);
    EXPECT_EQ(terminated, 0);
}

TEST_P(PlatformContractTest, ATerminationThatThePlatformRefusesEndsNothing) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(refusedTermination);
    const std::wstring path = env().executable(L"Refusing-" + env().tag() + L".exe");
    const std::unique_ptr<TestProcess> refusing = env().startRefusingTermination(path);
    ASSERT_NE(refusing, nullptr);
    Termination what = Termination::Survived;
    // The outcome of a refusal differs between platforms and comes from the capabilities. What
    // they share is that the process goes on running.
    EXPECT_EQ(platform().terminateProcess(refusing->pid(), what), caps().refusedTerminationOutcome);
    EXPECT_TRUE(refusing->running());
    CoreMachine core(platform_);
    // Starts at a number that no answer here would give, so the 0 below has to come from the call.
    // The status is -1, not the one for a missing process, because the process does exist.
    int32_t terminated = 7;
    EXPECT_EQ(core.TerminateProcessByProcessID(refusing->pid(), terminated), -1);
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(refusing->running());
}

TEST_P(PlatformContractTest, AProcessThatSurvivesItsTerminationIsNotCountedAsEnded) {
    P2P_REQUIRE(processes);
    P2P_REQUIRE(survivedTermination);
    const std::wstring path = env().executable(L"Surviving-" + env().tag() + L".exe");
    const std::unique_ptr<TestProcess> surviving = env().startSurvivingTermination(path);
    ASSERT_NE(surviving, nullptr);
    // Set to the opposite of the expected answer; in the tests of missing processes it starts as
    // Survived instead, where its value is not looked at.
    Termination what = Termination::Ended;
    // Ok says that the termination could be carried out as asked, not that the process ended. The
    // caller has to look at `what` as well, and the core turns Survived into status 0 with a count
    // of 0.
    EXPECT_EQ(platform().terminateProcess(surviving->pid(), what), Outcome::Ok);
    EXPECT_EQ(what, Termination::Survived);
    EXPECT_TRUE(surviving->running());
    CoreMachine core(platform_);
    int32_t terminated = 7;
    EXPECT_EQ(core.TerminateProcessByProcessID(surviving->pid(), terminated), 0);
    EXPECT_EQ(terminated, 0);
}

TEST_P(PlatformContractTest, CoreLookupsByNameFindTheStartedProcesses) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    CoreMachine core(platform_);
    for (const Started& started : started_) {
        std::set<int32_t> pids;
        for (const auto& run : started.runs) {
            pids.insert(run->pid());
        }
        // Both spellings go through the same checks, so a lookup that compares case exactly fails
        // on the second.
        for (const std::wstring& asked : {started.exe, swappedCase(started.exe)}) {
            SCOPED_TRACE(narrow(asked));
            int32_t pid = 0;
            EXPECT_EQ(core.GetProcessIdByEXE(asked, pid), 0);
            // A single lookup may return whichever copy it meets first. eMule has two, so the
            // answer is checked for membership and not for one pid.
            EXPECT_EQ(pids.count(pid), 1u) << pid;

            std::vector<int32_t> listed;
            EXPECT_EQ(core.GetProcessIdListByEXE(asked, listed), 0);
            EXPECT_EQ(std::set<int32_t>(listed.begin(), listed.end()), pids);
            // The set comparison hides a pid listed twice and the size reveals it; together they
            // ask for each process exactly once.
            EXPECT_EQ(listed.size(), pids.size());

            std::vector<std::wstring> paths;
            EXPECT_EQ(core.GetExeFullPathFromProcessName(asked, paths), 0);
            // One path is expected for each process, not for each distinct file, so the two copies
            // of eMule give the same path twice.
            EXPECT_EQ(paths.size(), pids.size());
            for (const std::wstring& path : paths) {
                EXPECT_TRUE(samePath(path, started.path)) << narrow(path);
            }

            int32_t byPath = 0;
            EXPECT_EQ(core.GetProcessPidByEXEAndPath(asked, started.path, byPath), 0);
            EXPECT_EQ(pids.count(byPath), 1u) << byPath;
        }
    }
    std::vector<std::wstring> names;
    ASSERT_EQ(core.GetProcessListOfNames(names), 0);
    for (const Started& started : started_) {
        // The list of names has an entry per process as well, spelled as the program was started:
        // this count compares case exactly.
        EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), started.exe)),
                  started.runs.size())
            << narrow(started.exe);
    }
}

TEST_P(PlatformContractTest, CoreLookupsOfANameNoneRunsAnswerNoSuchProcess) {
    P2P_REQUIRE(processes);
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    CoreMachine core(platform_);
    const std::wstring absent = L"NoSuchProduct-" + env().tag() + L".exe";
    // The outputs start with stale contents and must come back as 0 or empty, unlike the text
    // outputs of the command line and registry calls, which keep what they held on failure.
    int32_t pid = 123;
    EXPECT_EQ(core.GetProcessIdByEXE(absent, pid), kStatusNoSuchProcess);
    EXPECT_EQ(pid, 0);
    std::vector<int32_t> pids{1};
    EXPECT_EQ(core.GetProcessIdListByEXE(absent, pids), kStatusNoSuchProcess);
    EXPECT_TRUE(pids.empty());
    std::vector<std::wstring> paths{L"x"};
    EXPECT_EQ(core.GetExeFullPathFromProcessName(absent, paths), kStatusNoSuchProcess);
    EXPECT_TRUE(paths.empty());
    // The path must match too: the right name in another folder is none.
    const Started& limeWire = startedAs(L"LimeWire");
    const std::wstring elsewhere =
        (env().separator() == L'/' ? L"/elsewhere/" : L"C:\\Elsewhere\\") + limeWire.exe;
    int32_t byPath = 5;
    // This lookup reports a missing process through the pid alone: the status is 0 and the pid 0.
    // Callers that check the status as they do for the other lookups would take 0 for a real pid.
    EXPECT_EQ(core.GetProcessPidByEXEAndPath(limeWire.exe, elsewhere, byPath), 0);
    EXPECT_EQ(byPath, 0);
}

// A platform whose programs do not run here lists nothing, whatever runs on the machine that
// runs the test: not even the test program itself.
TEST_P(PlatformContractTest, WithoutProcessesTheTableIsEmpty) {
    // The condition is turned round compared with the tests above: an empty text means that
    // processes run, and then there is nothing to check here.
    if (caps().processes.empty()) {
        GTEST_SKIP() << GetParam().name << " runs processes: the tests of processes apply";
    }
    int visited = 0;
    // The visitor answers true at each row, so a listing that is not empty would run to its end
    // and leave the full number in the count.
    EXPECT_EQ(platform().listProcesses([&](const ProcessRow&) { return ++visited > 0; }),
              Outcome::Ok);
    EXPECT_EQ(visited, 0);
    CoreMachine core(platform_);
    std::vector<std::wstring> names{L"stale"};
    EXPECT_EQ(core.GetProcessListOfNames(names), 0);
    EXPECT_TRUE(names.empty());
    // This process does run on the machine, which makes its name and pid the likeliest to turn up
    // if the platform looked at the local process table instead of its own.
    const Itself self = env().itself();
    int32_t pid = -1;
    EXPECT_EQ(core.GetProcessIdByEXE(self.exe, pid), kStatusNoSuchProcess);
    std::wstring commandLine;
    EXPECT_EQ(platform().readCommandLine(self.pid, commandLine), Outcome::NotFound);
    Termination what = Termination::Survived;
    EXPECT_EQ(platform().terminateProcess(self.pid, what), Outcome::NotFound);
}

// --- Registry.

// What reading one value of the values key (valuesKey) answers: its outcome, and its text where
// it is read.
struct ValueCase {
    // `value` counts only when the outcome is Ok; for the others the test expects the caller's
    // text back and the member is left empty.
    std::wstring name;
    Outcome outcome;
    std::wstring value;
};

// Reads each value of the values key in the current user's default view; a value that is not
// read leaves the caller's text unchanged.
void expectValues(Platform& platform, const std::wstring& tag,
                  const std::vector<ValueCase>& cases) {
    std::unique_ptr<RegistryKey> key;
    // A failure here returns from this function alone. The tests that call it do nothing
    // afterwards, so they need no check of their own.
    ASSERT_EQ(platform.openKey(CU, RegistryView::Default, valuesKey(tag), key), Outcome::Ok);
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring value = L"unchanged";
        EXPECT_EQ(key->readString(c.name, value), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(narrow(value), c.outcome == Outcome::Ok ? narrow(c.value) : "unchanged");
    }
}

TEST_P(PlatformContractTest, StringValuesAreReadAsWritten) {
    P2P_REQUIRE(registry);
    // Value names ignore case. An empty value is Ok with an empty text, which sets it apart from
    // an absent one. The last name has seven characters with a NUL after "Plain": cut at the NUL
    // it would find the value Plain, so NotFound shows that the full length was used.
    expectValues(platform(), env().tag(),
                 {
                     {L"Plain", Outcome::Ok, L"C:\\Program Files\\P2P"},
                     {L"PLAIN", Outcome::Ok, L"C:\\Program Files\\P2P"},
                     {L"Empty", Outcome::Ok, L""},
                     {L"", Outcome::Ok, L"the default value"},
                     {L"Long", Outcome::Ok, kLongText},
                     {L"Unicode", Outcome::Ok, kUnicodeText},
                     {L"Absent", Outcome::NotFound, L""},
                     {std::wstring(L"Plain\0x", 7), Outcome::NotFound, L""},
                 });
}

// REG_EXPAND_SZ is a string, read as stored; a REG_SZ without its terminator is whole; values of
// other types are no strings.
TEST_P(PlatformContractTest, ValuesOfOtherTypesAreNoStrings) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(typedValues);
    // The type must decide, not the look of the bytes: Multi begins with a terminated "a" that
    // would pass for a string. An unreadable type gives the same NotFound as an absent value.
    expectValues(platform(), env().tag(),
                 {
                     {L"Expand", Outcome::Ok, L"%SystemRoot%\\p2p"},
                     {L"NoTerminator", Outcome::Ok, L"abc"},
                     {L"Number", Outcome::NotFound, L""},
                     {L"Bytes", Outcome::NotFound, L""},
                     {L"Multi", Outcome::NotFound, L""},
                 });
}

TEST_P(PlatformContractTest, KeysOpenInTheViewTheyWereWrittenIn) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(separate32BitView);
    const std::wstring tag = env().tag();
    const std::wstring a = kUninstall + L"\\" + entryKey(tag, entry(L"A"));
    const std::wstring b = kUninstall + L"\\" + entryKey(tag, entry(L"B"));
    const std::wstring c = kUninstall + L"\\" + entryKey(tag, entry(L"C"));
    // What the default view shows depends on the platform: the installation environments, for
    // example, set it to the 32-bit view. The two default-view rows of the table swap their
    // outcomes with it.
    const bool defaultIs32 = caps().defaultView == RegistryView::Bits32;
    struct Case {
        const char* what;
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        Outcome outcome;
    };
    // A is written in the 64-bit view, B in the 32-bit view and C for the user, so each path
    // exists in one place and a key found elsewhere shows a mix-up of views or roots. Two trailing
    // backslashes and an upper-case path must still lead to the same key.
    const Case cases[] = {
        {"64-bit key, 64-bit view", LM, RegistryView::Bits64, a, Outcome::Ok},
        {"64-bit key, 32-bit view", LM, RegistryView::Bits32, a, Outcome::NotFound},
        {"64-bit key, default view", LM, RegistryView::Default, a,
         defaultIs32 ? Outcome::NotFound : Outcome::Ok},
        {"32-bit key, 32-bit view", LM, RegistryView::Bits32, b, Outcome::Ok},
        {"32-bit key, 64-bit view", LM, RegistryView::Bits64, b, Outcome::NotFound},
        {"32-bit key, default view", LM, RegistryView::Default, b,
         defaultIs32 ? Outcome::Ok : Outcome::NotFound},
        {"user key", CU, RegistryView::Default, c, Outcome::Ok},
        {"user key in the machine", LM, RegistryView::Bits64, c, Outcome::NotFound},
        {"trailing backslashes", LM, RegistryView::Bits64, a + L"\\\\", Outcome::Ok},
        {"names ignore case", LM, RegistryView::Bits64, upperCopy(a), Outcome::Ok},
        {"absent key", CU, RegistryView::Default, c + L"-absent", Outcome::NotFound},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(platform().openKey(k.root, k.view, k.path, key), k.outcome)
            << outcomeName(k.outcome);
        // A key object is handed out on success and on nothing else, so callers may test either
        // the outcome or the pointer.
        EXPECT_EQ(key != nullptr, k.outcome == Outcome::Ok);
        if (key) {
            std::wstring location;
            // Every uninstall entry has an InstallLocation, so this shows that the opened key can
            // be read and is not merely a non-null object.
            EXPECT_EQ(key->readString(L"InstallLocation", location), Outcome::Ok);
        }
    }
}

TEST_P(PlatformContractTest, SubkeysAreListedWholeEachOnce) {
    P2P_REQUIRE(registry);
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(platform().openKey(CU, RegistryView::Default, childrenKey(env().tag()), key),
              Outcome::Ok);
    std::vector<std::wstring> names{L"stale"};
    ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
    const std::set<std::wstring> children = childNames();
    // Compared with the set below, the size catches a name listed twice. The stale entry put in
    // beforehand must be gone too, since the call replaces the list.
    EXPECT_EQ(names.size(), children.size());
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()), children);
    // A key without subkeys lists none.
    ASSERT_EQ(
        platform().openKey(CU, RegistryView::Default, childrenKey(env().tag()) + L"\\one", key),
        Outcome::Ok);
    names = {L"stale"};
    EXPECT_EQ(key->subkeyNames(names), Outcome::Ok);
    EXPECT_TRUE(names.empty());
}

// An empty path stands for the root key. Both roots of a Windows registry hold a Software key,
// spelled SOFTWARE or Software depending on the root, hence the comparison that ignores case.
TEST_P(PlatformContractTest, TheRootItselfOpensWithAnEmptyPath) {
    P2P_REQUIRE(registry);
    for (const RegistryRootKey root : {LM, CU}) {
        SCOPED_TRACE(root == LM ? "local machine" : "current user");
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(platform().openKey(root, RegistryView::Default, L"", key), Outcome::Ok);
        std::vector<std::wstring> names;
        ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::wstring& name) {
            return equalsIgnoreCase(name, L"Software");
        }));
    }
}

TEST_P(PlatformContractTest, AKeyDeletedWhileOpenIsGone) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(vanishingKeys);
    const std::wstring path = doomedKey(env().tag());
    std::unique_ptr<RegistryKey> doomed;
    // The key has to be open before it is deleted; opened afterwards it would be NotFound.
    // Platforms that read the registry once, when the installation is opened, cannot see the
    // deletion and give that as their reason in vanishingKeys.
    ASSERT_EQ(platform().openKey(CU, RegistryView::Default, path, doomed), Outcome::Ok);
    env().deleteKey(KeyFact{KeyPlace::User, path, {}});
    std::wstring value;
    EXPECT_EQ(doomed->readString(L"Anything", value), Outcome::Gone);
    std::vector<std::wstring> names{L"stale"};
    EXPECT_EQ(doomed->subkeyNames(names), Outcome::Gone);
    // A failed listing empties the list of the caller, whereas a failed read of a value leaves the
    // text alone.
    EXPECT_TRUE(names.empty());
}

TEST_P(PlatformContractTest, KeysThatAreNotThereAreNotFound) {
    // No registry ability is asked for: a platform without a registry must answer NotFound like
    // the others. The last path tried below has a NUL after SOFTWARE and, cut there, would open a
    // key that normally exists.
    const std::wstring absent = L"SOFTWARE\\" + env().tag() + L"-absent";
    for (const RegistryRootKey root : {LM, CU}) {
        for (const RegistryView view :
             {RegistryView::Default, RegistryView::Bits64, RegistryView::Bits32}) {
            SCOPED_TRACE(std::string(root == LM ? "local machine, " : "current user, ") +
                         viewName(view));
            for (const std::wstring& path :
                 {absent, absent + L"\\Below", std::wstring(L"SOFTWARE\0\\x", 12)}) {
                std::unique_ptr<RegistryKey> key;
                EXPECT_EQ(platform().openKey(root, view, path, key), Outcome::NotFound)
                    << narrow(path);
                EXPECT_EQ(key, nullptr);
            }
        }
    }
    CoreMachine core(platform_);
    std::wstring value = L"unchanged";
    // The core reports a missing key in two ways: RegOpenKey and RegQueryValue have their own
    // status for it, while RegUtil_ReadStringFromRegistry answers a plain -1. None of them touches
    // the caller's text.
    EXPECT_EQ(core.RegOpenKey(kRegistryRootLocalMachine, absent), kStatusRegistryNotFound);
    EXPECT_EQ(core.RegQueryValue(kRegistryRootCurrentUser, absent, L"Value", value),
              kStatusRegistryNotFound);
    EXPECT_EQ(
        core.RegUtil_ReadStringFromRegistry(kRegistryRootLocalMachine, absent, L"Value", value),
        -1);
    EXPECT_EQ(value, L"unchanged");
    EXPECT_EQ(core.RegOpenKey(0x80000003u, L"SOFTWARE"), kStatusRegistryNotFound)
        << "a root the core does not read";
}

TEST_P(PlatformContractTest, UninstallSearchesReadTheSixtyFourBitViewThenTheThirtyTwoBitView) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(separate32BitView);
    const std::wstring tag = env().tag();
    struct Case {
        const char* what;
        bool exact;          // RegUtil_GetProductValue, else ..._FromSubString
        std::wstring asked;  // below the tag, or the full DisplayName when exact
        std::wstring valueName;
        int32_t status;
        std::wstring value;
    };
    // The order shows in the pairs: "Both Views" must give E and not D, "Machine And User" G and
    // not H. The exact search refuses "P2P Test TAG", though each DisplayName begins with it. E
    // has no Shared value, so a search for that one goes on past it. The search by the bare tag
    // for InstallLocation expects A, so the 64-bit view has to list A ahead of E.
    const Case cases[] = {
        {"only in the 64-bit view", true, displayName(tag, L"Sixty-Four"), L"InstallLocation", 0,
         entry(L"A").installLocation},
        {"only in the 32-bit view", true, displayName(tag, L"Thirty-Two"), L"InstallLocation", 0,
         entry(L"B").installLocation},
        {"only for the user", true, displayName(tag, L"Current User"), L"InstallLocation", 0,
         entry(L"C").installLocation},
        {"64-bit view before 32-bit view", true, displayName(tag, L"Both Views"),
         L"InstallLocation", 0, entry(L"E").installLocation},
        {"32-bit view before the user", true, displayName(tag, L"Machine And User"),
         L"InstallLocation", 0, entry(L"G").installLocation},
        {"value names ignore case", true, displayName(tag, L"Thirty-Two"), L"installlocation", 0,
         entry(L"B").installLocation},
        {"an exact name is not a part", true, L"P2P Test " + tag, L"InstallLocation", -1, L""},
        {"first entry with the value", false, tag, L"Shared", 0, entry(L"A").shared},
        {"part of the name", false, tag + L" Thirty", L"Shared", 0, entry(L"B").shared},
        {"the user's entry", false, tag + L" Current", L"Shared", 0, entry(L"C").shared},
        {"an entry without DisplayName is passed over", false, tag, L"InstallLocation", 0,
         entry(L"A").installLocation},
        {"no entry has the value", false, tag, L"NoSuchValue", -1, L""},
        {"no entry has the name", false, tag + L" Absent", L"InstallLocation", -1, L""},
    };
    CoreMachine core(platform_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring value = L"unchanged";
        // The two core functions differ in how they match DisplayName, whole or in part. They
        // share the order of the search and the answer to a miss, -1 with the text untouched.
        const int32_t status =
            c.exact ? core.RegUtil_GetProductValue(c.asked, c.valueName, value)
                    : core.RegUtil_GetProductValueFromSubString(c.asked, c.valueName, value);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(narrow(value), c.status == 0 ? narrow(c.value) : "unchanged");
    }
}

TEST_P(PlatformContractTest, InstallLocationsAndKeysFollowTheSameOrder) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(separate32BitView);
    const std::wstring tag = env().tag();
    CoreMachine core(platform_);
    std::wstring path;
    // " Both" matches E and D, " Machine And" matches G and H; in each pair the earlier place must
    // win. On a miss this function answers the registry's own not-found status, not the -1 of the
    // functions for single values.
    EXPECT_EQ(core.RegUtil_GetProductInstallLocation(tag + L" Both", path), 0);
    EXPECT_EQ(narrow(path), narrow(entry(L"E").installLocation));
    EXPECT_EQ(core.RegUtil_GetProductInstallLocation(tag + L" Machine And", path), 0);
    EXPECT_EQ(narrow(path), narrow(entry(L"G").installLocation));
    EXPECT_EQ(core.RegUtil_GetProductInstallLocation(tag + L" Absent", path),
              kStatusRegistryNotFound);

    // Every named entry once, the 64-bit view's first, then the 32-bit view's, then the user's;
    // within a view in the order the system enumerates them.
    std::vector<std::wstring> keys;
    ASSERT_EQ(core.RegUtil_GetProductKeysFromSubStr(tag, keys), 0);
    // One group for each place, indexed by the value of KeyPlace. Without the nameless N the
    // groups are A and E, then B, D and G, then C and H: 2 + 3 + 2 = 7 keys.
    std::vector<std::set<std::wstring>> groups(3);
    for (const Entry& e : entries()) {
        if (!e.displayName.empty()) {
            groups[static_cast<std::size_t>(e.place)].insert(entryKey(tag, e));
        }
    }
    // Fatal, because the loop below moves through the keys by the sizes of the groups and would
    // run past the end of a shorter list.
    ASSERT_EQ(keys.size(), groups[0].size() + groups[1].size() + groups[2].size());
    auto at = keys.begin();
    for (const std::set<std::wstring>& group : groups) {
        // Takes the next stretch of keys as a set: positions 0 to 1, then 2 to 4, then 5 to 6. The
        // order between places is thereby checked and the order within a place left free.
        const std::set<std::wstring> got(at, at + static_cast<std::ptrdiff_t>(group.size()));
        EXPECT_EQ(got, group);
        at += static_cast<std::ptrdiff_t>(group.size());
    }
}

TEST_P(PlatformContractTest, CoreKeyReadsUseTheDefaultViewAndRootValues) {
    P2P_REQUIRE(registry);
    P2P_REQUIRE(separate32BitView);
    const std::wstring tag = env().tag();
    const std::wstring a = kUninstall + L"\\" + entryKey(tag, entry(L"A"));
    const std::wstring b = kUninstall + L"\\" + entryKey(tag, entry(L"B"));
    const std::wstring c = kUninstall + L"\\" + entryKey(tag, entry(L"C"));
    const bool defaultIs32 = caps().defaultView == RegistryView::Bits32;
    // The core's functions for single keys take no view, so of the two machine entries just one is
    // visible to them, and the default view of the platform decides which.
    const int32_t inDefault32 = defaultIs32 ? 0 : kStatusRegistryNotFound;
    const int32_t inDefault64 = defaultIs32 ? kStatusRegistryNotFound : 0;
    struct Case {
        const char* what;
        uint32_t root;
        std::wstring path;
        std::wstring valueName;
        int32_t status;
        std::wstring value;
    };
    const Case cases[] = {
        {"user entry", kRegistryRootCurrentUser, c, L"InstallLocation", 0,
         entry(L"C").installLocation},
        {"32-bit entry", kRegistryRootLocalMachine, b, L"Shared", inDefault32, entry(L"B").shared},
        {"64-bit entry", kRegistryRootLocalMachine, a, L"Shared", inDefault64, entry(L"A").shared},
        {"absent value", kRegistryRootCurrentUser, c, L"Absent", kStatusRegistryNotFound, L""},
        {"unknown root", 0x80000003u, c, L"InstallLocation", kStatusRegistryNotFound, L""},
    };
    CoreMachine core(platform_);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The row with the value "Absent" names a key that exists and lacks the value: opening it
        // must succeed while the query fails. In the other failing rows the key itself is out of
        // reach.
        const bool keyThere = k.status == 0 || k.valueName == L"Absent";
        EXPECT_EQ(core.RegOpenKey(k.root, k.path), keyThere ? 0 : kStatusRegistryNotFound);
        std::wstring value = L"unchanged";
        EXPECT_EQ(core.RegQueryValue(k.root, k.path, k.valueName, value), k.status);
        EXPECT_EQ(narrow(value), k.status == 0 ? narrow(k.value) : "unchanged");
        value = L"unchanged";
        // The same read through the older kind of answer: 0 or -1, without telling why, but with
        // the same text and the same untouched output on failure.
        EXPECT_EQ(core.RegUtil_ReadStringFromRegistry(k.root, k.path, k.valueName, value),
                  k.status == 0 ? 0 : -1);
        EXPECT_EQ(narrow(value), k.status == 0 ? narrow(k.value) : "unchanged");
    }
}

// --- Files.

const std::string& dataOf(const std::wstring& name) {
    // Finds the expected bytes by file name. The reference points into the static list; a name
    // that is not listed throws, which marks a mistake in the test and not in the platform.
    for (const FileFact& file : fileFacts()) {
        if (file.name == name) {
            return file.content;
        }
    }
    throw std::logic_error("no such file fact");
}

TEST_P(PlatformContractTest, ReadsAtOffsetsGiveTheFilesBytesAndNothingPastTheBuffer) {
    P2P_REQUIRE(files);
    const std::string& data = dataOf(L"data.bin");
    int32_t descriptor = -1;
    ASSERT_EQ(platform().openFile(env().pathOf(L"data.bin"), descriptor), Outcome::Ok);
    ASSERT_GE(descriptor, 0);
    const uint64_t size = data.size();
    struct Case {
        uint64_t offset;
        uint32_t count;
        uint32_t read;
    };
    // The file has 70000 bytes. A read from 5 before the end gives 5 of the 100 asked for, and at
    // the end or beyond it 0 bytes with Ok, so the end of a file is no failure. The offset 2^33
    // would become 0 if it were cut to 32 bits, and would then wrongly read 10 bytes.
    const Case cases[] = {
        {0, 16, 16},
        {65530, 100, 100},  // across the first 64 KiB
        {size - 5, 100, 5},
        {size, 10, 0},
        {size + 1000, 10, 0},
        {uint64_t{1} << 33, 10, 0},
        {0, 0, 0},
        {0, static_cast<uint32_t>(size) + 100, static_cast<uint32_t>(size)},
        {123, 4000, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        constexpr std::size_t kGuard = 16;
        // Sixteen bytes of a known value follow the part the platform may write. They start at the
        // count asked for, not at the count read, since the whole buffer belongs to the read.
        std::vector<unsigned char> buffer(c.count + kGuard, 0xCD);
        uint32_t read = 12345;
        ASSERT_EQ(platform().readAt(descriptor, c.offset, buffer.data(), c.count, read),
                  Outcome::Ok);
        ASSERT_EQ(read, c.read);
        // substr throws when its start lies beyond the end of the string, so the offset is held to
        // the size; from there it gives the empty text expected of such a read.
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read),
                  data.substr(static_cast<std::size_t>(std::min(c.offset, size)), read));
        for (std::size_t i = c.count; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xCD) << "written past the buffer at " << i;
        }
    }
    EXPECT_EQ(platform().closeFile(descriptor), Outcome::Ok);
}

TEST_P(PlatformContractTest, ReadsAtOffsetsBeyondEveryFileReadNothing) {
    P2P_REQUIRE(files);
    P2P_REQUIRE(offsetsBeyondInt64);
    int32_t descriptor = -1;
    ASSERT_EQ(platform().openFile(env().pathOf(L"data.bin"), descriptor), Outcome::Ok);
    // The first offset is one more than the largest signed 64-bit number. The second is 2^64 - 6,
    // so that adding the 10 bytes asked for wraps round to 4; a range check that adds the two
    // without care would take it for the start of the file.
    for (const uint64_t offset : {uint64_t{1} << 63, ~uint64_t{0} - 5}) {
        SCOPED_TRACE(offset);
        std::array<unsigned char, 16> buffer{};
        buffer.fill(0xCD);
        uint32_t read = 12345;
        EXPECT_EQ(platform().readAt(descriptor, offset, buffer.data(), 10, read), Outcome::Ok);
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(
            std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xCD; }));
    }
    EXPECT_EQ(platform().closeFile(descriptor), Outcome::Ok);
}

TEST_P(PlatformContractTest, DescriptorsAreSmallReusedAndClosedOnce) {
    P2P_REQUIRE(files);
    const std::wstring data = env().pathOf(L"data.bin");
    std::array<int32_t, 3> open{};
    for (int32_t& descriptor : open) {
        ASSERT_EQ(platform().openFile(data, descriptor), Outcome::Ok);
    }
    // Descriptors are the platform's own small numbers, handed out from 0 with the lowest free one
    // first. The fresh platform of each test makes the exact values predictable.
    EXPECT_EQ(open, (std::array<int32_t, 3>{0, 1, 2}));
    EXPECT_EQ(env().openDescriptors(), 3u);
    // Closing the middle one leaves a gap. The next open has to fill it and not go on to 3.
    ASSERT_EQ(platform().closeFile(1), Outcome::Ok);
    int32_t again = -1;
    ASSERT_EQ(platform().openFile(env().pathOf(L"empty.bin"), again), Outcome::Ok);
    EXPECT_EQ(again, 1);  // the lowest free one
    unsigned char byte = 0;
    uint32_t read = 7;
    EXPECT_EQ(platform().readAt(again, 0, &byte, 1, read), Outcome::Ok);
    // Descriptor 1 used to name data.bin, which would give a byte at offset 0. Reading nothing
    // shows that the number now leads to the new file and kept nothing of the old one.
    EXPECT_EQ(read, 0u);  // now the empty file
    for (int32_t descriptor : {0, 1, 2}) {
        EXPECT_EQ(platform().closeFile(descriptor), Outcome::Ok);
    }
    EXPECT_EQ(env().openDescriptors(), 0u);
    struct Case {
        const char* what;
        int32_t descriptor;
    };
    CoreMachine core(platform_);
    // Two that were open and are closed, one below the range and one far above it: the platform
    // must check both ends before it looks a descriptor up.
    for (const Case& c : {Case{"closed", 0}, Case{"closed last", 2}, Case{"negative", -1},
                          Case{"never opened", 1000}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform().closeFile(c.descriptor), Outcome::NotFound);
        read = 7;
        EXPECT_EQ(platform().readAt(c.descriptor, 0, &byte, 1, read), Outcome::NotFound);
        // A refused read sets its count to 0, so a caller that looks at the count alone does not
        // take stale bytes for data.
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(core.CloseFile(c.descriptor), -1);
        EXPECT_LT(core.ReadBinarySubstringFromFile(c.descriptor, 0, &byte, 1), 0);
    }
    EXPECT_EQ(env().openDescriptors(), 0u);
}

TEST_P(PlatformContractTest, FilesThatAreNotThereAreNotFound) {
    // The separator comes from the environment, since the paths are those of the platform under
    // test and not of the machine that runs the test: an installation on drive C: uses backslashes
    // even when it is read on Linux.
    const std::wstring absentFolder =
        env().pathOf(L"absent") + std::wstring(1, env().separator()) + L"data.bin";
    struct Case {
        const char* what;
        std::wstring path;
    };
    // The last path names data.bin, then a NUL and an x. Passed to a system call as a C string it
    // would end at the NUL and open the file that exists, so the platform has to look for the NUL
    // first.
    const Case cases[] = {
        {"absent file", env().pathOf(L"absent.bin")},
        {"absent folder", absentFolder},
        {"empty path", L""},
        {"NUL inside", env().pathOf(L"data.bin") + std::wstring(1, L'\0') + L"x"},
    };
    CoreMachine core(platform_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t descriptor = -7;
        EXPECT_EQ(platform().openFile(c.path, descriptor), Outcome::NotFound);
        // A failed open leaves the descriptor as it was, whereas a failed whole-file read empties
        // the content. Both are part of the contract, and the stale starting values make them
        // visible.
        EXPECT_EQ(descriptor, -7);
        std::string content = "stale";
        EXPECT_EQ(platform().readWholeFile(c.path, content), Outcome::NotFound);
        EXPECT_TRUE(content.empty());
        EXPECT_EQ(core.OpenFileReadOnly(c.path), -1);
        EXPECT_EQ(core.ReadWholeFile(c.path, content), -1);
    }
    EXPECT_EQ(env().openDescriptors(), 0u);
}

TEST_P(PlatformContractTest, AFileThatExistsButMayNotBeOpenedIsDenied) {
    P2P_REQUIRE(files);
    P2P_REQUIRE(unopenableFiles);
    const std::wstring path = env().unopenableFile();
    // An environment that claims the ability must supply such a path; LinuxEnvironment names a
    // folder, which exists but cannot be opened as a file.
    ASSERT_FALSE(path.empty());
    int32_t descriptor = -7;
    EXPECT_EQ(platform().openFile(path, descriptor), Outcome::AccessDenied);
    EXPECT_EQ(descriptor, -7);
    std::string content = "stale";
    EXPECT_EQ(platform().readWholeFile(path, content), Outcome::AccessDenied);
    EXPECT_TRUE(content.empty());
    CoreMachine core(platform_);
    // The core keeps this apart from the -1 of a missing file when it opens one, but its
    // whole-file read answers -1 for both.
    EXPECT_EQ(core.OpenFileReadOnly(path), kStatusFileAccessDenied) << "a failure, not an absence";
    EXPECT_EQ(core.ReadWholeFile(path, content), -1);
    EXPECT_EQ(env().openDescriptors(), 0u);
}

// A whole-file read refuses a file over its limit (lowered here by the test setting) as Other,
// with nothing read; a file at the limit is read whole.
TEST_P(PlatformContractTest, AWholeFileOverTheLimitIsRefused) {
    P2P_REQUIRE(files);
    const std::string& data = dataOf(L"data.bin");
    struct Case {
        const char* what;
        const wchar_t* name;
        std::size_t limit;
        Outcome outcome;
    };
    // data.bin has 70000 bytes, so the limits tried are 69999, 1 and 70000: the limit itself is
    // still allowed. An empty file passes under a limit of 0, so a limit of 0 does not mean that
    // there is none.
    const Case cases[] = {
        {"one byte over", L"data.bin", data.size() - 1, Outcome::Other},
        {"far over", L"data.bin", 1, Outcome::Other},
        {"at the limit", L"data.bin", data.size(), Outcome::Ok},
        {"an empty file under a limit of 0", L"empty.bin", 0, Outcome::Ok},
    };
    CoreMachine core(platform_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, after the platform was made, so the platform has to look at the
        // setting when it reads and not once at its start. The object is local to the round, so no
        // limit is carried into the next one.
        const p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT",
                                               std::to_string(c.limit));
        const std::wstring path = env().pathOf(c.name);
        std::string content = "stale";
        EXPECT_EQ(platform().readWholeFile(path, content), c.outcome);
        EXPECT_EQ(content, c.outcome == Outcome::Ok ? dataOf(c.name) : std::string());
        EXPECT_EQ(core.ReadWholeFile(path, content), c.outcome == Outcome::Ok ? 0 : -1);
    }
    EXPECT_EQ(env().openDescriptors(), 0u);
}

TEST_P(PlatformContractTest, WholeFilesAndTheCoresFileOperations) {
    P2P_REQUIRE(files);
    CoreMachine core(platform_);
    for (const FileFact& file : fileFacts()) {
        const std::wstring path = env().pathOf(file.name);
        SCOPED_TRACE(narrow(path));
        std::string content = "stale";
        EXPECT_EQ(platform().readWholeFile(path, content), Outcome::Ok);
        EXPECT_EQ(content, file.content);
        EXPECT_EQ(core.ReadWholeFile(path, content), 0);
        EXPECT_EQ(content, file.content);

        const int32_t descriptor = core.OpenFileReadOnly(path);
        ASSERT_GE(descriptor, 0);
        // Ten bytes more than the file holds, so the read meets the end of the file and must
        // report the shorter count.
        std::vector<unsigned char> buffer(file.content.size() + 10, 0);
        // data.bin is read from offset 100 and gives 69900 bytes. The other two are shorter than
        // that and are read from the start: 0 bytes for the empty file, 12 for the one with the
        // Unicode name.
        const uint32_t offset = file.content.size() > 100 ? 100 : 0;
        EXPECT_EQ(core.ReadBinarySubstringFromFile(descriptor, offset, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size())),
                  static_cast<int32_t>(file.content.size() - offset));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(
                                                                   file.content.size() - offset)),
                  file.content.substr(offset));
        EXPECT_EQ(core.CloseFile(descriptor), 0);
        // The first close succeeded, so the number is no longer open; a second close and a read on
        // it must both fail, which keeps a late caller away from a file opened under that number
        // since.
        EXPECT_EQ(core.CloseFile(descriptor), -1);
        EXPECT_EQ(core.ReadBinarySubstringFromFile(descriptor, 0, buffer.data(), 1), -1);
    }
    EXPECT_EQ(env().openDescriptors(), 0u);
}

// The stamp of each open file: its size, another identity for another file; none for a
// descriptor that is not open.
TEST_P(PlatformContractTest, StampsOfOpenFilesTellTheirSizeAndIdentity) {
    P2P_REQUIRE(files);
    std::vector<std::pair<uint64_t, uint64_t>> identities;
    for (const FileFact& file : fileFacts()) {
        SCOPED_TRACE(narrow(file.name));
        int32_t descriptor = -1;
        ASSERT_EQ(platform().openFile(env().pathOf(file.name), descriptor), Outcome::Ok);
        FileStamp stamp;
        EXPECT_EQ(platform().fileStamp(descriptor, stamp), Outcome::Ok);
        EXPECT_EQ(stamp.size, file.content.size());
        // Volume and file number together form the identity: a file number is unique only within
        // its volume.
        identities.emplace_back(stamp.volume, stamp.file);
        FileStamp again;
        EXPECT_EQ(platform().fileStamp(descriptor, again), Outcome::Ok);
        // Two stamps of an unchanged file must agree, or a caller that compares stamps to detect
        // changes would see one each time.
        EXPECT_TRUE(again.sameState(stamp)) << "nothing changed";
        EXPECT_EQ(platform().closeFile(descriptor), Outcome::Ok);
        EXPECT_EQ(platform().fileStamp(descriptor, stamp), Outcome::NotFound);
    }
    const std::set<std::pair<uint64_t, uint64_t>> distinct(identities.begin(), identities.end());
    // The set drops equal pairs, so the sizes agree only when no two files share an identity.
    EXPECT_EQ(distinct.size(), identities.size()) << "each file is a file of its own";
    FileStamp stamp;
    EXPECT_EQ(platform().fileStamp(-1, stamp), Outcome::NotFound);
}

// A stamp changes with a write in place that keeps the size, and with another file of the same
// size and write time renamed over it.
TEST_P(PlatformContractTest, FileStampsTellAWriteInPlaceAndAReplacement) {
    P2P_REQUIRE(files);
    P2P_REQUIRE(changingFiles);
    const std::wstring path = env().pathOf(L"data.bin");
    // Opens the file anew each time, so that a replacement under the same path is seen; a
    // descriptor kept open would go on naming the old file. The stamp is returned through the
    // parameter because gtest's fatal assertions need a function that returns nothing.
    const auto stampOf = [&](FileStamp& stamp) {
        int32_t descriptor = -1;
        ASSERT_EQ(platform().openFile(path, descriptor), Outcome::Ok);
        EXPECT_EQ(platform().fileStamp(descriptor, stamp), Outcome::Ok);
        EXPECT_EQ(platform().closeFile(descriptor), Outcome::Ok);
        // Asks with the stamp already filled. The later comparisons use it, so a refused call has
        // to leave it as it was.
        EXPECT_EQ(platform().fileStamp(descriptor, stamp), Outcome::NotFound);
    };
    // Written a minute ago by its times, so that a write now moves its write time.
    env().setWrittenAMinuteAgo(L"data.bin");
    FileStamp before;
    ASSERT_NO_FATAL_FAILURE(stampOf(before));
    EXPECT_EQ(before.size, dataOf(L"data.bin").size());

    // Changes content without changing the size, so the difference must come from the times in the
    // stamp. LinuxEnvironment overwrites a single byte at the start.
    env().writeInPlace(L"data.bin");
    FileStamp written;
    ASSERT_NO_FATAL_FAILURE(stampOf(written));
    EXPECT_EQ(written.size, before.size);
    EXPECT_FALSE(written.sameState(before));

    env().replaceKeepingSizeAndTime(L"data.bin");
    FileStamp replaced;
    ASSERT_NO_FATAL_FAILURE(stampOf(replaced));
    // These two checks confirm that the replacement really kept the write time and the size. A
    // stamp built from those alone would then call the files the same, and sameState must still
    // tell them apart.
    EXPECT_EQ(replaced.written, written.written);
    EXPECT_EQ(replaced.size, written.size);
    EXPECT_FALSE(replaced.sameState(written));
}

// --- Version resources.

TEST_P(PlatformContractTest, TheVersionTextsOfAFileWithAVersionResource) {
    P2P_REQUIRE(files);
    P2P_REQUIRE(versionResources);
    const std::wstring path = env().pathOf(kVersionedFile);
    // The expected texts come from the environment, because each platform has a versioned file of
    // its own: on Linux it is the test PE file with the numbers it was built with.
    const VersionFacts facts = env().versionFacts();
    VersionResource resource;
    ASSERT_EQ(platform().readVersionResource(path, resource), Outcome::Ok);
    // The two texts are optional, as a version resource may exist without them, so their presence
    // is required before they are dereferenced.
    ASSERT_TRUE(resource.productVersion.has_value());
    ASSERT_TRUE(resource.fileVersion.has_value());
    EXPECT_EQ(narrow(*resource.productVersion), narrow(facts.productVersion));
    EXPECT_EQ(narrow(*resource.fileVersion), narrow(facts.fileVersion));

    CoreMachine core(platform_);
    std::wstring version;
    EXPECT_EQ(core.VersionUtil_GetProductVersion(path, version), 0);
    EXPECT_EQ(narrow(version), narrow(facts.productVersion));
    EXPECT_EQ(core.VersionUtil_GetFileVersion(path, version), 0);
    EXPECT_EQ(narrow(version), narrow(facts.fileVersion));
}

TEST_P(PlatformContractTest, TheFixedRecordOfAVersionResource) {
    P2P_REQUIRE(files);
    P2P_REQUIRE(versionResources);
    P2P_REQUIRE(fixedVersionRecords);
    VersionResource resource;
    ASSERT_EQ(platform().readVersionResource(env().pathOf(kVersionedFile), resource), Outcome::Ok);
    const FixedFileInfo& got = resource.fixed;
    const FixedFileInfo expected = env().versionFacts().fixed;
    // The signature is compared with the literal as well as with the expected record, so the check
    // does not rest on the environment alone. It is the fixed mark that opens the record in a
    // Windows version resource.
    EXPECT_EQ(got.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(got.dwSignature, expected.dwSignature);
    EXPECT_EQ(got.dwStrucVersion, expected.dwStrucVersion);
    EXPECT_EQ(got.dwFileVersionMS, expected.dwFileVersionMS);
    EXPECT_EQ(got.dwFileVersionLS, expected.dwFileVersionLS);
    EXPECT_EQ(got.dwProductVersionMS, expected.dwProductVersionMS);
    EXPECT_EQ(got.dwProductVersionLS, expected.dwProductVersionLS);
    EXPECT_EQ(got.dwFileFlagsMask, expected.dwFileFlagsMask);
    EXPECT_EQ(got.dwFileFlags, expected.dwFileFlags);
    EXPECT_EQ(got.dwFileOS, expected.dwFileOS);
    EXPECT_EQ(got.dwFileType, expected.dwFileType);
    EXPECT_EQ(got.dwFileSubtype, expected.dwFileSubtype);
    EXPECT_EQ(got.dwFileDateMS, expected.dwFileDateMS);
    EXPECT_EQ(got.dwFileDateLS, expected.dwFileDateLS);
}

TEST_P(PlatformContractTest, FilesWithoutAVersionResourceHaveNone) {
    struct Case {
        std::wstring path;
        bool exists;
    };
    std::vector<Case> cases = {
        {env().pathOf(L"data.bin"), true},
        {env().pathOf(L"empty.bin"), true},
        {env().pathOf(L"absent.exe"), false},
    };
    // Files that the platform itself knows to have no version are added to the common ones. They
    // are taken to exist.
    for (const std::wstring& path : env().filesWithoutVersion()) {
        cases.push_back({path, true});
    }
    CoreMachine core(platform_);
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        VersionResource resource;
        // On some platforms a file without a version resource still has a record, and reading it
        // succeeds without the two texts. That applies to files that exist, on a platform that has
        // files; the remaining cases are NotFound. The core does not pass the difference on: it
        // answers -1 either way.
        if (c.exists && caps().files.empty() && caps().everyFileHasAVersionRecord) {
            EXPECT_EQ(platform().readVersionResource(c.path, resource), Outcome::Ok);
            EXPECT_FALSE(resource.productVersion.has_value());
            EXPECT_FALSE(resource.fileVersion.has_value());
        } else {
            EXPECT_EQ(platform().readVersionResource(c.path, resource), Outcome::NotFound);
        }
        std::wstring version = L"unchanged";
        EXPECT_EQ(core.VersionUtil_GetProductVersion(c.path, version), -1);
        EXPECT_EQ(core.VersionUtil_GetFileVersion(c.path, version), -1);
        EXPECT_EQ(version, L"unchanged");
    }
}

// --- Loaded libraries.

TEST_P(PlatformContractTest, TheCoreLibraryIsFoundByItsNameInAnyCase) {
    P2P_REQUIRE(loadedLibraries);
    const std::wstring corePath = env().coreLibrary();
    CoreMachine core(platform_);
    // The library is asked for without prefix or extension, and the second spelling shows that
    // case does not matter.
    for (const std::wstring name : {L"TALVOCore", L"talvocore"}) {
        SCOPED_TRACE(narrow(name));
        std::wstring path = L"unchanged";
        ASSERT_EQ(platform().loadedLibraryPath(name, path), Outcome::Ok);
        // Compared as files and not as text, since the loader may report the same library by
        // another path, for instance through a symbolic link.
        EXPECT_TRUE(env().sameFile(path, corePath)) << narrow(path);
        std::wstring viaCore = L"unchanged";
        EXPECT_EQ(core.rtLdrGetModulePathFromName(name, viaCore), 0);
        EXPECT_EQ(narrow(viaCore), narrow(path));
    }
}

// A part of the name, another name, or none: no library, on every platform.
TEST_P(PlatformContractTest, LibrariesThatAreNotLoadedAreNotFound) {
    CoreMachine core(platform_);
    for (const std::wstring& name :
         {std::wstring(L"TALVOCor"), L"NoSuchLibrary-" + env().tag(), std::wstring()}) {
        SCOPED_TRACE(narrow(name));
        std::wstring path = L"unchanged";
        EXPECT_EQ(platform().loadedLibraryPath(name, path), Outcome::NotFound);
        EXPECT_EQ(path, L"unchanged");
        EXPECT_EQ(core.rtLdrGetModulePathFromName(name, path), -1);
        EXPECT_EQ(path, L"unchanged");
    }
}

}  // namespace TALVO::contract
