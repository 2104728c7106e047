// The running check by executable name on simulated machines of growing process tables.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "p2pdetect/Exports.h"

namespace {

// A machine of `count` processes whose last one is `lastName`.
std::shared_ptr<TALVO::SimulatedMachine> machineWith(int64_t count, const std::wstring& lastName) {
    auto machine = std::make_shared<TALVO::SimulatedMachine>();
    for (int64_t i = 1; i <= count; ++i) {
        TALVO::SimProcess process;
        process.pid = static_cast<int32_t>(i);
        const std::wstring name = i == count ? lastName : L"svchost" + std::to_wstring(i) + L".exe";
        process.path = L"C:\\Windows\\System32\\" + name;
        machine->addProcess(std::move(process));
    }
    return machine;
}

void runningCheck(benchmark::State& state, const wchar_t* lastName) {
    TALVO::useSimulation(machineWith(state.range(0), lastName));
    TALVO::typeProperty warmUp;
    P2PUtil_IsRunning(&warmUp, L"Skype.exe");  // the first lookup indexes the table
    for (auto _ : state) {
        TALVO::typeProperty result;
        benchmark::DoNotOptimize(P2PUtil_IsRunning(&result, L"Skype.exe"));
        benchmark::DoNotOptimize(result);
    }
    TALVO::CErrorInfo::takeEntries();
    state.SetComplexityN(state.range(0));
    TALVO::useSimulation(nullptr);
}

// The core answers lookups by name from an index of the table while the simulated machine's
// table is unchanged, so neither case should grow with the table; Complexity() fits the curve
// and reports what it finds.

// The executable runs as the last process of the table.
void BM_RunningCheck_LastProcess(benchmark::State& state) {
    runningCheck(state, L"SKYPE.EXE");
}
// The executable does not run.
void BM_RunningCheck_NotRunning(benchmark::State& state) {
    runningCheck(state, L"explorer.exe");
}

BENCHMARK(BM_RunningCheck_LastProcess)->Arg(10)->Arg(1000)->Arg(100000)->Complexity();
BENCHMARK(BM_RunningCheck_NotRunning)->Arg(10)->Arg(1000)->Arg(100000)->Complexity();

// The first lookup after the table changed: one listing of the table and its index, beside its
// floor, the bare listing of the simulated platform. Each iteration ends a process that does not
// take part, so that the table has changed.
void BM_FirstLookupAfterAChange(benchmark::State& state) {
    auto machine = machineWith(state.range(0), L"SKYPE.EXE");
    TALVO::SimProcess spare;
    spare.pid = static_cast<int32_t>(state.range(0)) + 1;
    spare.name = L"spare.exe";
    for (auto _ : state) {
        state.PauseTiming();
        machine->addProcess(spare);
        int32_t ended = 0;
        machine->TerminateProcessByProcessID(spare.pid, ended);
        state.ResumeTiming();
        int32_t pid = 0;
        benchmark::DoNotOptimize(machine->GetProcessIdByEXE(L"Skype.exe", pid));
    }
    state.SetComplexityN(state.range(0));
}
void BM_BareListing(benchmark::State& state) {
    const std::shared_ptr<TALVO::Platform> platform =
        machineWith(state.range(0), L"SKYPE.EXE")->platform();
    for (auto _ : state) {
        std::size_t rows = 0;
        platform->listProcesses([&](const TALVO::ProcessRow&) {
            ++rows;
            return true;
        });
        benchmark::DoNotOptimize(rows);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FirstLookupAfterAChange)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_BareListing)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
