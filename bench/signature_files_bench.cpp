// The signature readings of a whole scan (3, 30 and 300 products of five records each, one
// question) over 1,000 running executables whose images are real files in a temporary folder,
// opened through the Linux platform: beside the one-open floor (each file opened, read once over
// the span of every record's place, and closed) and beside YARA run over the same files with
// rules made from the same records (each record a string that must lie at its offset).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/HostServices.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr int kExecutables = 1000;
constexpr int kMostProducts = 300;
constexpr uint64_t kFileSize = 256 << 10;
constexpr const char* kKey = "00112233445566778899aabbccddeeff0011223344556677";

struct Record {
    uint64_t offset;
    std::string bytes;
};

// Product k's records, as in the bundled database: the PE signature at its usual place, then
// bytes of its own at places within its sections.
std::vector<Record> recordsOf(int k) {
    const auto own = [k](int length, char salt) {
        std::string bytes;
        for (int i = 0; i < length; ++i) {
            bytes += static_cast<char>((k * 7 + i * 13 + salt) % 251 + 1);
        }
        return bytes;
    };
    return {{136, std::string("PE\0\0", 4)},
            {4096 + 16 * static_cast<uint64_t>(k), own(8, 1)},
            {73728 + 16 * static_cast<uint64_t>(k), own(16, 2)},
            {143360 + 8 * static_cast<uint64_t>(k), own(8, 3)},
            {201728 + 8 * static_cast<uint64_t>(k), own(8, 4)}};
}

std::string hex(const std::string& bytes, const char* separator) {
    std::string text;
    char pair[3];
    for (const unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += text.empty() ? "" : separator;
        text += pair;
    }
    return text;
}

// The folder of executables (file i carries the records of product i % 300) and, per catalog
// size, a folder with the encrypted database and YARA's compiled rules. Removed at exit.
class Fixture {
  public:
    Fixture() {
        char folderTemplate[] = "/tmp/p2pdetect-signature-bench-XXXXXX";
        if (::mkdtemp(folderTemplate) == nullptr) {
            return;
        }
        root_ = folderTemplate;
        std::filesystem::create_directory(root_ / "exe");
        for (int i = 0; i < kExecutables; ++i) {
            const std::filesystem::path path = root_ / "exe" / ("app" + std::to_string(i) + ".exe");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                return;
            }
            bool written = ::pwrite(fd, "MZ", 2, 0) == 2 && ::ftruncate(fd, kFileSize) == 0;
            for (const Record& record : recordsOf(i % kMostProducts)) {
                written = written && ::pwrite(fd, record.bytes.data(), record.bytes.size(),
                                              static_cast<off_t>(record.offset)) ==
                                         static_cast<ssize_t>(record.bytes.size());
            }
            ::close(fd);
            if (!written) {
                return;
            }
            paths_.push_back(path.string());
        }
        for (const int products : {3, 30, 300}) {
            if (!writeDatabase(products)) {
                return;
            }
        }
        // The module keeps a decrypted text only once the file's last write lies a few seconds
        // back (its stamp settled), as a scan finds the installed database.
        std::this_thread::sleep_until(written_ +
                                      std::chrono::seconds(TALVO::kFileStampSettledSeconds) +
                                      std::chrono::milliseconds(200));
        ready_ = true;
    }
    ~Fixture() {
        if (!root_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(root_, error);
        }
    }
    bool ready() const { return ready_; }
    const std::vector<std::string>& paths() const { return paths_; }
    std::filesystem::path folder(int products) const {
        return root_ / ("db" + std::to_string(products));
    }
    std::filesystem::path executables() const { return root_ / "exe"; }

  private:
    bool writeDatabase(int products) {
        const std::filesystem::path folder = this->folder(products);
        std::filesystem::create_directory(folder);
        std::string text = "<Database>\n";
        std::string rules;
        for (int k = 0; k < products; ++k) {
            text += "<Product Product_ID=\"" + std::to_string(k + 1) + "\" Name=\"P" +
                    std::to_string(k) + "\">\n";
            std::string strings;
            std::string condition;
            int index = 0;
            for (const Record& record : recordsOf(k)) {
                text += "  <Signature Offset=\"" + std::to_string(record.offset) +
                        "\" Data_Size=\"" + std::to_string(record.bytes.size()) +
                        "\"><Data Data=\"" + hex(record.bytes, "") + "\"></Data></Signature>\n";
                const std::string name = "$a" + std::to_string(index++);
                strings += "    " + name + " = { " + hex(record.bytes, " ") + " }\n";
                condition += (condition.empty() ? "" : " and ") + name + " at " +
                             std::to_string(record.offset);
            }
            text += "</Product>\n";
            rules += "rule P" + std::to_string(k) + "\n{\n  strings:\n" + strings +
                     "  condition:\n    " + condition + "\n}\n";
        }
        text += "</Database>\n";
        std::string file;
        if (TALVO::DatabaseCipher::encrypt(text, kKey, file) < 0) {
            return false;
        }
        std::ofstream(folder / TALVO::CStringUtils::WStringToString(p2pdetect::database::kFileName),
                      std::ios::binary)
            << file;
        written_ = std::chrono::system_clock::now();
        std::ofstream(folder / "rules.yar") << rules;
        // Compiled once, so that YARA's runs below only load them.
        const std::string compile = "yarac " + (folder / "rules.yar").string() + " " +
                                    (folder / "rules.yarc").string() + " >/dev/null 2>&1";
        hasYara_ = hasYara_ && std::system(compile.c_str()) == 0;
        return true;
    }

    std::filesystem::path root_;
    std::vector<std::string> paths_;
    std::chrono::system_clock::time_point written_;
    bool ready_ = false;

  public:
    bool hasYara_ = true;
};

const Fixture& fixture() {
    static const Fixture made;
    return made;
}

// The Linux platform's files, with a process table of one process per executable of the
// fixture, unchanged, and the core library in the folder of the catalog's database.
class SyntheticTable final : public TALVO::PlatformWrapper {
  public:
    SyntheticTable(const std::vector<std::string>& paths, std::filesystem::path coreFolder)
        : PlatformWrapper(std::make_shared<TALVO::LinuxPlatform>(TALVO::LinuxPlatformOptions{})),
          core_(TALVO::CStringUtils::StringToWString((coreFolder / "TALVOCore.so").string())) {
        for (const std::string& path : paths) {
            paths_.push_back(TALVO::CStringUtils::StringToWString(path));
            names_.push_back(paths_.back().substr(paths_.back().rfind(L'/') + 1));
        }
    }
    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override {
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            TALVO::ProcessRow row;
            row.pid = static_cast<int32_t>(10000 + i);
            row.name = names_[i];
            row.path = paths_[i];
            if (!visit(row)) {
                break;
            }
        }
        return TALVO::Outcome::Ok;
    }
    bool runsProcesses() const override { return true; }
    std::optional<uint64_t> processTableVersion() override { return 1; }
    TALVO::Outcome openProcessImage(int32_t /*pid*/, const std::wstring& path, int32_t& descriptor,
                                    TALVO::ImageSource& source) override {
        source = TALVO::ImageSource::FileAtPath;
        return openFile(path, descriptor);
    }
    TALVO::Outcome loadedLibraryPath(const std::wstring& /*name*/, std::wstring& path) override {
        path = core_;
        return TALVO::Outcome::Ok;
    }

  private:
    std::wstring core_;
    std::vector<std::wstring> paths_;
    std::vector<std::wstring> names_;
};

class KeyServices final : public TALVO::HostServices {
  public:
    std::optional<int32_t> lookUpInputs(int32_t, int32_t, int32_t, TALVO::typeProperty&) override {
        return std::nullopt;
    }
    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        if (name != p2pdetect::database::kKeySetting) {
            return -1;
        }
        value = TALVO::CStringUtils::StringToWString(kKey);
        return 0;
    }
};

// One scan's readings: every product asked in one question.
void BM_SignatureReadings_OneQuestion(benchmark::State& state) {
    const Fixture& made = fixture();
    if (!made.ready()) {
        state.SkipWithError("cannot make the executables");
        return;
    }
    const auto products = static_cast<int32_t>(state.range(0));
    TALVO::useMachine(std::make_shared<TALVO::CoreMachine>(
        std::make_shared<SyntheticTable>(made.paths(), made.folder(products))));
    TALVO::useHostServices(std::make_shared<KeyServices>());
    int32_t detected = 0;
    for (auto _ : state) {
        const TALVO::Question scan;
        detected = 0;
        for (int32_t id = 1; id <= products; ++id) {
            detected += P2P_ParseXMLData(id) == 0 ? 1 : 0;
        }
    }
    if (detected != products) {
        state.SkipWithError("a product was not detected");
    }
    state.counters["products"] = products;
    TALVO::useHostServices(nullptr);
    TALVO::useMachine(nullptr);
}
BENCHMARK(BM_SignatureReadings_OneQuestion)
    ->Arg(3)
    ->Arg(30)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

// The floor: each executable opened, read once over the span of every record's place, closed.
void BM_OneOpenFloor(benchmark::State& state) {
    const Fixture& made = fixture();
    const auto products = static_cast<int>(state.range(0));
    const uint64_t first = 136;
    const std::vector<Record> last = recordsOf(products - 1);
    const uint64_t span = last.back().offset + last.back().bytes.size() - first;
    std::vector<unsigned char> buffer(span);
    for (auto _ : state) {
        for (const std::string& path : made.paths()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), span, static_cast<off_t>(first)));
            ::close(fd);
        }
    }
}
BENCHMARK(BM_OneOpenFloor)->Arg(3)->Arg(300)->Unit(benchmark::kMillisecond);

// YARA over the same folder with the compiled rules of the same records, on one thread.
void BM_Yara(benchmark::State& state) {
    const Fixture& made = fixture();
    if (!made.hasYara_) {
        state.SkipWithError("yara is not installed (scripts/setup.sh bench)");
        return;
    }
    const auto products = static_cast<int>(state.range(0));
    const std::string command = "yara -p 1 -C " + (made.folder(products) / "rules.yarc").string() +
                                " " + made.executables().string() + " >/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("yara failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_Yara)->Arg(3)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
