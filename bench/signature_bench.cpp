// Signature detection: reading the detection database and the signature check over many
// processes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff0011223344556677";

// A database of `products` sections of five records each, ids 1..products.
std::string databaseText(int64_t products) {
    std::string text = "<Database>\n";
    for (int64_t id = 1; id <= products; ++id) {
        text += "<Product Product_ID=\"" + std::to_string(id) + "\" Name=\"Product\">\n";
        for (int record = 0; record < 5; ++record) {
            text += "  <Signature Offset=\"" + std::to_string(64 * record) +
                    "\" Data_Size=\"4\"><Data Data=\"4d5a9000\"></Data></Signature>\n";
        }
        text += "</Product>\n";
    }
    return text + "</Database>\n";
}

// `count` running executables of different names, each with `marker` at offset 128 of a 64 KiB
// file.
std::shared_ptr<TALVO::SimulatedMachine> machineWithExecutables(int64_t count,
                                                                const std::string& marker) {
    auto machine = std::make_shared<TALVO::SimulatedMachine>();
    machine->setCoreLibrary(L"C:\\Program Files\\Host\\TALVOCore.dll");
    for (int64_t i = 1; i <= count; ++i) {
        const std::wstring path = L"C:\\Program Files\\App\\app" + std::to_wstring(i) + L".exe";
        TALVO::SimProcess process;
        process.pid = static_cast<int32_t>(i);
        process.path = path;
        machine->addProcess(std::move(process));
        TALVO::SimFile file;
        file.bytes = {{0, "MZ"}, {128, marker}};
        file.size = 65536;
        machine->addFile(path, std::move(file));
    }
    return machine;
}

// The whole reading: decryption, conversion, the section search and the records, for a product
// near the end of a database of 10,000 products.
void BM_ParseXMLData_ProductNearEnd(benchmark::State& state) {
    auto machine = machineWithExecutables(10, "PE\0\0");
    machine->setDetectionDatabase(kKey, databaseText(state.range(0)));
    TALVO::useSimulation(machine);
    const auto productId = static_cast<int32_t>(state.range(0) - 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(P2P_ParseXMLData(productId));
    }
    state.SetComplexityN(state.range(0));
    TALVO::useSimulation(nullptr);
}
BENCHMARK(BM_ParseXMLData_ProductNearEnd)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The text walk alone: finding the section near the end and walking its records.
void BM_SectionWalk_ProductNearEnd(benchmark::State& state) {
    const std::wstring text = TALVO::CStringUtils::StringToWString(databaseText(state.range(0)));
    const auto productId = static_cast<int32_t>(state.range(0) - 3);
    for (auto _ : state) {
        int records = 0;
        p2pdetect::walkSection(p2pdetect::productSection(text, productId),
                               [&](auto, auto, auto) { return ++records == 5; });
        benchmark::DoNotOptimize(records);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SectionWalk_ProductNearEnd)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// One record tested against every running executable (a full pass), none of which matches
// beyond its first byte.
void BM_CheckRunningProcess_FullPass(benchmark::State& state) {
    TALVO::useSimulation(machineWithExecutables(state.range(0), "PE\0\0"));
    std::vector<std::wstring> candidates;
    for (auto _ : state) {
        candidates.clear();
        benchmark::DoNotOptimize(P2P_CheckRunningProcess(candidates, L"128", L"4", L"50FF0000"));
    }
    state.SetComplexityN(state.range(0));
    TALVO::useSimulation(nullptr);
}
BENCHMARK(BM_CheckRunningProcess_FullPass)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
