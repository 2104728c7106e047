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

#include "BenchProcesses.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr int kChildren = 1000;

using p2pbench::bareWalk;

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
    if (argc == 2 && std::strcmp(argv[1], p2pbench::kChildFlag) == 0) {
        p2pbench::runAsChild();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    p2pbench::Children children;
    if (!children.startCopies(kChildren)) {
        std::fprintf(stderr, "proc_bench: cannot start %d child processes\n", kChildren);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
