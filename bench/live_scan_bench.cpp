// The live scan of this machine as p2pdetect scan makes it (the bundled catalog through the host's
// library, the module loaded at run time, the processes it could not inspect), with 1,000 and
// 5,000 processes that the benchmark starts itself, on a quiet machine and with a loop beside it
// that creates processes all the time. Each iteration times, on the same table, `ps -e` (run as a
// program, its output discarded: the peer that lists the same table), a bare walk of /proc (the
// floor of a listing) and the scan; the counters give their times, the ratios and the listings
// that one scan made. No Wine prefix is read: HOME is a folder of its own, WINEPREFIX unset.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchProcesses.h"
#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/TALVOCore.h"

extern char** environ;

namespace {

constexpr int kCopies = 1000;  // started once, in main; the larger tables fork the rest

// `ps -e`, its output discarded.
void psE() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) == 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The Linux platform below the host's layers of `session`'s machine.
TALVO::LinuxPlatform* linuxPlatformOf(p2phost::Session& session) {
    TALVO::Platform* platform = &session.terminations();
    while (auto* layer = dynamic_cast<TALVO::PlatformWrapper*>(platform)) {
        platform = &layer->target();
    }
    return dynamic_cast<TALVO::LinuxPlatform*>(platform);
}

// Arguments: the processes the benchmark adds to the table (in all), and 1 for the loop beside.
void BM_LiveScan(benchmark::State& state) {
    p2pbench::Children more;
    if (!more.startForks(static_cast<int>(state.range(0)) - kCopies)) {
        state.SkipWithError("cannot start the processes");
        return;
    }
    std::optional<p2pbench::CreationLoop> loop;
    if (state.range(1) != 0) {
        loop.emplace();
    }
    p2phost::CommonOptions options;
    options.products = P2P_SOURCE_DIR "/data/products.json";
    options.module = P2P_MODULE_FILE;
    p2phost::Session session(options);
    session.useMachine();
    session.module();
    TALVO::LinuxPlatform* platform = linuxPlatformOf(session);
    std::vector<const p2phost::Product*> products;
    for (const p2phost::Product& product : session.catalog().products) {
        products.push_back(&product);
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration ps{}, walk{}, scan{};
    uint64_t listings = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        psE();
        const auto afterPs = Clock::now();
        std::size_t length = 0;
        rows = p2pbench::bareWalk([&](std::string_view image) { length += image.size(); });
        benchmark::DoNotOptimize(length);
        const auto afterWalk = Clock::now();
        const uint64_t before = platform != nullptr ? platform->listingsMade() : 0;
        benchmark::DoNotOptimize(p2phost::scanWithUninspected(session, products));
        const auto end = Clock::now();
        listings += platform != nullptr ? platform->listingsMade() - before : 0;
        ps += afterPs - start;
        walk += afterWalk - afterPs;
        scan += end - afterWalk;
    }
    TALVO::CErrorInfo::takeEntries();
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["ps_ms"] = benchmark::Counter(ms(ps), average);
    state.counters["walk_ms"] = benchmark::Counter(ms(walk), average);
    state.counters["scan_ms"] = benchmark::Counter(ms(scan), average);
    state.counters["scan_per_ps"] = ms(scan) / ms(ps);
    state.counters["scan_per_walk"] = ms(scan) / ms(walk);
    state.counters["listings"] =
        benchmark::Counter(static_cast<double>(listings), benchmark::Counter::kAvgIterations);
    state.counters["processes"] = static_cast<double>(rows);
}
BENCHMARK(BM_LiveScan)
    ->ArgNames({"processes", "loop"})
    ->ArgsProduct({{1000, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], p2pbench::kChildFlag) == 0) {
        p2pbench::runAsChild();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // No Wine prefix of the user's: a home of its own.
    char home[] = "/tmp/p2pdetect-live-scan-home-XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        return 1;
    }
    ::setenv("HOME", home, 1);
    ::unsetenv("WINEPREFIX");
    int status = 0;
    {
        p2pbench::Children children;
        if (children.startCopies(kCopies)) {
            benchmark::RunSpecifiedBenchmarks();
        } else {
            std::fprintf(stderr, "live_scan_bench: cannot start %d child processes\n", kCopies);
            status = 1;
        }
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
