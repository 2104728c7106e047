// Registry files and hives that a hostile user plants: a FIFO, a link, a folder, a file far
// larger than any real one. Each is refused at once, named with the reason, on a Wine prefix
// (system.reg, user.reg) and on a Windows volume (the SOFTWARE hive, a user's NTUSER.DAT), through
// the platform and through p2pdetect scan; and a volume of many users is read under a low limit
// of open files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/TALVOCore.h"
#include "linux/support/WineRegistryHeaders.h"
#include "support/HiveWriter.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace planted_registry_test {

namespace fs = std::filesystem;
using p2ptest::HiveWriter;
using p2ptest::ScratchDir;

constexpr auto kPatience = std::chrono::seconds(20);

// What is planted at a registry file's name.
enum class Plant {
    Fifo,         // a FIFO that no one writes
    Link,         // a symbolic link to a readable file of the right kind
    Folder,       // a folder
    SparseZeros,  // 2 GiB of zeros, sparse
    SparseHuge,   // 2 GiB, sparse: zeros after a valid beginning
    OverTheLimit  // a valid file one byte over the limit that the test sets
};

struct PlantCase {
    const char* what;
    Plant plant;
    const char* reason;  // a part of the refusal's message
};

const PlantCase kPlants[] = {
    {"a FIFO", Plant::Fifo, "it is no file (a FIFO)"},
    {"a link to a readable file", Plant::Link, "it is no file (a symbolic link)"},
    {"a folder", Plant::Folder, "it is no file (a folder)"},
    {"2 GiB of zeros", Plant::SparseZeros, "it is larger than the limit of"},
    {"a valid beginning and zeros to 2 GiB", Plant::SparseHuge, "it is larger than the limit of"},
    {"a file one byte over the limit", Plant::OverTheLimit,
     "it is larger than the limit of 64 KiB"},
};

// The limit that the test sets (P2PDETECT_TEST_INPUT_LIMIT), above every valid file it writes.
constexpr std::size_t kTestLimit = 65536;

// Puts `plant` at `file`; `valid` is what a real file there holds. False when it cannot.
bool plantAt(const fs::path& file, Plant plant, const std::string& valid) {
    std::error_code error;
    fs::remove(file, error);
    switch (plant) {
        case Plant::Fifo:
            return ::mkfifo(file.c_str(), 0600) == 0;
        case Plant::Link: {
            const fs::path target = file.parent_path() / ("real-" + file.filename().string());
            p2ptest::writeFileBytes(target, valid);
            fs::create_symlink(target, file, error);
            return !error;
        }
        case Plant::Folder:
            return fs::create_directory(file, error);
        case Plant::SparseZeros:
        case Plant::SparseHuge:
            p2ptest::writeFileBytes(file, plant == Plant::SparseHuge ? valid : "");
            return ::truncate(file.c_str(), off_t{2} << 30) == 0;
        case Plant::OverTheLimit: {
            std::string content = valid;
            content.resize(kTestLimit + 1, ';');  // comment bytes, or bytes past a hive's end
            p2ptest::writeFileBytes(file, content);
            return fs::file_size(file, error) == kTestLimit + 1;
        }
    }
    return false;
}

// Runs `work` on a thread of its own, and fails when it takes longer than kPatience: then the
// FIFOs among `fifos` get a writer that goes away at once, so that a reading stuck in their
// opening ends and the test fails rather than hangs.
void withinPatience(const std::function<void()>& work, const std::vector<fs::path>& fifos) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(kPatience) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "the reading waited for more than " << kPatience.count() << " s";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const fs::path& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

std::string validSystemReg() {
    return std::string(p2ptest::kWineMachineHeader) + "[Software\\\\Vendor] 1\n\"Value\"=\"x\"\n";
}
std::string validUserReg() {
    return std::string(p2ptest::kWineUserHeader) + "[Software\\\\Vendor] 1\n\"Value\"=\"x\"\n";
}

// The bytes of a small valid hive.
std::string validHive(const fs::path& scratch) {
    const fs::path file = scratch / "template.hive";
    HiveWriter writer(file);
    writer.string(L"Software\\Vendor", L"Value", L"x");
    EXPECT_TRUE(writer.commit());
    return p2ptest::readFileBytes(file);
}

// A prefix with valid system.reg and user.reg.
fs::path writePrefix(const fs::path& folder) {
    fs::create_directories(folder / "dosdevices");
    p2ptest::writeFileBytes(folder / "system.reg", validSystemReg());
    p2ptest::writeFileBytes(folder / "user.reg", validUserReg());
    return folder;
}

// A 64-bit volume whose users are user00, user01, ...: each user's hive holds its own key and
// value, the first user's the uninstall entry of eDonkey2000.
struct Volume {
    fs::path root;
    fs::path software;
    std::vector<fs::path> users;
};

Volume writeVolume(const fs::path& root, int users) {
    Volume volume{root, root / "Windows/System32/config/SOFTWARE", {}};
    fs::create_directories(volume.software.parent_path());
    {
        HiveWriter software(volume.software);
        software.string(L"Wow6432Node\\Vendor", L"Value", L"machine");
        EXPECT_TRUE(software.commit());
    }
    for (int i = 0; i < users; ++i) {
        const std::string name = (i < 10 ? "user0" : "user") + std::to_string(i);
        const fs::path hive = root / "Users" / name / "NTUSER.DAT";
        fs::create_directories(hive.parent_path());
        HiveWriter user(hive);
        user.string(L"Software\\Vendor\\" + CStringUtils::StringToWString(name), L"Value",
                    CStringUtils::StringToWString(name));
        if (i == 0) {
            const std::wstring entry =
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\eDonkey2000";
            user.string(entry, L"DisplayName", L"eDonkey2000");
        }
        EXPECT_TRUE(user.commit());
        volume.users.push_back(hive);
    }
    return volume;
}

Outcome readUserValue(WindowsInstallation& windows, const std::wstring& path, std::wstring& value) {
    std::unique_ptr<RegistryKey> key;
    const Outcome opened =
        windows.openKey(RegistryRootKey::CurrentUser, RegistryView::Default, path, key);
    return opened == Outcome::Ok ? key->readString(L"Value", value) : opened;
}

// A planted system.reg or user.reg refuses the prefix at once, naming the file and what it is.
TEST(PlantedRegistry, APlantedWineRegistryFileRefusesThePrefixAtOnce) {
    p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "");
    for (const char* name : {"system.reg", "user.reg"}) {
        for (const PlantCase& c : kPlants) {
            SCOPED_TRACE(std::string(name) + " is " + c.what);
            ScratchDir scratch;
            const fs::path prefix = writePrefix(scratch.path() / "prefix");
            const fs::path file = prefix / name;
            ASSERT_TRUE(
                plantAt(file, c.plant,
                        std::string(name) == "system.reg" ? validSystemReg() : validUserReg()));
            ::setenv("P2PDETECT_TEST_INPUT_LIMIT",
                     c.plant == Plant::OverTheLimit ? std::to_string(kTestLimit).c_str() : "", 1);
            std::string error;
            std::shared_ptr<WindowsInstallation> windows;
            withinPatience([&] { windows = openWinePrefix(prefix, error); }, {file});
            EXPECT_EQ(windows, nullptr);
            EXPECT_NE(error.find("'" + file.string() + "'"), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

// A planted SOFTWARE hive refuses the volume; a planted user hive is named in the volume's
// description and fails the current user's keys (an answer without that user could miss what
// the user holds). Both at once.
TEST(PlantedRegistry, APlantedHiveIsRefusedAtOnceAndNamed) {
    p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "");
    for (const bool software : {true, false}) {
        for (const PlantCase& c : kPlants) {
            SCOPED_TRACE(std::string(software ? "SOFTWARE" : "a user's NTUSER.DAT") + " is " +
                         c.what);
            ScratchDir scratch;
            const std::string valid = validHive(scratch.path());
            const Volume volume = writeVolume(scratch.path() / "volume", 2);
            const fs::path file = software ? volume.software : volume.users[1];
            ASSERT_TRUE(plantAt(file, c.plant, valid));
            ::setenv("P2PDETECT_TEST_INPUT_LIMIT",
                     c.plant == Plant::OverTheLimit ? std::to_string(kTestLimit).c_str() : "", 1);
            std::string error;
            std::shared_ptr<WindowsInstallation> windows;
            withinPatience([&] { windows = openWindowsVolume(volume.root, error); }, {file});
            const std::string named = "'" + file.string() + "': " + c.reason;
            if (software) {
                EXPECT_EQ(windows, nullptr);
                EXPECT_NE(error.find(named), std::string::npos) << error;
                continue;
            }
            ASSERT_NE(windows, nullptr) << error;
            EXPECT_NE(windows->description().find(named), std::string::npos)
                << windows->description();
            std::wstring value;
            EXPECT_EQ(readUserValue(*windows, L"Software\\Vendor\\user00", value), Outcome::Other);
        }
    }
}

// The soft limit of open files, lowered for the life of the object so that only `free` more
// descriptors can be opened, and put back after.
class FewDescriptors {
  public:
    explicit FewDescriptors(int free) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        // The lowest numbers are taken first: the limit lies past the `free`th unused one.
        int fd = 0;
        for (int unused = 0; unused < free; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
                ++unused;
            }
        }
        struct rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(fd);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

  private:
    struct rlimit saved_ {};
};

// A volume of more users than descriptors: every user's hive is read, the first again after the
// last; with no descriptor to spare for a user's hive, it is named with "too many open files".
TEST(PlantedRegistry, ManyUserHivesAreReadUnderALowLimitOfOpenFiles) {
    ScratchDir scratch;
    constexpr int kUsers = 40;
    const Volume volume = writeVolume(scratch.path() / "volume", kUsers);
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* what;
        int free;       // descriptors that may be opened
        bool everyone;  // every user's hive is read
    };
    const Case cases[] = {
        {"a few descriptors for forty hives", 16, true},
        // The SOFTWARE hive takes two while it is checked and opened, then keeps one.
        {"none left for a user's hive", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        std::shared_ptr<WindowsInstallation> windows;
        std::vector<Outcome> reads;
        std::string description;
        {
            const FewDescriptors few(c.free);
            windows = openWindowsVolume(volume.root, error);
            if (windows) {
                std::wstring value;
                for (const int user : {0, kUsers - 1, 0, kUsers / 2}) {
                    const std::string name = (user < 10 ? "user0" : "user") + std::to_string(user);
                    const Outcome read = readUserValue(
                        *windows, L"Software\\Vendor\\" + CStringUtils::StringToWString(name),
                        value);
                    reads.push_back(read);
                    if (read == Outcome::Ok) {
                        EXPECT_EQ(CStringUtils::WStringToString(value), name);
                    }
                }
                description = windows->description();
            }
        }
        ASSERT_NE(windows, nullptr) << error;
        const std::vector<Outcome> expected(4, c.everyone ? Outcome::Ok : Outcome::Other);
        EXPECT_EQ(reads, expected) << description;
        if (c.everyone) {
            EXPECT_EQ(description.find("not read"), std::string::npos) << description;
        } else {
            EXPECT_NE(description.find("'" + volume.users[0].string() + "': too many open files"),
                      std::string::npos)
                << description;
        }
    }
}

// p2pdetect scan over a prefix or a volume where a FIFO is planted ends in seconds: the prefix
// and the volume whose SOFTWARE hive it is are refused input (exit code 3) that names the file;
// a user's hive fails the installed questions (exit code 6 with --fail-if-found).
TEST(PlantedRegistry, AScanOverAPlantedFifoEndsAtOnce) {
    struct Case {
        const char* what;
        bool prefix;
        const char* name;  // the file replaced by a FIFO: system.reg, user.reg, or a hive
        int status;
    };
    const Case cases[] = {
        {"system.reg", true, "system.reg", 3},
        {"user.reg", true, "user.reg", 3},
        {"the SOFTWARE hive", false, "SOFTWARE", 3},
        {"a user's NTUSER.DAT", false, "NTUSER.DAT", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::path root;
        fs::path fifo;
        if (c.prefix) {
            root = writePrefix(scratch.path() / "prefix");
            fifo = root / c.name;
        } else {
            const Volume volume = writeVolume(scratch.path() / "volume", 1);
            root = volume.root;
            fifo = std::string(c.name) == "SOFTWARE" ? volume.software : volume.users[0];
        }
        ASSERT_TRUE(plantAt(fifo, Plant::Fifo, ""));
        const p2ptest::ProgramRun run = p2ptest::runProgram(
            P2P_TIMEOUT_PROGRAM, {std::to_string(kPatience.count()), P2P_HOST_PROGRAM, "scan",
                                  "--json", "--fail-if-found", "--windows-root", root.string()});
        EXPECT_EQ(run.status, c.status) << run.err << run.out;
        if (c.status == 3) {
            EXPECT_NE(run.err.find("'" + fifo.string() + "': it is no file (a FIFO)"),
                      std::string::npos)
                << run.err;
        } else {
            // The failed questions are in the report's errors.
            const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
            ASSERT_FALSE(report.is_discarded()) << run.out;
            EXPECT_FALSE(report.at("errors").empty()) << run.out;
        }
    }
}

// The scan of eDonkey2000 (whose uninstall entry the first user's hive holds, without the rest of
// an installation) on `source`, as a table or as JSON; `report` is discarded when the output is
// no JSON.
struct EdonkeyScan {
    p2ptest::ProgramRun run;
    nlohmann::json report;
    nlohmann::json installed;  // the product's installed answer
};

EdonkeyScan scanEdonkey(const std::vector<std::string>& source, bool json) {
    std::vector<std::string> args{std::to_string(kPatience.count()), P2P_HOST_PROGRAM, "scan",
                                  "eDonkey2000"};
    args.insert(args.end(), source.begin(), source.end());
    if (json) {
        args.emplace_back("--json");
    }
    EdonkeyScan scan;
    scan.run = p2ptest::runProgram(P2P_TIMEOUT_PROGRAM, args);
    if (json) {
        scan.report = nlohmann::json::parse(scan.run.out, nullptr, false);
        if (scan.report.is_object() && scan.report["products"].size() == 1) {
            scan.installed = scan.report["products"][0]["installed"];
        }
    }
    return scan;
}

// A user's hive that cannot be read is named by the scan, on stderr and in the report, and in
// the failed question's operations; a snapshot keeps it, and the replay names it and fails the
// same question rather than answering "not installed" from the keys it holds. A volume whose
// hives are all read names nothing and answers "not installed", live and replayed.
TEST(PlantedRegistry, AnUnreadableUserHiveIsNamedByTheScanAndItsReplay) {
    p2ptest::ScopedEnvironment limit("P2PDETECT_TEST_INPUT_LIMIT", "");
    struct Case {
        const char* what;
        std::optional<Plant> plant;  // none: every hive is read
        const char* reason;
    };
    std::vector<Case> cases{{"no plant", std::nullopt, ""}};
    for (const PlantCase& c : kPlants) {
        cases.push_back({c.what, c.plant, c.reason});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string valid = validHive(scratch.path());
        const Volume volume = writeVolume(scratch.path() / "volume", 2);
        const fs::path file = volume.users[1];
        if (c.plant) {
            ASSERT_TRUE(plantAt(file, *c.plant, valid));
        }
        ::setenv("P2PDETECT_TEST_INPUT_LIMIT",
                 c.plant == Plant::OverTheLimit ? std::to_string(kTestLimit).c_str() : "", 1);
        const std::vector<std::string> live{"--windows-root", volume.root.string()};

        const EdonkeyScan table = scanEdonkey(live, false);
        EXPECT_EQ(table.run.status, 0) << table.run.err;
        // One line names the hive and why, and what that does to the answers.
        const std::string naming =
            "p2pdetect: cannot read the registry hive '" + file.string() + "': " + c.reason;
        const std::size_t at = table.run.err.find(naming);
        EXPECT_EQ(at != std::string::npos, c.plant.has_value()) << table.run.err;
        if (at != std::string::npos) {
            const std::string line = table.run.err.substr(at, table.run.err.find('\n', at) - at);
            EXPECT_TRUE(line.ends_with("; what rests on the registry and found nothing fails"))
                << line;
        }

        const std::string snapshot = (scratch.path() / "snapshot.json").string();
        const p2ptest::ProgramRun taken = p2ptest::runProgram(
            P2P_TIMEOUT_PROGRAM, {std::to_string(kPatience.count()), P2P_HOST_PROGRAM, "snapshot",
                                  "--output", snapshot, "--windows-root", volume.root.string()});
        ASSERT_EQ(taken.status, 0) << taken.err;
        const nlohmann::json described =
            nlohmann::json::parse(p2ptest::readFileBytes(snapshot), nullptr, false);
        ASSERT_TRUE(described.is_object());

        for (const bool replay : {false, true}) {
            SCOPED_TRACE(replay ? "the snapshot's replay" : "the volume");
            const EdonkeyScan scan = scanEdonkey(
                replay ? std::vector<std::string>{"--machine", snapshot, "--key-file", P2P_KEY_FILE}
                       : live,
                true);
            ASSERT_TRUE(scan.report.is_object()) << scan.run.out << scan.run.err;
            if (!c.plant) {
                // A clean answer (the entry alone is not an installation of it).
                EXPECT_EQ(scan.installed, false) << scan.run.out;
                EXPECT_FALSE(scan.report.contains("unreadable_sources")) << scan.run.out;
                EXPECT_FALSE(described.contains("unreadable_sources"));
                continue;
            }
            // Never "no": the hive that was not read may hold the entry.
            EXPECT_TRUE(scan.installed.is_null()) << scan.run.out;
            const nlohmann::json& named = scan.report["unreadable_sources"];
            ASSERT_TRUE(named.is_array() && named.size() == 1) << scan.run.out;
            EXPECT_EQ(named[0]["source"], file.string());
            EXPECT_NE(named[0]["reason"].get<std::string>().find(c.reason), std::string::npos)
                << named;
            EXPECT_EQ(described["unreadable_sources"], named);
            const nlohmann::json& failed =
                scan.report["products"][0]["questions"]["installed"]["failed_operations"];
            ASSERT_TRUE(failed.is_array() && !failed.empty()) << scan.run.out;
            EXPECT_EQ(failed[0]["operation"], "UnreadableSource") << failed;
            EXPECT_EQ(failed[0]["argument"], file.string()) << failed;
        }
    }
}

}  // namespace planted_registry_test
}  // namespace TALVO
