#include "TALVO/typeProperty.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace TALVO {
namespace type_property_test {

using Kind = typeProperty::AnswerKind;

TEST(TypePropertyTest, HoldsOneAnswerAtATime) {
    typeProperty p;
    int32_t value = 42;
    EXPECT_EQ(p.getVal(value), -1);
    EXPECT_EQ(value, 42);

    p.addVecVal(L"0.0");
    p.addVecVal(L"0.0");
    EXPECT_EQ(p.answerKind(), Kind::List);
    EXPECT_EQ(p.listAnswer(), (std::vector<std::wstring>{L"0.0", L"0.0"}));
    EXPECT_EQ(p.getVal(value), -1);

    p.setVal(1);  // replaces the list
    EXPECT_EQ(p.answerKind(), Kind::Integer);
    EXPECT_TRUE(p.listAnswer().empty());
    EXPECT_EQ(p.getVal(value), 0);
    EXPECT_EQ(value, 1);

    p.addVecVal(L"Gnutella");  // a new list replaces the integer
    EXPECT_EQ(p.listAnswer(), (std::vector<std::wstring>{L"Gnutella"}));
    EXPECT_EQ(p.getVal(value), -1);

    p.setVal(std::wstring(L"3.4.13.1"));
    EXPECT_EQ(p.answerKind(), Kind::String);
    EXPECT_EQ(p.stringAnswer(), L"3.4.13.1");

    p.setVal(0);
    EXPECT_EQ(p.getVal(value), 0);
    EXPECT_EQ(value, 0);

    p.clear();
    EXPECT_EQ(p.answerKind(), Kind::Empty);
    EXPECT_EQ(p.getVal(value), -1);
    p.addVecVal(L"x");
    EXPECT_EQ(p.listAnswer(), (std::vector<std::wstring>{L"x"}));
}

TEST(TypePropertyTest, RecordsAreCopiedOutByIndex) {
    typeProperty inputs;
    typeProperty first;
    first.setMapVal(L"PROCESS_NAME", L"a.exe");
    inputs.addVecRecord(first);
    typeProperty second;
    second.setMapVal(L"PROCESS_NAME", L"b.exe");
    inputs.addVecRecord(second);

    int32_t count = -1;
    EXPECT_EQ(inputs.getVecSize(count), 0);
    EXPECT_EQ(count, 2);

    typeProperty copy;
    std::wstring value;
    EXPECT_EQ(inputs.getVecVal(1, copy), 0);
    EXPECT_EQ(copy.getMapVal(L"PROCESS_NAME", value), 0);
    EXPECT_EQ(value, L"b.exe");
    copy.setMapVal(L"PROCESS_NAME", L"changed.exe");  // a copy: the inputs keep theirs
    EXPECT_EQ(inputs.getVecVal(1, copy), 0);
    EXPECT_EQ(copy.getMapVal(L"PROCESS_NAME", value), 0);
    EXPECT_EQ(value, L"b.exe");

    for (int32_t outside : {2, -1, 1000}) {
        typeProperty leftover = first;
        EXPECT_EQ(inputs.getVecVal(outside, leftover), -1) << outside;
        EXPECT_EQ(leftover.getMapVal(L"PROCESS_NAME", value), -1) << "record is left empty";
    }
}

TEST(TypePropertyTest, MapKeepsTheOrderKeysWereFirstSetAndComparesExactly) {
    typeProperty record;
    record.setMapVal(L"Gnutella", L"");
    record.setMapVal(L"eDonkey", L"1");
    record.setMapVal(L"BitTorrent", L"2");
    record.setMapVal(L"eDonkey", L"3");  // updated in place

    std::vector<std::wstring> keys{L"stale"};
    EXPECT_EQ(record.getMapKeys(keys), 0);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Gnutella", L"eDonkey", L"BitTorrent"}));

    std::wstring value = L"untouched";
    EXPECT_EQ(record.getMapVal(L"eDonkey", value), 0);
    EXPECT_EQ(value, L"3");
    value = L"untouched";
    EXPECT_EQ(record.getMapVal(L"EDONKEY", value), -1);
    EXPECT_EQ(value, L"untouched");
}

// The answer operations are virtual and take the first four slots of the table of virtual
// operations in the order typeProperty.h gives, which a host built apart from the core relies on.
// Read from member pointers as the Itanium C++ ABI lays them out: a virtual member's pointer
// holds one plus its byte offset in the table.
#if defined(__GXX_ABI_VERSION) && !defined(__arm__)
template <typename Member>
std::optional<std::size_t> virtualSlot(Member member) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &member, sizeof representation);
    if ((representation.ptr & 1u) == 0) {
        return std::nullopt;  // not virtual: the pointer is the function's address
    }
    return (representation.ptr - 1) / sizeof(void*);
}

TEST(TypePropertyTest, AnswerOperationsAreTheFirstVirtualSlotsInTheirOrder) {
    using SetText = int32_t (typeProperty::*)(const std::wstring&);
    using SetInteger = int32_t (typeProperty::*)(int32_t);
    EXPECT_EQ(virtualSlot(&typeProperty::clear), 0u);
    EXPECT_EQ(virtualSlot(static_cast<SetText>(&typeProperty::setVal)), 1u);
    EXPECT_EQ(virtualSlot(static_cast<SetInteger>(&typeProperty::setVal)), 2u);
    EXPECT_EQ(virtualSlot(&typeProperty::addVecVal), 3u);
    EXPECT_EQ(virtualSlot(&typeProperty::getMapVal), std::nullopt);
}
#endif

}  // namespace type_property_test
}  // namespace TALVO
