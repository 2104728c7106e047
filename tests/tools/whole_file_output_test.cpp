// The whole-file output that both programs write their files with (program/WholeFileOutput.h):
// a run killed in the middle of the write leaves the folder as it was.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <set>
#include <string>

#include "program/WholeFileOutput.h"
#include "support/ProgramRun.h"

namespace whole_file_output_test {

using p2ptest::readFileBytes;
using p2ptest::ScratchDir;
namespace files = p2pdetect::program::files;

#ifndef _WIN32
// Ends the process as kill -9 would, at the write that crosses the file size limit.
void killedHere(int) {
    ::raise(SIGKILL);
}

// A child writes a file larger than its file size limit and is killed in the middle of it: the
// file keeps its earlier content (or stays absent), and no temporary file is left beside it.
TEST(WholeFileOutputTest, ARunKilledWhileItWritesLeavesNothingBehind) {
    const struct {
        const char* what;
        bool existing;
    } cases[] = {{"a new file", false}, {"a file that exists", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string file = scratch / "out.txt";
        if (c.existing) {
            scratch.write("out.txt", "earlier");
        }
        const std::set<std::string> before = scratch.entries();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, killedHere);
            const struct rlimit limit { 65536, 65536 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            files::OutputOptions options;
            options.mode = files::kOwnerOnly;
            files::writeWholeFile(file, std::string(std::size_t{1} << 20, 'x'), options);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(scratch.entries(), before);
        if (c.existing) {
            EXPECT_EQ(readFileBytes(file), "earlier");
        }
    }
}

// What a link at the path does: refused, or followed when asked; the link itself stays.
TEST(WholeFileOutputTest, ALinkIsRefusedUnlessFollowed) {
    ScratchDir scratch;
    const std::string target = scratch.write("target.txt", "earlier").string();
    std::error_code error;
    std::filesystem::create_symlink(target, scratch.path() / "link.txt", error);
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    const std::string link = scratch / "link.txt";
    const std::set<std::string> before = scratch.entries();
    files::OutputOptions options;
    const files::OutputResult refused = files::writeWholeFile(link, "new", options);
    EXPECT_EQ(refused.failure, files::OutputFailure::Link);
    EXPECT_EQ(files::outputFailureText(refused),
              "is a symbolic link; give --follow-symlinks to write the file it names");
    EXPECT_EQ(readFileBytes(target), "earlier");
    EXPECT_EQ(scratch.entries(), before);

    options.followLinks = true;
    EXPECT_TRUE(files::writeWholeFile(link, "new", options).ok());
    EXPECT_EQ(readFileBytes(target), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path() / "link.txt"));
    EXPECT_EQ(scratch.entries(), before);
}
#endif

}  // namespace whole_file_output_test
