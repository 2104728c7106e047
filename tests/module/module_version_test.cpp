#include <gtest/gtest.h>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace module_version_test {

using ModuleVersionTest = ModuleTest;

TEST_F(ModuleVersionTest, StoresTheVersionStringWhateverTheOtherArguments) {
    const TALVO::CSoftwareVersion version;
    const TALVO::typeProperty input;
    for (int32_t productId : {0, 8550, -1}) {
        TALVO::typeProperty result;
        // A list entry goes in first, so the String kind checked below shows that the call
        // replaces earlier content.
        result.addVecVal(L"earlier answer");
        EXPECT_EQ(IP2P_GetModuleVersion(productId, 7, -3, &version, &input, &result), 0);
        EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::String);
        EXPECT_EQ(result.stringAnswer(), L"3.4.13.1");
    }
    EXPECT_TRUE(recorded().empty());
}

TEST_F(ModuleVersionTest, NullResultIsAcceptedAndNothingIsRecorded) {
    EXPECT_EQ(IP2P_GetModuleVersion(1, 0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(recorded().empty());
}

}  // namespace module_version_test
}  // namespace p2pdetect::testing
