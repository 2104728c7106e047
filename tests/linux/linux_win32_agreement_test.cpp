// The Linux machine and the Win32 machine under Wine, on one real Wine prefix (made by wineboot
// in the build folder, kept for later runs; its wineserver started by the test and stopped at its
// end, whatever the outcome): the test writes uninstall entries with Wine's reg.exe (both views
// of the local machine and the current user), copies the Windows build's helper program (it has
// a version resource) into drive_c under product names, and runs one of the copies under Wine.
// Then p2pdetect.exe snapshot of the Windows build under Wine and the Linux p2pdetect snapshot
// --windows-root PREFIX must tell the same: the uninstall entries and other keys with the values
// read, the version texts and bytes of the files both read, and the Windows programs of the
// prefix, each by name and full path (the Linux snapshot lists no other process of this
// machine). Both snapshots replay, with the Linux p2pdetect and the key file, to the same scan,
// which finds the products installed and the one running.
//
// Registered where the Windows build's folder is given (P2PDETECT_WINDOWS_BUILD_DIR); skipped
// when that build holds no p2pdetect.exe.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinuxTestSupport.h"
#include "helper/HelperVersion.h"
#include "host/SnapshotRoundTrip.h"
#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace TALVO {
namespace linux_win32_agreement_test {

using Json = nlohmann::json;
using linux_test::ChildOptions;
using linux_test::ChildProcess;
using linux_test::EnvironmentVariable;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

namespace fs = std::filesystem;

const std::string kPrefix = P2P_AGREEMENT_PREFIX;
const std::string kWindowsBin = P2P_WINDOWS_BIN;
const std::string kWindowsProgram = kWindowsBin + "/p2pdetect.exe";
const std::string kWindowsHelper = kWindowsBin + "/p2pdetect_win32_helper.exe";
// The test's folder on drive C: of the prefix, made afresh by every test.
const std::string kFolder = "p2pdetect-agreement";
const std::string kWindowsFolder = "C:\\" + kFolder;
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string versionText(int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
           std::to_string(d);
}

// The helper's version texts, as both machines give them (from its fixed record).
const std::string kHelperProductVersion =
    versionText(P2P_HELPER_PRODUCT_MAJOR, P2P_HELPER_PRODUCT_MINOR, P2P_HELPER_PRODUCT_BUILD,
                P2P_HELPER_PRODUCT_REVISION);
const std::string kHelperFileVersion = versionText(P2P_HELPER_FILE_MAJOR, P2P_HELPER_FILE_MINOR,
                                                   P2P_HELPER_FILE_BUILD, P2P_HELPER_FILE_REVISION);

// The file of the prefix's drive C: that a path of the test's folder names.
fs::path onDriveC(const std::string& windowsPath) {
    std::string relative = windowsPath.substr(3);  // after "C:\"
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return fs::path(kPrefix) / "drive_c" / relative;
}

// A file of this machine as a Windows program of the prefix names it: through drive Z:.
std::string throughDriveZ(const fs::path& file) {
    std::string path = "Z:" + file.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string afterLast(const std::string& path, const std::string& separators) {
    const auto at = path.find_last_of(separators);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The first argument of a process's command line.
std::string firstArgument(pid_t pid) {
    const std::string line = linux_test::readText("/proc/" + std::to_string(pid) + "/cmdline");
    return line.substr(0, line.find('\0'));
}

// The processes of this machine that run a Windows program of the test's prefix: their image is
// the Wine loader, and their environment names the prefix.
std::set<pid_t> programsOfThePrefix() {
    std::set<pid_t> pids;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), last; !error && it != last;
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        const std::string image = fs::read_symlink(entry.path() / "exe", linkError).filename();
        if (image != "wine" && image != "wine64" && image != "wine-preloader" &&
            image != "wine64-preloader") {
            continue;
        }
        const std::string environment = linux_test::readText((entry.path() / "environ").string());
        const std::string wanted = "WINEPREFIX=" + kPrefix;
        for (std::size_t at = 0; at < environment.size();) {
            const std::size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, wanted) == 0) {
                pids.insert(std::stoi(name));
                break;
            }
            at = end + 1;
        }
    }
    return pids;
}

// Runs scripts/wine-prefix.sh on the test's prefix.
ProgramRun prefixScript(const std::string& action) {
    return runProgram(P2P_WINE_PREFIX_SCRIPT, {action, kPrefix});
}

// The prefix's wineserver, started (the prefix made first, once) and stopped when destroyed,
// with every program left in the prefix.
class PrefixServer {
  public:
    PrefixServer() : start_(prefixScript("start")) {}
    ~PrefixServer() { prefixScript("stop"); }
    PrefixServer(const PrefixServer&) = delete;
    PrefixServer& operator=(const PrefixServer&) = delete;

    const ProgramRun& started() const { return start_; }
    // Stops the server, which writes the registry to the prefix's files, and starts it again.
    ProgramRun restart() {
        const ProgramRun stop = prefixScript("stop");
        return stop.status != 0 ? stop : prefixScript("start");
    }

  private:
    ProgramRun start_;
};

std::string randomTag() {
    std::random_device entropy;
    return std::to_string(entropy() % 1000000000u);
}

struct RegValue {
    std::string name;
    std::string type;
    std::string data;
};

// A key as reg.exe writes it: root, view ("/reg:64", "/reg:32"; none for the current user),
// its path below the root and its values.
struct RegEntry {
    std::string root;
    std::string view;
    std::string path;
    std::vector<RegValue> values;
};

// A program of the Windows side, as a snapshot lists it: its name, its path (none when the
// machine told no path), and its command line where the scan read it.
struct ListedProgram {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> commandLine;

    auto operator<=>(const ListedProgram&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ListedProgram& program) {
        return out << "(" << program.name << ", " << program.path.value_or("no path")
                   << (program.commandLine ? ", command line " + *program.commandLine : "") << ")";
    }
};

ListedProgram listed(const Json& process) {
    ListedProgram program;
    if (process.contains("path")) {
        program.path = process.at("path").get<std::string>();
    }
    if (process.contains("cmdline")) {
        program.commandLine = process.at("cmdline").get<std::string>();
    }
    program.name = process.value("name", program.path ? afterLast(*program.path, "\\") : "");
    return program;
}

// The scan's products installed and running, by name.
std::pair<std::set<std::string>, std::set<std::string>> scanRows(const std::string& scanJson) {
    std::set<std::string> installed;
    std::set<std::string> running;
    for (const auto& product : p2ptest::reportProducts(scanJson)) {
        if (product.value("installed", Json()) == true) {
            installed.insert(product.at("product").get<std::string>());
        }
        if (product.value("running", Json()) == true) {
            running.insert(product.at("product").get<std::string>());
        }
    }
    return {installed, running};
}

class LinuxWin32AgreementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kWindowsProgram.c_str(), R_OK) != 0 ||
            ::access(kWindowsHelper.c_str(), R_OK) != 0) {
            GTEST_SKIP() << "the Windows build has no " << kWindowsProgram << " or "
                         << kWindowsHelper << " (scripts/build.sh windows)";
        }
        if (::access(P2P_WINE, X_OK) != 0) {
            GTEST_SKIP() << "Wine is not installed";
        }
        server_ = std::make_unique<PrefixServer>();
        ASSERT_EQ(server_->started().status, 0) << server_->started().err;
        std::error_code ignored;
        fs::remove_all(fs::path(kPrefix) / "drive_c" / kFolder, ignored);
        fs::create_directories(fs::path(kPrefix) / "drive_c" / kFolder);
    }

    // Runs one of Wine's programs in the prefix, as `wine ARGS`.
    static ProgramRun wine(const std::vector<std::string>& args) {
        return runProgram(P2P_WINE, args);
    }

    // Writes the entries with reg.exe, each key emptied first (an earlier run's values go), and
    // has the server write them out: the Linux machine reads the prefix's files.
    void writeEntries(const std::vector<RegEntry>& entries) {
        for (const RegEntry& entry : entries) {
            const std::string key = entry.root + "\\" + entry.path;
            std::vector<std::string> remove{"reg", "delete", key, "/f"};
            if (!entry.view.empty()) {
                remove.push_back(entry.view);
            }
            wine(remove);  // absent the first time
            for (const RegValue& value : entry.values) {
                std::vector<std::string> add{"reg", "add",      key,  "/v",       value.name,
                                             "/t",  value.type, "/d", value.data, "/f"};
                if (!entry.view.empty()) {
                    add.push_back(entry.view);
                }
                const ProgramRun run = wine(add);
                ASSERT_EQ(run.status, 0) << key << " " << value.name << ": " << run.out << run.err;
            }
        }
        const ProgramRun restarted = server_->restart();
        ASSERT_EQ(restarted.status, 0) << restarted.err;
    }

    // Copies the helper program to a path of the test's folder.
    static void copyHelper(const std::string& windowsPath) {
        const fs::path file = onDriveC(windowsPath);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(linux_test::copyProgram(kWindowsHelper, file.string())) << file;
    }

    // Starts `wine STARTEDAS ARGUMENTS` in `folder` (empty: the test's), stopped by the test's
    // end.
    void startUnderWine(const std::string& startedAs, const std::string& folder = "",
                        const std::vector<std::string>& arguments = {}) {
        ChildOptions options;
        options.waitReady = false;
        options.folder = folder;
        std::vector<std::string> command{"wine", startedAs};
        command.insert(command.end(), arguments.begin(), arguments.end());
        children_.push_back(std::make_unique<ChildProcess>(P2P_WINE, command, options));
        ASSERT_TRUE(children_.back()->started()) << startedAs;
    }

    // Waits until a program of the prefix runs whose first argument ends with `name` (Wine gives
    // a Windows program its own arguments once it runs it).
    static void waitForProgram(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const pid_t pid : programsOfThePrefix()) {
                if (afterLast(firstArgument(pid), "\\/") == name) {
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << name << " does not run";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    struct Snapshots {
        Json onWindows;
        Json onLinux;
        std::set<pid_t> prefixPrograms;  // this machine's pids of the prefix's programs
    };

    // p2pdetect.exe snapshot under Wine, then the Linux p2pdetect snapshot of the prefix.
    Snapshots takeSnapshots() {
        Snapshots taken;
        const ProgramRun onWindows =
            runProgram(P2P_WINE_RUN_SCRIPT, {kPrefix, kWindowsProgram, "snapshot", "--output",
                                             throughDriveZ(scratch_.path() / "windows.json")});
        EXPECT_EQ(onWindows.status, 0) << onWindows.err;
        const ProgramRun onLinux =
            runProgram(P2P_HOST_PROGRAM, {"snapshot", "--windows-root", kPrefix, "--output",
                                          (scratch_.path() / "linux.json").string()});
        EXPECT_EQ(onLinux.status, 0) << onLinux.err;
        taken.prefixPrograms = programsOfThePrefix();
        // Neither notes what its replay would answer otherwise (a process that ended while it
        // was read is left out on a live machine).
        for (const ProgramRun* run : {&onWindows, &onLinux}) {
            std::vector<std::string> notes = p2ptest::snapshotNotes(run->err);
            std::erase_if(notes, [](const std::string& note) {
                return note.find(" left out") != std::string::npos &&
                       note.find("process") != std::string::npos;
            });
            EXPECT_EQ(notes, std::vector<std::string>{}) << run->err;
        }
        taken.onWindows =
            Json::parse(p2ptest::readFileBytes(scratch_.path() / "windows.json"), nullptr, false);
        taken.onLinux =
            Json::parse(p2ptest::readFileBytes(scratch_.path() / "linux.json"), nullptr, false);
        EXPECT_TRUE(taken.onWindows.is_object()) << onWindows.err;
        EXPECT_TRUE(taken.onLinux.is_object()) << onLinux.err;
        // The prefix's server runs its programs, so the Linux snapshot says that the registry
        // files may lag behind it, naming the server; the Windows one reads through the server.
        // The files are current here (the server was restarted after the entries were written),
        // so the note is set aside for the comparison and the replays.
        if (taken.onLinux.is_object()) {
            const Json lag = taken.onLinux.value("registry_lag", Json());
            EXPECT_TRUE(lag.is_object() && lag.value("server_pid", Json()).is_number())
                << taken.onLinux.dump(1).substr(0, 2000);
            EXPECT_FALSE(taken.onWindows.contains("registry_lag"));
            taken.onLinux.erase("registry_lag");
            p2ptest::writeFileBytes(scratch_.path() / "linux.json", taken.onLinux.dump());
        }
        return taken;
    }

    // The scans of the two snapshots' replays with the Linux p2pdetect, each with the key file
    // of its build: "windows", "linux", and each with "--json".
    std::map<std::string, std::string> replayedScans() {
        std::map<std::string, std::string> scans;
        for (const auto& [what, keyFile] :
             {std::pair<std::string, std::string>{"windows",
                                                  kWindowsBin + "/V2AZED_Detection_Database.key"},
              {"linux", P2P_KEY_FILE}}) {
            for (const std::string format : {"", "--json"}) {
                std::vector<std::string> args{"scan", "--machine", scratch_ / (what + ".json"),
                                              "--key-file", keyFile};
                if (!format.empty()) {
                    args.push_back(format);
                }
                const ProgramRun scan = runProgram(P2P_HOST_PROGRAM, args);
                EXPECT_EQ(scan.status, 0) << what << ": " << scan.err;
                EXPECT_EQ(scan.err, "") << what;
                scans[what + format] = scan.out;
            }
        }
        return scans;
    }

    // The prefix's programs that each snapshot lists (p2pdetect.exe itself left out of the
    // Windows one), by name and path, in order.
    static std::pair<std::multiset<ListedProgram>, std::multiset<ListedProgram>> programsListed(
        const Snapshots& taken) {
        std::multiset<ListedProgram> onWindows;
        std::multiset<ListedProgram> onLinux;
        for (const Json& process : taken.onWindows.value("processes", Json::array())) {
            const ListedProgram program = listed(process);
            if (lowered(program.name) != "p2pdetect.exe") {
                onWindows.insert(program);
            }
        }
        for (const Json& process : taken.onLinux.value("processes", Json::array())) {
            if (taken.prefixPrograms.count(process.value("pid", -1)) != 0) {
                onLinux.insert(listed(process));
            }
        }
        return {onWindows, onLinux};
    }

    EnvironmentVariable prefixVariable_{"WINEPREFIX", kPrefix};
    EnvironmentVariable archVariable_{"WINEARCH", "win64"};
    EnvironmentVariable debugVariable_{"WINEDEBUG", "-all"};
    EnvironmentVariable overridesVariable_{"WINEDLLOVERRIDES",
                                           "mscoree,mshtml,winemenubuilder.exe="};
    EnvironmentVariable localeVariable_{"LC_ALL", "C.UTF-8"};
    ScratchDir scratch_;
    std::unique_ptr<PrefixServer> server_;
    std::vector<std::unique_ptr<ChildProcess>> children_;  // ended before the server
};

// Every key of either, compared one by one, so that a difference names its key.
void expectSameObjects(const Json& onWindows, const Json& onLinux, const std::string& what) {
    std::set<std::string> keys;
    for (const Json* object : {&onWindows, &onLinux}) {
        for (const auto& item : object->items()) {
            keys.insert(item.key());
        }
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(onLinux.value(key, Json()), onWindows.value(key, Json()))
            << what << " " << key << " (expected: the Win32 machine's; actual: the Linux one's)";
    }
}

TEST_F(LinuxWin32AgreementTest, BothMachinesReadTheSameFromThePrefix) {
    const std::string tag = randomTag();
    const std::string shareaza = kWindowsFolder + "\\Shareaza";
    const std::string emule = kWindowsFolder + "\\eMule";
    const std::string frostWire = kWindowsFolder + "\\Frost Wire";
    const std::string skype = kWindowsFolder + "\\Skype";
    const std::string bitTorrent = kWindowsFolder + "\\BitTorrent";
    const std::string limeWire = kWindowsFolder + "\\LimeWire\\LimeWire.exe";
    // The executables whose version the scan reads (the names as the methods ask for them).
    const std::vector<std::string> programs{shareaza + "\\Shareaza.exe",     emule + "\\emule.exe",
                                            frostWire + "\\FrostWire.exe",   skype + "\\Skype.exe",
                                            bitTorrent + "\\bittorrent.exe", limeWire};
    for (const std::string& program : programs) {
        copyHelper(program);
    }
    ASSERT_FALSE(HasFailure());
    const auto text = [](const std::string& name, const std::string& data) {
        return RegValue{name, "REG_SZ", data};
    };
    // Products, each found by the version of its executable: by the uninstall string (three of
    // them, one in each place), by the icon (Skype, a display name beyond ASCII), by a key outside
    // the uninstall key, read in the default view (BitTorrent: its 64-bit twin names another
    // folder; its install location is REG_EXPAND_SZ, which neither machine expands). And entries
    // of no product that the uninstall searches read all the same: one key name in two views,
    // texts beyond ASCII, a DisplayName that is no string, one that is REG_EXPAND_SZ.
    const std::vector<RegEntry> entries{
        {"HKLM",
         "/reg:64",
         kUninstall + "P2PAgree Shareaza_is1",
         {text("DisplayName", "Shareaza 2.7 " + tag),
          text("UninstallString", "\"" + shareaza + "\\unins000.exe\""),
          text("DisplayIcon", shareaza + "\\Shareaza.exe,0"), text("InstallLocation", shareaza)}},
        {"HKLM",
         "/reg:32",
         kUninstall + "P2PAgree eMule",
         {text("DisplayName", "eMule " + tag),
          text("UninstallString", emule + "\\Uninstall.exe"),
          text("DisplayIcon", emule + "\\emule.exe"),
          {"InstallLocation", "REG_EXPAND_SZ", "%SystemDrive%\\" + kFolder + "\\eMule"}}},
        {"HKCU",
         "",
         kUninstall + "P2PAgree FrostWire",
         {text("DisplayName", "FrostWire " + tag),
          text("UninstallString", frostWire + "\\uninstall.exe"),
          text("DisplayIcon", frostWire + "\\FrostWire.exe"), text("InstallLocation", frostWire)}},
        {"HKLM",
         "/reg:64",
         kUninstall + "P2PAgree Twice",
         {text("DisplayName", "Twice 64 Grüße 😀 " + tag)}},
        {"HKLM",
         "/reg:32",
         kUninstall + "P2PAgree Twice",
         {text("DisplayName", "Twice 32 \"ü\" " + tag)}},
        {"HKLM", "/reg:64", kUninstall + "P2PAgree Number", {{"DisplayName", "REG_DWORD", "42"}}},
        {"HKLM",
         "/reg:64",
         kUninstall + "P2PAgree Ünïcode",
         {{"DisplayName", "REG_EXPAND_SZ", "%SystemRoot%\\Ünïcode " + tag}}},
        {"HKLM",
         "/reg:32",
         kUninstall + "P2PAgree Skype",
         {text("DisplayName", "Skype\u2122 3.5 " + tag),
          text("DisplayIcon", skype + "\\Skype.exe,0")}},
        {"HKLM",
         "/reg:64",
         kUninstall + "P2PAgree BitTorrent",
         {text("DisplayName", "BitTorrent"),
          {"InstallLocation", "REG_EXPAND_SZ", "%SystemDrive%\\" + kFolder + "\\BitTorrent"}}},
        {"HKLM", "/reg:32", "Software\\BitTorrent\\Plugin", {text("rootpath", bitTorrent)}},
        {"HKLM", "/reg:64", "Software\\BitTorrent\\Plugin", {text("rootpath", bitTorrent + " 64")}},
    };
    writeEntries(entries);
    ASSERT_FALSE(HasFailure());
    startUnderWine(limeWire);
    waitForProgram("LimeWire.exe");
    ASSERT_FALSE(HasFailure());

    const Snapshots taken = takeSnapshots();
    ASSERT_FALSE(HasFailure());
    const Json& onWindows = taken.onWindows;
    const Json& onLinux = taken.onLinux;

    // The uninstall entries of the 64-bit view, in the order listed, with the values read.
    EXPECT_EQ(onLinux.value("uninstall", Json::array()),
              onWindows.value("uninstall", Json::array()));
    // They are this run's: the entries written are there, where each machine put them.
    std::map<std::string, Json> uninstall;
    for (const Json& entry : onWindows.value("uninstall", Json::array())) {
        uninstall[entry.value("key", "")] = entry.value("values", Json::object());
    }
    EXPECT_EQ(uninstall["P2PAgree Shareaza_is1"]["DisplayName"], "Shareaza 2.7 " + tag);
    EXPECT_EQ(uninstall["P2PAgree Twice"]["DisplayName"], "Twice 64 Grüße 😀 " + tag);
    EXPECT_EQ(uninstall["P2PAgree Ünïcode"]["DisplayName"], "%SystemRoot%\\Ünïcode " + tag);
    EXPECT_EQ(uninstall.count("P2PAgree Number"), 1u);
    EXPECT_EQ(uninstall["P2PAgree Number"].count("DisplayName"), 0u);

    // The other keys opened, the 32-bit view's and the current user's uninstall entries among
    // them, with the values read.
    expectSameObjects(onWindows.value("registry", Json::object()),
                      onLinux.value("registry", Json::object()), "key");
    const Json registry = onWindows.value("registry", Json::object());
    const std::string local32 =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\"
        "CurrentVersion\\Uninstall\\";
    const std::string user =
        "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    EXPECT_EQ(registry.value(local32 + "P2PAgree eMule", Json())["DisplayName"], "eMule " + tag);
    EXPECT_EQ(registry.value(local32 + "P2PAgree Twice", Json())["DisplayName"],
              "Twice 32 \"ü\" " + tag);
    EXPECT_EQ(registry.value(user + "P2PAgree FrostWire", Json())["UninstallString"],
              frostWire + "\\uninstall.exe");
    EXPECT_EQ(registry.value(local32 + "P2PAgree Skype", Json())["DisplayIcon"],
              skype + "\\Skype.exe,0");
    // The default view of a 32-bit program: the 32-bit one.
    EXPECT_EQ(
        registry.value("HKEY_LOCAL_MACHINE\\SOFTWARE\\BitTorrent\\Plugin", Json())["rootpath"],
        bitTorrent);

    // The files both read: version texts, bytes and sizes. The version texts are the helper's
    // (the executables of the products, the one running among them), and no other file has any.
    const Json windowsFiles = onWindows.value("files", Json::object());
    const Json linuxFiles = onLinux.value("files", Json::object());
    std::set<std::string> versioned;
    for (const Json* files : {&windowsFiles, &linuxFiles}) {
        for (const auto& [path, file] : files->items()) {
            if (file.contains("product_version") || file.contains("file_version")) {
                versioned.insert(path);
            }
        }
    }
    std::set<std::string> versionedPrograms;
    for (const std::string& path : versioned) {
        versionedPrograms.insert(lowered(path));
    }
    std::set<std::string> copied;
    for (const std::string& program : programs) {
        copied.insert(lowered(program));
    }
    EXPECT_EQ(versionedPrograms, copied) << windowsFiles.dump(1) << linuxFiles.dump(1);
    for (const std::string& path : versioned) {
        const Json fromWindows = windowsFiles.value(path, Json::object());
        const Json fromLinux = linuxFiles.value(path, Json::object());
        EXPECT_EQ(fromLinux.value("product_version", Json()),
                  fromWindows.value("product_version", Json()))
            << path;
        EXPECT_EQ(fromLinux.value("file_version", Json()),
                  fromWindows.value("file_version", Json()))
            << path;
        EXPECT_EQ(fromWindows.value("product_version", Json()), kHelperProductVersion) << path;
        EXPECT_EQ(fromWindows.value("file_version", Json()), kHelperFileVersion) << path;
    }
    std::size_t bothRead = 0;
    for (const auto& [path, file] : windowsFiles.items()) {
        if (linuxFiles.contains(path)) {
            ++bothRead;
            EXPECT_EQ(linuxFiles.at(path), file) << path;
        }
    }
    EXPECT_GE(bothRead, versioned.size());

    // The prefix's programs: the helper by its name and full path, once, and Wine's own; and no
    // other process of this machine.
    for (const Json& process : onLinux.value("processes", Json::array())) {
        EXPECT_EQ(taken.prefixPrograms.count(process.value("pid", -1)), 1u) << process.dump();
    }
    const auto [windowsPrograms, linuxPrograms] = programsListed(taken);
    EXPECT_EQ(linuxPrograms, windowsPrograms);
    EXPECT_EQ(windowsPrograms.count({"LimeWire.exe", limeWire, std::nullopt}), 1u);

    // Both replay to the same scan, which finds what the prefix holds.
    std::map<std::string, std::string> scans = replayedScans();
    EXPECT_EQ(scans["linux"], scans["windows"]);
    EXPECT_EQ(p2ptest::reportAnswers(scans["linux--json"]),
              p2ptest::reportAnswers(scans["windows--json"]));
    const auto [installed, running] = scanRows(scans["windows--json"]);
    EXPECT_EQ(installed, (std::set<std::string>{"Shareaza", "eMule", "FrostWire", "Skype",
                                                "BitTorrent", "LimeWire"}))
        << scans["windows"];
    EXPECT_EQ(running, std::set<std::string>{"LimeWire"}) << scans["windows"];
}

// Programs started in the other ways Wine takes them: by a Unix path, by a name in the current
// folder, by a relative path ("./short.exe", in a folder whose name holds a space, and by a Unix
// path there too), with slashes, in other case, by a name without ".exe" (Wine's start.exe starts
// it then, and runs while it runs); and the command lines of two Java runtimes that the scan reads
// (Frost and Phex are found by them), started with arguments that are quoted, empty, or hold a
// quote. Both machines list each by the Windows path of its image: the Linux machine maps a Unix
// or relative path through the prefix's drives. Only start.exe, which Wine finds on its own search
// path, has no path on the Linux machine. The command lines differ in form (the Linux machine
// shows them as typed); the scan is the same.
TEST_F(LinuxWin32AgreementTest, ProgramsStartedInOtherWaysHaveTheSameNamesPathsAndScan) {
    const std::string forms = kWindowsFolder + "\\Forms";
    const std::string relDir = kWindowsFolder + "\\rel dir";
    for (const std::string name : {"ByUnixPath.exe", "ByName.exe", "BySlashes.exe", "ByCase.exe",
                                   "NoExtension.exe", "javaw.exe", "java.exe"}) {
        copyHelper(forms + "\\" + name);
    }
    copyHelper(relDir + "\\short.exe");
    copyHelper(relDir + "\\unix.exe");
    ASSERT_FALSE(HasFailure());
    startUnderWine(onDriveC(forms + "\\ByUnixPath.exe").string());
    startUnderWine("ByName.exe", onDriveC(forms).string());
    startUnderWine("./short.exe", onDriveC(relDir).string());
    startUnderWine(onDriveC(relDir + "\\unix.exe").string(), onDriveC(forms).string());
    std::string slashed = forms + "\\BySlashes.exe";
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    startUnderWine(slashed);
    startUnderWine("c:\\" + kFolder + "\\forms\\bycase.exe");
    startUnderWine("NoExtension", onDriveC(forms).string());
    startUnderWine(forms + "\\javaw.exe", "",
                   {"-Xmx64m", "-jar", "C:\\Program Files\\Frost\\frost.jar", "two words"});
    startUnderWine("java.exe", onDriveC(forms).string(), {"-jar", "phex.jar", "", "a\"b"});
    for (const std::string name :
         {"ByUnixPath.exe", "ByName.exe", "BySlashes.exe", "bycase.exe", "NoExtension.exe",
          "javaw.exe", "java.exe", "short.exe", "unix.exe"}) {
        waitForProgram(name);
    }
    ASSERT_FALSE(HasFailure());

    const Snapshots taken = takeSnapshots();
    ASSERT_FALSE(HasFailure());
    const auto [windowsPrograms, linuxPrograms] = programsListed(taken);
    const auto names = [](const std::multiset<ListedProgram>& programs) {
        std::multiset<std::string> out;
        for (const ListedProgram& program : programs) {
            out.insert(program.name);
        }
        return out;
    };
    EXPECT_EQ(names(linuxPrograms), names(windowsPrograms))
        << "Linux: " << ::testing::PrintToString(linuxPrograms)
        << "\nWindows: " << ::testing::PrintToString(windowsPrograms);
    // The names and paths, but for start.exe's path.
    const auto paths = [](const std::multiset<ListedProgram>& programs) {
        std::multiset<std::pair<std::string, std::optional<std::string>>> out;
        for (const ListedProgram& program : programs) {
            out.emplace(program.name,
                        lowered(program.name) == "start.exe" ? std::nullopt : program.path);
        }
        return out;
    };
    EXPECT_EQ(paths(linuxPrograms), paths(windowsPrograms))
        << "Linux: " << ::testing::PrintToString(linuxPrograms)
        << "\nWindows: " << ::testing::PrintToString(windowsPrograms);
    EXPECT_EQ(paths(windowsPrograms).count({"short.exe", relDir + "\\short.exe"}), 1u);
    EXPECT_EQ(paths(windowsPrograms).count({"unix.exe", relDir + "\\unix.exe"}), 1u);
    // The scan does not depend on the differences of form.
    std::map<std::string, std::string> scans = replayedScans();
    EXPECT_EQ(scans["linux"], scans["windows"]);
    EXPECT_EQ(scanRows(scans["windows--json"]).second.count("Frost"), 1u) << scans["windows"];
}

}  // namespace linux_win32_agreement_test
}  // namespace TALVO
