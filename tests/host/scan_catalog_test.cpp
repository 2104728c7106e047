// A whole-catalog scan in this process, through the loaded module: the detection database is read
// and decrypted once for every product that asks for it, and the answers are those of a scan
// whose database must be read afresh for every question.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Questions.h"
#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/Machine.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/Platform.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "p2pdetect/DetectionDatabase.h"
#include "support/ProgramRun.h"

namespace p2phost {
namespace scan_catalog_test {

bool endsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Counts the whole-file reads of the detection database; `stampless` hides the file stamps, so
// that nothing read can be kept.
struct DatabaseReads final : TALVO::MachineWrapper {
    using MachineWrapper::MachineWrapper;
    int reads = 0;
    bool stampless = false;
    int32_t ReadWholeFile(const std::wstring& path, std::string& content) override {
        reads += endsWith(path, p2pdetect::database::kFileName) ? 1 : 0;
        return MachineWrapper::ReadWholeFile(path, content);
    }
    int32_t GetFileStamp(int32_t descriptor, TALVO::FileStamp& stamp) override {
        return stampless ? -1 : MachineWrapper::GetFileStamp(descriptor, stamp);
    }
};

// Every product's three answers and statuses, as text.
std::vector<std::string> answersOf(const std::vector<ScannedProduct>& scanned) {
    std::vector<std::string> answers;
    for (const ScannedProduct& p : scanned) {
        answers.push_back(p.product->name + ": installed " + yesNo(installedAnswer(p.installed)) +
                          " (" + std::to_string(p.installed.status) + "), running " +
                          yesNo(flagAnswer(p.running)) + " (" + std::to_string(p.running.status) +
                          "), networks " + networksText(networksAnswer(p.networks)));
    }
    return answers;
}

TEST(ScanCatalogTest, TheDatabaseIsReadOncePerScan) {
    // Programs whose names send the signature methods to the database (Skype.exe, javaw.exe),
    // among others.
    nlohmann::ordered_json processes = nlohmann::ordered_json::array();
    const std::vector<std::string> names = {"svchost.exe", "Skype.exe", "javaw.exe", "other.exe"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        processes.push_back({{"pid", 100 + i}, {"path", "C:\\Windows\\System32\\" + names[i]}});
    }
    std::string key = p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/detection/database.key");
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    const nlohmann::ordered_json description = {
        {"core_library", "C:\\Program Files\\Host\\TALVOCore.dll"},
        {"processes", processes},
        {"detection_database",
         {{"key", key},
          {"text", p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/detection/database.txt")}}}};
    const p2ptest::ScratchDir scratch;
    const std::filesystem::path file = scratch.path() / "machine.json";
    std::ofstream(file, std::ios::binary) << description.dump();

    std::vector<std::string> first;
    for (const bool stampless : {false, true}) {
        SCOPED_TRACE(stampless ? "nothing kept" : "kept between questions");
        CommonOptions options;
        options.machine = p2pdetect::program::utf8Text(file);
        options.products = P2P_SOURCE_DIR "/data/products.json";
        options.module = P2P_MODULE_PATH;
        Session session(options);
        session.module();
        session.useMachine();
        const auto reads = std::make_shared<DatabaseReads>(TALVO::currentMachineShared());
        reads->stampless = stampless;
        TALVO::useMachine(reads);
        const std::vector<std::string> answers = answersOf(scanCatalog(session));
        TALVO::useMachine(nullptr);
        if (stampless) {
            EXPECT_GT(reads->reads, 1);
            EXPECT_EQ(answers, first);
        } else {
            EXPECT_EQ(reads->reads, 1);
            first = answers;
        }
    }
    TALVO::CErrorInfo::takeEntries();
}

// Counts the opens of the running images, and the readings of the database (each opens it).
struct ImageOpens final : TALVO::MachineWrapper {
    using MachineWrapper::MachineWrapper;
    std::map<std::wstring, int> opens;
    int readings = 0;
    int32_t OpenProcessImage(int32_t pid, const std::wstring& path) override {
        ++opens[path];
        return MachineWrapper::OpenProcessImage(pid, path);
    }
    int32_t OpenFileReadOnly(const std::wstring& path) override {
        if (endsWith(path, p2pdetect::database::kFileName)) {
            ++readings;
        } else {
            ++opens[path];
        }
        return MachineWrapper::OpenFileReadOnly(path);
    }
};

// The scan reads the database for several products; every process's image is opened once in
// the whole scan, by the first reading, and never by path.
TEST(ScanCatalogTest, EachImageIsOpenedOncePerScan) {
    nlohmann::ordered_json processes = nlohmann::ordered_json::array();
    const std::vector<std::string> names = {"svchost.exe", "Skype.exe", "javaw.exe", "other.exe",
                                            "svch0st.exe"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        processes.push_back({{"pid", 100 + i}, {"path", "C:\\Windows\\Temp\\" + names[i]}});
    }
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const std::string& name : names) {
        files["C:\\Windows\\Temp\\" + name] = {{"size", 300000}};
    }
    std::string key = p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/detection/database.key");
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    const nlohmann::ordered_json description = {
        {"core_library", "C:\\Program Files\\Host\\TALVOCore.dll"},
        {"processes", processes},
        {"files", files},
        {"detection_database",
         {{"key", key},
          {"text", p2ptest::readFileBytes(P2P_SOURCE_DIR "/data/detection/database.txt")}}}};
    const p2ptest::ScratchDir scratch;
    const std::filesystem::path file = scratch.path() / "machine.json";
    std::ofstream(file, std::ios::binary) << description.dump();

    CommonOptions options;
    options.machine = p2pdetect::program::utf8Text(file);
    options.products = P2P_SOURCE_DIR "/data/products.json";
    options.module = P2P_MODULE_PATH;
    Session session(options);
    session.module();
    session.useMachine();
    const auto counting = std::make_shared<ImageOpens>(TALVO::currentMachineShared());
    TALVO::useMachine(counting);
    scanCatalog(session);
    TALVO::useMachine(nullptr);
    EXPECT_GE(counting->readings, 2) << "several products read the database";
    for (const std::string& name : names) {
        EXPECT_EQ(
            counting->opens[L"C:\\Windows\\Temp\\" + TALVO::CStringUtils::StringToWString(name)], 1)
            << name;
    }
    TALVO::CErrorInfo::takeEntries();
}

// Counts, by key, the lists of subkeys and the reads of DisplayName that reach the platform.
class RegistryReads final : public TALVO::PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;
    std::map<std::wstring, int> lists;         // by key path
    std::map<std::wstring, int> displayNames;  // by key path

    TALVO::Outcome openKey(TALVO::RegistryRootKey root, TALVO::RegistryView view,
                           const std::wstring& path,
                           std::unique_ptr<TALVO::RegistryKey>& key) override {
        std::unique_ptr<TALVO::RegistryKey> below;
        const TALVO::Outcome outcome = PlatformWrapper::openKey(root, view, path, below);
        if (outcome == TALVO::Outcome::Ok) {
            const std::wstring place = std::to_wstring(static_cast<int>(root)) + L"/" +
                                       std::to_wstring(static_cast<int>(view)) + L"/" +
                                       TALVO::upperCopy(path);
            key = std::make_unique<Key>(*this, place, std::move(below));
        }
        return outcome;
    }

  private:
    class Key final : public TALVO::RegistryKey {
      public:
        Key(RegistryReads& reads, std::wstring place, std::unique_ptr<TALVO::RegistryKey> below)
            : reads_(reads), place_(std::move(place)), below_(std::move(below)) {}
        TALVO::Outcome subkeyNames(std::vector<std::wstring>& names) override {
            ++reads_.lists[place_];
            return below_->subkeyNames(names);
        }
        TALVO::Outcome readString(const std::wstring& name, std::wstring& value) override {
            if (TALVO::equalsIgnoreCase(name, L"DisplayName")) {
                ++reads_.displayNames[place_];
            }
            return below_->readString(name, value);
        }

      private:
        RegistryReads& reads_;
        std::wstring place_;
        std::unique_ptr<TALVO::RegistryKey> below_;
    };
};

// The whole scan lists each root's uninstall entries once and reads each DisplayName once,
// whatever number of searches its products make; what it finds is what it found before.
TEST(ScanCatalogTest, TheUninstallEntriesAreReadOncePerScan) {
    // The described workstation, its uninstall entries among 200 others.
    nlohmann::ordered_json description = nlohmann::ordered_json::parse(
        p2ptest::readFileBytes(P2P_TEST_DATA_DIR "/machines/full.json"));
    for (int i = 0; i < 200; ++i) {
        description["uninstall"].push_back(
            {{"key", "App" + std::to_string(i)},
             {"values", {{"DisplayName", "Application " + std::to_string(i)}}}});
    }
    const std::size_t entries = description["uninstall"].size();
    const p2ptest::ScratchDir scratch;
    const std::filesystem::path file = scratch.path() / "machine.json";
    std::ofstream(file, std::ios::binary) << description.dump();

    CommonOptions options;
    options.machine = p2pdetect::program::utf8Text(file);
    options.products = P2P_SOURCE_DIR "/data/products.json";
    options.module = P2P_MODULE_PATH;
    Session session(options);
    session.module();
    session.useMachine();
    const std::vector<std::string> expected = answersOf(scanCatalog(session));
    // The same machine again, its primitives counted below the core's operations.
    const TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(file);
    ASSERT_NE(loaded.machine, nullptr) << loaded.error;
    const auto reads = std::make_shared<RegistryReads>(loaded.machine->platform());
    TALVO::useMachine(loaded.machine->faultsOver(std::make_shared<TALVO::CoreMachine>(reads)));
    const std::vector<ScannedProduct> scanned = scanCatalog(session);
    TALVO::useMachine(nullptr);

    EXPECT_EQ(answersOf(scanned), expected);
    EXPECT_TRUE(std::any_of(scanned.begin(), scanned.end(), [](const ScannedProduct& p) {
        return installedAnswer(p.installed) == std::optional<bool>(true);
    })) << "some product is found installed";
    // The lists of the Uninstall key in each root (a method may list an entry's own key).
    const std::wstring list = TALVO::upperCopy(std::wstring(TALVO::kUninstallKeyPath));
    int roots = 0;
    for (const auto& [place, count] : reads->lists) {
        if (place.size() > list.size() &&
            place.compare(place.size() - list.size(), list.size(), list) == 0) {
            ++roots;
            EXPECT_EQ(count, 1) << TALVO::CStringUtils::WStringToString(place);
        }
    }
    EXPECT_EQ(roots, 1) << "the one root that has the key: the 64-bit view";
    EXPECT_EQ(reads->displayNames.size(), entries);
    for (const auto& [place, count] : reads->displayNames) {
        EXPECT_EQ(count, 1) << TALVO::CStringUtils::WStringToString(place);
    }
    TALVO::CErrorInfo::takeEntries();
}

}  // namespace scan_catalog_test
}  // namespace p2phost
