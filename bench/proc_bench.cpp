// The process table of this machine, with 1,000 more processes that the benchmark starts once
// (copies of itself under ten names, each only waiting) and stops when it is done: the running
// check by name and the signature check's full pass over the Linux platform, each beside its
// floor, the least work of the system that answers the same question.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr int kChildren = 1000;
constexpr int kNames = 10;
constexpr const char* kChildFlag = "--proc-bench-child";

// The processes the benchmark starts: killed and reaped, and their folder removed, at the end.
class Children {
  public:
    bool start() {
        char folderTemplate[] = "/tmp/p2pdetect-proc-bench-XXXXXX";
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
        for (int i = 0; i < kChildren; ++i) {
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
        std::size_t got = 0;
        char buffer[256];
        while (got < pids_.size()) {
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(ready[0]);
        return pids_.size() == static_cast<std::size_t>(kChildren) && got == pids_.size();
    }
    ~Children() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

  private:
    std::filesystem::path folder_;
    std::vector<pid_t> pids_;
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

void BM_Floor_BareWalk(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t length = 0;
        benchmark::DoNotOptimize(bareWalk([&](std::string_view image) { length += image.size(); }));
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_Floor_BareWalk)->Unit(benchmark::kMicrosecond);

// The platform's listing alone: names, paths, start times recorded.
void BM_LinuxPlatform_Listing(benchmark::State& state) {
    TALVO::LinuxPlatform platform(TALVO::LinuxPlatformOptions{});
    for (auto _ : state) {
        std::size_t rows = 0;
        platform.listProcesses([&](const TALVO::ProcessRow&) {
            ++rows;
            return true;
        });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LinuxPlatform_Listing)->Unit(benchmark::kMicrosecond);

std::shared_ptr<TALVO::Machine> liveMachine() {
    return std::make_shared<TALVO::CoreMachine>(
        std::make_shared<TALVO::LinuxPlatform>(TALVO::LinuxPlatformOptions{}));
}

// The running check of a name that does not run: the whole table is looked through, as the
// module does it through the core.
void BM_RunningCheck_NotRunning(benchmark::State& state) {
    TALVO::useMachine(liveMachine());
    for (auto _ : state) {
        TALVO::typeProperty result;
        benchmark::DoNotOptimize(P2PUtil_IsRunning(&result, L"NoSuchProgram.exe"));
        benchmark::DoNotOptimize(result);
    }
    TALVO::CErrorInfo::takeEntries();
    TALVO::useMachine(nullptr);
}
BENCHMARK(BM_RunningCheck_NotRunning)->Unit(benchmark::kMicrosecond);

// The floor of the signature check's full pass: one walk, then one open and one read of the
// record's bytes per distinct executable. How many executables it read.
std::size_t signatureFloor() {
    std::unordered_set<std::string> images;
    bareWalk([&](std::string_view image) {
        if (!image.empty()) {
            images.emplace(image);
        }
    });
    int matched = 0;
    for (const std::string& image : images) {
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        unsigned char bytes[4];
        if (::pread(fd, bytes, sizeof bytes, 128) == 4 && std::memcmp(bytes, "P\xff\0\0", 4) == 0) {
            ++matched;
        }
        ::close(fd);
    }
    benchmark::DoNotOptimize(matched);
    return images.size();
}

void BM_Floor_SignaturePass(benchmark::State& state) {
    for (auto _ : state) {
        state.counters["executables"] = static_cast<double>(signatureFloor());
    }
}
BENCHMARK(BM_Floor_SignaturePass)->Unit(benchmark::kMicrosecond);

// One record tested against every running executable (a full pass), none of which matches.
void BM_SignatureCheck_FullPass(benchmark::State& state) {
    TALVO::useMachine(liveMachine());
    std::vector<std::wstring> candidates;
    for (auto _ : state) {
        candidates.clear();
        benchmark::DoNotOptimize(P2P_CheckRunningProcess(candidates, L"128", L"4", L"50FF0000"));
    }
    TALVO::CErrorInfo::takeEntries();
    TALVO::useMachine(nullptr);
}
BENCHMARK(BM_SignatureCheck_FullPass)->Unit(benchmark::kMillisecond);

// Each beside its floor in the same iteration, so that the table (which other programs change
// all the time) is the same for both: the ratio of their times.
template <typename Floor, typename Measured>
void paired(benchmark::State& state, Floor&& floor, Measured&& measured) {
    using Clock = std::chrono::steady_clock;
    Clock::duration floorTime{};
    Clock::duration measuredTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        floor();
        const auto between = Clock::now();
        measured();
        measuredTime += Clock::now() - between;
        floorTime += between - start;
    }
    const auto micros = [](Clock::duration d) {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    state.counters["floor_us"] =
        benchmark::Counter(micros(floorTime), benchmark::Counter::kAvgIterations);
    state.counters["measured_us"] =
        benchmark::Counter(micros(measuredTime), benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = micros(measuredTime) / micros(floorTime);
}

void BM_Paired_RunningCheck(benchmark::State& state) {
    TALVO::useMachine(liveMachine());
    paired(
        state,
        [] {
            std::size_t length = 0;
            benchmark::DoNotOptimize(
                bareWalk([&](std::string_view image) { length += image.size(); }));
            benchmark::DoNotOptimize(length);
        },
        [] {
            TALVO::typeProperty result;
            benchmark::DoNotOptimize(P2PUtil_IsRunning(&result, L"NoSuchProgram.exe"));
            benchmark::DoNotOptimize(result);
        });
    TALVO::CErrorInfo::takeEntries();
    TALVO::useMachine(nullptr);
}
BENCHMARK(BM_Paired_RunningCheck)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_Paired_SignaturePass(benchmark::State& state) {
    TALVO::useMachine(liveMachine());
    std::vector<std::wstring> candidates;
    paired(
        state, [] { benchmark::DoNotOptimize(signatureFloor()); },
        [&] {
            candidates.clear();
            benchmark::DoNotOptimize(
                P2P_CheckRunningProcess(candidates, L"128", L"4", L"50FF0000"));
        });
    TALVO::CErrorInfo::takeEntries();
    TALVO::useMachine(nullptr);
}
BENCHMARK(BM_Paired_SignaturePass)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the full pass would cost with one listing of the table: the platform's listing, then one
// open and one read per distinct executable through the core's file operations, as the signature
// check does them. The difference to the full pass is what the core's lookups by name add: with
// no version of the table, each lookup of a name lists the whole table again.
void BM_Paired_SignaturePassOverOneListing(benchmark::State& state) {
    const auto platform = std::make_shared<TALVO::LinuxPlatform>(TALVO::LinuxPlatformOptions{});
    TALVO::CoreMachine machine(platform);
    std::size_t names = 0;
    paired(
        state, [] { benchmark::DoNotOptimize(signatureFloor()); },
        [&] {
            std::unordered_set<std::wstring> paths;
            std::unordered_set<std::wstring> distinctNames;
            platform->listProcesses([&](const TALVO::ProcessRow& row) {
                distinctNames.insert(TALVO::upperCopy(row.name));
                if (row.path) {
                    paths.emplace(*row.path);
                }
                return true;
            });
            int matched = 0;
            for (const std::wstring& path : paths) {
                const int32_t descriptor = machine.OpenFileReadOnly(path);
                if (descriptor < 0) {
                    continue;
                }
                unsigned char bytes[4];
                if (machine.ReadBinarySubstringFromFile(descriptor, 128, bytes, 4) == 4 &&
                    std::memcmp(bytes, "P\xff\0\0", 4) == 0) {
                    ++matched;
                }
                machine.CloseFile(descriptor);
            }
            benchmark::DoNotOptimize(matched);
            names = distinctNames.size();
        });
    state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_Paired_SignaturePassOverOneListing)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) {
        // A child: tell the benchmark it runs, then wait to be ended.
        const char ready = 'r';
        if (::write(3, &ready, 1) == 1) {
            ::close(3);
        }
        for (;;) {
            ::pause();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Children children;
    if (!children.start()) {
        std::fprintf(stderr, "proc_bench: cannot start %d child processes\n", kChildren);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
