// The Windows side of a Wine prefix, on small prefixes written by the tests: values of every form
// of the registry files read as the Win32 platform reads them, the views of a 64-bit and of a
// 32-bit prefix, subkeys in file order, keys and files found ignoring case, drives that do not
// resolve, the Windows paths of files of this machine, the core's uninstall searches over both
// views and the current user, and damaged files that are skipped or refused.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "linux/support/WineRegistryHeaders.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace wine_prefix_test {

using p2ptest::ScratchDir;

// Literals in the tests are UTF-8; this turns them into the wide strings that the registry and
// path calls take and return. The expected texts go through the same conversion, so a case like
// "Über" does not depend on how a compiler reads wide literals.
std::wstring wide(const std::string& utf8) {
    return CStringUtils::StringToWString(utf8);
}
// For failure messages and for comparing text that is valid. It loses information on names that
// are not UTF-8: the test of such names at the end expects U+FFFD in their place, so two different
// paths can look the same here.
std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

// The header must hold the text "win64", which the 32-bit test replaces, and must end so that a
// key line can follow at once, since the tests append their keys straight to it.
constexpr std::string_view kMachineHeader = p2ptest::kWineMachineHeader;
constexpr std::string_view kUserHeader = p2ptest::kWineUserHeader;

// The local machine of a 64-bit prefix: every form of value, subkeys named out of order and in
// other cases, both views, links, and uninstall entries.
constexpr std::string_view kMachineKeys = R"reg([Software\\Alpha] 1798134412
#time=1dd93cec2577246
#class="AlphaClass"
@="default text"
"Plain"="plain text"
"Escapes"="q\"b\\n\nr\rt\ta\ae\ef\fv\vb\bo\101\0x\0005"
"Hex4"="\x00dcber"
"Short"="\xfc!"
"Pair"="\xd83d\xde00"
"Lone"="\xd83dA"
"Utf8"="Grüße"
"Unknown"="\q\[\]"
"Expand"=str(2):"%SystemRoot%\\x"
"Multi"=str(7):"one\0two\0"
"Number"=dword:000004d2
"Binary"=hex:01,02,03
"HexString"=hex(1):61,00,62,00,00,00
"HexExpand"=hex(2):25,00,41,00,25,00,\
    00,00
"EmbeddedNul"=hex(1):61,00,00,00,62,00,00,00
"OddLength"=hex(1):61,00,62
"NoTerminator"=hex(1):61,00,62,00
"Empty"=""
"EmptyHex"=hex(1):
"Name\"With\\Escapes"="named"
"Other"=hex(100):61,00,00,00
"Dup"="first"
"Dup"="second"
"MixedCASE"="mixed"
"View"="64"

[Software\\Alpha\\Zulu] 1798134412
"Where"="zulu"

[Software\\Alpha\\alpha2] 1798134412

[Software\\Alpha\\Mike\\Deep] 1798134412
"Where"="deep"

[software\\ALPHA\\zulu] 1798134412
"Merged"="yes"

[Software\\Br\[ack\]et\\\xdcml] 1798134412
"Where"="bracket"

[Software\\Shared] 1798134412
"Where"="shared"

[Software\\Wow6432Node\\Alpha] 1798134412
"View"="32"

[Software\\Wow6432Node\\Only32] 1798134412
"Where"="only32"

[Software\\Wow6432Node\\Shared] 1798134412
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\
  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,\
  74,00,77,00,61,00,72,00,65,00,5c,00,53,00,68,00,61,00,72,00,65,00,64,00

[Software\\Loop] 1798134412
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\
  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,\
  74,00,77,00,61,00,72,00,65,00,5c,00,4c,00,6f,00,6f,00,70,00

[Software\\Away] 1798134412
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\
  00,5c,00,55,00,73,00,65,00,72,00,5c,00,53,00,6f,00,66,00,74,00,77,00,61,00,\
  72,00,65,00

[System\\Setup] 1798134412
"Where"="setup"

[System\\Split] 1798134412
"Where"="split64"

[System\\Split\\Wow6432Node] 1798134412
"Where"="split32"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P64] 1798134412
"DisplayName"="P2P Sixty Four"
"InstallLocation"="C:\\Program Files\\P64"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoName] 1798134412
"InstallLocation"="C:\\NoName"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P32] 1798134412
"DisplayName"="P2P Thirty Two"
"InstallLocation"=str(2):"%ProgramFiles%\\P32"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Twice32] 1798134412
"DisplayName"="P2P Twice"
"InstallLocation"="C:\\Twice32"
)reg";

// The values here tell apart which key answered. Software\Alpha also exists in the machine's file
// with other data, and the "user wow" key below Wow6432Node is a trap: the current user has one
// view, so asking for 32 bits must still give "user". "P2P Twice" is also the name of a 32-bit
// machine entry, which lets the uninstall searches show their order.
constexpr std::string_view kUserKeys = R"reg([Software\\Alpha] 1798134412
"View"="user"

[Software\\Wow6432Node\\Alpha] 1798134412
"View"="user wow"

[Software\\UserLink] 1798134412
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,45,00,47,00,49,00,53,00,54,00,52,00,59,\
  00,5c,00,55,00,73,00,65,00,72,00,5c,00,53,00,2d,00,31,00,2d,00,35,00,2d,00,\
  32,00,31,00,2d,00,30,00,2d,00,30,00,2d,00,30,00,2d,00,31,00,30,00,30,00,30,\
  00,5c,00,53,00,6f,00,66,00,74,00,77,00,61,00,72,00,65,00,5c,00,41,00,6c,00,\
  70,00,68,00,61,00

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PUser] 1798134412
"DisplayName"="P2P User"
"InstallLocation"="C:\\Users\\me\\PUser"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TwiceUser] 1798134412
"DisplayName"="P2P Twice"
"InstallLocation"="C:\\TwiceUser"
)reg";

// A prefix folder in a scratch directory: its registry files, dosdevices and drive_c.
class PrefixFiles {
  public:
    // The prefix is a subfolder of the scratch directory, so that a test can put files beside it,
    // outside the prefix, and still have them in the same scratch directory. It starts empty: a
    // test has to write at least system.reg before it calls open(), or the open is refused.
    PrefixFiles() { std::filesystem::create_directories(dir_.path() / "prefix"); }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path prefix() const { return dir_.path() / "prefix"; }

    // The name is relative to the prefix and may hold folders, which are made first. The content
    // is taken by its length, so NUL bytes within it are passed on. Writing a name again replaces
    // the content, which the cut and changed files further down rely on.
    void write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = prefix() / name;
        std::filesystem::create_directories(file.parent_path());
        p2ptest::writeFileBytes(file, std::string(content));
    }
    // Call this before open(): an installation that is already open goes on answering from what it
    // read then.
    void writeRegistry(std::string_view machine, std::string_view user) const {
        write("system.reg", machine);
        write("user.reg", user);
    }
    // The name comes first and the target second, the reverse of create_symlink. The target is
    // stored as given and need not exist, so dangling links and loops can be made. A relative one
    // counts from the folder of the link: "../drive_c" in dosdevices leads to drive_c of the
    // prefix.
    void link(const std::string& name, const std::string& target) const {
        std::filesystem::create_directories((prefix() / name).parent_path());
        std::filesystem::create_symlink(target, prefix() / name);
    }

    // A failed open is reported here with its error text, but the null pointer is still returned,
    // as EXPECT does not stop the caller. That is why the fixtures assert on the result before
    // they use it. Tests that want a refusal call openWinePrefix themselves.
    std::shared_ptr<WindowsInstallation> open() const {
        std::string error;
        auto installation = openWinePrefix(prefix(), error);
        EXPECT_NE(installation, nullptr) << error;
        return installation;
    }

  private:
    ScratchDir dir_;
};

// Two string views cannot be joined with +, so both are copied into strings first. Lengths are
// kept, NULs included.
std::string text(std::string_view a, std::string_view b) {
    return std::string(a) + std::string(b);
}

// A value of a key, read as the platform reads it: NotFound when the key is absent too.
Outcome readValue(WindowsInstallation& windows, RegistryRootKey root, RegistryView view,
                  const std::wstring& path, const std::wstring& name, std::wstring& value) {
    std::unique_ptr<RegistryKey> key;
    // When the key does not open, `value` is left as the caller set it. The caller cannot tell an
    // absent key from an absent value by the outcome, so a case that expects NotFound holds for
    // either reason.
    if (const Outcome opened = windows.openKey(root, view, path, key); opened != Outcome::Ok) {
        return opened;
    }
    return key->readString(name, value);
}

std::vector<std::wstring> subkeysOf(WindowsInstallation& windows, RegistryRootKey root,
                                    RegistryView view, const std::wstring& path) {
    std::unique_ptr<RegistryKey> key;
    // The placeholder is what comes back when the key does not open. It equals none of the
    // expected lists, not even an empty one, so a key that is missing cannot pass for a key
    // without subkeys.
    std::vector<std::wstring> names{L"(not opened)"};
    if (windows.openKey(root, view, path, key) == Outcome::Ok) {
        EXPECT_EQ(key->subkeyNames(names), Outcome::Ok);
    }
    return names;
}

// GoogleTest makes a new fixture object for each test, so each test has its own folder and its own
// open installation, and may overwrite the files without disturbing the others. The files have to
// be written before the open, and a fatal failure in SetUp keeps the test's body from running.
class WinePrefixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files_.writeRegistry(text(kMachineHeader, kMachineKeys), text(kUserHeader, kUserKeys));
        windows_ = files_.open();
        ASSERT_NE(windows_, nullptr);
    }

    // Declared before the installation, and so destroyed after it: the folder object outlives the
    // fixture's pointer to the installation that was read from it.
    PrefixFiles files_;
    std::shared_ptr<WindowsInstallation> windows_;
};

// The files are read once, when the prefix is opened: what its keys answer never changes, so
// neither does its registry version, whatever becomes of the files since.
TEST_F(WinePrefixTest, TheRegistryVersionIsConstant) {
    const std::optional<uint64_t> version = windows_->registryVersion();
    ASSERT_TRUE(version.has_value());
    // Both files now hold a header and no keys. A reader that went back to the files would lose
    // Software\Alpha from here on.
    files_.writeRegistry(text(kMachineHeader, ""), text(kUserHeader, ""));
    EXPECT_EQ(windows_->registryVersion(), version);
    std::wstring value;
    EXPECT_EQ(readValue(*windows_, RegistryRootKey::LocalMachine, RegistryView::Bits64,
                        L"Software\\Alpha", L"Plain", value),
              Outcome::Ok)
        << "the keys it read at its opening";
    // The same folder opened anew gives NotFound. This proves that the rewrite above did take
    // effect, so the earlier success comes from what was held in memory and not from files left as
    // they were.
    EXPECT_EQ(readValue(*files_.open(), RegistryRootKey::LocalMachine, RegistryView::Bits64,
                        L"Software\\Alpha", L"Plain", value),
              Outcome::NotFound)
        << "the files as they are now";
}

// --- Values.

TEST_F(WinePrefixTest, ReadsStringValuesAsWindowsHandsThemOut) {
    using namespace std::string_literals;
    struct Case {
        std::wstring name;
        Outcome outcome;
        std::wstring value;
    };
    // In "Escapes", \101 is octal for A, and an octal escape takes at most three digits: \0005 is
    // a NUL and then the character 5. The expected text is joined from pieces because \x1b
    // followed by f in one C++ literal would be read as a longer hex escape. \x in the file takes
    // up to four hex digits: \xfc! stops at the exclamation mark, and in \xd83dA the A is a fifth
    // digit and stays a letter, after a surrogate without its partner.
    const std::vector<Case> cases{
        {L"", Outcome::Ok, L"default text"},
        {L"Plain", Outcome::Ok, L"plain text"},
        {L"Escapes", Outcome::Ok,
         L"q\"b\\n\nr\rt\ta\ae"s + L'\x1b' + L"f\fv\vb\bo" + L"A" + L'\0' + L"x" + L'\0' + L"5"},
        {L"Hex4", Outcome::Ok, wide("Über")},
        {L"Short", Outcome::Ok, wide("ü!")},
        {L"Pair", Outcome::Ok, wide("\xF0\x9F\x98\x80")},
        {L"Lone", Outcome::Ok, std::wstring{static_cast<wchar_t>(0xD83D), L'A'}},
        {L"Utf8", Outcome::Ok, wide("Grüße")},
        {L"Unknown", Outcome::Ok, L"q[]"},
        // Expand strings unexpanded, as stored.
        {L"Expand", Outcome::Ok, L"%SystemRoot%\\x"},
        {L"HexString", Outcome::Ok, L"ab"},
        {L"HexExpand", Outcome::Ok, L"%A%"},
        // NULs within kept, the terminator and an odd last byte dropped.
        {L"EmbeddedNul", Outcome::Ok, L"a"s + L'\0' + L"b"},
        {L"OddLength", Outcome::Ok, L"a"},
        {L"NoTerminator", Outcome::Ok, L"ab"},
        {L"Empty", Outcome::Ok, L""},
        {L"EmptyHex", Outcome::Ok, L""},
        {L"Name\"With\\Escapes", Outcome::Ok, L"named"},
        {L"Dup", Outcome::Ok, L"second"},
        {L"mixedcase", Outcome::Ok, L"mixed"},
        {L"MIXEDCASE", Outcome::Ok, L"mixed"},
        // Values that are no REG_SZ or REG_EXPAND_SZ.
        {L"Multi", Outcome::NotFound, L""},
        {L"Number", Outcome::NotFound, L""},
        {L"Binary", Outcome::NotFound, L""},
        {L"Other", Outcome::NotFound, L""},
        {L"Absent", Outcome::NotFound, L""},
        {L"Plain"s + L'\0', Outcome::NotFound, L""},
        // "#class" is no value.
        {L"AlphaClass", Outcome::NotFound, L""},
    };
    // One open key serves all reads, so the cases also show that a read that finds nothing does
    // not spoil the ones after it.
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(windows_->openKey(RegistryRootKey::LocalMachine, RegistryView::Bits64,
                                L"Software\\Alpha", key),
              Outcome::Ok);
    for (const Case& c : cases) {
        // The marker shows whether a read touched its output. A value that is absent or of another
        // type must leave the caller's string as it was; an implementation that cleared it first
        // would fail here even with the right outcome.
        std::wstring value = L"(unchanged)";
        EXPECT_EQ(key->readString(c.name, value), c.outcome) << narrow(c.name);
        if (c.outcome == Outcome::Ok) {
            EXPECT_EQ(value, c.value) << narrow(c.name);
        } else {
            EXPECT_EQ(value, L"(unchanged)") << narrow(c.name);
        }
    }
}

// --- Keys and views.

TEST_F(WinePrefixTest, OpensKeysInEachViewOfA64BitPrefix) {
    const auto LM = RegistryRootKey::LocalMachine;
    const auto CU = RegistryRootKey::CurrentUser;
    const auto B64 = RegistryView::Bits64;
    const auto B32 = RegistryView::Bits32;
    const auto DEF = RegistryView::Default;
    // `value` counts only where the outcome is Ok; for the rest it is left empty and not compared.
    struct Case {
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        std::wstring valueName;
        Outcome outcome;
        std::wstring value;
    };
    // The View data of the keys named Alpha differ ("64", "32", "user", "user wow"), so the answer
    // shows which key was reached. The path with a NUL is built with its length: 8 for Software, 1
    // for the backslash, 5 for Alpha, then the NUL and the x make 16. A reader that stopped at the
    // NUL would open Software\Alpha and return "64" where NotFound is expected. The link to itself
    // must also end in NotFound, not in endless following.
    const std::vector<Case> cases{
        {LM, B64, L"Software\\Alpha", L"View", Outcome::Ok, L"64"},
        {LM, B32, L"Software\\Alpha", L"View", Outcome::Ok, L"32"},
        {LM, DEF, L"Software\\Alpha", L"View", Outcome::Ok, L"32"},
        // Keys ignoring case, trailing backslashes ignored.
        {LM, B64, L"SOFTWARE\\alpha\\", L"View", Outcome::Ok, L"64"},
        {LM, B64, L"software\\alpha\\ZULU", L"Merged", Outcome::Ok, L"yes"},
        {LM, B64, L"software\\alpha\\Zulu", L"Where", Outcome::Ok, L"zulu"},
        {LM, B64, L"Software\\BR[ACK]ET\\üML", L"Where", Outcome::Ok, L"bracket"},
        {LM, B64, L"Software\\Alpha\\Mike\\Deep", L"Where", Outcome::Ok, L"deep"},
        // A key the file names only as a parent exists, without values.
        {LM, B64, L"Software\\Alpha\\Mike", L"Where", Outcome::NotFound, L""},
        // The 32-bit view: Wow6432Node, explicitly or not; no fallback to the 64-bit keys.
        {LM, B32, L"Software\\Only32", L"Where", Outcome::Ok, L"only32"},
        {LM, B32, L"Software\\Wow6432Node\\Only32", L"Where", Outcome::Ok, L"only32"},
        {LM, B64, L"Software\\Wow6432Node\\Only32", L"Where", Outcome::Ok, L"only32"},
        {LM, B64, L"Software\\Only32", L"Where", Outcome::NotFound, L""},
        {LM, B32, L"Software\\Alpha\\Zulu", L"Where", Outcome::NotFound, L""},
        // Shared keys are links: followed, to the 64-bit key.
        {LM, B32, L"Software\\Shared", L"Where", Outcome::Ok, L"shared"},
        {LM, B64, L"Software\\Wow6432Node\\Shared", L"Where", Outcome::Ok, L"shared"},
        // A link to itself, and one out of this file, lead nowhere.
        {LM, B64, L"Software\\Loop", L"Where", Outcome::NotFound, L""},
        {LM, B64, L"Software\\Away", L"Where", Outcome::NotFound, L""},
        // Outside Software: the same key in both views, unless it has a Wow6432Node.
        {LM, B32, L"System\\Setup", L"Where", Outcome::Ok, L"setup"},
        {LM, B64, L"System\\Setup", L"Where", Outcome::Ok, L"setup"},
        {LM, B64, L"System\\Split", L"Where", Outcome::Ok, L"split64"},
        {LM, B32, L"System\\Split", L"Where", Outcome::Ok, L"split32"},
        {LM, B64, L"Software\\Absent", L"Where", Outcome::NotFound, L""},
        {LM, B64, std::wstring(L"Software\\Alpha\0x", 16), L"View", Outcome::NotFound, L""},
        // The current user: one view.
        {CU, B64, L"Software\\Alpha", L"View", Outcome::Ok, L"user"},
        {CU, B32, L"Software\\Alpha", L"View", Outcome::Ok, L"user"},
        {CU, DEF, L"Software\\Alpha", L"View", Outcome::Ok, L"user"},
        {CU, DEF, L"Software\\UserLink", L"View", Outcome::Ok, L"user"},
        {CU, DEF, L"Software\\Only32", L"Where", Outcome::NotFound, L""},
    };
    for (const Case& c : cases) {
        std::wstring value;
        // Paths repeat over the views and roots, so the label names all three; the view is shown
        // as its number.
        const std::string what = narrow(c.path) + " view " +
                                 std::to_string(static_cast<int>(c.view)) +
                                 (c.root == LM ? " machine" : " user");
        EXPECT_EQ(readValue(*windows_, c.root, c.view, c.path, c.valueName, value), c.outcome)
            << what;
        if (c.outcome == Outcome::Ok) {
            EXPECT_EQ(value, c.value) << what;
        }
    }
}

TEST_F(WinePrefixTest, ListsSubkeysInFileOrderUnderTheirFirstNames) {
    const auto LM = RegistryRootKey::LocalMachine;
    using Names = std::vector<std::wstring>;
    // Mike is listed although the file has no section for it, just one for Mike\Deep. The later
    // section software\ALPHA\zulu adds its values to Zulu but neither a second name nor a new
    // spelling, so the first form stays.
    EXPECT_EQ(subkeysOf(*windows_, LM, RegistryView::Bits64, L"software\\alpha"),
              (Names{L"Zulu", L"alpha2", L"Mike"}));
    // A key takes its place at its first mention, even as a parent: Wow6432Node stands after
    // Shared because that is where the first key below it occurs in the file. Loop and Away are
    // listed too, though opening them finds nothing. Listing a name therefore does not promise
    // that the key opens.
    EXPECT_EQ(
        subkeysOf(*windows_, LM, RegistryView::Bits64, L"Software"),
        (Names{L"Alpha", L"Br[ack]et", L"Shared", L"Wow6432Node", L"Loop", L"Away", L"Microsoft"}));
    // The 32-bit view of Software is its Wow6432Node.
    EXPECT_EQ(subkeysOf(*windows_, LM, RegistryView::Bits32, L"Software"),
              (Names{L"Alpha", L"Only32", L"Shared", L"Microsoft"}));
    // The lists of the two views are not merged: Loop, Away and Br[ack]et exist only on the 64-bit
    // side and do not show up here.
    EXPECT_EQ(subkeysOf(*windows_, LM, RegistryView::Default, L"Software"),
              (Names{L"Alpha", L"Only32", L"Shared", L"Microsoft"}));
    // An empty path opens the root itself, which is how the walk over damaged files further down
    // begins.
    EXPECT_EQ(subkeysOf(*windows_, LM, RegistryView::Bits64, L""), (Names{L"Software", L"System"}));
    EXPECT_EQ(subkeysOf(*windows_, LM, RegistryView::Bits64, L"Software\\Alpha\\Mike\\Deep"),
              Names{});
}

TEST(WinePrefix, A32BitPrefixHasOneViewForBothRoots) {
    PrefixFiles files;
    std::string machine(kMachineHeader);
    // Both words have five characters, but the search must succeed: if the header lacked "win64",
    // find would return npos and replace would throw.
    machine.replace(machine.find("win64"), 5, "win32");
    // Four backslashes in the C++ literal are two in the file, which the registry format reads as
    // one separator. The key lines have no timestamp after the bracket, and are accepted so.
    files.writeRegistry(machine + "[Software\\\\Alpha]\n\"View\"=\"one\"\n",
                        std::string(kUserHeader) + "[Software\\\\Alpha]\n\"View\"=\"user\"\n");
    const auto windows = files.open();
    ASSERT_NE(windows, nullptr);
    std::wstring value;
    for (const auto root : {RegistryRootKey::LocalMachine, RegistryRootKey::CurrentUser}) {
        const std::wstring expected = root == RegistryRootKey::LocalMachine ? L"one" : L"user";
        for (const auto view : {RegistryView::Default, RegistryView::Bits64}) {
            EXPECT_EQ(readValue(*windows, root, view, L"Software\\Alpha", L"View", value),
                      Outcome::Ok);
            EXPECT_EQ(value, expected);
        }
        std::unique_ptr<RegistryKey> key;
        // A 32-bit prefix has no separate 32-bit view to ask for, so an explicit request finds
        // nothing, not even the root. In a 64-bit prefix the same request for the current user
        // does succeed, so callers that want whatever the prefix has should use the default view.
        EXPECT_EQ(windows->openKey(root, RegistryView::Bits32, L"Software\\Alpha", key),
                  Outcome::NotFound);
        EXPECT_EQ(windows->openKey(root, RegistryView::Bits32, L"", key), Outcome::NotFound);
    }
}

TEST(WinePrefix, APrefixWithoutArchIs64BitWhenItHasSysWow64) {
    for (const bool syswow64 : {true, false}) {
        PrefixFiles files;
        // This text has the version line but names no architecture, which leaves the folder below
        // as the deciding sign. Both Alpha keys are present in both rounds, so the answer depends
        // on the view that is picked and not on which key exists.
        files.write("system.reg",
                    "WINE REGISTRY Version 2\n[Software\\\\Wow6432Node\\\\Alpha]\n\"View\"=\"32\"\n"
                    "[Software\\\\Alpha]\n\"View\"=\"64\"\n");
        // The folder has to be there before the open. With it, the default view is the 32-bit one
        // and leads to the key below Wow6432Node, giving "32"; without it the prefix counts as
        // 32-bit, and its single view reads Software\Alpha as written, giving "64".
        if (syswow64) {
            std::filesystem::create_directories(files.prefix() / "drive_c/windows/syswow64");
        }
        const auto windows = files.open();
        ASSERT_NE(windows, nullptr);
        std::wstring value;
        EXPECT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Default,
                            L"Software\\Alpha", L"View", value),
                  Outcome::Ok);
        EXPECT_EQ(value, syswow64 ? L"32" : L"64");
    }
}

// The current user's keys are owned by whoever owns user.reg (here this test's account, which
// wrote it); the local machine's keys by none.
TEST_F(WinePrefixTest, TheCurrentUsersKeysNameTheOwnerOfUserReg) {
    // New files belong to the effective user, so that is the account to ask for, not the real one.
    // An account without an entry in the user database stops the test here.
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    // Copied at once, because getpwuid may return a pointer to static storage that a later lookup,
    // such as one made while finding a key's owner, can overwrite.
    const std::wstring me = CStringUtils::StringToWString(account->pw_name);
    struct Case {
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        std::optional<std::wstring> owner;
    };
    // The root of the current user has an owner as well as the keys below it. For the local
    // machine the expected result is no value at all, which differs from an empty name.
    const Case cases[] = {
        {RegistryRootKey::CurrentUser, RegistryView::Default,
         L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PUser", me},
        {RegistryRootKey::CurrentUser, RegistryView::Bits64, L"", me},
        {RegistryRootKey::LocalMachine, RegistryView::Bits64, L"Software\\Alpha", std::nullopt},
        {RegistryRootKey::LocalMachine, RegistryView::Default, L"Software", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CStringUtils::WStringToString(c.path));
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(windows_->openKey(c.root, c.view, c.path, key), Outcome::Ok);
        EXPECT_EQ(key->owner(), c.owner);
    }
}

TEST(WinePrefix, AMissingUserRegIsAnEmptyCurrentUser) {
    PrefixFiles files;
    files.write("system.reg", text(kMachineHeader, kMachineKeys));
    const auto windows = files.open();
    ASSERT_NE(windows, nullptr);
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(windows->openKey(RegistryRootKey::CurrentUser, RegistryView::Default, L"", key),
              Outcome::Ok);
    // The list starts with an entry so that the check for emptiness proves something: subkeyNames
    // has to clear what the caller passed in.
    std::vector<std::wstring> names{L"x"};
    EXPECT_EQ(key->subkeyNames(names), Outcome::Ok);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(key->owner(), std::nullopt) << "no file, no owner";
    // The root opens without a file behind it, but no path below it does. The machine's keys are
    // read as usual, as the last check shows: a missing user.reg is no reason to refuse the
    // prefix, while a damaged one is, as the next test shows.
    EXPECT_EQ(
        windows->openKey(RegistryRootKey::CurrentUser, RegistryView::Default, L"Software", key),
        Outcome::NotFound);
    std::wstring value;
    EXPECT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64,
                        L"Software\\Alpha", L"Plain", value),
              Outcome::Ok);
}

TEST(WinePrefix, RefusesAFolderWhoseRegistryCannotBeRead) {
    // An empty content means that the file is not written at all. The case of an empty system.reg
    // therefore uses a lone line break, which does make a file, though one without the version
    // line.
    struct Case {
        std::string what;
        std::string systemReg;  // "(folder)": a folder of that name; empty: none
        std::string userReg;    // empty: none
        std::string message;    // a part of the error
    };
    const std::string valid(kMachineHeader);
    // One bad file is enough to refuse the whole prefix, even if the other one is valid. The quote
    // in "system.reg': it is no file" is the end of the quoted path in the message; the errors
    // about content give the path with a line number instead.
    const std::vector<Case> cases{
        {"no system.reg", "", "", "system.reg"},
        {"system.reg is a folder", "(folder)", "", "system.reg': it is no file"},
        {"an empty system.reg", "\n", "", "system.reg:1: no Wine registry file"},
        {"another first line", "REGEDIT4\n[Software]\n", "", "system.reg:1: no Wine registry file"},
        {"version 1", "WINE REGISTRY Version 1\n", "", "system.reg:1: no Wine registry file"},
        {"a damaged user.reg", valid, "garbage\n", "user.reg:1: no Wine registry file"},
        {"user.reg is a folder", valid, "(folder)", "user.reg': it is no file"},
    };
    for (const Case& c : cases) {
        PrefixFiles files;
        for (const auto& [name, content] :
             {std::pair{"system.reg", c.systemReg}, std::pair{"user.reg", c.userReg}}) {
            if (content == "(folder)") {
                std::filesystem::create_directories(files.prefix() / name);
            } else if (!content.empty()) {
                files.write(name, content);
            }
        }
        std::string error;
        // Called directly, since PrefixFiles::open() would count the expected refusal as a test
        // failure.
        EXPECT_EQ(openWinePrefix(files.prefix(), error), nullptr) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // The message has to name the full folder as well, so that a user with several prefixes
        // can tell which one was refused.
        EXPECT_NE(error.find(files.prefix().string()), std::string::npos)
            << c.what << ": " << error;
    }
}

// --- Damaged files: what cannot be read is skipped, the rest is read.

TEST(WinePrefix, SkipsWhatCannotBeReadOfADamagedFile) {
    using namespace std::string_literals;
    // The specs name keys as the API does, with one backslash, while the file text needs two: the
    // absent "B\C" belongs to the file's B\\C. An empty part has a meaning too: "|Lost" is a value
    // of the root, and "A|" is the default value of A, which a line that begins with = must not
    // set.
    struct Case {
        std::string what;
        std::string keys;                 // below the header
        std::vector<std::string> absent;  // "key|value" that must not be found
        std::vector<std::string> found;   // "key|value|text" that must read so
    };
    // Most cases put a good value before or after the damage, so that they check both that the
    // damaged value is dropped whole and that reading resumes at the right line. Cases with NUL
    // bytes carry the s suffix, as a plain literal would end at the first NUL. Where bytes are not
    // UTF-8, each one becomes its own U+FFFD: after the a, ff and c3 give one each, the bracket
    // stays, and the cut sequence e2 82 gives two.
    const std::vector<Case> cases{
        {"a file cut in a string",
         "[A]\n\"Before\"=\"1\"\n\"Cut\"=\"abc",
         {"A|Cut"},
         {"A|Before|1"}},
        {"a file cut in a name", "[A]\n\"Before\"=\"1\"\n\"Cu", {"A|Cu"}, {"A|Before|1"}},
        {"a file cut in a key line", "[A]\n\"Before\"=\"1\"\n[B\\\\C", {"B\\C|x"}, {"A|Before|1"}},
        {"a file cut in a UTF-8 sequence",
         "[A]\n\"Before\"=\"1\"\n\"Cut\"=\"\xf0\x9f\x98",
         {"A|Cut"},
         {"A|Before|1"}},
        {"a file cut in a continuation",
         "[A]\n\"Before\"=\"1\"\n\"Cut\"=hex(1):61,00,\\\n",
         {"A|Cut"},
         {"A|Before|1"}},
        {"an unterminated string",
         "[A]\n\"Open\"=\"abc\n\"After\"=\"2\"\n",
         {"A|Open"},
         {"A|After|2"}},
        {"a string ending in a backslash",
         "[A]\n\"Open\"=\"abc\\\n\"After\"=\"2\"\n",
         {"A|Open"},
         {"A|After|2"}},
        {"a bad escape", "[A]\n\"Bad\"=\"a\\xzz\"\n\"After\"=\"2\"\n", {"A|Bad"}, {"A|After|2"}},
        {"text after a string",
         "[A]\n\"Tail\"=\"a\" b\n\"After\"=\"2\"\n",
         {"A|Tail"},
         {"A|After|2"}},
        {"bad hex data", "[A]\n\"Hex\"=hex(1):61,0g\n\"After\"=\"2\"\n", {"A|Hex"}, {"A|After|2"}},
        {"three-digit hex",
         "[A]\n\"Hex\"=hex(1):610,00\n\"After\"=\"2\"\n",
         {"A|Hex"},
         {"A|After|2"}},
        {"a bad type",
         "[A]\n\"Hex\"=hex(zz):61,00\n\"Str\"=str(1\"a\"\n\"After\"=\"2\"\n",
         {"A|Hex", "A|Str"},
         {"A|After|2"}},
        {"a bad dword", "[A]\n\"D\"=dword:xyz\n\"After\"=\"2\"\n", {"A|D"}, {"A|After|2"}},
        {"no '='", "[A]\n\"NoEq\" \"a\"\n\"After\"=\"2\"\n", {"A|NoEq"}, {"A|After|2"}},
        // The line after a continuation that is no hex data is a line of its own.
        {"a continuation into a key line",
         "[A]\n\"Cut\"=hex(1):61,00,\\\n[B]\n\"After\"=\"2\"\n",
         {"A|Cut", "A|After"},
         {"B|After|2"}},
        // The values after a damaged key line belong to no key.
        {"a damaged key line",
         "[A]\n\"Before\"=\"1\"\n[B\\\\Open\n\"Lost\"=\"x\"\n[C]\n\"After\"=\"2\"\n",
         {"A|Lost", "B|Lost", "B\\Open|Lost"},
         {"A|Before|1", "C|After|2"}},
        {"values before any key",
         "\"Lost\"=\"x\"\n[A]\n\"After\"=\"2\"\n",
         {"|Lost"},
         {"A|After|2"}},
        {"lines of no known form",
         "[A]\nnonsense\n=\"x\"\n\xff\xfe\n\0\0\n    \"After\"=\"2\"\r\n"s,
         {"A|"},
         {"A|After|2"}},
        // Bytes that are no UTF-8 are U+FFFD; a NUL is a character like any other.
        {"bytes that are no UTF-8",
         "[A]\n\"Bytes\"=\"a\xff\xc3(\xe2\x82\"\n\"Nul\"=\"a\0b\"\n"s,
         {},
         {"A|Bytes|a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD", "A|Nul|a\0b"s}},
    };
    for (const Case& c : cases) {
        PrefixFiles files;
        // The header is intact in all cases, so the prefix must open however bad the rest is.
        files.write("system.reg", std::string(kMachineHeader) + c.keys);
        const auto windows = files.open();
        ASSERT_NE(windows, nullptr) << c.what;
        // Cuts a spec at its bars. For "A|Before|1" the bars are at 1 and 8, which gives A, Before
        // and 1. Neither keys nor values in the table may contain a bar themselves.
        const auto split = [](const std::string& spec) {
            std::vector<std::wstring> parts;
            std::size_t begin = 0;
            for (std::size_t bar; (bar = spec.find('|', begin)) != std::string::npos;
                 begin = bar + 1) {
                parts.push_back(wide(spec.substr(begin, bar - begin)));
            }
            // What follows the last bar is added even when it is empty, so "A|" gives two parts
            // and parts[1] exists for the reads below.
            parts.push_back(wide(spec.substr(begin)));
            return parts;
        };
        for (const std::string& spec : c.absent) {
            const auto parts = split(spec);
            std::wstring value;
            EXPECT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64,
                                parts[0], parts[1], value),
                      Outcome::NotFound)
                << c.what << ": " << spec;
        }
        for (const std::string& spec : c.found) {
            const auto parts = split(spec);
            std::wstring value;
            EXPECT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64,
                                parts[0], parts[1], value),
                      Outcome::Ok)
                << c.what << ": " << spec;
            EXPECT_EQ(value, parts[2]) << c.what << ": " << spec;
        }
    }
}

TEST(WinePrefix, ReadsAHugeContinuationWhole) {
    // 200000 characters in hex(1) over 20000 lines, and a line of a million characters.
    constexpr std::size_t kLines = 20000;
    constexpr std::size_t kPerLine = 10;
    std::string keys = "[A]\n\"Huge\"=hex(1):";
    for (std::size_t line = 0; line < kLines; ++line) {
        for (std::size_t i = 0; i < kPerLine; ++i) {
            // Two bytes, low byte first, for one letter z. Ten of them on each of the 20000 lines
            // make the 200000 characters expected below.
            keys += "7a,00,";
        }
        // The comma before the backslash says that more data follows, and the next line begins
        // with two spaces, as continuation lines in the format do. A reader that recursed for each
        // line, or copied all the text so far each time, would show it here by its stack or its
        // running time.
        keys += "\\\n  ";
    }
    // The final 00,00 is the terminator, which is not part of the value read, so the expected
    // length is exactly kLines times kPerLine. "After" then shows that reading goes on at the
    // right place behind both long values.
    keys += "00,00\n\"Long\"=\"" + std::string(1000000, 'y') + "\"\n\"After\"=\"2\"\n";
    PrefixFiles files;
    files.write("system.reg", std::string(kMachineHeader) + keys);
    const auto windows = files.open();
    ASSERT_NE(windows, nullptr);
    std::wstring value;
    ASSERT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64, L"A",
                        L"Huge", value),
              Outcome::Ok);
    EXPECT_EQ(value, std::wstring(kLines * kPerLine, L'z'));
    ASSERT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64, L"A",
                        L"Long", value),
              Outcome::Ok);
    EXPECT_EQ(value, std::wstring(1000000, L'y'));
    EXPECT_EQ(readValue(*windows, RegistryRootKey::LocalMachine, RegistryView::Bits64, L"A",
                        L"After", value),
              Outcome::Ok);
}

TEST(WinePrefix, NeverFailsOnAFileCutOrChangedAnywhere) {
    using namespace std::string_literals;
    // Every prefix of the valid file, and copies with bytes changed at random (a fixed seed):
    // each is read (what it holds of the valid file is read alike) or, without its header,
    // refused; nothing is read outside the text.
    const std::string valid = text(kMachineHeader, kMachineKeys);
    PrefixFiles files;
    std::string error;
    // The version line has 23 characters. Cuts at 0, 7, 14 and 21 leave it incomplete and must be
    // refused; from 28 on the prefix must open, wherever in a key, a string or hex data the cut
    // falls.
    for (std::size_t length = 0; length <= valid.size(); length += 7) {
        files.write("system.reg", valid.substr(0, length));
        const auto windows = openWinePrefix(files.prefix(), error);
        EXPECT_EQ(windows != nullptr, length >= std::string_view("WINE REGISTRY Version 2").size())
            << length;
    }
    // The standard fixes the numbers that mt19937 gives for a seed, and they are reduced with %
    // instead of a library distribution, whose results may differ between libraries. A failing
    // round can therefore be repeated anywhere.
    std::mt19937 random(20240611);
    // Characters that mean something to the format, and so are likelier to upset a reader than
    // random ones. The s suffix keeps the NUL and what follows it.
    const std::string bytes = "\\\"[]\n,:@#\0x\xff"s;
    for (int round = 0; round < 300; ++round) {
        std::string changed = valid;
        for (int i = 0; i < 8; ++i) {
            // Positions start at 24, past the 23 characters of the version line and its line
            // break. The line stays whole, which is why each changed file is still required to
            // open. Two of the eight changes may hit the same position.
            const std::size_t at = 24 + random() % (changed.size() - 24);
            changed[at] = random() % 2 == 0 ? bytes[random() % bytes.size()]
                                            : static_cast<char>(random() % 256);
        }
        files.write("system.reg", changed);
        const auto windows = openWinePrefix(files.prefix(), error);
        ASSERT_NE(windows, nullptr) << error;
        // Walk every key and read every value name the valid file has.
        std::vector<std::wstring> pending{L""};
        // A walk with a stack of paths, starting at the root. Paths that wait are held in a list
        // and not in nested calls, so deep keys cannot exhaust the test's own stack.
        while (!pending.empty()) {
            const std::wstring path = pending.back();
            pending.pop_back();
            for (const auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
                std::unique_ptr<RegistryKey> key;
                // A listed key need not open: it may be a link that leads nowhere, or a key that
                // exists in the other view only. It is passed over, but a key that did open must
                // be able to list its subkeys.
                if (windows->openKey(RegistryRootKey::LocalMachine, view, path, key) !=
                    Outcome::Ok) {
                    continue;
                }
                std::vector<std::wstring> names;
                ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
                std::wstring value;
                // The outcomes are ignored because the damage may have hit these values. What
                // counts is that the calls return.
                key->readString(L"Plain", value);
                key->readString(L"View", value);
                // Names are queued from the 64-bit view, which lists Wow6432Node as a key like
                // others and so reaches what is below it. Queuing the 32-bit names too would
                // repeat paths. No further names are added while 1000 or more paths wait.
                if (view == RegistryView::Bits64 && pending.size() < 1000) {
                    for (const std::wstring& name : names) {
                        // Names directly below the root are used as they are; a path has no
                        // leading backslash.
                        pending.push_back(path.empty() ? name : path + L"\\" + name);
                    }
                }
            }
        }
    }
}

// --- Drive letters and files.

class WinePrefixFilesTest : public ::testing::Test {
  protected:
    // The folders mix upper and lower case so that a lookup that merely tried one case would fail.
    // The drives cover a relative link, an absolute one, a drive named by a capital letter that
    // lies inside another drive, and a dangling one; "c::" and "com1" are device entries, which
    // must not disturb drive C:.
    void SetUp() override {
        files_.writeRegistry(kMachineHeader, kUserHeader);
        files_.write("drive_c/Program Files/P2P App/App.EXE", "MZ app");
        files_.write("drive_c/windows/System32/Kernel32.dll", "MZ kernel");
        files_.write("drive_c/windows/ReadMe.TXT", "readme");
        std::filesystem::create_directories(files_.root() / "other" / "Data");
        p2ptest::writeFileBytes(files_.root() / "other" / "Data" / "File.bin", "other");
        files_.link("dosdevices/c:", "../drive_c");
        files_.link("dosdevices/d:", (files_.root() / "other").string());
        files_.link("dosdevices/z:", "/");
        files_.link("dosdevices/c::", "/dev/null");
        files_.link("dosdevices/e:", "../nowhere");
        files_.link("dosdevices/com1", "/dev/ttyS0");
        files_.link("dosdevices/F:", "../drive_c/windows");
        windows_ = files_.open();
        ASSERT_NE(windows_, nullptr);
    }

    PrefixFiles files_;
    std::shared_ptr<WindowsInstallation> windows_;
};

TEST_F(WinePrefixFilesTest, ResolvesDriveLetterPathsIgnoringCase) {
    const std::filesystem::path driveC = std::filesystem::canonical(files_.prefix() / "drive_c");
    const std::filesystem::path other = std::filesystem::canonical(files_.root() / "other");
    struct Case {
        std::wstring windowsPath;
        Outcome outcome;
        std::filesystem::path file;
    };
    // The outcomes draw a line that callers depend on. NotFound means that the place was looked at
    // and nothing is there: no such file, a file used as a folder, a letter without an entry.
    // Other means that no answer could be had: a drive that leads nowhere, or a path without a
    // drive letter. The Z: case joins "Z:" to a path that already begins with a slash, so it also
    // shows that forward slashes separate.
    const std::vector<Case> cases{
        {L"C:\\Program Files\\P2P App\\App.EXE", Outcome::Ok,
         driveC / "Program Files/P2P App/App.EXE"},
        {L"c:\\PROGRAM FILES\\p2p app\\app.exe", Outcome::Ok,
         driveC / "Program Files/P2P App/App.EXE"},
        {L"C:/windows/system32/KERNEL32.DLL", Outcome::Ok,
         driveC / "windows/System32/Kernel32.dll"},
        {L"C:\\", Outcome::Ok, driveC},
        {L"d:\\data\\file.BIN", Outcome::Ok, other / "Data/File.bin"},
        {L"f:\\readme.txt", Outcome::Ok, driveC / "windows/ReadMe.TXT"},
        {L"Z:" + wide((files_.root() / "other" / "Data" / "File.bin").string()), Outcome::Ok,
         files_.root() / "other" / "Data" / "File.bin"},
        {L"C:\\Program Files\\absent.exe", Outcome::NotFound, {}},
        {L"C:\\windows\\ReadMe.TXT\\below", Outcome::NotFound, {}},
        {L"E:\\anything", Outcome::Other, {}},     // a link to nothing: a drive that fails
        {L"G:\\anything", Outcome::NotFound, {}},  // no entry
        {L"relative\\path", Outcome::Other, {}},
        {L"\\\\server\\share\\x", Outcome::Other, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::path file;
        EXPECT_EQ(windows_->resolvePath(c.windowsPath, file), c.outcome) << narrow(c.windowsPath);
        if (c.outcome == Outcome::Ok) {
            std::error_code error;
            // Compares the files themselves and not their spelling, since the scratch folder may
            // be reached through links. The form with an error code returns false for a missing
            // file instead of throwing.
            EXPECT_TRUE(std::filesystem::equivalent(file, c.file, error))
                << narrow(c.windowsPath) << " -> " << file;
        }
    }
    EXPECT_TRUE(windows_->runsHere());
    EXPECT_EQ(windows_->description(), "Wine prefix " + files_.prefix().string());
}

TEST_F(WinePrefixFilesTest, TheLinuxPlatformReadsFilesThroughTheDrives) {
    LinuxPlatform platform(LinuxPlatformOptions{windows_, false});
    std::string content;
    EXPECT_EQ(platform.readWholeFile(L"C:\\PROGRAM FILES\\P2P APP\\APP.EXE", content), Outcome::Ok);
    EXPECT_EQ(content, "MZ app");
    EXPECT_EQ(platform.readWholeFile(L"D:\\DATA\\FILE.BIN", content), Outcome::Ok);
    EXPECT_EQ(content, "other");
    // The failure of the drive has to come through the platform as Other too. If it turned into
    // NotFound here, a program on that drive would be reported as not installed.
    EXPECT_EQ(platform.readWholeFile(L"E:\\x", content), Outcome::Other);
}

// What a drive's entry in dosdevices may lead to besides a folder, and a dosdevices that cannot
// be listed: every path on the drive fails (Other), in each file primitive and in the core's
// version reads, rather than being absent; the FIFO is never waited on. A good drive of the same
// prefix still answers.
TEST(WinePrefixDrives, ADriveThatLeadsToNoFolderFailsItsPaths) {
    // A plain function pointer is enough, as the lambdas below capture nothing and get the prefix
    // as their argument.
    struct Case {
        const char* what;
        void (*make)(const PrefixFiles& files);
    };
    const std::vector<Case> cases{
        {"a link loop", [](const PrefixFiles& files) { files.link("dosdevices/c:", "c:"); }},
        {"a link to a loop",
         [](const PrefixFiles& files) {
             files.link("dosdevices/c:", "../loop");
             // Two links: c: leads out of dosdevices to "loop", which names itself. The drive's
             // own entry is thus a good link, and the error appears one step later.
             files.link("loop", "loop");
         }},
        {"a FIFO",
         [](const PrefixFiles& files) {
             std::filesystem::create_directories(files.prefix() / "dosdevices");
             // Opening a FIFO for reading in the usual way blocks until something opens it for
             // writing, which nobody does here. Code that opened the entry without looking at its
             // type first, or without a non-blocking flag, would hang this test.
             ASSERT_EQ(::mkfifo((files.prefix() / "dosdevices/c:").c_str(), 0600), 0);
         }},
        {"a link to a FIFO",
         [](const PrefixFiles& files) {
             ASSERT_EQ(::mkfifo((files.prefix() / "fifo").c_str(), 0600), 0);
             files.link("dosdevices/c:", "../fifo");
         }},
        {"a dangling link",
         [](const PrefixFiles& files) { files.link("dosdevices/c:", "../gone"); }},
        {"a regular file",
         [](const PrefixFiles& files) { files.write("dosdevices/c:", "not a folder"); }},
        {"a link to a regular file",
         [](const PrefixFiles& files) {
             files.link("dosdevices/c:", "../drive_c/Program Files/P2P App/App.EXE");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrefixFiles files;
        files.writeRegistry(kMachineHeader, kUserHeader);
        // The program really lies in drive_c in all cases, so a failure below comes from the entry
        // c: and not from a missing file.
        files.write("drive_c/Program Files/P2P App/App.EXE", "MZ app");
        files.write("other/App.EXE", "MZ other");
        files.link("dosdevices/d:", "../other");
        c.make(files);
        // An ASSERT inside one of the lambdas leaves that lambda alone. Without this check the
        // test would go on with a drive that was never made.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::shared_ptr<WindowsInstallation> windows = files.open();
        ASSERT_NE(windows, nullptr);
        const auto platform = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{windows, false});
        CoreMachine core(platform);
        // The drive's root is asked for as well as a file on it, since the root has no further
        // names to look up and could otherwise succeed by itself.
        for (const std::wstring path : {L"C:\\Program Files\\P2P App\\App.EXE", L"c:\\"}) {
            std::filesystem::path file;
            EXPECT_EQ(windows->resolvePath(path, file), Outcome::Other) << narrow(path);
            int32_t descriptor = -1;
            EXPECT_EQ(platform->openFile(path, descriptor), Outcome::Other);
            std::string content;
            EXPECT_EQ(platform->readWholeFile(path, content), Outcome::Other);
            VersionResource resource;
            EXPECT_EQ(platform->readVersionResource(path, resource), Outcome::Other);
            std::wstring version;
            // The core must keep the two cases apart: kStatusIncomplete when the file could not be
            // looked for, and -1, as for D:\absent.exe below, when the drive is good and the file
            // is not there.
            EXPECT_EQ(core.VersionUtil_GetProductVersion(path, version), kStatusIncomplete);
            EXPECT_EQ(core.VersionUtil_GetFileVersion(path, version), kStatusIncomplete);
        }
        std::string content;
        EXPECT_EQ(platform->readWholeFile(L"D:\\app.exe", content), Outcome::Ok);
        EXPECT_EQ(content, "MZ other");
        std::wstring version;
        EXPECT_EQ(core.VersionUtil_GetProductVersion(L"D:\\absent.exe", version), -1);
        std::filesystem::path file;
        // The broken C: does not make the other letters uncertain: dosdevices itself could be
        // listed, so a letter without an entry is known to be absent.
        EXPECT_EQ(windows->resolvePath(L"G:\\x", file), Outcome::NotFound);  // no entry
    }
}

// A dosdevices that is no folder to list (here a FIFO, never waited on) maps no drive, and no
// drive can be told absent: every drive-letter path fails.
TEST(WinePrefixDrives, APrefixWhoseDrivesCannotBeListedFailsEveryDrive) {
    PrefixFiles files;
    files.writeRegistry(kMachineHeader, kUserHeader);
    files.write("drive_c/x.exe", "MZ");
    // dosdevices must not exist yet at this point, or mkfifo would fail; this is why no link is
    // made before it. The file in drive_c is real, but drive_c by its name alone does not make a
    // drive C:.
    ASSERT_EQ(::mkfifo((files.prefix() / "dosdevices").c_str(), 0600), 0);
    const std::shared_ptr<WindowsInstallation> windows = files.open();
    ASSERT_NE(windows, nullptr);
    // None of these letters has an entry, yet the outcome is Other and not NotFound, because the
    // list that would prove their absence cannot be read.
    for (const std::wstring path : {L"C:\\x.exe", L"Z:\\tmp", L"q:\\"}) {
        std::filesystem::path file;
        EXPECT_EQ(windows->resolvePath(path, file), Outcome::Other) << narrow(path);
    }
    // Without any dosdevices, no drive is mapped: its paths are absent.
    PrefixFiles bare;
    bare.writeRegistry(kMachineHeader, kUserHeader);
    const std::shared_ptr<WindowsInstallation> noDrives = bare.open();
    ASSERT_NE(noDrives, nullptr);
    std::filesystem::path file;
    EXPECT_EQ(noDrives->resolvePath(L"C:\\x.exe", file), Outcome::NotFound);
}

// The drive-letter path that Wine gives a file of this machine: through the drive whose folder
// is the nearest above the file (by device and inode, so a link to a drive's folder leads to the
// drive; F: inside C: wins for its files), Z: ("/") for the rest; relative paths against the
// folder given, "." and ".." taken away. A prefix without Z: gives no path for a file outside
// its drives.
TEST_F(WinePrefixFilesTest, WindowsPathsOfFilesOfThisMachine) {
    const std::string prefix = files_.prefix().string();
    const std::string root = files_.root().string();
    // A link outside the prefix that leads to the folder of drive C:. A comparison of path texts
    // would give a Z: path for files below it.
    std::filesystem::create_directory_symlink(files_.prefix() / "drive_c", files_.root() / "to c");
    // The path comes by value and is absolute, so its first slash becomes the backslash after the
    // colon: /a/x.exe gives Z:\a\x.exe.
    const auto inZ = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return "Z:" + path;
    };
    struct Case {
        std::string path;
        std::string folder;
        std::string windowsPath;
    };
    // Files need not exist: "rel dir" and "absent dir" are never made, and the drive is found from
    // the folders above them that do. In the path with a double slash, the empty part and "." fall
    // away and ".." removes Program Files, which leaves C:\absent dir\x.exe. ReadMe.TXT lies below
    // both C: and F:, and F: is nearer. A drive's own folder, and a file directly in /, show that
    // the backslash after the colon is there exactly once.
    const std::vector<Case> cases{
        {prefix + "/drive_c/Program Files/P2P App/App.EXE", "",
         "C:\\Program Files\\P2P App\\App.EXE"},
        {"rel dir/short.exe", prefix + "/drive_c", "C:\\rel dir\\short.exe"},
        {"./short.exe", prefix + "/drive_c/rel dir", "C:\\rel dir\\short.exe"},
        {"../x.exe", prefix + "/drive_c/Program Files", "C:\\x.exe"},
        {prefix + "/drive_c//Program Files/./../absent dir/x.exe", "", "C:\\absent dir\\x.exe"},
        {prefix + "/drive_c", "", "C:\\"},
        {root + "/to c/Program Files/P2P App/App.EXE", "", "C:\\Program Files\\P2P App\\App.EXE"},
        {root + "/other/Data/File.bin", "", "D:\\Data\\File.bin"},
        {prefix + "/drive_c/windows/ReadMe.TXT", "", "F:\\ReadMe.TXT"},
        {root + "/elsewhere/x.exe", "", inZ(root + "/elsewhere/x.exe")},
        {"x.exe", "/", "Z:\\x.exe"},
    };
    for (const Case& c : cases) {
        std::wstring windowsPath;
        EXPECT_TRUE(windows_->windowsPathOf(c.path, c.folder, windowsPath)) << c.path;
        EXPECT_EQ(narrow(windowsPath), c.windowsPath) << c.path << " in " << c.folder;
    }

    PrefixFiles withoutZ;
    withoutZ.writeRegistry(kMachineHeader, kUserHeader);
    withoutZ.write("drive_c/x.exe", "MZ");
    withoutZ.link("dosdevices/c:", "../drive_c");
    const std::shared_ptr<WindowsInstallation> prefixWithoutZ = withoutZ.open();
    ASSERT_NE(prefixWithoutZ, nullptr);
    std::wstring windowsPath;
    EXPECT_TRUE(prefixWithoutZ->windowsPathOf((withoutZ.prefix() / "drive_c/x.exe").string(), "",
                                              windowsPath));
    EXPECT_EQ(narrow(windowsPath), "C:\\x.exe");
    // This path lies in the other scratch folder, outside the one drive that this prefix maps.
    // False says that Windows programs in the prefix have no drive-letter name for the file.
    EXPECT_FALSE(prefixWithoutZ->windowsPathOf(root + "/elsewhere/x.exe", "", windowsPath));
}

// A file in a folder whose name is not UTF-8 (Latin-1 bytes): its Windows path keeps the bytes,
// and that path, in any case, leads back to the same file, also through a Z: path and a read of
// the Linux platform.
TEST_F(WinePrefixFilesTest, PathsWhoseNamesAreNotUtf8LeadBackToTheirFiles) {
    std::filesystem::create_directories(files_.prefix() / "drive_c" / "Caf\xE9");
    // The literal is split because \xFF followed by the A of App would be read as one hex escape
    // with three digits.
    p2ptest::writeFileBytes(files_.prefix() / "drive_c" / "Caf\xE9" /
                                "\xFF"
                                "App.EXE",
                            "MZ latin");
    const std::filesystem::path file =
        std::filesystem::canonical(files_.prefix() / "drive_c" / "Caf\xE9" /
                                   "\xFF"
                                   "App.EXE");
    std::wstring windowsPath;
    ASSERT_TRUE(windows_->windowsPathOf(file.string(), "", windowsPath));
    LinuxPlatform platform(LinuxPlatformOptions{windows_, false});
    // Each byte that is not UTF-8 takes one wide character: after C:\Caf at 0 to 5, the byte E9 is
    // at 6, the backslash at 7 and FF at 8. The third path takes those two characters over and
    // lowers the rest, and upperCopy must leave them as they are, since another value would name
    // another file.
    const std::vector<std::wstring> paths = {
        windowsPath,
        upperCopy(windowsPath),
        L"c:\\caf" + windowsPath.substr(6, 1) + L"\\" + windowsPath.substr(8, 1) + L"app.exe",
        L"Z:" + wideFromUnixName(file.string()),
        wideFromUnixName(file.string()),
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(narrow(path));
        std::filesystem::path found;
        // The last path is a plain path of this machine, not one with a drive letter, so it is not
        // given to resolvePath. The platform's read accepts it all the same.
        if (path.front() != L'/') {
            ASSERT_EQ(windows_->resolvePath(path, found), Outcome::Ok);
            std::error_code error;
            EXPECT_TRUE(std::filesystem::equivalent(found, file, error)) << found;
        }
        std::string content;
        EXPECT_EQ(platform.readWholeFile(path, content), Outcome::Ok);
        EXPECT_EQ(content, "MZ latin");
    }
    EXPECT_EQ(windowsPath.substr(0, 6), L"C:\\Caf");
    // Shown as text, both bytes become U+FFFD, so this form is for people to read and does not
    // lead back to the file; the wide path does.
    EXPECT_EQ(narrow(windowsPath),
              "C:\\Caf\xEF\xBF\xBD\\\xEF\xBF\xBD"
              "App.EXE");  // shown
}

// --- The core's uninstall searches over the prefix.

TEST_F(WinePrefixTest, TheCoresUninstallSearchesFindEachEntryOnceInOrder) {
    CoreMachine machine(std::make_shared<LinuxPlatform>(LinuxPlatformOptions{windows_, false}));
    std::vector<std::wstring> keys;
    ASSERT_EQ(machine.RegUtil_GetProductKeysFromSubStr(L"P2P", keys), 0);
    // The machine's 64-bit view, its 32-bit view, then the current user.
    EXPECT_EQ(keys,
              (std::vector<std::wstring>{L"P64", L"P32", L"Twice32", L"PUser", L"TwiceUser"}));
    // The same vector is passed again with five keys in it, and two are expected: the search
    // replaces the content and does not append.
    ASSERT_EQ(machine.RegUtil_GetProductKeysFromSubStr(L"Twice", keys), 0);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Twice32", L"TwiceUser"}));

    struct Case {
        std::wstring part;
        std::wstring location;  // empty: none found
    };
    // Both "P2P Twice" entries match, and the one of the machine's 32-bit view wins, as it is
    // searched before the current user. "NoName" is the name of a key that has a location but no
    // DisplayName, so the search does not go by key names. Locations come back as stored, with
    // %ProgramFiles% not expanded.
    const std::vector<Case> cases{
        {L"Sixty", L"C:\\Program Files\\P64"},
        {L"Thirty", L"%ProgramFiles%\\P32"},
        {L"P2P User", L"C:\\Users\\me\\PUser"},
        {L"Twice", L"C:\\Twice32"},  // the first in search order
        {L"p2p", L""},               // display names compare exactly
        {L"NoName", L""},            // an entry without a DisplayName is no entry
    };
    for (const Case& c : cases) {
        std::wstring location;
        const int32_t status = machine.RegUtil_GetProductInstallLocation(c.part, location);
        std::wstring value;
        // The general read, with the value's name in lower case, must agree with the special one
        // for the location. When nothing matches, each reports it with its own status, so callers
        // have to test for the one that belongs to the call.
        const int32_t valueStatus =
            machine.RegUtil_GetProductValueFromSubString(c.part, L"installlocation", value);
        if (c.location.empty()) {
            EXPECT_EQ(status, kStatusRegistryNotFound) << narrow(c.part);
            EXPECT_EQ(valueStatus, -1) << narrow(c.part);
        } else {
            EXPECT_EQ(status, 0) << narrow(c.part);
            EXPECT_EQ(location, c.location) << narrow(c.part);
            EXPECT_EQ(valueStatus, 0) << narrow(c.part);
            EXPECT_EQ(value, c.location) << narrow(c.part);
        }
    }
    // The machine's keys in the default view: the 32-bit one.
    std::wstring view;
    // The core is given no view here, and gets the key below Wow6432Node, as a 32-bit program on
    // 64-bit Windows would. A value written on the 64-bit side alone is not seen by this call.
    EXPECT_EQ(machine.RegQueryValue(kRegistryRootLocalMachine, L"Software\\Alpha", L"View", view),
              0);
    EXPECT_EQ(view, L"32");
}

}  // namespace wine_prefix_test
}  // namespace TALVO
