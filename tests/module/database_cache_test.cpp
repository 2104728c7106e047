// The decrypted database kept between readings: after every kind of change to the file or the
// key, a reading answers exactly as a fresh one does, and an unchanged file is decrypted once.
#include "common/DatabaseCache.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace database_cache_test {

using Paths = std::vector<std::wstring>;
using Iv = std::array<unsigned char, TALVO::DatabaseCipher::kBlockSize>;

constexpr const char* kKey = "0123456789abcdef23456789abcdef01456789abcdef0123";
constexpr const char* kOtherKey = "fedcba9876543210fedcba9876543210fedcba9876543210";
const std::wstring kCore = L"C:\\Program Files\\Host\\TALVOCore.dll";
const std::wstring kDatabase = L"C:\\Program Files\\Host\\V2AZED_Detection_Database.dat";
const std::wstring kA = L"C:\\Apps\\a.exe";
constexpr Iv kIv = {1, 2, 3, 4, 5, 6, 7, 8};

std::string sig(int offset, const std::string& hex) {
    return "  <Signature Offset=\"" + std::to_string(offset) + "\" Data_Size=\"" +
           std::to_string(hex.size() / 2) + "\"><Data Data=\"" + hex + "\"></Data></Signature>\n";
}

std::string product(const std::string& id, const std::string& records) {
    return "<Product Product_ID=\"" + id + "\" Name=\"x\">\n" + records + "</Product>\n";
}

// Product 8600 first and 8030 last, each with three records; `first` and `last` are the data of
// their first records ("11" matches the running executable, "99" does not). A filler section
// between them puts the two far apart in the cipher text.
std::string text(const std::string& first, const std::string& last) {
    std::string filler;
    for (int i = 0; i < 200; ++i) {
        filler += sig(i, "abcd");
    }
    return product("8600", sig(0, first) + sig(1, "22") + sig(2, "33")) + product("5", filler) +
           product("8030", sig(0, last) + sig(1, "22") + sig(2, "33"));
}

std::string encrypted(const std::string& plain, const char* key = kKey, const Iv& iv = kIv) {
    std::string file;
    EXPECT_EQ(TALVO::DatabaseCipher::encryptWithIv(plain, key, iv, file), 0);
    return file;
}

struct Answer {
    int32_t status8600;
    Paths cached8600;
    int32_t status8030;
    Paths cached8030;
    bool operator==(const Answer&) const = default;
};

class DatabaseCacheTest : public ModuleTest {
  public:
    void SetUp() override {
        ModuleTest::SetUp();
        databaseCache().forget();
        setUpMachine(*machine);
    }
    void setUpMachine(TALVO::SimulatedMachine& m) {
        TALVO::SimProcess process;
        process.pid = 1;
        process.path = kA;
        ASSERT_EQ(m.addProcess(std::move(process)), "");
        TALVO::SimFile exe;
        exe.bytes = {{0, "\x11\x22\x33\x44"}};
        m.addFile(kA, std::move(exe));
        m.setCoreLibrary(kCore);
        m.setSetting(database::kKeySetting, TALVO::CStringUtils::StringToWString(kKey));
    }
    void writeFile(const std::string& content) {
        TALVO::SimFile f;
        f.bytes = {{0, content}};
        machine->addFile(kDatabase, std::move(f));
    }
    Answer read() {
        detectionCache().clear();
        Answer answer{};
        answer.status8600 = P2P_ParseXMLData(8600);
        answer.cached8600 = detectionCache().copy(8600);
        answer.status8030 = P2P_ParseXMLData(8030);
        answer.cached8030 = detectionCache().copy(8030);
        return answer;
    }
    // The answer of a reading that finds nothing kept.
    Answer freshRead() {
        databaseCache().forget();
        return read();
    }
};

const Answer kBoth{0, {kA}, 0, {kA}};
const Answer kNeither{-1, {}, -1, {}};

struct ChangeCase {
    const char* name;
    std::function<void(DatabaseCacheTest&)> change;
    Answer expected;
    bool gone = false;  // the file cannot be opened any more
};

TEST_F(DatabaseCacheTest, AnswersAsAFreshReadingAfterEveryChange) {
    const std::string good = encrypted(text("11", "11"));
    const std::vector<ChangeCase> cases = {
        // Same IV, same size: only the content differs, at the start or at the end.
        {"first record rewritten, same size and IV",
         [](auto& t) { t.writeFile(encrypted(text("99", "11"))); },
         {-1, {}, 0, {kA}}},
        {"last record rewritten, same size and IV",
         [](auto& t) { t.writeFile(encrypted(text("11", "99"))); },
         {0, {kA}, -1, {}}},
        {"encrypted again with a fresh IV",
         [](auto& t) {
             t.writeFile(encrypted(text("99", "99"), kKey, {9, 9, 9, 9, 9, 9, 9, 9}));
         },
         kNeither},
        {"key setting changed",
         [](auto& t) {
             t.machine->setSetting(database::kKeySetting,
                                   TALVO::CStringUtils::StringToWString(kOtherKey));
         },
         kNeither},
        {"key setting that is not a key",
         [](auto& t) { t.machine->setSetting(database::kKeySetting, L"secret"); }, kNeither},
        {"file removed",
         [](auto& t) {
             auto gone = std::make_shared<TALVO::SimulatedMachine>();
             t.setUpMachine(*gone);
             t.machine = gone;
             TALVO::useSimulation(gone);
         },
         kNeither, true},
        {"file cannot be opened",
         [&](auto& t) {
             TALVO::SimFile f;
             f.bytes = {{0, good}};
             f.canOpen = false;
             t.machine->addFile(kDatabase, std::move(f));
         },
         kNeither, true},
        {"IV damaged",
         [&](auto& t) {
             std::string damaged = good;
             damaged[10] = static_cast<char>(damaged[10] ^ 1);
             t.writeFile(damaged);
         },
         kNeither},
        {"last block damaged",
         [&](auto& t) {
             std::string damaged = good;
             damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x40);
             t.writeFile(damaged);
         },
         kNeither},
        {"a middle block damaged in place: size, IV and last block kept",
         [&](auto& t) {
             std::string damaged = good;
             const std::size_t middle = damaged.size() / 2;
             damaged[middle] = static_cast<char>(damaged[middle] ^ 0x10);
             t.writeFile(damaged);
         },
         kNeither},
        {"truncated by a block", [&](auto& t) { t.writeFile(good.substr(0, good.size() - 8)); },
         kNeither},
        {"grown by a block", [&](auto& t) { t.writeFile(good + "12345678"); }, kNeither},
        {"replaced by the same text under another key, same IV",
         [](auto& t) { t.writeFile(encrypted(text("11", "11"), kOtherKey)); }, kNeither},
        {"replaced under another key, and the key setting follows",
         [](auto& t) {
             t.writeFile(encrypted(text("11", "99"), kOtherKey));
             t.machine->setSetting(database::kKeySetting,
                                   TALVO::CStringUtils::StringToWString(kOtherKey));
         },
         {0, {kA}, -1, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<DatabaseCacheTest>([&](DatabaseCacheTest& t) {
            t.writeFile(good);
            ASSERT_EQ(t.read(), kBoth);
            c.change(t);
            const uint64_t before = databaseCache().decryptions();
            EXPECT_EQ(t.read(), c.expected);
            EXPECT_EQ(t.freshRead(), c.expected);
            // The change was read, not answered from what was kept: a file that is there was
            // decrypted again.
            if (!c.gone) {
                EXPECT_GT(databaseCache().decryptions(), before);
            }
        });
    }
}

// After a failed reading, the good file and key are read again and answer again.
TEST_F(DatabaseCacheTest, RecoversWhenTheChangeIsUndone) {
    writeFile(encrypted(text("11", "11")));
    ASSERT_EQ(read(), kBoth);
    machine->setSetting(database::kKeySetting, TALVO::CStringUtils::StringToWString(kOtherKey));
    EXPECT_EQ(read(), kNeither);
    machine->setSetting(database::kKeySetting, TALVO::CStringUtils::StringToWString(kKey));
    EXPECT_EQ(read(), kBoth);
    writeFile(encrypted(text("99", "11")));
    EXPECT_EQ(read(), (Answer{-1, {}, 0, {kA}}));
    writeFile(encrypted(text("11", "11")));
    EXPECT_EQ(read(), kBoth);
}

// Repeated readings of an unchanged file decrypt it once, whatever products they ask for; the
// signature check itself runs on every reading, over the machine as it is then.
TEST_F(DatabaseCacheTest, DecryptsAnUnchangedFileOnce) {
    writeFile(encrypted(text("11", "99")));
    const uint64_t before = databaseCache().decryptions();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read(), (Answer{0, {kA}, -1, {}}));
        EXPECT_EQ(P2P_ParseXMLData(77), -1) << "a product without a section";
    }
    EXPECT_EQ(databaseCache().decryptions(), before + 1);

    TALVO::SimFile other;
    other.bytes = {{0, "\x99\x22\x33\x44"}};
    machine->addFile(kA, std::move(other));
    EXPECT_EQ(read(), (Answer{-1, {}, 0, {kA}}));
    EXPECT_EQ(databaseCache().decryptions(), before + 1);
}

// Stamps that the machine cannot give, or that are not settled (a file written a moment ago, whose
// next write might keep its times), keep nothing: every reading decrypts, and each answers from
// the file as it is then.
struct StampingMachine final : TALVO::MachineWrapper {
    using MachineWrapper::MachineWrapper;
    bool give = true;
    int32_t GetFileStamp(int32_t descriptor, TALVO::FileStamp& stamp) override {
        if (!give) {
            return -1;
        }
        const int32_t status = MachineWrapper::GetFileStamp(descriptor, stamp);
        stamp.settled = false;
        return status;
    }
};

TEST_F(DatabaseCacheTest, KeepsNothingWithoutASettledStamp) {
    for (const bool give : {true, false}) {
        SCOPED_TRACE(give ? "stamps not settled" : "no stamps");
        inFreshFixture<DatabaseCacheTest>([&](DatabaseCacheTest& t) {
            const auto stamping = std::make_shared<StampingMachine>(TALVO::currentMachineShared());
            stamping->give = give;
            TALVO::useMachine(stamping);
            t.writeFile(encrypted(text("11", "11")));
            const uint64_t before = databaseCache().decryptions();
            EXPECT_EQ(t.read(), kBoth);
            EXPECT_EQ(databaseCache().decryptions(), before + 2);
            // Damaged in place where no mark looks: seen at once.
            std::string damaged = encrypted(text("11", "11"));
            damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
            t.writeFile(damaged);
            EXPECT_EQ(t.read(), kNeither);
        });
    }
}

TEST_F(DatabaseCacheTest, ReadingsOnSeveralThreadsDecryptOnce) {
    writeFile(encrypted(text("11", "11")));
    const uint64_t before = databaseCache().decryptions();
    std::vector<int32_t> statuses(8, 1);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            threads.emplace_back([&, i] { statuses[i] = P2P_ParseXMLData(i % 2 ? 8600 : 8030); });
        }
    }
    EXPECT_EQ(statuses, std::vector<int32_t>(statuses.size(), 0));
    EXPECT_EQ(databaseCache().decryptions(), before + 1);
}

// The section found in the UTF-8 text and widened on its own is the section of the widened text,
// also around characters of several bytes and bytes that are not UTF-8.
TEST(NarrowSectionTest, WidenedSectionIsTheSectionOfTheWidenedText) {
    const std::vector<std::string> texts = {
        "<Product Product_ID=\"8600\" Name=\"caf\xc3\xa9 \xe2\x82\xac\">" + sig(0, "11") +
            "</Product><Product Product_ID=\"86\">" + sig(1, "22") + "</Product>",
        "\xf0\x9f\x98\x80<Product Product_ID=\"86\">\xc3" + sig(2, "33") +
            "\xe2\x82 /Product Product_ID=\"8600\"\xff\xfe" + sig(3, "44"),
        "Product_ID=\"8600\"",
        "no section here \xc3\xa9",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const std::wstring wide = TALVO::CStringUtils::StringToWString(text);
        for (const int32_t id : {8600, 86, 860, 5}) {
            SCOPED_TRACE(id);
            const std::string narrow(productSection(std::string_view(text), id));
            EXPECT_EQ(TALVO::CStringUtils::StringToWString(narrow),
                      std::wstring(productSection(std::wstring_view(wide), id)));
        }
    }
}

}  // namespace database_cache_test
}  // namespace p2pdetect::testing
