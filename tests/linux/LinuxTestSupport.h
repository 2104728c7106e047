// What the Linux platform's live tests share: text conversions, copies of the helper programs,
// child processes started with known arguments (and always stopped and reaped), the start time
// of a process as /proc tells it, the environment of the programs a test runs, and a forked copy
// of the test for what must run with other credentials.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "support/DatabaseRecords.h"
#include "support/ProgramRun.h"

namespace TALVO::linux_test {

inline std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}
inline std::wstring widen(const std::string& text) {
    return CStringUtils::StringToWString(text);
}

// ASCII letters swapped in case, the rest kept.
inline std::wstring swappedCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// The whole content of a file, also of /proc (whose files tell no size); empty when it cannot
// be read.
inline std::string readText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A copy of a program, executable by everyone.
inline bool copyProgram(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error && ::chmod(to.c_str(), 0755) == 0;
}

// A process's field of /proc/PID/stat by its number (1-based; 2 is the comm); empty when the
// process is gone.
inline std::string statField(pid_t pid, int field) {
    const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    if (field == 2) {
        const auto open = text.find('(');
        return text.substr(open + 1, close - open - 1);
    }
    std::size_t at = close + 2;
    for (int f = 3; f < field && at != std::string::npos; ++f) {
        at = text.find(' ', at);
        at = at == std::string::npos ? at : at + 1;
    }
    if (at == std::string::npos) {
        return {};
    }
    return text.substr(at, text.find(' ', at) - at);
}

inline uint64_t startTimeOf(pid_t pid) {
    const std::string field = statField(pid, 22);
    return field.empty() ? 0 : std::stoull(field);
}

struct ChildOptions {
    std::optional<uid_t> uid;  // run as this user (the test runs as root)
    std::optional<gid_t> gid;
    std::vector<std::string> environment;  // NAME=value added to the test's own
    std::string folder;                    // the working folder; empty: the test's
    bool waitReady = true;                 // wait for the helper's byte on descriptor 3
};

// One child process running `program` with `arguments` (argv[0] included). Killed and reaped
// when destroyed, whatever the test did; it dies with the test process too.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, std::vector<std::string> arguments,
                 const ChildOptions& options = {}) {
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environmentText;
        for (char** at = environ; *at != nullptr; ++at) {
            environmentText.emplace_back(*at);
        }
        environmentText.insert(environmentText.end(), options.environment.begin(),
                               options.environment.end());
        std::vector<char*> envp;
        for (std::string& entry : environmentText) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            if (ready[1] == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(ready[1], 3);
            }
            if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
                ::_exit(126);
            }
            if (options.gid && ::setgid(*options.gid) != 0) {
                ::_exit(126);
            }
            if (options.uid && ::setuid(*options.uid) != 0) {
                ::_exit(126);
            }
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(126);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        if (pid_ > 0 && options.waitReady) {
            pollfd watch{ready[0], POLLIN, 0};
            char byte = 0;
            started_ = ::poll(&watch, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
        } else {
            started_ = pid_ > 0;
        }
        ::close(ready[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // It runs (and, when asked, has told so).
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

    // It has not ended (an ended child that is not reaped yet is a zombie: not running).
    bool running() const {
        if (pid_ <= 0 || reaped_) {
            return false;
        }
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Whether it ended within `ms`, without reaping it.
    bool endedWithin(int ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pid_ > 0;
    }
    // Reaps it once it ended (waiting up to `ms`): the signal that ended it, 0 when it exited by
    // itself; none when it still runs.
    std::optional<int> reap(int ms = 10000) {
        if (pid_ <= 0 || reaped_) {
            return std::nullopt;
        }
        if (!endedWithin(ms)) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) {
            return std::nullopt;
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    void kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
        }
    }
    void stop() {
        kill();
        reap();
    }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
};

// Sets (or, with none, removes) one environment variable of this test process, and so of the
// programs it starts, until destroyed.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Writes `carrier` (a small program that only waits) with the signature records of `productId`
// from the database text `database` planted past its end, where its loader reads nothing, as the
// executable `name` of `folder`: a renamed executable of that product. Its path, or empty when
// the records are too few to detect the product or the file cannot be written.
inline std::string writeSignatureCarrier(const std::string& carrier, const std::string& database,
                                         int productId, p2ptest::ScratchDir& folder,
                                         const std::string& name) {
    const auto records = p2ptest::databaseRecords(database, std::to_string(productId));
    std::string image = readText(carrier);
    if (records.size() < 3 || image.empty() ||
        p2ptest::plantRecordsPastTheEnd(image, records) < 3) {
        return {};
    }
    const std::string renamed = folder / name;
    folder.write(name, image);
    return ::chmod(renamed.c_str(), 0755) == 0 ? renamed : std::string();
}

// Waits until the process runs the image `name` (after its exec); whether it does.
inline bool runsImage(const ChildProcess& child, const std::string& name) {
    for (int i = 0; i < 1000 && statField(child.pid(), 2) != name; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child.running() && statField(child.pid(), 2) == name;
}

// Runs `body` in a forked copy of this test process and returns what it wrote: for what must
// run with other credentials or restrictions than the test's own.
template <typename Body>
std::string inForkedProcess(Body&& body) {
    int report[2];
    if (::pipe(report) != 0) {
        return "no pipe";
    }
    const pid_t forked = ::fork();
    if (forked < 0) {
        return "no fork";
    }
    if (forked == 0) {
        ::close(report[0]);
        const std::string out = body();
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    if (::waitpid(forked, &status, 0) != forked || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the forked process failed";
    }
    return out;
}

}  // namespace TALVO::linux_test
