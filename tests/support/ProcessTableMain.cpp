// The main of the test programs that reach live processes: the program enters a process table of
// its own before GoogleTest starts. Built twice: with P2PTEST_EVERY_TEST_LIVE no test of the
// program runs where no such table can be made; without it, each test that needs one says so
// (P2PTEST_REQUIRE_OWN_PROCESS_TABLE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/ProcessTable.h"

namespace {

// Listing the tests (as CTest does to register them) reaches no process.
bool onlyListsTheTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!onlyListsTheTests(argc, argv)) {
        p2ptest::enterOwnProcessTable();
#if defined(P2PTEST_EVERY_TEST_LIVE)
        // Skipped as GoogleTest reports a skipped test, which CTest reads.
        if (const auto whyNot = p2ptest::whyNotOwnProcessTable()) {
            std::printf("[  SKIPPED ] every test of %s: no process table of its own: %s\n", argv[0],
                        whyNot->c_str());
            return 0;
        }
#endif
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
