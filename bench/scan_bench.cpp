// A whole-catalog scan of described machines of growing process tables, as p2pdetect scan makes
// it: the detection alone (the machine loaded once, before the timing), beside the load of the
// same description, so that the two can be told apart. Every product of the bundled catalog is
// asked installed, running and networks; the database is the bundled one, so that the signature
// methods read and check it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"

namespace {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A description of `count` processes (a few of them the catalog's products) with the bundled
// detection database, written once per size to a file of the temporary folder.
class DescribedMachine {
  public:
    explicit DescribedMachine(int64_t count)
        : file_(std::filesystem::temp_directory_path() /
                ("p2pdetect-scan-bench-" + std::to_string(count) + ".json")) {
        nlohmann::ordered_json processes = nlohmann::ordered_json::array();
        for (int64_t i = 1; i <= count; ++i) {
            std::string name = "svchost" + std::to_string(i) + ".exe";
            if (i % 1000 == 0) {
                name = i % 2000 == 0 ? "Skype.exe" : "javaw.exe";
            }
            processes.push_back({{"pid", i}, {"path", "C:\\Windows\\System32\\" + name}});
        }
        std::string key = fileText(P2P_SOURCE_DIR "/data/detection/database.key");
        key.erase(key.find_last_not_of(" \t\r\n") + 1);
        const nlohmann::ordered_json description = {
            {"core_library", "C:\\Program Files\\Host\\TALVOCore.dll"},
            {"processes", processes},
            {"detection_database",
             {{"key", key}, {"text", fileText(P2P_SOURCE_DIR "/data/detection/database.txt")}}}};
        std::ofstream(file_, std::ios::binary) << description.dump();
    }
    ~DescribedMachine() {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    DescribedMachine(const DescribedMachine&) = delete;
    DescribedMachine& operator=(const DescribedMachine&) = delete;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

void BM_ScanDetection(benchmark::State& state) {
    const DescribedMachine described(state.range(0));
    p2phost::CommonOptions options;
    options.machine = described.file().string();
    options.products = P2P_SOURCE_DIR "/data/products.json";
    options.module = P2P_MODULE_FILE;
    p2phost::Session session(options);
    session.module();
    session.useMachine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p2phost::scanCatalog(session));
    }
    TALVO::CErrorInfo::takeEntries();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScanDetection)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The load of the same description, for comparison.
void BM_ScanLoad(benchmark::State& state) {
    const DescribedMachine described(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVO::loadMachineDescription(described.file()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScanLoad)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
