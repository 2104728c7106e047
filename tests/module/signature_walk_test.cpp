// A database reading walks the process table once, however many of its records need a full pass,
// and finds what a pass per record would find.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace signature_walk_test {

using Paths = std::vector<std::wstring>;

constexpr const char* kKey = "0123456789abcdef23456789abcdef01456789abcdef0123";
const std::wstring kA = L"C:\\Apps\\a.exe";
const std::wstring kB = L"C:\\Apps\\b.exe";
const std::wstring kGone = L"C:\\Apps\\gone.exe";

std::string sig(int offset, const std::string& hex) {
    return "  <Signature Offset=\"" + std::to_string(offset) + "\" Data_Size=\"" +
           std::to_string(hex.size() / 2) + "\"><Data Data=\"" + hex + "\"></Data></Signature>\n";
}

// Counts the core's process lookups and image opens that go through it.
struct CountingMachine final : TALVO::MachineWrapper {
    using MachineWrapper::MachineWrapper;
    int listings = 0;
    std::map<std::wstring, int> opens;
    int32_t GetProcessListOfNames(std::vector<std::wstring>& names) override {
        ++listings;
        return MachineWrapper::GetProcessListOfNames(names);
    }
    int32_t OpenProcessImage(int32_t pid, const std::wstring& path) override {
        ++opens[path];
        return MachineWrapper::OpenProcessImage(pid, path);
    }
};

class SignatureWalkTest : public ModuleTest {
  public:
    void exe(int32_t pid, const std::wstring& path, const std::string& bytes) {
        run(pid, path);
        TALVO::SimFile f;
        f.bytes = {{0, bytes}};
        machine->addFile(path, std::move(f));
    }
};

// The first two records match nothing, so every record until the third needs a full pass; the
// last three match b.exe, which two processes run.
TEST_F(SignatureWalkTest, OneWalkPerReadingWithTheCandidatesOfAPassPerRecord) {
    exe(1, kA, "\x01\x02\x03\x04");
    exe(2, kB, "\x11\x22\x33\x44");
    run(3, kB);
    run(4, kGone);  // its file cannot be opened
    machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
    ASSERT_EQ(machine->setDetectionDatabase(kKey, "<Product Product_ID=\"8600\" Name=\"x\">\n" +
                                                      sig(0, "99") + sig(1, "99") + sig(0, "11") +
                                                      sig(1, "22") + sig(2, "33") + "</Product>\n"),
              "");
    const auto counting = std::make_shared<CountingMachine>(TALVO::currentMachineShared());
    TALVO::useMachine(counting);

    EXPECT_EQ(P2P_ParseXMLData(8600), 0);
    EXPECT_EQ(detectionCache().copy(8600), (Paths{kB, kB}));
    EXPECT_EQ(counting->listings, 1);
    // The walk opens each process's image once, to tell the images apart and to read the places
    // of every record; no pass opens one again, neither the three full passes nor the two later
    // records that test the candidates the third left.
    EXPECT_EQ(counting->opens[kA], 1);
    EXPECT_EQ(counting->opens[kB], 2);
    // An image that could not be opened is not tried again within the reading.
    EXPECT_EQ(counting->opens[kGone], 1);

    // Called alone, every check walks the table itself.
    Paths candidates;
    EXPECT_EQ(P2P_CheckRunningProcess(candidates, L"0", L"1", L"11"), 0);
    EXPECT_EQ(P2P_CheckRunningProcess(candidates = {}, L"0", L"1", L"01"), 0);
    EXPECT_EQ(candidates, (Paths{kA}));
    EXPECT_EQ(counting->listings, 3);
}

}  // namespace signature_walk_test
}  // namespace p2pdetect::testing
