// Both programs hold the detection database key (and p2pdb a plaintext database) in memory: no
// dump of them may hold it. Each is started with a core size limit and left waiting on its
// standard input, once it is set up; what the system then says of it is read from /proc: its core
// size limit, and whether it is dumpable, which /proc tells by the owner of the process's fd
// folder (root's for a process that is not dumpable). A test run by root starts the program as
// another user for that.
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRun.h"

namespace core_dump_test {

using p2ptest::ScratchDir;

constexpr uid_t kOtherUser = 65534;

// The "Max core file size" line of /proc/PID/limits, or "" while there is none to read.
std::string coreLimitLine(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max core file size", 0) == 0) {
            return line;
        }
    }
    return {};
}

// Whether the line gives 0 as both limits.
bool noCores(const std::string& line) {
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return soft == "0" && hard == "0";
}

// Starts `args` with its standard input the read end of a pipe kept open (so that it waits on
// it), a core size limit of 1 MiB, and, under root, as another user.
pid_t startWaiting(const std::vector<std::string>& args, int& input) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        const struct rlimit cores { 1 << 20, 1 << 20 };
        ::setrlimit(RLIMIT_CORE, &cores);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 ||
                                 ::setuid(kOtherUser) != 0)) {
            ::_exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    input = pipeEnds[1];
    return child;
}

TEST(CoreDumpTest, NeitherProgramCanBeDumped) {
    ScratchDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const std::string machine = scratch.write("machine.json", "{}").string();
    ::chmod(machine.c_str(), 0644);
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        // The key from standard input: it waits there, its options parsed.
        {"p2pdb decrypt", {P2PDB_PROGRAM, "decrypt", "--key-file", "-", "in.dat", "out.txt"}},
        // Requests from standard input, the module loaded.
        {"p2pdetect call", {P2P_HOST_PROGRAM, "call", "--machine", machine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int input = -1;
        const pid_t child = startWaiting(c.args, input);
        ASSERT_GT(child, 0);
        // Until the program has set itself up, or for 10 s.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            line = coreLimitLine(child);
            if (noCores(line)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        struct stat fdFolder {};
        const bool statted =
            ::stat(("/proc/" + std::to_string(child) + "/fd").c_str(), &fdFolder) == 0;
        ::close(input);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        EXPECT_TRUE(noCores(line)) << line;
        ASSERT_TRUE(statted);
        EXPECT_EQ(fdFolder.st_uid, 0u) << "the process is dumpable";
    }
}

}  // namespace core_dump_test
#endif
