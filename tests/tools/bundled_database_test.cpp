// The bundled detection database as the build delivers it beside the core library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"
#include "support/ProgramRun.h"

namespace p2pdb::testing {
namespace bundled_database_test {

using p2ptest::readFileBytes;

using p2pdetect::detectionCache;

// Adjacent string literals join at compile time, so the build must define both directory macros as
// quoted literals without a trailing slash.
const std::string kDatabase = P2P_BIN_DIR "/V2AZED_Detection_Database.dat";
const std::string kDeliveredKey = P2P_BIN_DIR "/V2AZED_Detection_Database.key";
const std::string kSourceText = P2P_SOURCE_DIR "/data/detection/database.txt";
const std::string kSourceKey = P2P_SOURCE_DIR "/data/detection/database.key";
// Each id serves both as the product planted in the executable and as a product asked for, so
// three ids give nine checks.
const std::vector<int32_t> kProducts = {8600, 8210, 8030};

// Strips white space from both ends: " ab\n" gives from 1 and to 2, hence two characters. Text
// that is empty or all white space leaves from at npos, and is answered before substr could throw
// on it.
std::string trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \t\r\n");
    const std::size_t to = text.find_last_not_of(" \t\r\n");
    return from == std::string::npos ? std::string() : text.substr(from, to + 1 - from);
}

TEST(BundledDatabaseTest, DecryptsWithTheDeliveredKeyToTheSourceText) {
    const std::string key = readFileBytes(kDeliveredKey);
    // The raw bytes are compared, so even a differing final newline fails here; only decryption
    // uses the trimmed key.
    EXPECT_EQ(key, readFileBytes(kSourceKey));
    std::string text;
    ASSERT_EQ(TALVO::DatabaseCipher::decrypt(readFileBytes(kDatabase), trimmed(key), text), 0);
    EXPECT_EQ(text, readFileBytes(kSourceText));
}

class BundledDetectionTest : public p2pdetect::testing::ModuleTest {};

// An executable that carries one product's records is detected as that product and as no other.
TEST_F(BundledDetectionTest, EachProductIsDetectedByItsOwnRecordsOnly) {
    const std::wstring text = TALVO::CStringUtils::StringToWString(readFileBytes(kSourceText));
    const std::string database = readFileBytes(kDatabase);
    const std::wstring key =
        TALVO::CStringUtils::StringToWString(trimmed(readFileBytes(kDeliveredKey)));
    const std::wstring exe = L"C:\\Apps\\renamed.exe";
    for (const int32_t product : kProducts) {
        SCOPED_TRACE(product);
        TALVO::SimFile executable;
        // Each record becomes a separate chunk at its own offset, so the executable holds just the
        // bytes the records name. The declared size is ignored: the length comes from the hex
        // digits.
        p2pdetect::walkSection(
            p2pdetect::productSection(text, product),
            [&](std::wstring_view offset, std::wstring_view, std::wstring_view data) {
                std::string bytes;
                // Two digits make one byte, "4D5A" giving 0x4D and 0x5A; an odd last digit is
                // dropped.
                for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
                    bytes.push_back(
                        static_cast<char>(std::stoi(std::wstring(data.substr(i, 2)), nullptr, 16)));
                }
                executable.bytes.emplace_back(
                    static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(offset))),
                    bytes);
                // False keeps the walk going, so that all the product's records are gathered.
                return false;
            });
        // Stops the test when the section yields too few records, since the checks below would
        // then say nothing about the signatures.
        ASSERT_GE(executable.bytes.size(), 3u);

        // A new machine for each product keeps the previous product's executable out of this
        // round.
        machine = std::make_shared<TALVO::SimulatedMachine>();
        TALVO::useSimulation(machine);
        machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
        TALVO::SimFile file;
        file.bytes = {{0, database}};
        machine->addFile(L"C:\\Host\\V2AZED_Detection_Database.dat", std::move(file));
        machine->setSetting(L"detectionDatabaseKey", key);
        machine->addFile(exe, std::move(executable));
        run(1, exe);
        for (const int32_t asked : kProducts) {
            SCOPED_TRACE(asked);
            // Emptied before each question, so the paths compared below can only come from this
            // call.
            detectionCache().clear();
            // With the records of 8600 planted, 8600 must return 0, and 8210 and 8030 must return
            // -1 with no path cached.
            EXPECT_EQ(P2P_ParseXMLData(asked), asked == product ? 0 : -1);
            EXPECT_EQ(detectionCache().copy(asked), asked == product
                                                        ? std::vector<std::wstring>{exe}
                                                        : std::vector<std::wstring>{});
        }
    }
}

}  // namespace bundled_database_test
}  // namespace p2pdb::testing
