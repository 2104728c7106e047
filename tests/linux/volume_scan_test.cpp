// p2pdetect scan --windows-root over a Windows volume that the test writes: the one product whose
// uninstall entry and files are on the volume is installed, nothing runs, and the whole catalog's
// scan opens each hive once (libhivex's opens watched in the program: support/HivexCalls.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TALVO/Machine.h"
#include "support/HiveWriter.h"
#include "support/HivexCalls.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace volume_scan_test {

using Json = nlohmann::json;
using p2ptest::HiveWriter;
using p2ptest::HivexCall;
using p2ptest::ScratchDir;

const std::wstring kBelowSoftware =
    std::wstring(TALVO::kUninstallKeyPath).substr(std::wstring(L"SOFTWARE\\").size());

// Sets environment variables for the programs that the test starts, and puts back what was
// there before when it ends.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        const char* before = std::getenv(name.c_str());
        saved_.emplace_back(name,
                            before != nullptr ? std::optional<std::string>(before) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::string get(const std::string& name) const {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? value : "";
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The id of the catalog's product whose installed question looks for this DisplayName.
int productByDisplayName(const std::string& displayName) {
    const std::string text =
        p2ptest::readFileBytes(std::filesystem::path(P2P_SOURCE_DIR) / "data" / "products.json");
    const Json catalog = Json::parse(text, nullptr, false);
    if (catalog.is_discarded()) {
        return -1;
    }
    for (const Json& product : catalog.at("products")) {
        const auto question = product.find("installed");
        if (question == product.end()) {
            continue;
        }
        for (const Json& record : question->at("records")) {
            const auto name = record.find("DISPLAY_NAME");
            if (name != record.end() && *name == Json(displayName)) {
                return product.at("id").get<int>();
            }
        }
    }
    return -1;
}

struct ScanVolume {
    std::filesystem::path root;
    std::vector<std::filesystem::path> hives;  // in the order they are opened
};

// A 64-bit Windows with users ann and Bob, and eDonkey2000 installed for Bob: its uninstall
// entry in his hive, its files under Program Files. The local machine holds an entry of no
// product of the catalog.
ScanVolume writeScanVolume(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    ScanVolume volume{root,
                      {root / "Windows/System32/config/SOFTWARE", root / "Users/ann/NTUSER.DAT",
                       root / "Users/Bob/NTUSER.DAT"}};
    for (const fs::path& hive : volume.hives) {
        fs::create_directories(hive.parent_path());
    }
    fs::create_directory_symlink(root / "Users" / "ann", root / "Users" / "Default User");
    {
        HiveWriter software(volume.hives[0]);
        software.string(kBelowSoftware + L"\\Volume Tool", L"DisplayName", L"Volume Tool")
            .key(L"Wow6432Node\\" + kBelowSoftware);
        software.commit();
    }
    {
        HiveWriter ann(volume.hives[1]);
        ann.key(L"Software\\Microsoft\\Windows\\CurrentVersion");
        ann.commit();
    }
    {
        HiveWriter bob(volume.hives[2]);
        const std::wstring entry = L"Software\\" + kBelowSoftware + L"\\eDonkey2000";
        bob.string(entry, L"DisplayName", L"eDonkey2000")
            .string(entry, L"UninstallString", L"\"C:\\Program Files\\eDonkey2000\\uninstall.exe\"")
            .string(entry, L"InstallLocation", L"C:\\Program Files\\eDonkey2000");
        bob.commit();
    }
    fs::create_directories(root / "Program Files" / "eDonkey2000");
    p2ptest::writeFileBytes(root / "Program Files" / "eDonkey2000" / "eDonkey2000.exe", "MZ");
    p2ptest::writeFileBytes(root / "Program Files" / "eDonkey2000" / "uninstall.exe", "MZ");
    return volume;
}

TEST(VolumeScanTest, TheProductOnTheVolumeIsInstalledNothingRunsAndEachHiveIsReadOnce) {
    const int product = productByDisplayName("eDonkey2000");
    ASSERT_GT(product, 0) << "the catalog has no product that looks for eDonkey2000";
    ScratchDir scratch;
    const ScanVolume volume = writeScanVolume(scratch.path() / "volume");
    ASSERT_FALSE(HasFailure());

    const std::filesystem::path log = scratch.path() / "hivex.log";
    p2ptest::ProgramRun run;
    {
        ScopedEnvironment environment;
        environment.set("LD_PRELOAD", P2P_HIVEX_CALLS_LIBRARY);
        environment.set(p2ptest::kHivexLogVariable, log.string());
        // Under the sanitizers the preloaded library comes before their runtime.
        const std::string sanitizer = environment.get("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS",
                        sanitizer + (sanitizer.empty() ? "" : ":") + "verify_asan_link_order=0");
        run = p2ptest::runProgram(P2P_HOST_PROGRAM,
                                  {"scan", "--json", "--windows-root", volume.root.string()});
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const auto scan = p2ptest::reportProducts(run.out);
    ASSERT_GT(scan.size(), 1u);
    std::vector<int> installed;
    std::vector<int> answeredRunning;
    for (const auto& row : scan) {
        if (row.at("installed") == Json(true)) {
            installed.push_back(row.at("id").get<int>());
        }
        // No process runs on an offline volume: running has no answer, and is not asked.
        if (!row.at("running").is_null() || row.at("questions").contains("running")) {
            answeredRunning.push_back(row.at("id").get<int>());
        }
    }
    EXPECT_EQ(installed, std::vector<int>{product}) << run.out;
    EXPECT_TRUE(answeredRunning.empty()) << run.out;
    // The answer says whose installation it is: the entry in Bob's hive, as the search read it.
    for (const auto& row : scan) {
        if (row.at("id") == Json(product)) {
            EXPECT_EQ(Json::parse(row.at("questions").at("installed").at("evidence").dump()),
                      Json::parse(R"([{"kind":"uninstall_entry","root":"HKEY_CURRENT_USER",
                          "view":"default","user":"Bob",
                          "key":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\eDonkey2000",
                          "display_name":"eDonkey2000","display_version":null,
                          "install_location":"C:\\Program Files\\eDonkey2000"}])"))
                << row.dump();
        }
    }

    // Every hive opened once, read-only, in the order of the volume's reading; no other.
    std::vector<HivexCall> opens;
    for (const HivexCall& call : p2ptest::readHivexLog(p2ptest::readFileBytes(log))) {
        if (call.open) {
            opens.push_back(call);
        }
    }
    std::vector<HivexCall> expected;
    for (const std::filesystem::path& hive : volume.hives) {
        expected.push_back({true, 0, hive.string()});
    }
    EXPECT_EQ(opens, expected);
}

// A volume whose SOFTWARE hive is damaged is input that the program refuses (exit code 3),
// naming the hive.
TEST(VolumeScanTest, ADamagedSoftwareHiveIsRefusedInput) {
    ScratchDir scratch;
    const ScanVolume volume = writeScanVolume(scratch.path() / "volume");
    ASSERT_FALSE(HasFailure());
    std::string bytes = p2ptest::readFileBytes(volume.hives[0]);
    ASSERT_GT(bytes.size(), 0x1000u);
    bytes.resize(0x1800);  // cut inside the first bin
    p2ptest::writeFileBytes(volume.hives[0], bytes);
    const p2ptest::ProgramRun run = p2ptest::runProgram(
        P2P_HOST_PROGRAM, {"scan", "--json", "--windows-root", volume.root.string()});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find(volume.hives[0].string()), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

// A user's hive that cannot be opened, or whose list of uninstall entries cannot be read: the
// product whose entry lies in it is not "not installed" but a question that failed, and the scan
// is incomplete (exit code 6 with --fail-if-found), with the search's failure in the report.
TEST(VolumeScanTest, AnUnreadableUserHiveFailsTheInstalledQuestions) {
    const int product = productByDisplayName("eDonkey2000");
    ASSERT_GT(product, 0) << "the catalog has no product that looks for eDonkey2000";
    // Damages Bob's hive, the one that holds the product's entry.
    using Damage = void (*)(const std::filesystem::path& bobHive);
    const std::pair<const char*, Damage> damages[] = {
        {"a hive that cannot be opened",
         [](const std::filesystem::path& bobHive) {
             p2ptest::writeFileBytes(bobHive, "regf and nothing more");
         }},
        {"an uninstall key whose subkey list lies outside the hive",
         [](const std::filesystem::path& bobHive) {
             // Bob's hive again, the same, to learn where its uninstall key lies.
             HiveWriter bob(bobHive);
             const std::wstring entry = L"Software\\" + kBelowSoftware + L"\\eDonkey2000";
             bob.string(entry, L"DisplayName", L"eDonkey2000")
                 .string(entry, L"UninstallString",
                         L"\"C:\\Program Files\\eDonkey2000\\uninstall.exe\"")
                 .string(entry, L"InstallLocation", L"C:\\Program Files\\eDonkey2000");
             ASSERT_TRUE(bob.commit());
             const std::size_t uninstallKey = bob.nodeOffset(L"Software\\" + kBelowSoftware);
             std::string bytes = p2ptest::readFileBytes(bobHive);
             ASSERT_LE(uninstallKey + 0x24, bytes.size());
             for (int i = 0; i < 4; ++i) {
                 bytes[uninstallKey + 0x20 + static_cast<std::size_t>(i)] =
                     static_cast<char>((0x7FFFFFF0u >> (8 * i)) & 0xFF);
             }
             p2ptest::writeFileBytes(bobHive, bytes);
         }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        ScratchDir scratch;
        const ScanVolume volume = writeScanVolume(scratch.path() / "volume");
        ASSERT_FALSE(HasFailure());
        damage(volume.hives[2]);
        ASSERT_FALSE(HasFailure());

        const p2ptest::ProgramRun run = p2ptest::runProgram(
            P2P_HOST_PROGRAM,
            {"scan", "--json", "--fail-if-found", "--windows-root", volume.root.string()});
        EXPECT_EQ(run.status, 6) << run.err;
        const Json report = Json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        bool productFailed = false;
        for (const Json& row : report.at("products")) {
            EXPECT_NE(row.at("installed"), Json(true)) << row.dump();
            if (row.at("id") == Json(product)) {
                productFailed = row.at("questions").at("installed").at("failed") == Json(true);
            }
        }
        EXPECT_TRUE(productFailed) << run.out;
        EXPECT_FALSE(report.at("errors").empty()) << run.out;
    }
}

// No process runs on an offline volume, so running is never answered "no": the table shows "-",
// the running question says why it has no answer, and terminate has nothing to end.
TEST(VolumeScanTest, RunningHasNoAnswerOnAnOfflineVolume) {
    const int product = productByDisplayName("eDonkey2000");
    ASSERT_GT(product, 0) << "the catalog has no product that looks for eDonkey2000";
    ScratchDir scratch;
    const ScanVolume volume = writeScanVolume(scratch.path() / "volume");
    ASSERT_FALSE(HasFailure());
    const std::string id = std::to_string(product);
    const std::string root = volume.root.string();

    const p2ptest::ProgramRun table =
        p2ptest::runProgram(P2P_HOST_PROGRAM, {"scan", id, "--windows-root", root});
    ASSERT_EQ(table.status, 0) << table.err;
    // The product's row: its installed answer, then running and networks.
    const std::size_t row = table.out.find("\n" + id + " ");
    ASSERT_NE(row, std::string::npos) << table.out;
    const std::string line = table.out.substr(row + 1, table.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find(" yes "), std::string::npos) << line;
    EXPECT_EQ(line.find(" no "), std::string::npos) << line;

    const p2ptest::ProgramRun running =
        p2ptest::runProgram(P2P_HOST_PROGRAM, {"running", id, "--json", "--windows-root", root});
    ASSERT_EQ(running.status, 0) << running.err;
    const Json answer = Json::parse(running.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << running.out;
    EXPECT_TRUE(answer.at("running").is_null()) << running.out;
    EXPECT_NE(answer.value("reason", std::string()).find("no process runs"), std::string::npos)
        << running.out;

    const p2ptest::ProgramRun terminate =
        p2ptest::runProgram(P2P_HOST_PROGRAM, {"terminate", id, "--yes", "--windows-root", root});
    EXPECT_EQ(terminate.status, 0) << terminate.err;
    EXPECT_NE(terminate.out.find("nothing to terminate"), std::string::npos) << terminate.out;
}

// On an offline volume no pid is any product's: terminate --pid is refused, and the report's
// provenance names the volume as what was scanned.
TEST(VolumeScanTest, AnOfflineVolumeEndsNoPidAndTheReportNamesIt) {
    const int product = productByDisplayName("eDonkey2000");
    ASSERT_GT(product, 0) << "the catalog has no product that looks for eDonkey2000";
    ScratchDir scratch;
    const ScanVolume volume = writeScanVolume(scratch.path() / "volume");
    ASSERT_FALSE(HasFailure());
    const std::string id = std::to_string(product);
    const std::string root = volume.root.string();

    const p2ptest::ProgramRun refused = p2ptest::runProgram(
        P2P_HOST_PROGRAM, {"terminate", id, "--pid", "1204", "--yes", "--windows-root", root});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("--pid 1204: no process runs on this machine"), std::string::npos)
        << refused.err;

    const p2ptest::ProgramRun scan =
        p2ptest::runProgram(P2P_HOST_PROGRAM, {"scan", id, "--json", "--windows-root", root});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const Json report = Json::parse(scan.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << scan.out;
    EXPECT_EQ(report["provenance"]["machine"],
              Json({{"kind", "windows-root"}, {"path", root}, {"installation", "windows-volume"}}));
}

}  // namespace volume_scan_test
