// The Win32 platform's registry against the real registry: uninstall entries written under
// unique names into both views of the local machine and into the current user, found by the
// core's searches in their order; keys opened in each view; values of every type read.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TALVO/Machine.h"
#include "TALVO/Text.h"
#include "TALVO/Win32Platform.h"
#include "Win32TestSupport.h"

namespace TALVO {
namespace win32_registry_test {

using win32_test::narrow;
using win32_test::RegistryKeys;
using win32_test::RegValue;
using win32_test::stringValue;

const std::wstring kUninstall(kUninstallKeyPath);

// Where an entry is written.
enum class Where { Machine64, Machine32, User };

struct Entry {
    std::wstring suffix;  // of the key name
    Where where;
    std::wstring displayName;  // below the tag; empty: no DisplayName
    std::wstring installLocation;
    std::wstring shared;  // the value "Shared"; empty: none
};

// The default registry view of this process: the 32-bit one for a 32-bit program.
constexpr bool kDefaultViewIs32 = sizeof(void*) == 4;

class Win32RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tag_ = L"P2PTest" + win32_test::uniqueTag();
        entries_ = {
            {L"A", Where::Machine64, L"Sixty-Four", L"C:\\P2PTest\\64", L"from-64"},
            {L"E", Where::Machine64, L"Both Views", L"C:\\P2PTest\\both64", L""},
            {L"N", Where::Machine64, L"", L"C:\\P2PTest\\nameless", L"from-nameless"},
            {L"B", Where::Machine32, L"Thirty-Two", L"C:\\P2PTest\\32", L"from-32"},
            {L"D", Where::Machine32, L"Both Views", L"C:\\P2PTest\\both32", L""},
            {L"G", Where::Machine32, L"Machine And User", L"C:\\P2PTest\\machine32", L""},
            {L"C", Where::User, L"Current User", L"C:\\P2PTest\\user", L"from-user"},
            {L"H", Where::User, L"Machine And User", L"C:\\P2PTest\\user-too", L""},
        };
        for (const Entry& entry : entries_) {
            std::vector<RegValue> values{stringValue(L"InstallLocation", entry.installLocation)};
            if (!entry.displayName.empty()) {
                values.push_back(stringValue(L"DisplayName", displayName(entry)));
            }
            if (!entry.shared.empty()) {
                values.push_back(stringValue(L"Shared", entry.shared));
            }
            const LONG written = keys_.write(rootOf(entry.where), viewOf(entry.where),
                                             kUninstall + L"\\" + keyName(entry), values);
            if (written == ERROR_ACCESS_DENIED) {
                GTEST_SKIP() << "the local machine's keys cannot be written here";
            }
            ASSERT_EQ(written, ERROR_SUCCESS) << narrow(keyName(entry));
        }
    }

    static HKEY rootOf(Where where) {
        return where == Where::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    }
    static REGSAM viewOf(Where where) {
        switch (where) {
            case Where::Machine64:
                return KEY_WOW64_64KEY;
            case Where::Machine32:
                return KEY_WOW64_32KEY;
            case Where::User:
                break;
        }
        return 0;
    }
    std::wstring keyName(const Entry& entry) const { return tag_ + L"-" + entry.suffix; }
    std::wstring displayName(const Entry& entry) const {
        return L"P2P Test " + tag_ + L" " + entry.displayName;
    }
    std::wstring displayName(const std::wstring& below) const {
        return L"P2P Test " + tag_ + L" " + below;
    }
    const Entry& entry(const std::wstring& suffix) const {
        return *std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.suffix == suffix; });
    }

    std::wstring tag_;
    std::vector<Entry> entries_;
    RegistryKeys keys_;
    std::shared_ptr<Win32Platform> platform_ = std::make_shared<Win32Platform>();
    CoreMachine core_{platform_};
};

TEST_F(Win32RegistryTest, SearchesReadTheSixtyFourBitViewThenTheThirtyTwoBitViewThenTheUser) {
    struct Case {
        const char* what;
        bool exact;          // RegUtil_GetProductValue, else ..._FromSubString
        std::wstring asked;  // below the tag, or the full DisplayName when exact
        std::wstring valueName;
        int32_t status;
        std::wstring value;
    };
    const Case cases[] = {
        {"only in the 64-bit view", true, displayName(L"Sixty-Four"), L"InstallLocation", 0,
         entry(L"A").installLocation},
        {"only in the 32-bit view", true, displayName(L"Thirty-Two"), L"InstallLocation", 0,
         entry(L"B").installLocation},
        {"only for the user", true, displayName(L"Current User"), L"InstallLocation", 0,
         entry(L"C").installLocation},
        {"64-bit view before 32-bit view", true, displayName(L"Both Views"), L"InstallLocation", 0,
         entry(L"E").installLocation},
        {"32-bit view before the user", true, displayName(L"Machine And User"), L"InstallLocation",
         0, entry(L"G").installLocation},
        {"value names ignore case", true, displayName(L"Thirty-Two"), L"installlocation", 0,
         entry(L"B").installLocation},
        {"an exact name is not a part", true, L"P2P Test " + tag_, L"InstallLocation", -1, L""},
        {"first entry with the value", false, tag_, L"Shared", 0, entry(L"A").shared},
        {"part of the name", false, tag_ + L" Thirty", L"Shared", 0, entry(L"B").shared},
        {"the user's entry", false, tag_ + L" Current", L"Shared", 0, entry(L"C").shared},
        {"an entry without DisplayName is passed over", false, tag_, L"InstallLocation", 0,
         entry(L"A").installLocation},
        {"no entry has the value", false, tag_, L"NoSuchValue", -1, L""},
        {"no entry has the name", false, tag_ + L" Absent", L"InstallLocation", -1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring value = L"unchanged";
        const int32_t status =
            c.exact ? core_.RegUtil_GetProductValue(c.asked, c.valueName, value)
                    : core_.RegUtil_GetProductValueFromSubString(c.asked, c.valueName, value);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(narrow(value), c.status == 0 ? narrow(c.value) : "unchanged");
    }
}

TEST_F(Win32RegistryTest, InstallLocationsAndKeysFollowTheSameOrder) {
    std::wstring path;
    EXPECT_EQ(core_.RegUtil_GetProductInstallLocation(tag_ + L" Both", path), 0);
    EXPECT_EQ(narrow(path), narrow(entry(L"E").installLocation));
    EXPECT_EQ(core_.RegUtil_GetProductInstallLocation(tag_ + L" Machine And", path), 0);
    EXPECT_EQ(narrow(path), narrow(entry(L"G").installLocation));
    EXPECT_EQ(core_.RegUtil_GetProductInstallLocation(tag_ + L" Absent", path),
              kStatusRegistryNotFound);

    // Every named entry once, the 64-bit view's first, then the 32-bit view's, then the user's.
    std::vector<std::wstring> keys;
    ASSERT_EQ(core_.RegUtil_GetProductKeysFromSubStr(tag_, keys), 0);
    std::vector<std::set<std::wstring>> groups(3);
    for (const Entry& e : entries_) {
        if (!e.displayName.empty()) {
            groups[static_cast<std::size_t>(e.where)].insert(keyName(e));
        }
    }
    ASSERT_EQ(keys.size(), groups[0].size() + groups[1].size() + groups[2].size());
    auto at = keys.begin();
    for (const std::set<std::wstring>& group : groups) {
        const std::set<std::wstring> got(at, at + static_cast<std::ptrdiff_t>(group.size()));
        EXPECT_EQ(got, group);
        at += static_cast<std::ptrdiff_t>(group.size());
    }
}

TEST_F(Win32RegistryTest, KeysOpenInTheViewTheyWereWrittenIn) {
    const std::wstring a = kUninstall + L"\\" + keyName(entry(L"A"));
    const std::wstring b = kUninstall + L"\\" + keyName(entry(L"B"));
    const std::wstring c = kUninstall + L"\\" + keyName(entry(L"C"));
    struct Case {
        const char* what;
        RegistryRootKey root;
        RegistryView view;
        std::wstring path;
        Outcome outcome;
    };
    const Outcome inDefault64 = kDefaultViewIs32 ? Outcome::NotFound : Outcome::Ok;
    const Outcome inDefault32 = kDefaultViewIs32 ? Outcome::Ok : Outcome::NotFound;
    const Case cases[] = {
        {"64-bit key, 64-bit view", RegistryRootKey::LocalMachine, RegistryView::Bits64, a,
         Outcome::Ok},
        {"64-bit key, 32-bit view", RegistryRootKey::LocalMachine, RegistryView::Bits32, a,
         Outcome::NotFound},
        {"64-bit key, default view", RegistryRootKey::LocalMachine, RegistryView::Default, a,
         inDefault64},
        {"32-bit key, 32-bit view", RegistryRootKey::LocalMachine, RegistryView::Bits32, b,
         Outcome::Ok},
        {"32-bit key, 64-bit view", RegistryRootKey::LocalMachine, RegistryView::Bits64, b,
         Outcome::NotFound},
        {"32-bit key, default view", RegistryRootKey::LocalMachine, RegistryView::Default, b,
         inDefault32},
        {"user key", RegistryRootKey::CurrentUser, RegistryView::Default, c, Outcome::Ok},
        {"user key in the machine", RegistryRootKey::LocalMachine, RegistryView::Bits64, c,
         Outcome::NotFound},
        {"trailing backslashes", RegistryRootKey::LocalMachine, RegistryView::Bits64, a + L"\\\\",
         Outcome::Ok},
        {"names ignore case", RegistryRootKey::LocalMachine, RegistryView::Bits64, upperCopy(a),
         Outcome::Ok},
        {"absent key", RegistryRootKey::CurrentUser, RegistryView::Default, c + L"-absent",
         Outcome::NotFound},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(platform_->openKey(k.root, k.view, k.path, key), k.outcome)
            << outcomeName(k.outcome);
        EXPECT_EQ(key != nullptr, k.outcome == Outcome::Ok);
        if (key) {
            std::wstring location;
            EXPECT_EQ(key->readString(L"InstallLocation", location), Outcome::Ok);
        }
    }
}

TEST_F(Win32RegistryTest, TheRootItselfOpensWithAnEmptyPath) {
    for (const RegistryRootKey root :
         {RegistryRootKey::LocalMachine, RegistryRootKey::CurrentUser}) {
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(platform_->openKey(root, RegistryView::Default, L"", key), Outcome::Ok);
        std::vector<std::wstring> names;
        ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::wstring& name) {
            return equalsIgnoreCase(name, L"Software");
        }));
    }
}

// The 32-bit view stands apart exactly where the system has a WoW64 folder.
TEST_F(Win32RegistryTest, ASeparateThirtyTwoBitViewWhereTheSystemRunsWow64) {
    wchar_t folder[MAX_PATH + 1];
    const bool wow64System = GetSystemWow64DirectoryW(folder, MAX_PATH + 1) != 0;
    EXPECT_EQ(platform_->hasSeparate32BitView(), wow64System);
}

TEST_F(Win32RegistryTest, CoreKeyReadsUseTheDefaultViewAndRootValues) {
    const std::wstring a = kUninstall + L"\\" + keyName(entry(L"A"));
    const std::wstring b = kUninstall + L"\\" + keyName(entry(L"B"));
    const std::wstring c = kUninstall + L"\\" + keyName(entry(L"C"));
    const int32_t inDefault32 = kDefaultViewIs32 ? 0 : kStatusRegistryNotFound;
    const int32_t inDefault64 = kDefaultViewIs32 ? kStatusRegistryNotFound : 0;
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
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool keyThere = k.status == 0 || k.valueName == L"Absent";
        EXPECT_EQ(core_.RegOpenKey(k.root, k.path), keyThere ? 0 : kStatusRegistryNotFound);
        std::wstring value = L"unchanged";
        EXPECT_EQ(core_.RegQueryValue(k.root, k.path, k.valueName, value), k.status);
        EXPECT_EQ(narrow(value), k.status == 0 ? narrow(k.value) : "unchanged");
        value = L"unchanged";
        EXPECT_EQ(core_.RegUtil_ReadStringFromRegistry(k.root, k.path, k.valueName, value),
                  k.status == 0 ? 0 : -1);
        EXPECT_EQ(narrow(value), k.status == 0 ? narrow(k.value) : "unchanged");
    }
}

// Values of every type in one key of the current user: strings as stored, the rest not found.
TEST(Win32RegistryValuesTest, StringValuesAsStoredOtherTypesNotFound) {
    const std::wstring path = L"Software\\p2pdetect-test-" + win32_test::uniqueTag();
    const std::wstring longText(20000, L'x');
    const std::string number("\x07\x00\x00\x00", 4);
    const std::string multi =
        stringValue(L"", L"a").bytes + stringValue(L"", L"b").bytes + std::string(2, '\0');
    const std::wstring noTerminator = L"abc";
    RegistryKeys keys;
    ASSERT_EQ(keys.write(HKEY_CURRENT_USER, 0, path,
                         {stringValue(L"Plain", L"C:\\Program Files\\P2P"),
                          stringValue(L"Expand", L"%SystemRoot%\\p2p", REG_EXPAND_SZ),
                          stringValue(L"Empty", L""), stringValue(L"", L"the default value"),
                          stringValue(L"Long", longText),
                          stringValue(L"Unicode", L"\u00b5Torrent \u00fcber \u4e2d"),
                          RegValue{L"NoTerminator", REG_SZ,
                                   std::string(reinterpret_cast<const char*>(noTerminator.data()),
                                               noTerminator.size() * sizeof(wchar_t))},
                          RegValue{L"Number", REG_DWORD, number},
                          RegValue{L"Bytes", REG_BINARY, std::string("\x01\x02\x03", 3)},
                          RegValue{L"Multi", REG_MULTI_SZ, multi}}),
              ERROR_SUCCESS);
    Win32Platform platform;
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(platform.openKey(RegistryRootKey::CurrentUser, RegistryView::Default, path, key),
              Outcome::Ok);
    struct Case {
        std::wstring name;
        Outcome outcome;
        std::wstring value;
    };
    const Case cases[] = {
        {L"Plain", Outcome::Ok, L"C:\\Program Files\\P2P"},
        {L"PLAIN", Outcome::Ok, L"C:\\Program Files\\P2P"},
        {L"Expand", Outcome::Ok, L"%SystemRoot%\\p2p"},
        {L"Empty", Outcome::Ok, L""},
        {L"", Outcome::Ok, L"the default value"},
        {L"Long", Outcome::Ok, longText},
        {L"Unicode", Outcome::Ok, L"\u00b5Torrent \u00fcber \u4e2d"},
        {L"NoTerminator", Outcome::Ok, L"abc"},
        {L"Number", Outcome::NotFound, L""},
        {L"Bytes", Outcome::NotFound, L""},
        {L"Multi", Outcome::NotFound, L""},
        {L"Absent", Outcome::NotFound, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        std::wstring value = L"unchanged";
        EXPECT_EQ(key->readString(c.name, value), c.outcome) << outcomeName(c.outcome);
        EXPECT_EQ(narrow(value), c.outcome == Outcome::Ok ? narrow(c.value) : "unchanged");
    }
}

TEST(Win32RegistryValuesTest, SubkeysAreListedWholeAndADeletedKeyIsGone) {
    const std::wstring path = L"Software\\p2pdetect-test-" + win32_test::uniqueTag();
    const std::set<std::wstring> children = {L"one", L"Two", std::wstring(255, L'k'),
                                             L"\u00b5-unicode"};
    RegistryKeys keys;
    ASSERT_EQ(keys.write(HKEY_CURRENT_USER, 0, path, {}), ERROR_SUCCESS);
    for (const std::wstring& child : children) {
        ASSERT_EQ(keys.write(HKEY_CURRENT_USER, 0, path + L"\\" + child, {}), ERROR_SUCCESS);
    }
    Win32Platform platform;
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(platform.openKey(RegistryRootKey::CurrentUser, RegistryView::Default, path, key),
              Outcome::Ok);
    std::vector<std::wstring> names{L"stale"};
    ASSERT_EQ(key->subkeyNames(names), Outcome::Ok);
    EXPECT_EQ(names.size(), children.size());
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()), children);

    // A key deleted while open: gone.
    std::unique_ptr<RegistryKey> doomed;
    const std::wstring doomedPath = path + L"\\one";
    ASSERT_EQ(
        platform.openKey(RegistryRootKey::CurrentUser, RegistryView::Default, doomedPath, doomed),
        Outcome::Ok);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, doomedPath.c_str()), ERROR_SUCCESS);
    std::wstring value;
    EXPECT_EQ(doomed->readString(L"Anything", value), Outcome::Gone);
    EXPECT_EQ(doomed->subkeyNames(names), Outcome::Gone);
    EXPECT_TRUE(names.empty());
}

}  // namespace win32_registry_test
}  // namespace TALVO
