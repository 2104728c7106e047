// The uninstall searches of a whole-catalog scan on a Windows volume and on a Wine prefix of 1k,
// 10k and 50k uninstall entries, beside a one-pass reader of the same input (libhivex walking the
// Uninstall key and reading each DisplayName once; a plain pass over system.reg's text), and
// beside `hivexregedit --export` of the Uninstall key and `wine reg query ... /s` in a throwaway
// prefix. The searches are those the bundled catalog makes, recorded once from a scan of the
// smallest volume through the module, then asked again within one question of a core machine
// over the volume or prefix opened afresh: the cost of a scan's uninstall part, the opening of
// its hives or registry files included.
//
// The inputs are generated once into the build folder (P2P_BENCH_INPUTS) and kept there. Peak
// memory is measured at 50k in a child process (this program, run with --once), by its maximum
// resident set size.
#include <benchmark/benchmark.h>
#include <hivex.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "support/HiveWriter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kBelowSoftware = L"Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string programPath;  // this program, for the measures of peak memory

fs::path inputs() {
    return fs::path(P2P_BENCH_INPUTS);
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring entryName(int64_t i) {
    return L"App" + std::to_wstring(i);
}
std::wstring displayName(int64_t i) {
    return L"Application " + std::to_wstring(i);
}

// A Windows volume whose SOFTWARE hive holds `count` entries (a 64-bit Windows, its 32-bit
// Uninstall key empty), and one user without entries. Made once, kept in the build folder.
fs::path volume(int64_t count) {
    const fs::path root = inputs() / ("volume-" + std::to_string(count));
    const fs::path software = root / "Windows/System32/config/SOFTWARE";
    if (fs::exists(root / "done")) {
        return root;
    }
    fs::remove_all(root);
    fs::create_directories(software.parent_path());
    {
        p2ptest::HiveWriter hive(software);
        hive.key(kBelowSoftware).key(L"Wow6432Node\\" + kBelowSoftware);
        for (int64_t i = 1; i <= count; ++i) {
            const std::wstring key = kBelowSoftware + L"\\" + entryName(i);
            hive.string(key, L"DisplayName", displayName(i))
                .string(key, L"DisplayVersion", L"1.0." + std::to_wstring(i))
                .string(key, L"InstallLocation", L"C:\\Program Files\\" + entryName(i))
                .string(key, L"UninstallString",
                        L"C:\\Program Files\\" + entryName(i) + L"\\uninstall.exe");
        }
        hive.commit();
    }
    fs::create_directories(root / "Users/ann");
    {
        p2ptest::HiveWriter user(root / "Users/ann/NTUSER.DAT");
        user.key(L"Software\\Microsoft");
        user.commit();
    }
    std::ofstream(root / "done") << "";
    return root;
}

// A key of system.reg: its path in the file's escaping, and its values.
std::string wineEntries(int64_t count) {
    std::string text;
    for (int64_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        text +=
            "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\App" + n +
            "] 1700000000\n\"DisplayName\"=\"Application " + n + "\"\n\"DisplayVersion\"=\"1.0." +
            n + "\"\n\"InstallLocation\"=\"C:\\\\Program Files\\\\App" + n +
            "\"\n\"UninstallString\"=\"C:\\\\Program Files\\\\App" + n + "\\\\uninstall.exe\"\n";
    }
    return text;
}

// Runs a shell command with WINEPREFIX set; its exit status.
int inPrefix(const fs::path& prefix, const std::string& command) {
    const std::string line = "WINEPREFIX='" + prefix.string() + "' WINEDEBUG=-all " + command;
    return std::system(line.c_str());
}

bool wineInstalled() {
    return std::system("command -v wine >/dev/null 2>&1") == 0;
}

// A Wine prefix of `count` entries: a prefix that Wine made (wineboot, once, into the build
// folder) copied, its system.reg given the entries while no server runs. Where Wine is not
// installed, a system.reg of the entries alone.
fs::path prefix(int64_t count) {
    const fs::path root = inputs() / ("prefix-" + std::to_string(count));
    if (fs::exists(root / "done")) {
        return root;
    }
    fs::remove_all(root);
    const fs::path base = inputs() / "prefix-base";
    if (wineInstalled() && !fs::exists(base / "done")) {
        fs::remove_all(base);
        inPrefix(base, "wineboot -i >/dev/null 2>&1; wineserver -w");
        std::ofstream(base / "done") << "";
    }
    if (fs::exists(base / "system.reg")) {
        fs::copy(base, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::ofstream(root / "system.reg", std::ios::app) << wineEntries(count);
    } else {
        fs::create_directories(root);
        std::ofstream(root / "system.reg")
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n"
            << wineEntries(count);
        std::ofstream(root / "user.reg")
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000"
               "\n\n#arch=win64\n";
    }
    std::ofstream(root / "done") << "";
    return root;
}

// One uninstall search of the scan, as recorded.
struct Search {
    int kind;  // 0 value of a part, 1 value of a DisplayName, 2 keys of a part, 3 install location
    std::wstring name, value;
};

// Records the uninstall searches that reach it, in order.
class SearchRecorder final : public TALVO::MachineWrapper {
  public:
    using MachineWrapper::MachineWrapper;
    std::vector<Search> searches;

    int32_t RegUtil_GetProductValueFromSubString(const std::wstring& part,
                                                 const std::wstring& valueName,
                                                 std::wstring& value) override {
        searches.push_back({0, part, valueName});
        return MachineWrapper::RegUtil_GetProductValueFromSubString(part, valueName, value);
    }
    int32_t RegUtil_GetProductValue(const std::wstring& name, const std::wstring& valueName,
                                    std::wstring& value) override {
        searches.push_back({1, name, valueName});
        return MachineWrapper::RegUtil_GetProductValue(name, valueName, value);
    }
    int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& part,
                                             std::vector<std::wstring>& keys) override {
        searches.push_back({2, part, L""});
        return MachineWrapper::RegUtil_GetProductKeysFromSubStr(part, keys);
    }
    int32_t RegUtil_GetProductInstallLocation(const std::wstring& part,
                                              std::wstring& path) override {
        searches.push_back({3, part, L""});
        return MachineWrapper::RegUtil_GetProductInstallLocation(part, path);
    }
};

// The searches that a whole-catalog scan of the smallest volume makes, through the module;
// recorded once into the inputs' folder, where the runs for peak memory read them.
const std::vector<Search>& catalogSearches() {
    static const std::vector<Search> searches = [] {
        const fs::path file = inputs() / "searches.txt";
        std::vector<Search> recorded;
        if (std::ifstream in(file); in) {
            std::string kind, name, value;
            while (std::getline(in, kind, '\t') && std::getline(in, name, '\t') &&
                   std::getline(in, value)) {
                recorded.push_back({std::stoi(kind), TALVO::CStringUtils::StringToWString(name),
                                    TALVO::CStringUtils::StringToWString(value)});
            }
            return recorded;
        }
        p2phost::CommonOptions options;
        options.windowsRoot = volume(1000).string();
        options.products = P2P_SOURCE_DIR "/data/products.json";
        options.module = P2P_MODULE_FILE;
        p2phost::Session session(options);
        session.module();
        session.useMachine();
        const auto recorder = std::make_shared<SearchRecorder>(TALVO::currentMachineShared());
        TALVO::useMachine(recorder);
        p2phost::scanCatalog(session);
        TALVO::useMachine(nullptr);
        TALVO::CErrorInfo::takeEntries();
        std::ofstream out(file);
        for (const Search& s : recorder->searches) {
            out << s.kind << '\t' << TALVO::CStringUtils::WStringToString(s.name) << '\t'
                << TALVO::CStringUtils::WStringToString(s.value) << '\n';
        }
        return recorder->searches;
    }();
    return searches;
}

// The catalog's searches within one question of a core machine over the installation at `root`,
// opened afresh; the number of searches that found something.
int scanSearches(const fs::path& root) {
    std::string error;
    bool unsupported = false;
    const std::shared_ptr<TALVO::Platform> platform =
        TALVO::openInstallationPlatform(root, error, unsupported);
    if (!platform) {
        std::cerr << error << "\n";
        std::abort();
    }
    TALVO::CoreMachine core(platform);
    core.questionBegins();
    int found = 0;
    std::wstring value;
    std::vector<std::wstring> keys;
    for (const Search& s : catalogSearches()) {
        int32_t status = -1;
        switch (s.kind) {
            case 0:
                status = core.RegUtil_GetProductValueFromSubString(s.name, s.value, value);
                break;
            case 1:
                status = core.RegUtil_GetProductValue(s.name, s.value, value);
                break;
            case 2:
                status = core.RegUtil_GetProductKeysFromSubStr(s.name, keys);
                break;
            default:
                status = core.RegUtil_GetProductInstallLocation(s.name, value);
                break;
        }
        found += status == 0 ? 1 : 0;
    }
    core.questionEnds();
    return found;
}

// The floor on a volume: libhivex opens SOFTWARE, walks down to the Uninstall key, and reads each
// entry's DisplayName once; the number of DisplayNames.
std::size_t hivexOnePass(const fs::path& root) {
    const std::string file = (root / "Windows/System32/config/SOFTWARE").string();
    hive_h* hive = hivex_open(file.c_str(), 0);
    if (hive == nullptr) {
        std::abort();
    }
    hive_node_h node = hivex_root(hive);
    for (const char* name : {"Microsoft", "Windows", "CurrentVersion", "Uninstall"}) {
        node = hivex_node_get_child(hive, node, name);
    }
    std::size_t names = 0;
    hive_node_h* children = hivex_node_children(hive, node);
    for (hive_node_h* child = children; child != nullptr && *child != 0; ++child) {
        const hive_value_h value = hivex_node_get_value(hive, *child, "DisplayName");
        if (value != 0) {
            char* text = hivex_value_string(hive, value);
            names += text != nullptr ? 1 : 0;
            std::free(text);
        }
    }
    std::free(children);
    hivex_close(hive);
    return names;
}

// The floor on a prefix: system.reg read whole, and one pass over its lines that counts the
// DisplayName values.
std::size_t systemRegOnePass(const fs::path& root) {
    const std::string text = fileText(root / "system.reg");
    std::size_t names = 0;
    constexpr std::string_view kValue = "\"DisplayName\"=";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        names += std::string_view(text).substr(at, end - at).starts_with(kValue) ? 1 : 0;
        at = end + 1;
    }
    return names;
}

// Runs `args` with its output to /dev/null, under /usr/bin/time: its maximum resident set in
// MiB, or -1 when it failed. (A child spawned from this program would count this program's
// memory in its own peak; time's child starts from time's small one.)
double runMeasured(const std::vector<std::string>& command) {
    const fs::path report = inputs() / ("peak-" + std::to_string(::getpid()));
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    const std::string kilobytes = fileText(report);
    std::error_code ignored;
    fs::remove(report, ignored);
    return kilobytes.empty() ? -1 : std::stod(kilobytes) / 1024.0;
}

constexpr int64_t kPeakAt = 50000;
constexpr int64_t kVolumePeakAt = 10000;

// The peak of this program run with --once MODE ROOT, at the largest size.
void peakOf(benchmark::State& state, const char* mode, const fs::path& root) {
    if (state.range(0) == kPeakAt ||
        (state.range(0) == kVolumePeakAt && std::string(mode) != "systemreg" &&
         root.filename().string().starts_with("volume"))) {
        state.counters["peak_MiB"] = runMeasured({programPath, "--once", mode, root.string()});
    }
}

void BM_VolumeScanSearches(benchmark::State& state) {
    const fs::path root = volume(state.range(0));
    catalogSearches();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanSearches(root));
    }
    state.counters["searches"] = static_cast<double>(catalogSearches().size());
    peakOf(state, "scan", root);
}

void BM_VolumeHivexOnePass(benchmark::State& state) {
    const fs::path root = volume(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(hivexOnePass(root));
    }
    peakOf(state, "hivex", root);
}

void BM_VolumeHivexregeditExport(benchmark::State& state) {
    const fs::path root = volume(state.range(0));
    const std::vector<std::string> command = {
        "hivexregedit", "--export", (root / "Windows/System32/config/SOFTWARE").string(),
        "\\" + TALVO::CStringUtils::WStringToString(kBelowSoftware)};
    double peak = 0;
    for (auto _ : state) {
        peak = runMeasured(command);
        if (peak < 0) {
            state.SkipWithError("hivexregedit could not run (Debian package libwin-hivex-perl)");
            return;
        }
    }
    state.counters["peak_MiB"] = peak;
}

void BM_PrefixScanSearches(benchmark::State& state) {
    const fs::path root = prefix(state.range(0));
    catalogSearches();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanSearches(root));
    }
    state.counters["searches"] = static_cast<double>(catalogSearches().size());
    peakOf(state, "scan", root);
}

void BM_PrefixSystemRegOnePass(benchmark::State& state) {
    const fs::path root = prefix(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(systemRegOnePass(root));
    }
    peakOf(state, "systemreg", root);
}

// `wine reg query` of the Uninstall key with its subkeys, or (`one`) of one entry alone: Wine's
// start, its server's loading of the registry files, and the listing. The server is stopped
// after each run, so that each starts as a scan of an idle prefix finds it.
void wineQuery(benchmark::State& state, bool one) {
    if (!wineInstalled()) {
        state.SkipWithError("Wine is not installed");
        return;
    }
    const fs::path root = prefix(state.range(0));
    if (!fs::exists(inputs() / "prefix-base" / "done")) {
        state.SkipWithError("no prefix made by Wine");
        return;
    }
    // The 64-bit view, where the entries are; reg.exe may be the 32-bit one.
    const std::string key = one ? "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                  "Uninstall\\App1' /reg:64"
                                : "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                  "Uninstall' /s /reg:64";
    // One run untimed: the first use of a copied prefix has Wine update it.
    inPrefix(root, "wine reg query " + key + " >/dev/null 2>&1; wineserver -k; wineserver -w");
    for (auto _ : state) {
        if (inPrefix(root, "wine reg query " + key + " >/dev/null 2>&1") != 0) {
            state.SkipWithError("wine reg query failed");
            break;
        }
        state.PauseTiming();
        inPrefix(root, "wineserver -k >/dev/null 2>&1; wineserver -w");
        state.ResumeTiming();
    }
}

void BM_PrefixWineRegQuery(benchmark::State& state) {
    wineQuery(state, false);
}
// Wine's start and registry loading alone: the query of one entry.
void BM_PrefixWineRegQueryOneEntry(benchmark::State& state) {
    wineQuery(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(kPeakAt)->Unit(benchmark::kMillisecond);
}
// libhivex's writer leaves the space of every subkey list it replaced unused, so a hive of n
// entries under one key grows as n squared (10k: 430 MB): the volume stops at 10k.
void volumeSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(kVolumePeakAt)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_VolumeScanSearches)->Apply(volumeSizes);
BENCHMARK(BM_VolumeHivexOnePass)->Apply(volumeSizes);
BENCHMARK(BM_VolumeHivexregeditExport)->Apply(volumeSizes)->Iterations(1);
BENCHMARK(BM_PrefixScanSearches)->Apply(sizes);
BENCHMARK(BM_PrefixSystemRegOnePass)->Apply(sizes);
BENCHMARK(BM_PrefixWineRegQuery)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_PrefixWineRegQueryOneEntry)->Apply(sizes)->Iterations(1);

// --once MODE ROOT: one run of a measured reader, for its peak of memory.
int once(const std::string& mode, const fs::path& root) {
    if (mode == "scan") {
        return scanSearches(root) >= 0 ? 0 : 1;
    }
    if (mode == "hivex") {
        return hivexOnePass(root) > 0 ? 0 : 1;
    }
    return systemRegOnePass(root) > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    programPath = fs::canonical("/proc/self/exe").string();
    if (argc == 4 && std::string(argv[1]) == "--once") {
        return once(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
