// The framework's class members that the module defines: accessors, copies, the registry
// overload by root value, the object type and the XML attribute read.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "frame/RegistryRoots.h"

#if defined(P2P_TEST_TINYXML)
#include <tinyxml.h>
#endif

namespace p2pdetect::testing::inline_classes {
namespace inline_classes_test {

using TALVO::CFileVersionInfo;

// Every 16-bit half differs from every other, and the high halves have their top bit set, so
// that a swapped half, a field read from the wrong member or a sign extension shows.
CFileVersionInfo versionInfo() {
    CFileVersionInfo info;
    info.m_vsffi.dwSignature = 0xFEEF04BDu;
    info.m_vsffi.dwFileVersionMS = 0x80030004u;
    info.m_vsffi.dwFileVersionLS = 0x80050006u;
    info.m_vsffi.dwProductVersionMS = 0x80070008u;
    info.m_vsffi.dwProductVersionLS = 0x8009000Au;
    info.m_vsffi.dwFileDateLS = 0x1234u;
    // Different values for the two reserved fields, so that a copy which drops one or crosses them
    // fails the comparison.
    info.m_reserved1 = 11;
    info.m_reserved2 = 12;
    // Index 1 selects the second entry. An accessor that read the first entry whatever the index
    // would return 0x0409 where 0x0007 is expected.
    info.m_nTransCur = 1;
    info.m_nTransCnt = 2;
    info.m_bValid = 1;
    // Each entry holds the language id in its low half and the code page in its high half:
    // 0x04B00409 splits into 0x0409 and 0x04B0.
    info.m_translations = {0x04B00409u, 0x00050007u};
    return info;
}

// One row per accessor. All of them are const and return uint16_t, so a single member pointer type
// fits and one loop can call them.
struct HalfCase {
    const char* name;
    uint16_t (CFileVersionInfo::*accessor)() const;
    uint16_t expected;
};

// The MS field gives major and minor, the LS field build and QFE. With dwFileVersionMS at
// 0x80030004, major is the high half 0x8003 and minor the low half 0x0004. Since the return type
// is unsigned, 0x8003 must arrive as 32771 and not as a negative number.
TEST(InlineClassesTest, VersionAccessorsReadTheHalvesOfTheirOwnFields) {
    const CFileVersionInfo info = versionInfo();
    const std::vector<HalfCase> cases = {
        {"GetFileVersionMajor", &CFileVersionInfo::GetFileVersionMajor, 0x8003},
        {"GetFileVersionMinor", &CFileVersionInfo::GetFileVersionMinor, 0x0004},
        {"GetFileVersionBuild", &CFileVersionInfo::GetFileVersionBuild, 0x8005},
        {"GetFileVersionQFE", &CFileVersionInfo::GetFileVersionQFE, 0x0006},
        {"GetProductVersionMajor", &CFileVersionInfo::GetProductVersionMajor, 0x8007},
        {"GetProductVersionMinor", &CFileVersionInfo::GetProductVersionMinor, 0x0008},
        {"GetProductVersionBuild", &CFileVersionInfo::GetProductVersionBuild, 0x8009},
        {"GetProductVersionQFE", &CFileVersionInfo::GetProductVersionQFE, 0x000A},
        // The translation table: language id low, code page high.
        {"GetCurLID", &CFileVersionInfo::GetCurLID, 0x0007},
        {"GetCurCP", &CFileVersionInfo::GetCurCP, 0x0005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((info.*c.accessor)(), c.expected);
    }
    EXPECT_EQ(info.IsValid(), 1);
    // Comparing addresses shows that the accessor returns a reference to the member itself, not to
    // a copy.
    EXPECT_EQ(&info.GetVSFFI(), &info.m_vsffi);
}

// The accessors that take an index are checked on both entries while the current index is 1, so
// reading entry 0 shows that they use their argument and not m_nTransCur.
TEST(InlineClassesTest, TranslationAccessorsSplitTheEntryOfTheirIndex) {
    CFileVersionInfo info = versionInfo();
    EXPECT_EQ(info.GetTransCount(), 2u);
    EXPECT_EQ(info.GetCurTransIndex(), 1u);
    EXPECT_EQ(info.GetLIDByIndex(0), 0x0409);
    EXPECT_EQ(info.GetCPByIndex(0), 0x04B0);
    EXPECT_EQ(info.GetLIDByIndex(1), 7);
    EXPECT_EQ(info.GetCPByIndex(1), 5);
    EXPECT_EQ(info.GetCurTrans(), 0x00050007u);
    // The current entry follows the current index.
    info.m_nTransCur = 0;
    // Only the index changed, yet the whole entry and both of its halves now come from entry 0:
    // nothing was stored when the index was still 1.
    EXPECT_EQ(info.GetCurTrans(), 0x04B00409u);
    EXPECT_EQ(info.GetCurLID(), 0x0409);
    EXPECT_EQ(info.GetCurCP(), 0x04B0);
    // An index outside the table reads the core's 0.
    EXPECT_EQ(info.GetLIDByIndex(2), 0);
    EXPECT_EQ(info.GetCPByIndex(2), 0);
}

// Compares with a freshly built record instead of the object that was copied, because the caller
// changes that object before the check.
void expectSameVersionInfo(const CFileVersionInfo& copy) {
    const CFileVersionInfo original = versionInfo();
    EXPECT_EQ(copy.m_vsffi.dwSignature, original.m_vsffi.dwSignature);
    EXPECT_EQ(copy.m_vsffi.dwFileVersionMS, original.m_vsffi.dwFileVersionMS);
    EXPECT_EQ(copy.m_vsffi.dwProductVersionLS, original.m_vsffi.dwProductVersionLS);
    EXPECT_EQ(copy.m_vsffi.dwFileDateLS, original.m_vsffi.dwFileDateLS);
    EXPECT_EQ(copy.m_reserved1, original.m_reserved1);
    EXPECT_EQ(copy.m_reserved2, original.m_reserved2);
    EXPECT_EQ(copy.GetCurTransIndex(), original.GetCurTransIndex());
    EXPECT_EQ(copy.GetTransCount(), original.GetTransCount());
    EXPECT_EQ(copy.IsValid(), original.IsValid());
    EXPECT_EQ(copy.GetCurTrans(), original.GetCurTrans());
}

// Covers copy construction and assignment side by side. Both copies are taken before the source is
// altered, and both must still match the untouched values afterwards.
TEST(InlineClassesTest, FileVersionInfoCopiesCarryTheRecordAndTheTranslations) {
    CFileVersionInfo source = versionInfo();
    const CFileVersionInfo constructed(source);
    CFileVersionInfo assigned;
    // Assignment has to return its left operand, which is what makes chained assignments work.
    EXPECT_EQ(&(assigned = source), &assigned);
    // The copies own their data.
    source.m_vsffi.dwFileVersionMS = 0;
    source.m_reserved1 = 0;
    // The table keeps its two entries but they become 0. A copy that shared the storage would
    // still have a valid index 1 and would read 0 instead of 0x00050007.
    source.m_translations.assign(2, 0);
    SCOPED_TRACE("copy-constructed");
    expectSameVersionInfo(constructed);
    SCOPED_TRACE("assigned");
    expectSameVersionInfo(assigned);
}

// Puts the same key path and value name under two roots with different data, so the string that
// comes back tells which root was read: C: for the local machine, D: for the current user.
class InlineRegistryTest : public ::testing::Test {
  public:
    void SetUp() override {
        machine = std::make_shared<TALVO::SimulatedMachine>();
        // The setter answers with an empty string on success. A fatal assertion here keeps the
        // test body from running on a half-filled registry.
        ASSERT_EQ(
            machine->setRegistryValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Phex", L"Dir", L"C:\\Phex"),
            "");
        ASSERT_EQ(machine->setRegistryValue(L"HKEY_CURRENT_USER\\SOFTWARE\\Phex", L"Dir",
                                            L"D:\\Users\\Phex"),
                  "");
        // Installed last, after the registry has been filled.
        TALVO::useSimulation(machine);
    }
    // The simulation is set outside the fixture object, so it has to be taken away here or it
    // would outlive this test. The framework runs this step even when a fatal assertion ended the
    // set-up.
    void TearDown() override { TALVO::useSimulation(nullptr); }

    std::shared_ptr<TALVO::SimulatedMachine> machine;
};

// The module makes its root handles itself; the core must read the same root value back.
TEST(RegistryRootsTest, TheCoreReadsTheRootValueOfTheModulesHandle) {
    // Besides the two named roots, 0, 1 and the largest 32-bit value must survive the trip through
    // a handle. A conversion that only knew the named roots would fail on them.
    for (const uint32_t root :
         {TALVO::kRegistryRootLocalMachine, TALVO::kRegistryRootCurrentUser, 0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(TALVO::registryRootValue(registryRootHandle(root)), root);
    }
}

// The copies are made while the current user's key is open. The original then moves to the same
// path under the other root, so a copy that followed it would read C:\Phex instead of
// D:\Users\Phex.
TEST_F(InlineRegistryTest, CopiedKeysQueryTheKeyThatWasOpen) {
    TALVO::CRegKey open;
    ASSERT_EQ(
        open.Open(registryRootHandle(TALVO::kRegistryRootCurrentUser), L"SOFTWARE\\Phex", 1, false),
        0);
    const TALVO::CRegKey constructed(open);
    TALVO::CRegKey assigned;
    EXPECT_EQ(&(assigned = open), &assigned);
    // Reopening the original elsewhere leaves the copies on their key.
    ASSERT_EQ(open.Open(registryRootHandle(TALVO::kRegistryRootLocalMachine), L"SOFTWARE\\Phex", 1,
                        false),
              0);
    // Pointers let the const copy and the assigned one go through the same checks, and they
    // require QueryValue to be callable on a const key.
    for (const TALVO::CRegKey* key : std::vector<const TALVO::CRegKey*>{&constructed, &assigned}) {
        std::wstring value;
        EXPECT_EQ(key->QueryValue(L"Dir", value), 0);
        EXPECT_EQ(value, L"D:\\Users\\Phex");
        EXPECT_EQ(key->m_root, TALVO::kRegistryRootCurrentUser);
    }
}

// The root is signed here while the named constants are unsigned, hence the casts in the table.
// They keep the 32-bit pattern that identifies the root.
struct RootValueCase {
    const char* name;
    int32_t root;
    std::wstring valueName;
    int32_t status;
    std::wstring value;
};

TEST_F(InlineRegistryTest, ReadStringByRootValuePassesTheValueAsTheHandle) {
    const std::vector<RootValueCase> cases = {
        {"local machine", static_cast<int32_t>(TALVO::kRegistryRootLocalMachine), L"Dir", 0,
         L"C:\\Phex"},
        {"current user", static_cast<int32_t>(TALVO::kRegistryRootCurrentUser), L"Dir", 0,
         L"D:\\Users\\Phex"},
        {"absent value", static_cast<int32_t>(TALVO::kRegistryRootLocalMachine), L"Other", -1,
         L"untouched"},
        {"a value that is no root", 2, L"Dir", -1, L"untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker instead of an empty string: in the failing cases it must still be there, which
        // shows that a read ending in -1 leaves the caller's string alone.
        std::wstring value = L"untouched";
        EXPECT_EQ(TALVO::CRegKey::RegUtil_ReadStringFromRegistry(c.root, L"SOFTWARE\\Phex",
                                                                 c.valueName, value),
                  c.status);
        EXPECT_EQ(value, c.value);
    }
}

// The type is asked through a reference to the base class, so the answer 0 has to come from the
// override in typeTime. The last line ties that number to ObjectType::Time.
TEST(InlineClassesTest, TypeTimeIsOfTypeZeroAndCopiesItsValue) {
    TALVO::typeTime time;
    time.m_value = 1234;
    const TALVO::typeObject& object = time;
    EXPECT_EQ(static_cast<int32_t>(object.getType()), 0);

    const TALVO::typeTime constructed(time);
    TALVO::typeTime assigned;
    // Set to another value first, so that 1234 can only have come from the assignment.
    assigned.m_value = 0;
    EXPECT_EQ(&(assigned = time), &assigned);
    EXPECT_EQ(constructed.m_value, 1234);
    EXPECT_EQ(assigned.m_value, 1234);
    EXPECT_EQ(constructed.getType(), TALVO::typeObject::ObjectType::Time);
}

// Each assignment takes a temporary and must return the object on its left. The comparison is by
// address, since a returned copy would have a different one.
TEST(InlineClassesTest, UtilityAssignmentsReturnTheirObject) {
    TALVO::CCommonUtils common;
    TALVO::CDbUtils db;
    TALVO::CFileUtils files;
    TALVO::CProcessUtils processes;
    TALVO::CStringUtils strings;
    EXPECT_EQ(&(common = TALVO::CCommonUtils()), &common);
    EXPECT_EQ(&(db = TALVO::CDbUtils()), &db);
    EXPECT_EQ(&(files = TALVO::CFileUtils()), &files);
    EXPECT_EQ(&(processes = TALVO::CProcessUtils()), &processes);
    EXPECT_EQ(&(strings = TALVO::CStringUtils()), &strings);
}

TEST(InlineClassesTest, VersionRangesCopyBothValues) {
    TALVO::CSoftwareVersionRange range;
    range.first.parts = {3, 4};
    range.first.text = L"3.4";
    range.second.parts = {3, 5, 1};
    range.second.text = L"3.5.1";
    // The copy is made before the text of the original is cleared, so finding 3.4 in it afterwards
    // shows that the strings are not shared. The two ends have part lists of different length, 2
    // and 3, which makes a swapped pair visible.
    const auto copy = std::make_unique<TALVO::CSoftwareVersionRange>(range);
    range.first.text.clear();
    EXPECT_EQ(copy->first.text, L"3.4");
    EXPECT_EQ(copy->second.parts, (std::vector<uint32_t>{3, 5, 1}));
}

// A null node is a valid argument and yields an empty string, so a caller can pass on the result
// of a failed node search without testing it first.
TEST(InlineClassesTest, AttributeOfANullNodeIsEmpty) {
    EXPECT_EQ(TALVO::CXpathUtils::getAttribute(nullptr, L"Product_ID"), L"");
}

#if defined(P2P_TEST_TINYXML)

// An absent attribute and an empty one have the same expected value, so a caller cannot tell them
// apart from the result.
struct AttributeCase {
    const char* name;
    std::wstring attribute;
    std::wstring expected;
};

TEST(InlineClassesTest, AttributeIsReadFromARealElementOrLeftEmpty) {
    TiXmlDocument document;
    // The name is given as UTF-8 bytes: C3 A9 encodes U+00E9, so two bytes in the document must
    // become one wide character in the result.
    document.Parse(
        "<Product Product_ID=\"8600\" Name=\"Caf\xC3\xA9 P2P\" Empty=\"\">text</Product>");
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    // The node belongs to the document, which therefore has to stay alive for as long as the
    // pointer is used.
    TiXmlNode* product = document.FirstChild("Product");
    ASSERT_NE(product, nullptr);
    const std::vector<AttributeCase> cases = {
        {"present", L"Product_ID", L"8600"},
        {"UTF-8 text becomes wide", L"Name", L"Caf\u00e9 P2P"},
        {"present and empty", L"Empty", L""},
        {"absent", L"Version", L""},
        {"names compare exactly", L"product_id", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TALVO::CXpathUtils::getAttribute(product, c.attribute), c.expected);
    }
    // A node that is no element has no attributes.
    EXPECT_EQ(TALVO::CXpathUtils::getAttribute(product->FirstChild(), L"Product_ID"), L"");
}

#endif

}  // namespace inline_classes_test
}  // namespace p2pdetect::testing::inline_classes
