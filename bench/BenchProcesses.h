// The processes that the benchmarks of the live process table start and stop themselves: copies
// of the benchmark under ten names that only wait (the benchmark's main answers kChildFlag), more
// that are forked without an exec, and a loop that creates processes all the time; and the
// floor of a listing, one walk of /proc. Every process started is killed and reaped when its
// owner is destroyed; each dies with the benchmark too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace p2pbench {

inline constexpr int kNames = 10;
inline constexpr const char* kChildFlag = "--bench-child";

// What a child started with kChildFlag does: tells its parent it runs, then waits to be ended.
[[noreturn]] inline void runAsChild() {
    const char ready = 'r';
    if (::write(3, &ready, 1) == 1) {
        ::close(3);
    }
    for (;;) {
        ::pause();
    }
}

// Kills and reaps each pid of `pids`, and empties it.
inline void killAndReap(std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pids.clear();
}

class Children {
  public:
    // `count` copies of this program under kNames names, in a folder of their own; whether all
    // of them run.
    bool startCopies(int count) {
        char folderTemplate[] = "/tmp/p2pdetect-bench-XXXXXX";
        if (::mkdtemp(folderTemplate) == nullptr) {
            return false;
        }
        folder_ = folderTemplate;
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return false;
        }
        std::vector<std::string> programs;
        for (int i = 0; i < kNames; ++i) {
            programs.push_back((folder_ / ("app" + std::to_string(i) + ".exe")).string());
            std::filesystem::copy_file(self, programs.back(), error);
            if (error) {
                return false;
            }
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return false;
        }
        const pid_t parent = ::getpid();
        const std::size_t before = pids_.size();
        for (int i = 0; i < count; ++i) {
            const std::string& program = programs[static_cast<std::size_t>(i % kNames)];
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kChildFlag),
                            nullptr};
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (ready[1] == 3) {
                    ::fcntl(3, F_SETFD, 0);
                } else {
                    ::dup2(ready[1], 3);
                }
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    ::_exit(1);
                }
                ::execv(program.c_str(), argv);
                ::_exit(127);
            }
            if (pid < 0) {
                break;
            }
            pids_.push_back(pid);
        }
        ::close(ready[1]);
        // Each child writes one byte once it runs the copy.
        const std::size_t started = pids_.size() - before;
        std::size_t got = 0;
        char buffer[256];
        while (got < started) {
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(ready[0]);
        return started == static_cast<std::size_t>(count) && got == started;
    }

    // `count` forks of this program that only wait (no exec: cheap to start by the thousand);
    // whether all of them were started.
    bool startForks(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) {
                    ::_exit(1);
                }
                for (;;) {
                    ::pause();
                }
            }
            if (pid < 0) {
                return false;
            }
            forks_.push_back(pid);
        }
        return true;
    }
    // Stops the forks.
    void stopForks() { killAndReap(forks_); }

    ~Children() {
        killAndReap(forks_);
        killAndReap(pids_);
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

  private:
    std::filesystem::path folder_;
    std::vector<pid_t> pids_;
    std::vector<pid_t> forks_;
};

// A process that starts /bin/true, waits for it and starts it again, until it is destroyed: a
// machine where processes are created all the time. It runs on a processor outside this
// program's, where there is one, so that it takes no time from what is measured.
class CreationLoop {
  public:
    CreationLoop() {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        int elsewhere = -1;
        if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE && cpu < ::sysconf(_SC_NPROCESSORS_ONLN); ++cpu) {
                if (!CPU_ISSET(cpu, &mine)) {
                    elsewhere = cpu;
                    break;
                }
            }
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ != 0) {
            return;
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        if (elsewhere >= 0) {
            cpu_set_t there;
            CPU_ZERO(&there);
            CPU_SET(elsewhere, &there);
            ::sched_setaffinity(0, sizeof there, &there);
        }
        for (;;) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl("/bin/true", "true", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (child > 0) {
                ::waitpid(child, nullptr, 0);
            }
        }
    }
    ~CreationLoop() {
        if (pid_ > 0) {
            std::vector<pid_t> loop{pid_};
            killAndReap(loop);
        }
    }
    CreationLoop(const CreationLoop&) = delete;
    CreationLoop& operator=(const CreationLoop&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The floor of a listing: one walk of /proc with one readlink of each process's image.
template <typename Visit>
std::size_t bareWalk(Visit&& visit) {
    DIR* proc = ::opendir("/proc");
    std::size_t rows = 0;
    char relative[sizeof(dirent::d_name) + 8];
    char image[4096];
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        std::snprintf(relative, sizeof relative, "%s/exe", entry->d_name);
        const ssize_t n = ::readlinkat(::dirfd(proc), relative, image, sizeof image);
        visit(std::string_view(image, n > 0 ? static_cast<std::size_t>(n) : 0));
        ++rows;
    }
    ::closedir(proc);
    return rows;
}

}  // namespace p2pbench
