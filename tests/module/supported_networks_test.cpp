/*
 * Checks GenericP2p_GetSupportedNetworks by giving the fixture detection records for one product,
 * calling the export, then comparing its status, the result's list and the recorded codes. Table
 * cases cover which values are appended and a failing lookup; a second test covers a product
 * without inputs and a null result.
 */
#include <gtest/gtest.h>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace supported_networks_test {

constexpr int32_t kProduct = 8400;

class SupportedNetworksTest : public ModuleTest {};

struct NetworksCase {
    const char* name;
    std::vector<Fields> records;
    // What the inputs lookup is set to return. It differs from the export's own status: a lookup
    // failing with -9 is recorded as -9, while the caller gets -2.
    int32_t inputsStatus;
    int32_t status;
    std::vector<std::wstring> appended;  // after what the result held before
    std::vector<int32_t> recorded;
};

TEST_F(SupportedNetworksTest, AppendsEveryValueOfTheFirstRecordInKeyOrder) {
    const std::vector<std::wstring> before = {L"held"};
    const std::vector<NetworksCase> cases = {
        // Keys in the order they were set, not sorted.
        {"three keys",
         {{{L"z", L"Gnutella"}, {L"a", L"eDonkey"}, {L"m", L"BitTorrent"}}},
         0,
         0,
         {L"Gnutella", L"eDonkey", L"BitTorrent"},
         {}},
        {"repeated and empty values are appended as they occur",
         {{{L"NET1", L"Kad"}, {L"NET2", L""}, {L"NET3", L"Kad"}}},
         0,
         0,
         {L"Kad", L"", L"Kad"},
         {}},
        {"a second record is never read",
         {{{L"NET", L"FastTrack"}}, {{L"NET", L"Gnutella"}, {L"NET2", L"Ares"}}},
         0,
         0,
         {L"FastTrack"},
         {}},
        {"a first record without keys", {{}, {{L"NET", L"Gnutella"}}}, 0, 0, {}, {}},
        {"no records", {}, 0, 0, {}, {}},
        {"the inputs lookup fails", {{{L"NET", L"Gnutella"}}}, -9, -2, {}, {-9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture per case keeps one case's inputs and recorded codes out of the next.
        inFreshFixture<SupportedNetworksTest>([&](SupportedNetworksTest& t) {
            t.inputs(kProduct, c.records, c.inputsStatus);
            TALVO::typeProperty result;
            // Seeding the result shows that values are appended, not substituted: FastTrack gives
            // held, FastTrack, and a failed lookup leaves just held.
            for (const auto& entry : before) {
                result.addVecVal(entry);
            }
            EXPECT_EQ(GenericP2p_GetSupportedNetworks(kProduct, 0, 0, nullptr, nullptr, &result),
                      c.status);
            std::vector<std::wstring> expected = before;
            expected.insert(expected.end(), c.appended.begin(), c.appended.end());
            EXPECT_EQ(listOf(result), expected);
            EXPECT_EQ(t.recorded(), c.recorded);
        });
    }
}

TEST_F(SupportedNetworksTest, UnknownProductAndNullResult) {
    TALVO::typeProperty result;
    EXPECT_EQ(GenericP2p_GetSupportedNetworks(kProduct, 0, 0, nullptr, nullptr, &result), -2);
    // Nothing was seeded here, so a failure must leave the result without even an empty list.
    EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
    EXPECT_EQ(recorded(), (std::vector<int32_t>{-1}));

    inputs(kProduct, {{{L"NET", L"Gnutella"}}});
    // The product now has valid inputs, so -1 can come only from the null result, and nothing is
    // recorded for it.
    EXPECT_EQ(GenericP2p_GetSupportedNetworks(kProduct, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(recorded(), (std::vector<int32_t>{}));
}

}  // namespace supported_networks_test
}  // namespace p2pdetect::testing
