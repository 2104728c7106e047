/*
 * Runs a program in a forked child whose input comes through a pipe and whose error, and normally
 * output, goes to files in a scratch directory. Both public functions end in runWithOutput, which
 * differs between them just in the descriptor used as standard output. The parent feeds the input,
 * closes the pipe, lets waitForChild reap the child, and then reads the files back. A step that
 * fails records a test failure and returns a run whose status is still -1.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/ProgramRun.h"

namespace p2ptest {
namespace {

constexpr auto kLongestRun = std::chrono::minutes(1);

// The child's exit status, waiting at most until `deadline`; the child is killed then.
bool waitForChild(pid_t pid, const std::string& program, int& waitStatus) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
    while (true) {
        // With WNOHANG, waitpid gives 0 while the child runs, so neither branch below is taken and
        // the loop reaches the deadline check.
        const pid_t ended = ::waitpid(pid, &waitStatus, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0 && errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << program;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL does not reap the child. This blocking wait collects it, so no zombie stays
            // behind and the child has ended before the caller's scratch directory is removed.
            while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            ADD_FAILURE() << program << " still ran after a minute and was killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs the program with `givenOut` as its standard output (-1: the file that run.out is read
// from), which it closes.
ProgramRun runWithOutput(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int givenOut) {
    ProgramRun run;
    ScratchDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const int outFd = givenOut >= 0
                          ? givenOut
                          : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Close-on-exec keeps these descriptors out of the started program, while the copies dup2
    // makes stay open. Were the write end inherited, the child would hold its own input open and
    // never see its end.
    int inPipe[2] = {-1, -1};
    if (outFd < 0 || errFd < 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot set up the child's streams";
        return run;
    }
    // The pointers in argv refer into these strings, so argvStrings must neither change nor go
    // before execv has used them.
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // As a shell starts it: this process ignores SIGPIPE (below), which exec would hand on.
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(inPipe[0], STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outFd);
    ::close(errFd);
    if (pid < 0) {
        ::close(inPipe[1]);
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    // A program that exits without reading all of its input must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t put = ::write(inPipe[1], input.data() + written, input.size() - written);
        if (put <= 0) {
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    ::close(inPipe[1]);
    int waitStatus = 0;
    if (!waitForChild(pid, program, waitStatus)) {
        return run;
    }
    // An exit with 3 gives 3, and death by SIGKILL (9) gives 137. A program that execv cannot
    // start shows as 127.
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.out = givenOut >= 0 ? std::string() : readFileBytes(outPath);
    run.err = readFileBytes(errPath);
    return run;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
    return runWithOutput(program, args, input, -1);
}

ProgramRun runProgramLosingOutput(LostOutput lost, const std::string& program,
                                  const std::vector<std::string>& args, const std::string& input) {
    int out = -1;
    if (lost == LostOutput::FullDevice) {
        out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (int ends[2]; ::pipe2(ends, O_CLOEXEC) == 0) {
        ::close(ends[0]);
        // The read end is already closed, so the pipe has no reader when the child first writes.
        // runWithOutput closes this end in the parent.
        out = ends[1];
    }
    if (out < 0) {
        ADD_FAILURE() << "cannot set up the lost output";
        return ProgramRun{};
    }
    return runWithOutput(program, args, input, out);
}

}  // namespace p2ptest
