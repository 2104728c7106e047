// Reading the detection database, each beside its floor: the first reading of a file (nothing
// kept) beside a bare Triple-DES CBC decryption of the same bytes with libgcrypt, and a repeated
// reading of the unchanged file beside the first, at 1, 4 and 16 MiB of database text; and the
// peak of memory that a reading allocates, beside the file's size.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HeapCounting.h"
#include "TALVO/DatabaseCipher.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseCache.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff0011223344556677";
const std::wstring kCore = L"C:\\Program Files\\Host\\TALVOCore.dll";
const std::wstring kExe = L"C:\\Apps\\app.exe";

// Product sections of eight signature records each, as the bundled database has them, until the
// text holds `bytes`; the ids run from 1. The number of sections is returned in `products`.
std::string databaseText(std::size_t bytes, int32_t& products) {
    std::string text = "<?xml version=\"1.0\"?>\n<Database>\n";
    products = 0;
    while (text.size() < bytes) {
        ++products;
        text += "<Product Product_ID=\"" + std::to_string(products) + "\" Name=\"Product " +
                std::to_string(products) + "\">\n";
        for (int record = 0; record < 8; ++record) {
            text += "  <Signature Offset=\"" + std::to_string(64 * record + products % 61) +
                    "\" Data_Size=\"8\"><Data Data=\"4d5a900003000000\"></Data></Signature>\n";
        }
        text += "</Product>\n";
    }
    return text + "</Database>\n";
}

struct Setup {
    std::shared_ptr<TALVO::SimulatedMachine> machine;
    std::string file;    // the encrypted file
    int32_t middle = 0;  // a product in the middle of the text
};

Setup makeSetup(std::size_t bytes) {
    Setup s;
    int32_t products = 0;
    const std::string text = databaseText(bytes, products);
    s.middle = products / 2;
    s.machine = std::make_shared<TALVO::SimulatedMachine>();
    s.machine->setCoreLibrary(kCore);
    TALVO::SimProcess process;
    process.pid = 10;
    process.path = kExe;
    s.machine->addProcess(std::move(process));
    TALVO::SimFile exe;
    exe.bytes = {{0, "MZ\x90"}};
    exe.size = 4096;
    s.machine->addFile(kExe, std::move(exe));
    if (!s.machine->setDetectionDatabase(kKey, text).empty()) {
        return {};
    }
    s.machine->setSetting(p2pdetect::database::kKeySetting,
                          TALVO::CStringUtils::StringToWString(kKey));
    TALVO::DatabaseCipher::encrypt(text, kKey, s.file);
    return s;
}

void setLabel(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

// The floor: libgcrypt's Triple-DES CBC decryption of a file's cipher text into a buffer kept
// across decryptions.
class BareDecryption {
  public:
    explicit BareDecryption(const std::string& file) : file_(file), out_(file.size() - kHeader) {
        unsigned char key[24];
        for (int i = 0; i < 24; ++i) {
            key[i] = static_cast<unsigned char>(0x11 * (i % 8));
        }
        if (gcry_cipher_open(&handle_, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 0) != 0) {
            handle_ = nullptr;
        } else {
            gcry_cipher_setkey(handle_, key, sizeof key);
        }
    }
    ~BareDecryption() {
        if (handle_ != nullptr) {
            gcry_cipher_close(handle_);
        }
    }
    BareDecryption(const BareDecryption&) = delete;
    BareDecryption& operator=(const BareDecryption&) = delete;
    bool ok() const { return handle_ != nullptr; }
    void run() {
        gcry_cipher_setiv(handle_, file_.data() + 8, 8);
        gcry_cipher_decrypt(handle_, out_.data(), out_.size(), file_.data() + kHeader, out_.size());
        benchmark::DoNotOptimize(out_.data());
        benchmark::ClobberMemory();
    }

  private:
    static constexpr std::size_t kHeader = 16;
    const std::string& file_;
    std::vector<unsigned char> out_;
    gcry_cipher_hd_t handle_ = nullptr;
};

void BM_BareDecryption(benchmark::State& state) {
    const Setup s = makeSetup(static_cast<std::size_t>(state.range(0)) << 20);
    BareDecryption bare(s.file);
    if (!bare.ok()) {
        state.SkipWithError("gcry_cipher_open failed");
        return;
    }
    for (auto _ : state) {
        bare.run();
    }
    setLabel(state);
}

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The three, one after the other in every iteration, so that a machine busy with other work slows
// them alike: `first_over_bare` is the first reading's time over the bare decryption's,
// `first_over_repeated` the first reading's over a repeated one's.
void BM_Ratios(benchmark::State& state) {
    const Setup s = makeSetup(static_cast<std::size_t>(state.range(0)) << 20);
    BareDecryption bare(s.file);
    if (!bare.ok()) {
        state.SkipWithError("gcry_cipher_open failed");
        return;
    }
    TALVO::useSimulation(s.machine);
    double bareTime = 0;
    double firstTime = 0;
    double repeatedTime = 0;
    constexpr int kRepeats = 100;
    for (auto _ : state) {
        bareTime += secondsOf([&] { bare.run(); });
        firstTime += secondsOf([&] {
            p2pdetect::databaseCache().forget();
            benchmark::DoNotOptimize(P2P_ParseXMLData(s.middle));
        });
        repeatedTime += secondsOf([&] {
                            for (int i = 0; i < kRepeats; ++i) {
                                benchmark::DoNotOptimize(P2P_ParseXMLData(s.middle));
                            }
                        }) /
                        kRepeats;
    }
    state.counters["first_over_bare"] = firstTime / bareTime;
    state.counters["first_over_repeated"] = firstTime / repeatedTime;
    TALVO::useSimulation(nullptr);
}

// A reading with nothing kept: the cache is forgotten (its text wiped, its storage kept) before
// each one.
void BM_FirstReading(benchmark::State& state) {
    const Setup s = makeSetup(static_cast<std::size_t>(state.range(0)) << 20);
    TALVO::useSimulation(s.machine);
    const uint64_t before = p2pdetect::databaseCache().decryptions();
    for (auto _ : state) {
        p2pdetect::databaseCache().forget();
        benchmark::DoNotOptimize(P2P_ParseXMLData(s.middle));
    }
    state.counters["decryptions"] =
        static_cast<double>(p2pdetect::databaseCache().decryptions() - before);
    TALVO::useSimulation(nullptr);
    setLabel(state);
}

// Readings of the unchanged file after a first one.
void BM_RepeatedReading(benchmark::State& state) {
    const Setup s = makeSetup(static_cast<std::size_t>(state.range(0)) << 20);
    TALVO::useSimulation(s.machine);
    p2pdetect::databaseCache().forget();
    P2P_ParseXMLData(s.middle);
    const uint64_t before = p2pdetect::databaseCache().decryptions();
    for (auto _ : state) {
        benchmark::DoNotOptimize(P2P_ParseXMLData(s.middle));
    }
    state.counters["decryptions"] =
        static_cast<double>(p2pdetect::databaseCache().decryptions() - before);
    TALVO::useSimulation(nullptr);
    setLabel(state);
}

// The memory a reading allocates at its peak, over the file's size (`peak_over_file`): a reading
// into a cache that holds no storage yet, so that its text is allocated too.
void BM_PeakMemory(benchmark::State& state) {
    const Setup s = makeSetup(static_cast<std::size_t>(state.range(0)) << 20);
    TALVO::useSimulation(s.machine);
    const std::wstring path =
        L"C:\\Program Files\\Host\\" + std::wstring(p2pdetect::database::kFileName);
    std::size_t largest = 0;
    for (auto _ : state) {
        std::wstring section;
        std::size_t before = 0;
        {
            p2pdetect::DatabaseCache cache;
            before = heap::restartPeak();
            if (cache.section(path, kKey, s.middle, section) != 0 || section.empty()) {
                state.SkipWithError("the reading failed");
                break;
            }
        }
        largest = std::max(largest, heap::peak.load() - before);
    }
    state.counters["peak_over_file"] =
        static_cast<double>(largest) / static_cast<double>(s.file.size());
    TALVO::useSimulation(nullptr);
}

BENCHMARK(BM_BareDecryption)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstReading)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedReading)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ratios)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PeakMemory)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
