// p2pdetect snapshot on this machine and on an offline Windows volume, replayed with the key file
// beside the database: the replay scans as the machine does, table and JSON. The live machine
// runs copies of the helper under catalog names and a renamed executable that carries a
// product's signature bytes, and its Windows side is a Wine prefix that the test writes
// (WINEPREFIX; HOME is a scratch folder): one uninstall entry in each place the uninstall search
// reads (the 64-bit view, Wow6432Node, the current user), each naming a product's folder in
// drive_c whose executable has a version resource. The volume holds the same entries in its
// hives, and the same files. Besides the replay, the scan finds what the machine holds and the
// snapshot holds what was read: a replay of a machine where detection finds nothing would agree
// as well.

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "PeTestVersions.h"
#include "host/SnapshotRoundTrip.h"
#include "support/HiveWriter.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace linux_snapshot_test {

using Json = nlohmann::json;
using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using linux_test::widen;
using p2ptest::ScratchDir;

namespace fs = std::filesystem;

const std::string kUninstall = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Where an uninstall entry is: the places that the core's uninstall search reads.
enum class Place { Machine64, Machine32, User };

// One product installed on the Windows side: its uninstall entry, and its executable (a test PE
// file with a version resource) in the folder the entry names.
struct Installed {
    Place place;
    std::string key;
    std::string displayName;
    std::string folder;           // a Windows path
    std::string uninstallString;  // names the uninstaller in `folder`
    std::string program;          // the executable that the product's version method reads
    std::string peFile;           // the test PE file copied there
    std::string productVersion;   // its version texts
    std::string fileVersion;
    std::string product;  // as the scan names it
};

std::string dotted(std::initializer_list<int> parts) {
    std::string text;
    for (const int part : parts) {
        text += (text.empty() ? "" : ".") + std::to_string(part);
    }
    return text;
}

// Products whose installed question reads the uninstall string, finds their uninstaller's name
// in it and reads the version of their executable beside it (GenericP2p_ProductVersion), each in
// another place and with other version texts.
const std::vector<Installed>& installedProducts() {
    static const std::vector<Installed> kProducts{
        {Place::Machine64, "Shareaza_is1", "Shareaza 2.7.10.2", "C:\\Program Files\\Shareaza",
         "\"C:\\Program Files\\Shareaza\\unins000.exe\"", "Shareaza.exe", "full.exe",
         dotted(
             {FULL_PRODUCT_MAJOR, FULL_PRODUCT_MINOR, FULL_PRODUCT_BUILD, FULL_PRODUCT_REVISION}),
         dotted({FULL_FILE_MAJOR, FULL_FILE_MINOR, FULL_FILE_BUILD, FULL_FILE_REVISION}),
         "Shareaza"},
        {Place::Machine32, "eMule", "eMule", "C:\\Program Files (x86)\\eMule",
         "C:\\Program Files (x86)\\eMule\\Uninstall.exe", "emule.exe", "tables.exe",
         dotted({TABLES_VERSION}), dotted({TABLES_VERSION}), "eMule"},
        {Place::User, "FrostWire", "FrostWire 4.21.8", "C:\\Users\\ann\\AppData\\Local\\FrostWire",
         "C:\\Users\\ann\\AppData\\Local\\FrostWire\\uninstall.exe", "FrostWire.exe", "text.exe",
         dotted({TEXT_VERSION}), dotted({TEXT_VERSION}), "FrostWire"},
    };
    return kProducts;
}

// The file below `root` (drive C: of a prefix, or a volume) of a Windows path on drive C:.
fs::path onDrive(const fs::path& root, const std::string& windowsPath) {
    std::string relative = windowsPath.substr(3);  // after "C:\"
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return root / relative;
}

// Copies each product's executable into its folder below `driveC`.
void copyPrograms(const fs::path& driveC) {
    for (const Installed& product : installedProducts()) {
        const fs::path folder = onDrive(driveC, product.folder);
        fs::create_directories(folder);
        ASSERT_TRUE(linux_test::copyProgram(std::string(P2P_PE_DIR) + "/" + product.peFile,
                                            (folder / product.program).string()))
            << product.peFile;
    }
}

// Text as a Wine registry file quotes it.
std::string regQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// A 64-bit Wine prefix with the products installed: system.reg, user.reg, drive C:.
void writePrefix(const fs::path& prefix) {
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    std::string machine =
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
    std::string user =
        "WINE REGISTRY Version 2\n;; All keys relative to "
        "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n";
    for (const Installed& product : installedProducts()) {
        const std::string key =
            (product.place == Place::Machine32 ? "Software\\Wow6432Node\\" : "Software\\") +
            kUninstall + product.key;
        std::string& file = product.place == Place::User ? user : machine;
        std::string quotedKey = regQuoted(key);
        file += "[" + quotedKey.substr(1, quotedKey.size() - 2) + "] 1798134412\n";
        file += "\"DisplayName\"=" + regQuoted(product.displayName) + "\n";
        file += "\"UninstallString\"=" + regQuoted(product.uninstallString) + "\n\n";
    }
    p2ptest::writeFileBytes(prefix / "system.reg", machine);
    p2ptest::writeFileBytes(prefix / "user.reg", user);
    copyPrograms(prefix / "drive_c");
}

// A 64-bit Windows volume with the products installed: the SOFTWARE hive, ann's NTUSER.DAT, and
// the programs.
void writeVolume(const fs::path& root) {
    const fs::path softwareFile = root / "Windows/System32/config/SOFTWARE";
    const fs::path userFile = root / "Users/ann/NTUSER.DAT";
    fs::create_directories(softwareFile.parent_path());
    fs::create_directories(userFile.parent_path());
    p2ptest::HiveWriter software(softwareFile);
    p2ptest::HiveWriter user(userFile);
    for (const Installed& product : installedProducts()) {
        p2ptest::HiveWriter& hive = product.place == Place::User ? user : software;
        const std::string key = (product.place == Place::Machine32 ? "Wow6432Node\\"
                                 : product.place == Place::User    ? "Software\\"
                                                                   : "") +
                                kUninstall + product.key;
        hive.string(widen(key), L"DisplayName", widen(product.displayName))
            .string(widen(key), L"UninstallString", widen(product.uninstallString));
    }
    ASSERT_TRUE(software.commit());
    ASSERT_TRUE(user.commit());
    copyPrograms(root);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The values an uninstall entry has in a snapshot, where the snapshot keeps its place; null when
// it has none there.
Json entryValues(const Json& snapshot, const Installed& product) {
    if (product.place == Place::Machine64) {
        for (const Json& entry : snapshot.value("uninstall", Json::array())) {
            if (entry.value("key", "") == product.key) {
                return entry.value("values", Json::object());
            }
        }
        return nullptr;
    }
    const std::string key =
        (product.place == Place::Machine32 ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\"
                                           : "HKEY_CURRENT_USER\\SOFTWARE\\") +
        kUninstall + product.key;
    return snapshot.value("registry", Json::object()).value(key, Json());
}

// The snapshot holds each product's uninstall entry where the search read it, with the values
// read, and the version texts of its executable (named as the method asked, in whatever case).
void expectSnapshotHoldsTheProducts(const Json& snapshot) {
    for (const Installed& product : installedProducts()) {
        SCOPED_TRACE(product.product);
        EXPECT_EQ(entryValues(snapshot, product),
                  Json({{"DisplayName", product.displayName},
                        {"UninstallString", product.uninstallString}}))
            << snapshot.dump(2);
        const std::string program = lowered(product.folder + "\\" + product.program);
        std::vector<Json> versions;
        const Json files = snapshot.value("files", Json::object());
        for (const auto& [path, file] : files.items()) {
            if (lowered(path) == program) {
                versions.push_back(
                    {file.value("product_version", Json()), file.value("file_version", Json())});
            }
        }
        EXPECT_EQ(versions, std::vector<Json>{Json({product.productVersion, product.fileVersion})})
            << snapshot.dump(2);
    }
}

struct ScanRows {
    std::set<std::string> installed;
    std::set<std::string> running;
};

ScanRows rowsOf(const std::string& scanJson) {
    ScanRows rows;
    for (const auto& product : p2ptest::reportProducts(scanJson)) {
        if (product.value("installed", Json()) == true) {
            rows.installed.insert(product.at("product").get<std::string>());
        }
        if (product.value("running", Json()) == true) {
            rows.running.insert(product.at("product").get<std::string>());
        }
    }
    return rows;
}

std::set<std::string> installedNames() {
    std::set<std::string> names;
    for (const Installed& product : installedProducts()) {
        names.insert(product.product);
    }
    return names;
}

Json readSnapshot(const ScratchDir& scratch) {
    return Json::parse(p2ptest::readFileBytes(scratch.path() / "snapshot.json"), nullptr, false);
}

class LinuxSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!P2P_PE_BUILT) {
            GTEST_SKIP() << "no test PE files (mingw-w64 not found)";
        }
    }

    ScratchDir home_;
    EnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    EnvironmentVariable prefixVariable_{"WINEPREFIX", std::nullopt};
    ScratchDir folder_;
    ScratchDir scratch_;
};

TEST_F(LinuxSnapshotTest, TheLiveMachineReplaysToItsScan) {
    const fs::path prefix = folder_.path() / "prefix";
    writePrefix(prefix);
    ASSERT_FALSE(HasFailure());
    const EnvironmentVariable prefixVariable("WINEPREFIX", prefix.string());

    // Products running under their executables' names.
    struct Started {
        std::string product;
        std::string path;
        std::unique_ptr<ChildProcess> process;
    };
    std::vector<Started> started;
    for (const auto& [product, name] : std::vector<std::pair<std::string, std::string>>{
             {"LimeWire", "LimeWire.exe"}, {"Soulseek", "slsk.exe"}}) {
        const std::string path = folder_ / name;
        ASSERT_TRUE(linux_test::copyProgram(P2P_LINUX_HELPER, path));
        started.push_back({product, path, std::make_unique<ChildProcess>(path, std::vector{path})});
        ASSERT_TRUE(started.back().process->started()) << name;
    }
    std::set<std::string> running{"LimeWire", "Soulseek"};
#if defined(P2P_SIGNATURE_CARRIER)
    // And BitComet renamed, found by the signature bytes of its executable (written past the end
    // of a small program, where its loader reads nothing).
    const std::string renamed = linux_test::writeSignatureCarrier(
        P2P_SIGNATURE_CARRIER, P2P_DATABASE_SOURCE, 8030, folder_, "notes-viewer");
    ASSERT_FALSE(renamed.empty()) << "records enough to detect the product";
    ChildOptions options;
    options.waitReady = false;
    started.push_back({"BitComet", renamed,
                       std::make_unique<ChildProcess>(renamed, std::vector{renamed}, options)});
    ASSERT_TRUE(started.back().process->started());
    ASSERT_TRUE(linux_test::runsImage(*started.back().process, "notes-viewer"));
    running.insert("BitComet");
#endif

    std::string scan;
    p2ptest::expectReplayScansAsTheMachine(P2P_HOST_PROGRAM, {}, "", P2P_KEY_FILE, scratch_, true,
                                           &scan);
    for (const Started& run : started) {
        EXPECT_TRUE(run.process->running()) << run.product << ": the snapshot ended a process";
    }

    // The scan found what the machine holds: each product running is installed too (its
    // executable runs).
    const ScanRows rows = rowsOf(scan);
    std::set<std::string> installed = installedNames();
    installed.insert(running.begin(), running.end());
    EXPECT_EQ(rows.installed, installed) << scan;
    EXPECT_EQ(rows.running, running) << scan;

    const Json snapshot = readSnapshot(scratch_);
    ASSERT_TRUE(snapshot.is_object());
    expectSnapshotHoldsTheProducts(snapshot);
    // The processes started, each at its pid, by its path and name.
    for (const Started& run : started) {
        SCOPED_TRACE(run.product);
        std::vector<Json> rowsOfPid;
        for (const Json& process : snapshot.value("processes", Json::array())) {
            if (process.value("pid", -1) == run.process->pid()) {
                rowsOfPid.push_back(process);
            }
        }
        ASSERT_EQ(rowsOfPid.size(), 1u) << snapshot.value("processes", Json()).dump();
        EXPECT_EQ(rowsOfPid[0].value("path", ""), run.path);
        EXPECT_EQ(rowsOfPid[0].value("name", ""), fs::path(run.path).filename().string());
    }
}

TEST_F(LinuxSnapshotTest, AnOfflineVolumeReplaysToItsScan) {
    const fs::path volume = folder_.path() / "volume";
    writeVolume(volume);
    ASSERT_FALSE(HasFailure());

    std::string scan;
    p2ptest::expectReplayScansAsTheMachine(P2P_HOST_PROGRAM, {"--windows-root", volume.string()},
                                           "", P2P_KEY_FILE, scratch_, false, &scan);
    const ScanRows rows = rowsOf(scan);
    EXPECT_EQ(rows.installed, installedNames()) << scan;
    EXPECT_EQ(rows.running, std::set<std::string>{}) << scan;

    const Json snapshot = readSnapshot(scratch_);
    ASSERT_TRUE(snapshot.is_object());
    expectSnapshotHoldsTheProducts(snapshot);
    EXPECT_EQ(snapshot.value("processes", Json::array()), Json::array()) << "nothing runs there";
}

}  // namespace linux_snapshot_test
}  // namespace TALVO
