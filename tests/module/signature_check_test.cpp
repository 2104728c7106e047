/*
 * Checks P2P_CheckRunningProcess, which tests executables for given bytes at a given offset and
 * leaves the matching paths in the caller's list. An empty list asks for a full pass over the
 * running executables, a filled one for narrowing it to the candidates that match. A table covers
 * how offset, byte count and hexadecimal data are read; separate tests cover duplicate names,
 * processes that share a file, the emptied detection cache and a process with no path. The calls
 * go through one helper, which also verifies that no file stays open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "module/ModuleFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace signature_check_test {

using Paths = std::vector<std::wstring>;

const std::wstring kA = L"C:\\Apps\\a.exe";
const std::wstring kB = L"C:\\Apps\\b.exe";
const std::wstring kC = L"C:\\Other\\c.exe";

class SignatureCheckTest : public ModuleTest {
  public:
    // An executable whose bytes at `offset` are `bytes`, in a file of `size` bytes.
    void file(const std::wstring& path, uint64_t offset, const std::string& bytes,
              uint64_t size = 4096, bool canOpen = true) {
        TALVO::SimFile f;
        f.bytes = {{offset, bytes}};
        f.size = size;
        f.canOpen = canOpen;
        machine->addFile(path, std::move(f));
    }
    // A running process of an executable carrying "MZ" at 0 and `marker` at 100.
    void runExe(int32_t pid, const std::wstring& path, const std::string& marker = "\xCA\xFE") {
        run(pid, path);
        TALVO::SimFile f;
        // A text literal becomes a std::string only up to its first zero byte, so a case that
        // needs zeros inside the marker passes a std::string with its length.
        f.bytes = {{0, "MZ"}, {100, marker}};
        f.size = 4096;
        machine->addFile(path, std::move(f));
    }

    int32_t check(Paths& candidates, const std::wstring& offset, const std::wstring& size,
                  const std::wstring& data) {
        const int32_t status = P2P_CheckRunningProcess(candidates, offset, size, data);
        // Counted after the call whatever its status, so matches, mismatches and failed opens are
        // all held to the same rule.
        EXPECT_EQ(machine->openDescriptorCount(), 0u) << "every opened file is closed";
        return status;
    }
};

struct CheckCase {
    const char* name;
    std::function<void(SignatureCheckTest&)> arrange;
    // Empty for a full pass; otherwise the candidates to narrow.
    Paths candidatesIn;
    // Kept as text, the form the export takes, so a case can give a negative count, stray
    // characters or too few digits.
    std::wstring offset, size, data;
    Paths candidatesOut;
};

TEST_F(SignatureCheckTest, KeepsThePathsWhoseBytesMatch) {
    // Data is read two digits to a byte. With a count of 2, "4zzz" gives 4 from "4z" and 0 from
    // "zz", so it matches 04 00; "ca" gives CA and then 0, which does not match CA FE; "4D5a" is
    // the "MZ" at 0. A count of 10244 fills the read buffer and can match, while 10245 matches
    // nothing.
    const std::vector<CheckCase> cases = {
        {"full pass over every running executable",
         [](auto& t) {
             t.runExe(1, kA);
             t.runExe(2, kB, "\x00\x00");
             t.runExe(3, kC);
         },
         {},
         L"100",
         L"2",
         L"cafe",
         {kA, kC}},
        {"upper- and lower-case hexadecimal digits alike",
         [](auto& t) { t.runExe(1, kA); },
         {},
         L"0",
         L"2",
         L"4D5a",
         {kA}},
        {"a byte count of 0 matches every executable that opens",
         [](auto& t) {
             t.runExe(1, kA);
             t.runExe(2, kB);
         },
         {},
         L"100",
         L"0",
         L"",
         {kA, kB}},
        {"missing digit pairs read as 0 and match zero bytes",
         [](auto& t) { t.runExe(1, kA, std::string("\x07\x00\x00", 3)); },
         {},
         L"100",
         L"3",
         L"07",
         {kA}},
        {"missing digit pairs do not match non-zero bytes",
         [](auto& t) { t.runExe(1, kA); },
         {},
         L"100",
         L"2",
         L"ca",
         {}},
        {"conversion stops at the first non-hexadecimal character",
         [](auto& t) { t.runExe(1, kA, std::string("\x04\x00", 2)); },
         {},
         L"100",
         L"2",
         L"4zzz",
         {kA}},
        {"narrowing keeps only the candidates that match",
         [](auto& t) {
             t.runExe(1, kA, "\x01\x02");
             t.runExe(2, kB);
             // kC carries the bytes as well, but it is not among the candidates given, so
             // narrowing must not add it.
             t.runExe(3, kC);
         },
         {kA, kB},
         L"100",
         L"2",
         L"CAFE",
         {kB}},
        {"narrowing tests candidates whether or not they run",
         [](auto& t) { t.file(kB, 100, "\xCA\xFE"); },
         {kB},
         L"100",
         L"2",
         L"cafe",
         {kB}},
        {"narrowing keeps duplicates in their order",
         [](auto& t) { t.runExe(1, kA); },
         {kA, kA},
         L"100",
         L"2",
         L"cafe",
         {kA, kA}},
        {"a candidate that cannot be opened is passed over, the next one is tested",
         [](auto& t) {
             t.file(kA, 100, "\xCA\xFE", 4096, false);
             t.file(kB, 100, "\xCA\xFE");
         },
         {kA, kB},
         L"100",
         L"2",
         L"cafe",
         {kB}},
        {"a candidate that no longer exists is passed over",
         [](auto& t) { t.runExe(2, kB); },
         {kA, kB},
         L"100",
         L"2",
         L"cafe",
         {kB}},
        {"a byte count beyond the read buffer matches nothing",
         [](auto& t) { t.file(kA, 0, std::string(20000, '\0'), 20000); },
         {kA},
         L"0",
         L"10245",
         L"",
         {}},
        {"a byte count that fills the read buffer can match",
         [](auto& t) { t.file(kA, 0, std::string(10244, '\0'), 20000); },
         {kA},
         L"0",
         L"10244",
         L"",
         {kA}},
        {"a negative byte count matches nothing",
         [](auto& t) { t.runExe(1, kA); },
         {},
         L"100",
         L"-1",
         L"",
         {}},
        // Reading past the end gives fewer bytes than the record needs: no match, even where the
        // bytes that were read agree, and nothing of an earlier file stands in for the rest.
        {"the file ends before the bytes end",
         [](auto& t) {
             t.file(kA, 100, "\xCA\xFE\x00\x00", 4096);
             // The file is 101 bytes long, so a read of four at 100 yields just one, the agreeing
             // CA.
             t.file(kB, 100, "\xCA", 101);
         },
         {kA, kB},
         L"100",
         L"4",
         L"cafe0000",
         {kA}},
        {"zero bytes expected beyond the end of the file",
         [](auto& t) { t.file(kA, 0, "MZ", 64); },
         {kA},
         L"1000",
         L"2",
         L"0000",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<SignatureCheckTest>([&](SignatureCheckTest& t) {
            c.arrange(t);
            // The check rewrites the list in place, so it gets a copy and the table stays as it
            // is.
            Paths candidates = c.candidatesIn;
            const int32_t status = t.check(candidates, c.offset, c.size, c.data);
            EXPECT_EQ(candidates, c.candidatesOut);
            // An empty outcome is reported as -6, and even then nothing is recorded as a failure.
            EXPECT_EQ(status, c.candidatesOut.empty() ? -6 : 0);
            EXPECT_TRUE(t.recorded().empty());
        });
    }
}

// Of two processes of one name the first path cannot be opened: the other path of that name is
// still tested. A name that several processes carry (in any case) is looked up once, so each of
// its files is tested once.
TEST_F(SignatureCheckTest, FullPassPassesOverAFileThatCannotBeOpenedOnly) {
    const std::wstring locked = L"C:\\Locked\\a.exe";
    run(1, locked);
    file(locked, 100, "\xCA\xFE", 4096, false);
    runExe(2, kA);
    runExe(3, kC);
    run(4, L"C:\\Apps\\A.EXE");  // the same file as kA, as Windows names go
    Paths candidates;
    EXPECT_EQ(check(candidates, L"100", L"2", L"cafe"), 0);
    // Paths come grouped by executable name: looking up a.exe brings in processes 1, 2 and 4
    // together, so the path of process 4 precedes that of process 3. Each keeps the spelling its
    // process reported.
    EXPECT_EQ(candidates, (Paths{kA, L"C:\\Apps\\A.EXE", kC}));
}

// Many processes of one executable: the path is a candidate once per process, as before, but its
// image is read once per pass. Each process's image is opened once, to tell the images apart.
TEST_F(SignatureCheckTest, FullPassReadsTheFileOfManyProcessesOnce) {
    struct CountingOpens final : TALVO::MachineWrapper {
        using MachineWrapper::MachineWrapper;
        std::map<std::wstring, int> opens;
        int reads = 0;
        int32_t OpenProcessImage(int32_t pid, const std::wstring& path) override {
            // Counted before forwarding, so an open that fails would count too.
            ++opens[path];
            return MachineWrapper::OpenProcessImage(pid, path);
        }
        int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                            unsigned char* buffer, uint32_t count) override {
            ++reads;
            return MachineWrapper::ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
        }
    };
    runExe(1, kA);
    run(2, kA);
    runExe(3, kB, "\x00\x00");
    run(4, kA);
    run(5, kB);
    // Wraps the machine in use, so the processes added above stay visible while their opens and
    // reads are counted.
    const auto counting = std::make_shared<CountingOpens>(TALVO::currentMachineShared());
    TALVO::useMachine(counting);
    Paths candidates;
    EXPECT_EQ(check(candidates, L"100", L"2", L"cafe"), 0);
    EXPECT_EQ(candidates, (Paths{kA, kA, kA}));
    // kA is run by processes 1, 2 and 4 and kB by 3 and 5: that makes 3 and 2 opens to identify
    // the images, plus one each to read the bytes.
    EXPECT_EQ(counting->opens, (std::map<std::wstring, int>{{kA, 3 + 1}, {kB, 2 + 1}}));
    // One read for each of the two distinct files, whether it matches or not.
    EXPECT_EQ(counting->reads, 2);
}

TEST_F(SignatureCheckTest, EveryCheckEmptiesTheWholeDetectionCache) {
    runExe(1, kA);
    // The first text matches kA and the second matches nothing, so the cache must be emptied
    // whatever the outcome. Storing two products shows that the emptying is not limited to one
    // entry.
    for (const std::wstring data : {L"cafe", L"0000"}) {
        detectionCache().store(8600, {kA});
        detectionCache().store(8030, {kB});
        Paths candidates;
        check(candidates, L"100", L"2", data);
        EXPECT_TRUE(detectionCache().copy(8600).empty()) << "after " << data.size();
        EXPECT_TRUE(detectionCache().copy(8030).empty());
    }
}

TEST_F(SignatureCheckTest, ProcessWithoutAFullPathIsNotTested) {
    TALVO::SimProcess process;
    process.pid = 4;
    process.name = L"System";
    ASSERT_EQ(machine->addProcess(process), "");
    runExe(5, kA);
    Paths candidates;
    // A byte count of 0 matches whatever opens, so a missing path is what keeps System out of the
    // candidates.
    EXPECT_EQ(check(candidates, L"0", L"0", L""), 0);
    EXPECT_EQ(candidates, (Paths{kA}));
}

}  // namespace signature_check_test
}  // namespace p2pdetect::testing
