/*
 * Exercises the record of failures that sits behind the static calls of CErrorInfo. addIfError
 * hands its status back and stores an entry when that status is negative; takeEntries hands over
 * the stored entries and leaves none behind. The record outlives a test, so the three tests begin
 * by draining it, and one lets eight threads write while the main thread drains.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TALVO/TALVOCore.h"

namespace TALVO {
namespace error_info_test {

TEST(ErrorInfoTest, KeepsNegativeStatusesAndReturnsEveryStatusUnchanged) {
    CErrorInfo::takeEntries();
    // The last value is the smallest int32_t, written as a difference because 2147483648 does not
    // fit an int.
    for (int32_t status : {0, 1, 2, -1, -6, -2147483647 - 1}) {
        EXPECT_EQ(CErrorInfo::addIfError(status, "P2pCommon", 100 - status % 50), status);
    }
    const auto entries = CErrorInfo::takeEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].status, -1);
    EXPECT_EQ(entries[0].file, "P2pCommon");
    EXPECT_EQ(entries[0].line, 101);
    EXPECT_EQ(entries[1].status, -6);
    EXPECT_EQ(entries[2].status, -2147483647 - 1);
    EXPECT_TRUE(CErrorInfo::takeEntries().empty()) << "taken entries are gone";
}

TEST(ErrorInfoTest, SeveralThreadsRecordAtOnceAndNothingIsLost) {
    CErrorInfo::takeEntries();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                CErrorInfo::addIfError(-1 - t, "Skype", i);
            }
        });
    }
    std::size_t taken = 0;
    for (int i = 0; i < 50; ++i) {
        taken += CErrorInfo::takeEntries().size();  // the host looks while methods record
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto rest = CErrorInfo::takeEntries();
    taken += rest.size();
    EXPECT_EQ(taken, static_cast<std::size_t>(kThreads * kPerThread));
    // Per thread, entries stay in the order they were recorded.
    std::vector<int> lastLine(kThreads, -1);
    for (const auto& entry : rest) {
        const int t = -1 - entry.status;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_GT(entry.line, lastLine[static_cast<std::size_t>(t)]);
        lastLine[static_cast<std::size_t>(t)] = entry.line;
    }
}

TEST(ErrorInfoTest, NullFileNameIsKeptAsEmpty) {
    CErrorInfo::takeEntries();
    EXPECT_EQ(CErrorInfo::addIfError(-1, nullptr, 5), -1);
    const auto entries = CErrorInfo::takeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "");
}

}  // namespace error_info_test
}  // namespace TALVO
