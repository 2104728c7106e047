// A whole-catalog scan in this process, through the loaded module: the detection database is read
// and decrypted once for every product that asks for it, and the answers are those of a scan
// whose database must be read afresh for every question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Questions.h"
#include "ScanCatalog.h"
#include "Session.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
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

}  // namespace scan_catalog_test
}  // namespace p2phost
