#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/DetectionCache.h"

namespace p2pdetect {
namespace detection_cache_test {

using Paths = std::vector<std::wstring>;

TEST(DetectionCacheTest, StoreReplacesCopyIsIndependentClearRemovesEveryProduct) {
    DetectionCache cache;
    EXPECT_TRUE(cache.copy(8600).empty());

    Paths first = {L"C:\\A\\a.exe", L"C:\\A\\a.exe"};
    cache.store(8600, first);
    first.push_back(L"C:\\changed-after-store.exe");
    EXPECT_EQ(cache.copy(8600), (Paths{L"C:\\A\\a.exe", L"C:\\A\\a.exe"}));

    cache.store(8600, {L"C:\\B\\b.exe"});
    cache.store(86, {L"C:\\C\\c.exe"});
    EXPECT_EQ(cache.copy(8600), (Paths{L"C:\\B\\b.exe"}));
    EXPECT_EQ(cache.copy(86), (Paths{L"C:\\C\\c.exe"}));

    Paths copied = cache.copy(86);
    copied.clear();
    EXPECT_EQ(cache.copy(86).size(), 1u);

    cache.clear();
    EXPECT_TRUE(cache.copy(8600).empty());
    EXPECT_TRUE(cache.copy(86).empty());
}

// Writers store whole lists, clear, and readers copy at the same time. Under one lock a reader
// sees either nothing or one writer's complete list, never a torn or half-built one.
TEST(DetectionCacheTest, OperationsFromSeveralThreadsAtOnceNeverTearAList) {
    DetectionCache cache;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    constexpr std::size_t kListLength = 16;
    std::atomic<int> tornLists{0};
    std::atomic<int> nonEmptyCopies{0};

    auto worker = [&](int id) {
        const std::wstring mine = L"C:\\writer" + std::to_wstring(id) + L"\\x.exe";
        const Paths list(kListLength, mine);
        for (int round = 0; round < kRounds; ++round) {
            cache.store(round % 4, list);
            const Paths seen = cache.copy((round + id) % 4);
            if (!seen.empty()) {
                nonEmptyCopies.fetch_add(1, std::memory_order_relaxed);
                const bool whole = seen.size() == kListLength &&
                                   std::all_of(seen.begin(), seen.end(),
                                               [&](const auto& p) { return p == seen.front(); });
                if (!whole) {
                    tornLists.fetch_add(1, std::memory_order_relaxed);
                }
            }
            if (round % 7 == id % 7) {
                cache.clear();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
        threads.emplace_back(worker, id);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tornLists.load(), 0);
    EXPECT_GT(nonEmptyCopies.load(), 0);
}

// One cache for the whole process, not one per thread or per call: what one thread stores or
// clears, every other thread sees. (The method tests show the module's methods use this cache.)
TEST(DetectionCacheTest, TheModuleHasOneProcessWideCache) {
    detectionCache().clear();
    std::thread([] { detectionCache().store(5, {L"C:\\p.exe"}); }).join();
    EXPECT_EQ(detectionCache().copy(5), (Paths{L"C:\\p.exe"}));

    detectionCache().store(6, {L"C:\\q.exe"});
    Paths seen;
    std::thread([&seen] { seen = detectionCache().copy(6); }).join();
    EXPECT_EQ(seen, (Paths{L"C:\\q.exe"}));

    std::thread([] { detectionCache().clear(); }).join();
    EXPECT_TRUE(detectionCache().copy(5).empty());
    EXPECT_TRUE(detectionCache().copy(6).empty());
}

}  // namespace detection_cache_test
}  // namespace p2pdetect
