// The uninstall-entry flow of the product-specific version methods, in combinations that no
// product makes: each part of a method (the entry match, the probe, the fallback and what it
// reads) must act the same whatever the others are.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/DirectoryProbe.h"
#include "common/UninstallEntryMethod.h"
#include "module/ModuleFixture.h"
#include "module/ProductDetectorFixture.h"

namespace p2pdetect::testing::products {
namespace uninstall_entry_method_test {

constexpr const char* kFile = "Tool";
constexpr const wchar_t* kExe = L"Tool.exe";
// The process runs from D: while the uninstall strings name C:, so the call list tells which of
// the two led to a file.
constexpr const wchar_t* kRunning = L"D:\\Tool\\Tool.exe";
constexpr const wchar_t* kLibrary = L"D:\\Tool\\Tool.dll";

constexpr DirectoryProbe kUninstallerProbe{L"uninst.exe", false, QuoteRule::None, kExe};
// Swaps the executable's name for the library's: D:\Tool\Tool.exe leads to D:\Tool\Tool.dll, which
// is kLibrary.
constexpr DirectoryProbe kLibraryProbe{kExe, false, QuoteRule::None, L"Tool.dll"};

struct FlowCase {
    const char* name;
    UninstallEntryMethod method;
    std::function<void(ProductDetectorTest&)> arrange;
    int32_t status;
    std::size_t answers;
    std::vector<Recorded> recorded;
    // Compared whole, so an extra lookup, a missing one or a changed order fails the case even
    // when the answers are right.
    std::vector<std::wstring> calls;  // every call the machine observed, in order
};

using UninstallEntryFlowTest = ProductDetectorTest;

TEST_F(UninstallEntryFlowTest, KeepsEachPartWhateverTheOthersAre) {
    const std::vector<FlowCase> cases = {
        {"exact entry name missing: the fallback still runs",
         {.sourceFile = kFile,
          .entryName = L"Tool",
          .match = EntryMatch::NameIs,
          .valueName = L"UninstallString",
          .probe = kUninstallerProbe,
          .fallback = {.exe = kExe, .readsProductVersion = true}},
         [](auto& t) {
             // Tool 2 would satisfy the looser match used by the other cases, but NameIs must
             // reject it. The probe then has no uninstall string to work from, and the calls go
             // straight from the entry to the process.
             t.entry(L"Tool 2", {{L"UninstallString", L"C:\\Tool\\uninst.exe"}});
             t.runVersioned(10, kRunning);
         },
         0,
         1,
         {{kFile, -1}},
         {L"exact entry Tool", L"pid Tool.exe", L"paths Tool.exe",
          std::wstring(L"product ") + kRunning}},
        {"no probe, value missing: the fallback decides",
         {.sourceFile = kFile,
          .entryName = L"Tool",
          .valueName = L"DisplayVersion",
          .fallback = {.exe = kExe}},
         [](auto& t) {
             // The entry is found but has no DisplayVersion. That miss is recorded as -1, yet the
             // status is still 0 because the fallback finds the process. Without
             // readsProductVersion it reads the file version.
             t.entry(L"Tool 2", {{L"UninstallString", L"C:\\Tool\\uninst.exe"}});
             t.runVersioned(10, kRunning);
         },
         0,
         1,
         {{kFile, -1}},
         {L"entry Tool", L"pid Tool.exe", L"paths Tool.exe", std::wstring(L"file ") + kRunning}},
        {"no probe, value readable: found without asking for the process",
         {.sourceFile = kFile,
          .entryName = L"Tool",
          .valueName = L"DisplayVersion",
          .fallback = {.exe = kExe}},
         [](auto& t) {
             // The process is running here too, so the single expected call proves that a readable
             // value ends the flow before the fallback.
             t.entry(L"Tool 2", {{L"DisplayVersion", L"2.0"}});
             t.runVersioned(10, kRunning);
         },
         0,
         1,
         {},
         {L"entry Tool"}},
        {"no entry, the probe beside a process found by its product version",
         {.sourceFile = kFile,
          .entryName = L"Tool",
          .valueName = L"UninstallString",
          .fallback = {.exe = kExe, .readsProductVersion = true, .besideExe = kLibraryProbe}},
         [](auto& t) {
             // No entry is set up, so everything comes from the fallback. The process gives the
             // first answer; its paths are then listed again for besideExe, and the library's
             // product version gives the second.
             t.run(10, kRunning);
             t.file(kRunning, L"2.0", std::nullopt);
             t.versioned(kLibrary);
         },
         0,
         2,
         {{kFile, -1}},
         {L"entry Tool", L"pid Tool.exe", L"paths Tool.exe", std::wstring(L"product ") + kRunning,
          L"paths Tool.exe", std::wstring(L"product ") + kLibrary}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The observed calls and recorded entries belong to the fixture, so each case needs a new
        // one to start from empty lists.
        inFreshFixture<UninstallEntryFlowTest>([&](UninstallEntryFlowTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(runUninstallEntryMethod(c.method, &result), c.status);
            // The case holds just a count, which answers() turns into the list to expect: one for
            // a value or a process, two when the library beside the process also counts.
            EXPECT_EQ(listOf(result), answers(c.answers));
            EXPECT_EQ(t.recordedEntries(), c.recorded);
            EXPECT_EQ(t.observed->calls, c.calls);
        });
    }
}

}  // namespace uninstall_entry_method_test
}  // namespace p2pdetect::testing::products
