// The fields the process table reads from /proc/PID/stat, on lines as Linux writes them: a
// kernel thread is told by its flags, so that a listing by another user (who may not read its
// image link) does not take it for a process it could not inspect.
#include <gtest/gtest.h>

#include <string>

#include "ProcStat.h"

namespace TALVO::procfs {
namespace {

TEST(ProcStatTest, TheFlagsTellAKernelThread) {
    struct Case {
        const char* what;
        std::string line;
        bool parsed;
        bool kernelThread;
        std::string comm;
    };
    const Case cases[] = {
        {"kthreadd", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 7 0 0 20 0 1 0 45 0 0", true,
         true, "kthreadd"},
        {"a worker of the kernel",
         "97 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 "
         "20 0 1 0 120 0 0",
         true, true, "kworker/0:1-events"},
        {"a program",
         "25817 (cat) R 25813 25813 16023 0 -1 4194304 129 0 0 0 0 0 0 0 20 0 1 0 "
         "1993269 3129344 409",
         true, false, "cat"},
        {"a program whose comm looks like a stat",
         "7 (x) S 2 2 2 0 -1 2129984 (y) S 1 1 1 0 -1 "
         "4194304 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0",
         true, false, "x) S 2 2 2 0 -1 2129984 (y"},
        {"flags that are no number", "8 (z) S 1 1 1 0 -1 0x200000 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0",
         false, false, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatFields fields;
        ASSERT_EQ(parseStat(c.line, fields), c.parsed);
        EXPECT_EQ(std::string(fields.comm), c.comm);
        if (c.parsed) {
            EXPECT_EQ(fields.kernelThread(), c.kernelThread);
            EXPECT_EQ(fields.threads, 1u);
        }
    }
}

}  // namespace
}  // namespace TALVO::procfs
