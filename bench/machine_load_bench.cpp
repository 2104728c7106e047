// Loading machine descriptions: a description of many processes and one of many registry keys,
// each beside the floor of a plain parse of the same text into a document.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "TALVO/MachineDescription.h"

namespace {

// `count` running processes, each with a path and command line, and some of each other section.
std::string processesDescription(int64_t count) {
    std::string text =
        "{\n  \"core_library\": \"C:\\\\Program Files\\\\Host\\\\TALVOCore.dll\",\n"
        "  \"processes\": [\n";
    for (int64_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        text += "    {\"pid\": " + n + ", \"path\": \"C:\\\\Program Files\\\\App" + n + "\\\\app" +
                n + ".exe\", \"cmdline\": \"app" + n + ".exe --option " + n + "\"" +
                (i % 3 == 0 ? ", \"terminate\": \"survive\"" : "") + "}" +
                (i == count ? "\n" : ",\n");
    }
    text +=
        "  ],\n  \"registry\": {\"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Vendor\\\\App\": "
        "{\"Version\": \"1.0\"}},\n"
        "  \"files\": {\"C:\\\\Program Files\\\\App1\\\\app1.exe\": {\"size\": 4096}},\n"
        "  \"settings\": {\"mode\": \"full\"}\n}\n";
    return text;
}

// `count` registry keys below a hundred vendors, each with two values.
std::string registryDescription(int64_t count) {
    std::string text = "{\n  \"registry\": {\n";
    for (int64_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        text += "    \"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Vendor" + std::to_string(i % 100) +
                "\\\\Product" + n + "\": {\"Version\": \"1." + n +
                "\", \"InstallPath\": \"C:\\\\Program Files\\\\Product" + n + "\"}" +
                (i == count ? "\n" : ",\n");
    }
    return text + "  }\n}\n";
}

// A generated description in a file of its own, removed at exit.
class DescriptionFile {
  public:
    explicit DescriptionFile(const std::string& text) : text_(text) {
        static std::atomic<int> serial{0};
        path_ = std::filesystem::temp_directory_path() /
                ("p2pdetect-machine-load-" + std::to_string(getpid()) + "-" +
                 std::to_string(serial++) + ".json");
        std::ofstream(path_, std::ios::binary) << text_;
    }
    ~DescriptionFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    DescriptionFile(const DescriptionFile&) = delete;
    DescriptionFile& operator=(const DescriptionFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::filesystem::path path_;
};

using Generator = std::string (*)(int64_t);

const DescriptionFile& description(Generator generate, int64_t count) {
    static std::map<std::pair<Generator, int64_t>, DescriptionFile> files;
    auto it = files.find({generate, count});
    if (it == files.end()) {
        it = files.try_emplace({generate, count}, generate(count)).first;
    }
    return it->second;
}

void loadDescription(benchmark::State& state, Generator generate) {
    const DescriptionFile& file = description(generate, state.range(0));
    for (auto _ : state) {
        TALVO::MachineLoadResult result = TALVO::loadMachineDescription(file.path());
        if (!result.machine) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(result.machine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.text().size()));
}

// The floor: the same text parsed into a document, nothing checked and nothing built from it.
void plainParse(benchmark::State& state, Generator generate) {
    const DescriptionFile& file = description(generate, state.range(0));
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(file.text());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.text().size()));
}

// Each load beside its floor, size by size.
const bool registered = [] {
    for (const auto& [name, generate] : {std::pair{"Processes", &processesDescription},
                                         std::pair{"RegistryKeys", &registryDescription}}) {
        for (int64_t count : {1000, 10000, 100000}) {
            benchmark::RegisterBenchmark((std::string("MachineLoad/") + name).c_str(),
                                         loadDescription, generate)
                ->Arg(count)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("PlainParse/") + name).c_str(), plainParse,
                                         generate)
                ->Arg(count)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
