// The version methods written for particular products, and the directory probe they share.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DirectoryProbe.h"
#include "frame/MethodFrame.h"
#include "module/ModuleFixture.h"
#include "module/ProductDetectorFixture.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing::products {
namespace products_test {

using TALVO::SimFault;
using TALVO::SimProcess;

// Names expected in the recorded entries, where each is paired with a status. They are compared as
// exact text, and their endings are not uniform ("FlashGetp2p" but "BitTorrent"), so they cannot
// be derived from the product name. kCommonFile turns up in the same lists as a detector's own
// name, for instance when a process is not running.
constexpr const char* kAzureusFile = "AzureusAndVuzep2p";
constexpr const char* kBitTorrentFile = "BitTorrent";
constexpr const char* kDeepnetFile = "DeepnetExplorerp2p";
constexpr const char* kFlashGetClassicFile = "FlashGetClassicp2p";
constexpr const char* kFlashGetFile = "FlashGetp2p";
constexpr const char* kNeoNapsterFile = "NeoNapster";
constexpr const char* kSkypeFile = "Skype";
constexpr const char* kCommonFile = "P2pCommon";

// --- The directory probe.

struct ProbeCase {
    // Given to SCOPED_TRACE, so a failure inside the shared loop tells which row it belongs to.
    const char* name;
    // The registry text before the probe. The loop works on a copy because the probe overwrites
    // its argument.
    std::wstring text;
    DirectoryProbe probe;
    std::optional<std::wstring> path;  // the path read; none when the marker is missing
    // A row with a path and status 0 gets its file from the loop itself. Any other row must
    // arrange the file or the fault that leads to its status.
    int32_t status;
    // A missing marker records nothing, while a failing read is recorded once with its own status.
    std::vector<Recorded> recorded;
    // Does nothing by default, so most rows can leave it out. It runs after the loop has
    // registered the versioned file and before the probe.
    std::function<void(ProductDetectorTest&)> arrange = [](auto&) {};
};

using DirectoryProbeTest = ProductDetectorTest;

// The probe looks for the marker, drops it and all that follows, applies the quote rule to the
// directory in front and appends the target. For instance, C:\FlashGet\UNWISE.EXE with the target
// flashget.exe becomes C:\FlashGet\flashget.exe, and that path is then read for its product
// version.
TEST_F(DirectoryProbeTest, CutsBeforeTheMarkerCleansQuotingAndReadsTheTarget) {
    // With folding on, the marker is found in any case, and the directory comes out in upper case
    // because the folded text is what gets cut. The target is appended afterwards and keeps its
    // spelling, which gives mixed results such as C:\AZ\Azureus.exe.
    const DirectoryProbe foldStrip{L"uninstall.exe", true, QuoteRule::StripLeadingQuote,
                                   L"Azureus.exe"};
    // Shares marker and target with exactStrip, so the two differ by quote rule alone. From run
    // "C:\Deepnet\Uninstall.exe" this one yields C:\Deepnet\P2PBrowser.dll, while exactStrip keeps
    // the leading run and its quote.
    const DirectoryProbe exactDrop{L"Uninstall.exe", false, QuoteRule::DropThroughFirstQuote,
                                   L"P2PBrowser.dll"};
    const DirectoryProbe exactStrip{L"Uninstall.exe", false, QuoteRule::StripLeadingQuote,
                                    L"P2PBrowser.dll"};
    // Marker and target are the same name, so the probe only trims what follows the executable,
    // such as the icon index in Skype.exe,1.
    const DirectoryProbe exactNone{L"Skype.exe", false, QuoteRule::None, L"Skype.exe"};
    // Without folding the marker must match letter for letter, so unwise.exe in the registry text
    // does not count.
    const DirectoryProbe wise{L"UNWISE.EXE", false, QuoteRule::None, L"flashget.exe"};
    // Each row lists its values in the field order of ProbeCase. Arrange comes last and appears
    // only where the target's read has to fail.
    const std::vector<ProbeCase> cases = {
        {"folded: the directory stays upper case, the target as given",
         L"\"C:\\Program Files\\Azureus\\uninstall.exe\"",
         foldStrip,
         L"C:\\PROGRAM FILES\\AZUREUS\\Azureus.exe",
         0,
         {}},
        {"folded: the marker matches in any case",
         L"C:\\Az\\UnInstall.EXE /S",
         foldStrip,
         L"C:\\AZ\\Azureus.exe",
         0,
         {}},
        {"folded: Latin-1 letters are upper-cased too",
         L"C:\\Vuze \u00e9t\u00e9\\uninstall.exe",
         foldStrip,
         L"C:\\VUZE \u00c9T\u00c9\\Azureus.exe",
         0,
         {}},
        {"strip leading quote removes one quote only",
         L"\"\"C:\\Az\\uninstall.exe",
         foldStrip,
         L"\"C:\\AZ\\Azureus.exe",
         0,
         {}},
        {"strip leading quote leaves a quote that is not first",
         L"run \"C:\\Deepnet\\Uninstall.exe\"",
         exactStrip,
         L"run \"C:\\Deepnet\\P2PBrowser.dll",
         0,
         {}},
        {"drop through the first quote removes what precedes it",
         L"run \"C:\\Deepnet\\Uninstall.exe\"",
         exactDrop,
         L"C:\\Deepnet\\P2PBrowser.dll",
         0,
         {}},
        {"drop through the first quote, text without a quote",
         L"C:\\Deepnet\\Uninstall.exe",
         exactDrop,
         L"C:\\Deepnet\\P2PBrowser.dll",
         0,
         {}},
        {"drop through the first quote keeps later quotes",
         L"\"C:\\a\" \"C:\\Deepnet\\Uninstall.exe\"",
         exactDrop,
         L"C:\\a\" \"C:\\Deepnet\\P2PBrowser.dll",
         0,
         {}},
        {"no quote rule keeps an opening quote",
         L"\"C:\\Program Files\\Skype\\Phone\\Skype.exe\",0",
         exactNone,
         L"\"C:\\Program Files\\Skype\\Phone\\Skype.exe",
         0,
         {}},
        {"the first occurrence of the marker counts",
         L"C:\\Skype.exe.old\\Skype.exe,1",
         exactNone,
         L"C:\\Skype.exe",
         0,
         {}},
        {"not folded: the case is kept",
         L"C:\\Program Files\\FlashGet\\UNWISE.EXE C:\\x.LOG",
         wise,
         L"C:\\Program Files\\FlashGet\\flashget.exe",
         0,
         {}},
        {"not folded: a marker in another case is missing",
         L"C:\\FlashGet\\unwise.exe",
         wise,
         std::nullopt,
         -1,
         {}},
        {"not folded: Uninstall.exe is not uninstall.exe",
         L"C:\\Deepnet\\uninstall.exe",
         exactDrop,
         std::nullopt,
         -1,
         {}},
        {"empty text", L"", foldStrip, std::nullopt, -1, {}},
        {"target without a version resource: the read's status, recorded",
         L"C:\\FlashGet\\UNWISE.EXE",
         wise,
         L"C:\\FlashGet\\flashget.exe",
         -1,
         {{kNeoNapsterFile, -1}},
         [](auto& t) { t.file(L"C:\\FlashGet\\flashget.exe", {}, L"1"); }},
        {"a failing read's own status is passed on",
         L"C:\\FlashGet\\UNWISE.EXE",
         wise,
         L"C:\\FlashGet\\flashget.exe",
         -5,
         {{kNeoNapsterFile, -5}},
         [](auto& t) {
             // The status -5 differs from the usual -1, so the row shows that the probe hands on
             // the read's own status and does not put a general one in its place.
             t.fault("VersionUtil_GetProductVersion", L"C:\\FlashGet\\flashget.exe", -5);
         }},
    };
    // Every row goes through the same checks: the result, the version reads made, the rewritten
    // text and the recorded entries.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps files, observed calls and recorded entries of one row
        // out of the next.
        inFreshFixture<DirectoryProbeTest>([&](DirectoryProbeTest& t) {
            // Gives a version to exactly the path the row expects. Rows without a path or with a
            // failing status are left alone, since a versioned target would turn their failure
            // into a success.
            if (c.path && c.status == 0) {
                t.versioned(*c.path);
            }
            c.arrange(t);
            // The table is const and the probe writes to its argument, so it needs a local copy
            // that can be compared afterwards.
            std::wstring text = c.text;
            // The last argument is the name under which a failing read is recorded. It has to
            // agree with the name used in the recorded lists of the rows above.
            const ProbeResult result = runDirectoryProbe(text, c.probe, kNeoNapsterFile);
            // The status alone cannot tell a missing marker from a failed read, as both can be -1.
            // The flag keeps them apart.
            EXPECT_EQ(result.markerFound, c.path.has_value());
            EXPECT_EQ(result.status, c.status);
            // There must be one product version read, of the expected path, or none at all when
            // the marker is missing. A second attempt on another path would fail here.
            EXPECT_EQ(t.callsOf(L"product"),
                      c.path ? std::vector<std::wstring>{*c.path} : std::vector<std::wstring>{});
            if (c.path) {
                EXPECT_EQ(text, *c.path);  // changed in place into the path read
            }
            // The probe relies on the product version and must not fall back on the file version.
            // One row has a target with just a file version, and it has to fail.
            EXPECT_TRUE(t.callsOf(L"file").empty());
            EXPECT_EQ(t.recordedEntries(), c.recorded);
        });
    }
}

// --- The detectors.

struct DetectorCase {
    const char* name;
    // Sets up registry entries, files, processes and faults on the row's own fixture before the
    // detector is called.
    std::function<void(ProductDetectorTest&)> arrange;
    // The value the method returns. It does not follow from the number of answers: a Deepnet row
    // expects -9 together with one answer, because the process was found but its library could not
    // be read.
    int32_t status;
    // How many answers the result must hold. Sources can add up, so a row may expect two or three.
    std::size_t answers;
    // The entries in the order they are recorded. A failed lookup often appears twice, once where
    // it happened and once more as the status the method returns.
    std::vector<Recorded> recorded;
    // The version reads and full-path lookups, in order ("product <path>", "file <path>",
    // "paths <exe>"); unchecked when absent.
    std::optional<std::vector<std::wstring>> inspected = std::nullopt;
    // Stays 0 for detectors that take any id. The Azureus and Vuze method refuses 0, and Phex
    // depends on the id, so their rows have to set it.
    int32_t productId = 0;
};

// The lookup keys the detectors are called with; only Phex passes them on.
constexpr int32_t kLookupKey2 = 3;
// Differs from kLookupKey2, so a method that swapped the two keys would not find inputs stored
// under them.
constexpr int32_t kLookupKey3 = 4;

// Runs one detector against a table of machine states. Each row gets a new fixture, is arranged,
// and is then checked for status, answers and recorded entries, and for inspected calls if it
// lists them.
void runDetectorCases(MethodFn method, const std::vector<DetectorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshFixture<ProductDetectorTest>([&](ProductDetectorTest& t) {
            c.arrange(t);
            TALVO::typeProperty result;
            EXPECT_EQ(method(c.productId, kLookupKey2, kLookupKey3, nullptr, nullptr, &result),
                      c.status);
            EXPECT_EQ(listOf(result), answers(c.answers));
            // Comparing the lists does not check the kind of the result, so a run without answers
            // must also leave it Empty.
            if (c.answers == 0) {
                EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
            }
            EXPECT_EQ(t.recordedEntries(), c.recorded);
            // An absent list skips this check, whereas an empty list demands that no version was
            // read and no path looked up. Rows use the empty list to prove that a detector stopped
            // early.
            if (c.inspected) {
                std::vector<std::wstring> inspected;
                // Keeps the three kinds of call in the order they were made and drops the rest, so
                // a row can state the sequence without naming registry lookups.
                for (const auto& call : t.observed->calls) {
                    if (call.starts_with(L"product ") || call.starts_with(L"file ") ||
                        call.starts_with(L"paths ")) {
                        inspected.push_back(call);
                    }
                }
                EXPECT_EQ(inspected, *c.inspected);
            }
        });
    }
}

// One method serves both ids, and the id decides which lookups it makes. With the same machine
// state, a running Azureus.exe counts for kVuze but not for kAzureus.
constexpr int32_t kAzureus = 8310;
constexpr int32_t kVuze = 8680;
constexpr const wchar_t* kAzureusUninstall = L"\"C:\\Program Files\\Azureus\\uninstall.exe\"";
// What the folding probe makes of kAzureusUninstall: the opening quote is gone, the directory is
// in upper case, and Azureus.exe replaces uninstall.exe" at the end.
constexpr const wchar_t* kAzureusExeRead = L"C:\\PROGRAM FILES\\AZUREUS\\Azureus.exe";
// Unquoted and with an upper-case extension, so it is found only because the marker is matched
// without regard to case.
constexpr const wchar_t* kVuzeUninstall = L"C:\\Program Files\\Vuze\\Uninstall.EXE";
// The target is Azureus.exe here too, so the two products differ in the directory and not in the
// file that is read.
constexpr const wchar_t* kVuzeExeRead = L"C:\\PROGRAM FILES\\VUZE\\Azureus.exe";
// Lies outside both install directories, so a read of this path can only come from the process
// check.
constexpr const wchar_t* kRunningAzureus = L"D:\\Java apps\\Azureus.exe";

TEST_F(ProductDetectorTest, AzureusIsFoundOnlyThroughItsUninstallEntry) {
    // The version in the display name shows that the lookup accepts a name that merely contains
    // Azureus. The executable is not added here, so each row decides whether it has a version.
    const auto azureusEntry = [](ProductDetectorTest& t) {
        t.entry(L"Azureus 2.5.0.4", {{L"UninstallString", kAzureusUninstall}});
    };
    const std::vector<DetectorCase> cases = {
        {"quoted uninstall string, Azureus.exe versioned",
         [&](auto& t) {
             azureusEntry(t);
             t.versioned(kAzureusExeRead);
         },
         0,
         1,
         {},
         std::vector<std::wstring>{std::wstring(L"product ") + kAzureusExeRead},
         kAzureus},
        {"no entry: the lookup's status twice, no process check",
         [](auto& t) { t.runVersioned(10, kRunningAzureus); },
         -1,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -1}},
         std::vector<std::wstring>{},
         kAzureus},
        {"a failed lookup passes its own status on",
         [](auto& t) { t.fault("RegUtil_GetProductValueFromSubString", L"Azureus", -4); },
         -4,
         0,
         {{kAzureusFile, -4}, {kAzureusFile, -4}},
         std::nullopt,
         kAzureus},
        {"uninstall string without the marker",
         [](auto& t) {
             // The text holds no uninstall.exe, so the probe stops before any read. That leaves
             // one recorded entry, against two when the lookup or the read itself fails.
             t.entry(L"Azureus", {{L"UninstallString", L"C:\\Azureus\\remove.exe"}});
             t.runVersioned(10, kRunningAzureus);
         },
         -1,
         0,
         {{kAzureusFile, -1}},
         std::vector<std::wstring>{},
         kAzureus},
        {"Azureus.exe without a version resource",
         [&](auto& t) {
             azureusEntry(t);
             // The arguments are the path, the product version and the file version. With just a
             // file version the probe's read fails, is recorded by the probe, and is recorded
             // again as the method's status.
             t.file(kAzureusExeRead, std::nullopt, L"1.0");
         },
         -1,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -1}},
         std::nullopt,
         kAzureus},
    };
    runDetectorCases(AzureusAndVuzep2p_ISoftwareProduct_ProductVersion, cases);
}

// The Vuze entry is looked up first and, if present, settles the outcome even when it leads
// nowhere. Without it an Azureus entry rules Vuze out, and only when both are missing does a
// running Azureus.exe count.
TEST_F(ProductDetectorTest, VuzeIsFoundThroughItsEntryOrARunningAzureusExeWithoutAzureus) {
    const auto vuzeEntry = [](ProductDetectorTest& t) {
        t.entry(L"Vuze", {{L"UninstallString", kVuzeUninstall}});
    };
    // Unlike the helper of the same name in the Azureus test, this one also gives the executable a
    // version, so Azureus counts as fully installed.
    const auto azureusEntry = [](ProductDetectorTest& t) {
        t.entry(L"Azureus", {{L"UninstallString", kAzureusUninstall}});
        t.versioned(kAzureusExeRead);
    };
    const std::vector<DetectorCase> cases = {
        {"Vuze entry and Azureus entry: only the Vuze entry is used",
         [&](auto& t) {
             azureusEntry(t);
             vuzeEntry(t);
             t.versioned(kVuzeExeRead);
         },
         0,
         1,
         {},
         std::vector<std::wstring>{std::wstring(L"product ") + kVuzeExeRead},
         kVuze},
        {"Vuze entry without the marker: no further checks",
         [](auto& t) {
             // The running process would give an answer if it were checked. Status -1 therefore
             // shows that a Vuze entry without a usable path ends the search.
             t.entry(L"Vuze", {{L"UninstallString", L"C:\\Vuze\\remove.exe"}});
             t.runVersioned(10, kRunningAzureus);
         },
         -1,
         0,
         {{kAzureusFile, -1}},
         std::vector<std::wstring>{},
         kVuze},
        {"Vuze entry, Azureus.exe beside it unversioned: no further checks",
         [&](auto& t) {
             vuzeEntry(t);
             // Only the copy on D: has a version. The one beside the uninstaller fails its read,
             // and the detector does not turn to the running one.
             t.runVersioned(10, kRunningAzureus);
         },
         -1,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -1}},
         std::vector<std::wstring>{std::wstring(L"product ") + kVuzeExeRead},
         kVuze},
        {"the Vuze entry needs the exact product name",
         [](auto& t) {
             // The exact lookup misses Vuze 4.2. The four entries are, in order, the Vuze lookup,
             // the Azureus lookup, the process check and the status returned.
             t.entry(L"Vuze 4.2", {{L"UninstallString", kVuzeUninstall}});
             t.versioned(kVuzeExeRead);
         },
         -1,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -1}, {kCommonFile, -1}, {kAzureusFile, -1}},
         std::vector<std::wstring>{},
         kVuze},
        {"no Vuze entry, Azureus installed: no Vuze, even with Azureus.exe running",
         [&](auto& t) {
             // The process check is not reached, so kCommonFile is missing from the entries. They
             // hold the failed Vuze lookup and the returned -1.
             azureusEntry(t);
             t.runVersioned(10, kRunningAzureus);
         },
         -1,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -1}},
         std::vector<std::wstring>{},
         kVuze},
        {"no entries, Azureus.exe running",
         [](auto& t) { t.runVersioned(10, kRunningAzureus); },
         0,
         1,
         {{kAzureusFile, -1}, {kAzureusFile, -1}},
         std::vector<std::wstring>{L"paths Azureus.exe", std::wstring(L"file ") + kRunningAzureus},
         kVuze},
        {"no entries, Azureus.exe not running: the Azureus lookup's status",
         [](auto& t) { t.fault("RegUtil_GetProductValueFromSubString", L"Azureus", -4); },
         -4,
         0,
         {{kAzureusFile, -1}, {kAzureusFile, -4}, {kCommonFile, -1}, {kAzureusFile, -4}},
         std::nullopt,
         kVuze},
        {"a failed Vuze lookup of another kind also falls through",
         [](auto& t) {
             // The status -3 is treated like a missing entry. It stays in the record, but the
             // running process still brings the method to 0.
             t.fault("RegUtil_GetProductValue", L"Vuze", -3);
             t.runVersioned(10, kRunningAzureus);
         },
         0,
         1,
         {{kAzureusFile, -3}, {kAzureusFile, -1}},
         std::nullopt,
         kVuze},
    };
    runDetectorCases(AzureusAndVuzep2p_ISoftwareProduct_ProductVersion, cases);
}

// The entries and the process would satisfy either product, so a refusal can only come from the
// id.
TEST_F(ProductDetectorTest, AzureusAndVuzeMethodRefusesOtherProductIds) {
    entry(L"Vuze", {{L"UninstallString", kVuzeUninstall}});
    entry(L"Azureus", {{L"UninstallString", kAzureusUninstall}});
    runVersioned(10, kRunningAzureus);
    // Zero, the direct neighbour of a valid id, and the id used for Phex.
    for (int32_t productId : {0, 8311, 8550}) {
        SCOPED_TRACE(productId);
        TALVO::typeProperty result;
        // The valid ids are passed as lookup keys on purpose: they must not make up for a wrong
        // product id.
        EXPECT_EQ(AzureusAndVuzep2p_ISoftwareProduct_ProductVersion(productId, 8310, 8680, nullptr,
                                                                    nullptr, &result),
                  -1);
        EXPECT_EQ(result.answerKind(), TALVO::typeProperty::AnswerKind::Empty);
        // One fixture serves all three ids, yet one entry is expected each time, so fetching the
        // entries must also clear them.
        EXPECT_EQ(recordedEntries(), (std::vector<Recorded>{{kAzureusFile, -1}}));
    }
    // The id is checked before anything on the machine is looked up, which leaves no call at all.
    EXPECT_TRUE(observed->calls.empty());
}

constexpr const wchar_t* kPluginKey = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\BitTorrent\\Plugin\\";

// The display name, the plug-in key and the install location are all tried, and each can add an
// answer. The process check runs only if none did. If that fails too, the method returns the
// status of the display-name read.
TEST_F(ProductDetectorTest, BitTorrentTriesEverySourceAndFallsBackOnTheProcess) {
    // The entry has no values, so the number in its name is the only thing that can give an
    // answer.
    const auto versionedEntry = [](ProductDetectorTest& t) { t.entry(L"BitTorrent 6.0", {}); };
    const auto pluginKey = [](ProductDetectorTest& t, const std::wstring& rootPath) {
        // An empty string means the value was set. On failure ASSERT_EQ returns from this helper
        // only, so the row goes on with the failure noted.
        ASSERT_EQ(t.machine->setRegistryValue(kPluginKey, L"rootpath", rootPath), "");
    };
    // The location has no closing backslash, so the detector must insert one to reach the file
    // registered below.
    const auto installLocation = [](ProductDetectorTest& t) {
        t.entry(L"BitTorrent", {{L"InstallLocation", L"C:\\Program Files\\BitTorrent"}});
        t.versioned(L"C:\\Program Files\\BitTorrent\\bittorrent.exe");
    };
    // The first row passes 8310 and the others leave the id at 0. Both give answers, so the id
    // plays no part for this detector.
    const std::vector<DetectorCase> cases = {
        {"display name with a version number only", versionedEntry, 0, 1, {}, std::nullopt, 8310},
        {"display name with a version number, process running: no process check",
         [&](auto& t) {
             versionedEntry(t);
             t.run(20, L"C:\\BT\\BitTorrent.exe");
         },
         0,
         1,
         {}},
        {"display name without a version, nothing else, process running",
         [](auto& t) {
             // A bare name gives no answer, and neither do the other two sources. Their failures
             // leave no entries, because the process check then succeeds.
             t.entry(L"BitTorrent", {});
             t.run(20, L"C:\\BT\\BitTorrent.exe");
         },
         0,
         1,
         {},
         std::vector<std::wstring>{}},
        {"display name without a version, nothing else, not running",
         [](auto& t) { t.entry(L"BitTorrent", {}); },
         -1,
         0,
         {{kCommonFile, -1}, {kBitTorrentFile, -1}}},
        {"display name without a version, plug-in key's directory holds bittorrent.exe",
         [&](auto& t) {
             t.entry(L"BitTorrent", {});
             pluginKey(t, L"C:\\BT");
             t.versioned(L"C:\\BT\\bittorrent.exe");
             // The process is running as well, but the plug-in directory has already given an
             // answer, so the total stays at one.
             t.run(20, L"C:\\BT\\BitTorrent.exe");
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"file C:\\BT\\bittorrent.exe"}},
        {"a rootpath ending in a backslash is read with a doubled backslash",
         [&](auto& t) { pluginKey(t, L"C:\\BT\\"); },
         -1,
         0,
         {{kCommonFile, -1}, {kBitTorrentFile, -1}},
         std::vector<std::wstring>{L"file C:\\BT\\\\bittorrent.exe"}},
        {"plug-in key's bittorrent.exe with only a product version",
         [&](auto& t) {
             pluginKey(t, L"C:\\BT");
             // Both directory sources read the file version. A file that has just a product
             // version gives no answer, and the process check then fails too.
             t.file(L"C:\\BT\\bittorrent.exe", L"6.0", std::nullopt);
         },
         -1,
         0,
         {{kCommonFile, -1}, {kBitTorrentFile, -1}}},
        {"install location alone: a separator is added",
         [&](auto& t) { installLocation(t); },
         0,
         1,
         {},
         std::vector<std::wstring>{L"file C:\\Program Files\\BitTorrent\\bittorrent.exe"}},
        {"install location whose bittorrent.exe is unversioned, process running",
         [](auto& t) {
             // The closing backslash is kept as it is and the read path has a single separator.
             // The rootpath value is handled differently: it gets a backslash in any case.
             t.entry(L"BitTorrent", {{L"InstallLocation", L"C:\\BT\\"}});
             t.run(20, L"C:\\BT\\BitTorrent.exe");
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"file C:\\BT\\bittorrent.exe"}},
        {"all three sources: three answers",
         [&](auto& t) {
             // This entry serves two sources, its name and its install location. With the plug-in
             // key added below, that makes three answers.
             t.entry(L"BitTorrent 6.0", {{L"InstallLocation", L"C:\\Program Files\\BitTorrent"}});
             t.versioned(L"C:\\Program Files\\BitTorrent\\bittorrent.exe");
             pluginKey(t, L"C:\\BT");
             t.versioned(L"C:\\BT\\bittorrent.exe");
         },
         0,
         3,
         {}},
        {"the plug-in key under another root is not read",
         [](auto& t) {
             // The versioned file is in place, so the missing answer shows that only the key under
             // HKEY_LOCAL_MACHINE is read.
             ASSERT_EQ(
                 t.machine->setRegistryValue(L"HKEY_CURRENT_USER\\SOFTWARE\\BitTorrent\\Plugin\\",
                                             L"rootpath", L"C:\\BT"),
                 "");
             t.versioned(L"C:\\BT\\bittorrent.exe");
         },
         -1,
         0,
         {{kCommonFile, -1}, {kBitTorrentFile, -1}}},
        {"nothing but the running client: no path lookup, no version read",
         [](auto& t) { t.run(20, L"C:\\BT\\BitTorrent.exe"); },
         0,
         1,
         {},
         std::vector<std::wstring>{}},
        {"nothing at all: the status of the display-name read",
         [](auto& t) { t.fault("RegUtil_GetProductValueFromSubString", L"BitTorrent", -7); },
         -7,
         0,
         {{kCommonFile, -1}, {kBitTorrentFile, -7}}},
    };
    runDetectorCases(BitTorrentP2p_ISoftwareProduct_ProductVersion, cases);
}

constexpr const wchar_t* kDeepnetDir = L"C:\\Program Files\\Deepnet Explorer\\";
constexpr const wchar_t* kDeepnetRunning = L"D:\\DE\\Deepnet.exe";
// Lies beside kDeepnetRunning, where the detector looks for the library of a running client.
constexpr const wchar_t* kDeepnetRunningLibrary = L"D:\\DE\\P2PBrowser.dll";

// The installed library is tried first and, if versioned, gives the single answer. Otherwise the
// running process is confirmed by its file version, and its path is looked up again to find the
// library beside it, which can add a second answer.
TEST_F(ProductDetectorTest, DeepnetExplorerIsFoundThroughItsLibrary) {
    const std::wstring dir = kDeepnetDir;
    const auto quotedEntry = [dir](ProductDetectorTest& t) {
        // The marker is matched with its capital U, and the quotes on both sides must vanish for
        // the library path to be right.
        t.entry(L"Deepnet Explorer 1.5.3",
                {{L"UninstallString", L"\"" + dir + L"Uninstall.exe\""}});
    };
    const std::vector<DetectorCase> cases = {
        {"quoted uninstall string, library versioned",
         [&](auto& t) {
             quotedEntry(t);
             t.versioned(dir + L"P2PBrowser.dll");
             // The running client would give another answer, so a count of one shows that the
             // installed library ends the search.
             t.runVersioned(30, kDeepnetRunning);
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"product " + dir + L"P2PBrowser.dll"}},
        {"no entry, running with its library beside it: two answers",
         [](auto& t) {
             // Two path lookups are expected: one leads to the file version of Deepnet.exe, the
             // other to the product version of the library. Each adds an answer.
             t.runVersioned(30, kDeepnetRunning);
             t.versioned(kDeepnetRunningLibrary);
         },
         0,
         2,
         {{kDeepnetFile, -1}},
         std::vector<std::wstring>{L"paths Deepnet.exe", std::wstring(L"file ") + kDeepnetRunning,
                                   L"paths Deepnet.exe",
                                   std::wstring(L"product ") + kDeepnetRunningLibrary}},
        {"entry with a lower-case uninstall.exe, running with its library",
         [dir](auto& t) {
             // The lower-case name does not match the marker. Unlike a missing entry this leaves
             // no record, and the search moves on to the process.
             t.entry(L"Deepnet Explorer", {{L"UninstallString", dir + L"uninstall.exe"}});
             t.runVersioned(30, kDeepnetRunning);
             t.versioned(kDeepnetRunningLibrary);
         },
         0,
         2,
         {}},
        {"entry whose library is unversioned, not running: the read's status",
         [&](auto& t) {
             quotedEntry(t);
             t.fault("VersionUtil_GetProductVersion", dir + L"P2PBrowser.dll", -9);
         },
         -9,
         0,
         {{kDeepnetFile, -9}, {kCommonFile, -1}, {kDeepnetFile, -9}}},
        {"running without its library: the answer of the process stays",
         [](auto& t) {
             // The statuses -3 and -9 show which failure is returned. The library's -9 replaces
             // the lookup's -3, while the answer from the process is kept.
             t.fault("RegUtil_GetProductValueFromSubString", L"Deepnet Explorer", -3);
             t.runVersioned(30, kDeepnetRunning);
             t.fault("VersionUtil_GetProductVersion", kDeepnetRunningLibrary, -9);
         },
         -9,
         1,
         {{kDeepnetFile, -3}, {kDeepnetFile, -9}, {kDeepnetFile, -9}}},
        {"running, the second path lookup fails: the earlier status, the answer stays",
         [](auto& t) {
             t.fault("RegUtil_GetProductValueFromSubString", L"Deepnet Explorer", -3);
             t.runVersioned(30, kDeepnetRunning);
             t.versioned(kDeepnetRunningLibrary);
             // Lookups are counted from one: the first confirms the process, the second should
             // locate the library and fails. No newer status replaces -3, so that is what the
             // method returns.
             t.observed->failingPathLookup = 2;
         },
         -3,
         1,
         {{kDeepnetFile, -3}, {kDeepnetFile, -3}},
         std::vector<std::wstring>{L"paths Deepnet.exe", std::wstring(L"file ") + kDeepnetRunning,
                                   L"paths Deepnet.exe"}},
        {"running, the second path lookup succeeds with no path: as if it failed",
         [](auto& t) {
             t.runVersioned(30, kDeepnetRunning);
             t.versioned(kDeepnetRunningLibrary);
             t.observed->failingPathLookup = 2;
             // Success without a path gives the detector no directory to search. It must return
             // the earlier -1 and not take this 0 as the outcome.
             t.observed->failingPathLookupStatus = 0;
         },
         -1,
         1,
         {{kDeepnetFile, -1}, {kDeepnetFile, -1}}},
        {"running under a path that spells the name in another case",
         [](auto& t) {
             // The process is found in any case, but the library is not read after the second path
             // lookup: locating it needs the exact spelling Deepnet.exe.
             t.runVersioned(30, L"D:\\DE\\DEEPNET.EXE");
             t.versioned(kDeepnetRunningLibrary);
         },
         -1,
         1,
         {{kDeepnetFile, -1}, {kDeepnetFile, -1}},
         std::vector<std::wstring>{L"paths Deepnet.exe", L"file D:\\DE\\DEEPNET.EXE",
                                   L"paths Deepnet.exe"}},
        {"nothing found",
         [](auto&) {},
         -1,
         0,
         {{kDeepnetFile, -1}, {kCommonFile, -1}, {kDeepnetFile, -1}}},
    };
    runDetectorCases(DeepnetExplorerP2p_ISoftwareProduct_ProductVersion, cases);
}

// The entry must carry the exact name and its uninstall string the marker UNWISE.EXE in upper
// case. There is no other source, so any failure on this path is final.
TEST_F(ProductDetectorTest, FlashGetClassicNeedsItsExactEntryAndTheUpperCaseWiseUninstaller) {
    // UNWISE.EXE is followed by a log-file argument. Cutting at the marker removes it, so
    // flashget.exe is appended straight to the directory.
    const std::wstring uninstall =
        L"C:\\Program Files\\FlashGet\\UNWISE.EXE C:\\Program Files\\FlashGet\\INSTALL.LOG";
    const std::vector<DetectorCase> cases = {
        {"exact entry, flashget.exe versioned",
         [&](auto& t) {
             t.entry(L"FlashGet(JetCar)", {{L"UninstallString", uninstall}});
             t.versioned(L"C:\\Program Files\\FlashGet\\flashget.exe");
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"product C:\\Program Files\\FlashGet\\flashget.exe"}},
        {"unwise.exe in lower case: -1, no process fallback",
         [](auto& t) {
             t.entry(L"FlashGet(JetCar)",
                     {{L"UninstallString", L"C:\\Program Files\\FlashGet\\unwise.exe"}});
             t.versioned(L"C:\\Program Files\\FlashGet\\flashget.exe");
             // The file is versioned and the process runs, so the lower-case uninstaller name is
             // all that stands in the way.
             t.runVersioned(40, L"C:\\Program Files\\FlashGet\\flashget.exe");
         },
         -1,
         0,
         {{kFlashGetClassicFile, -1}},
         std::vector<std::wstring>{}},
        {"an entry whose name only contains the product name is not found",
         [&](auto& t) {
             // The name goes on after the closing bracket, so the exact lookup fails before the
             // uninstall string is read. The failure is recorded by the lookup and again on
             // return.
             t.entry(L"FlashGet(JetCar) 1.73", {{L"UninstallString", uninstall}});
             t.versioned(L"C:\\Program Files\\FlashGet\\flashget.exe");
         },
         -1,
         0,
         {{kFlashGetClassicFile, -1}, {kFlashGetClassicFile, -1}},
         std::vector<std::wstring>{}},
        {"flashget.exe unversioned",
         [&](auto& t) {
             // The marker is found but the machine has no flashget.exe. The failed read gives two
             // entries, where a missing marker gives one.
             t.entry(L"FlashGet(JetCar)", {{L"UninstallString", uninstall}});
         },
         -1,
         0,
         {{kFlashGetClassicFile, -1}, {kFlashGetClassicFile, -1}}},
    };
    runDetectorCases(FlashGetClassicP2p_ISoftwareProduct_ProductVersion, cases);
}

// It is enough that a matching entry has a DisplayVersion value. No version is read from a file
// and no process is checked.
TEST_F(ProductDetectorTest, FlashGetNeedsAnEntryWithADisplayVersion) {
    const std::vector<DetectorCase> cases = {
        {"entry with a display version",
         [](auto& t) {
             t.entry(L"FlashGet 1.9.6", {{L"DisplayVersion", L"1.9.6"}});
         },
         0,
         1,
         {},
         std::vector<std::wstring>{}},
        {"FlashGet(JetCar) counts too, whatever the value holds",
         [](auto& t) {
             // The name contains FlashGet and so matches. The value none is not parsed as a
             // version: its presence alone gives the answer.
             t.entry(L"FlashGet(JetCar)", {{L"DisplayVersion", L"none"}});
         },
         0,
         1,
         {}},
        {"entry without a display version",
         [](auto& t) {
             // The uninstall string would lead to a directory and the process is running, but this
             // detector uses neither.
             t.entry(L"FlashGet 3", {{L"UninstallString", L"C:\\FG\\UNWISE.EXE"}});
             t.runVersioned(40, L"C:\\FG\\FlashGet.exe");
         },
         -1,
         0,
         {{kFlashGetFile, -1}, {kFlashGetFile, -1}}},
        {"a failed lookup passes its own status on",
         [](auto& t) { t.fault("RegUtil_GetProductValueFromSubString", L"FlashGet", -4); },
         -4,
         0,
         {{kFlashGetFile, -4}, {kFlashGetFile, -4}}},
    };
    runDetectorCases(FlashGetP2p_ISoftwareProduct_ProductVersion, cases);
}

// The executable beside the uninstaller is tried first, then the running process. Both ways read
// the product version, and if both fail the status of the first is returned.
TEST_F(ProductDetectorTest, NeoNapsterIsFoundBesideItsWiseUninstallerOrRunning) {
    const std::wstring uninstall =
        L"C:\\Program Files\\NeoNapster\\UNWISE.EXE C:\\Program Files\\NeoNapster\\INSTALL.LOG";
    const std::wstring exe = L"C:\\Program Files\\NeoNapster\\NeoNapster.exe";
    const std::vector<DetectorCase> cases = {
        {"uninstall string with a log-file argument",
         [&](auto& t) {
             t.entry(L"NeoNapster 2.0", {{L"UninstallString", uninstall}});
             t.versioned(exe);
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"product " + exe}},
        {"uninstall string without UNWISE.EXE, running: the product version is read",
         [&](auto& t) {
             t.entry(L"NeoNapster", {{L"UninstallString", L"C:\\NN\\unwise.exe"}});
             t.run(50, exe);
             // There is no file version, so the answer shows that the process is confirmed by its
             // product version. The Deepnet check reads the file version at this point.
             t.file(exe, L"2.0", std::nullopt);
         },
         0,
         1,
         {},
         std::vector<std::wstring>{L"paths NeoNapster.exe", L"product " + exe}},
        {"executable beside the uninstaller unversioned, not running",
         [&](auto& t) {
             // The executable is absent. The entries are the failed read, the failed process check
             // and the status returned.
             t.entry(L"NeoNapster", {{L"UninstallString", uninstall}});
         },
         -1,
         0,
         {{kNeoNapsterFile, -1}, {kCommonFile, -1}, {kNeoNapsterFile, -1}}},
        {"no entry, not running: the lookup's status",
         [](auto& t) { t.fault("RegUtil_GetProductValueFromSubString", L"NeoNapster", -4); },
         -4,
         0,
         {{kNeoNapsterFile, -4}, {kCommonFile, -1}, {kNeoNapsterFile, -4}}},
    };
    runDetectorCases(NeoNapsterP2p_ISoftwareProduct_ProductVersion, cases);
}

constexpr const wchar_t* kSkypeExe = L"C:\\Program Files\\Skype\\Phone\\Skype.exe";

TEST_F(ProductDetectorTest, SkypeIsFoundThroughTheIconOfItsThreePointFiveEntryOrRunning) {
    const std::wstring exe = kSkypeExe;
    // Returns a function that fits the arrange field. The inner lambda copies the path and the
    // name because it runs later, when the outer call and its argument are gone.
    const auto skypeEntry = [exe](const std::wstring& displayName) {
        return [exe, displayName](ProductDetectorTest& t) {
            // The marker Skype.exe ends right before the icon index, so cutting there removes ,0
            // and leaves a plain path.
            t.entry(displayName, {{L"DisplayIcon", exe + L",0"}});
            t.file(exe, L"3.5.0.248", std::nullopt);
        };
    };
    const std::vector<DetectorCase> cases = {
        {"icon path with an index",
         skypeEntry(L"Skype\u2122 3.5"),
         0,
         1,
         {},
         std::vector<std::wstring>{L"product " + exe}},
        {"a display name that goes on after 3.5", skypeEntry(L"Skype\u2122 3.5.0.248"), 0, 1, {}},
        {"without the trade mark sign: not found",
         skypeEntry(L"Skype 3.5"),
         -1,
         0,
         {{kSkypeFile, -1}, {kCommonFile, -1}, {kSkypeFile, -1}},
         std::vector<std::wstring>{}},
        {"another sign is not the trade mark sign",
         skypeEntry(L"Skype\u00ae 3.5"),
         -1,
         0,
         {{kSkypeFile, -1}, {kCommonFile, -1}, {kSkypeFile, -1}}},
        {"another version: not found",
         skypeEntry(L"Skype\u2122 4.0"),
         -1,
         0,
         {{kSkypeFile, -1}, {kCommonFile, -1}, {kSkypeFile, -1}}},
        {"another version, running: the product version of the process is read",
         [&](auto& t) {
             // Calls the returned function at once, to combine the entry with a running process in
             // one row.
             skypeEntry(L"Skype\u2122 4.0")(t);
             t.run(60, exe);
         },
         0,
         1,
         {{kSkypeFile, -1}},
         std::vector<std::wstring>{L"paths Skype.exe", L"product " + exe}},
        {"quoted icon path: the quote stays, the process decides",
         [exe](auto& t) {
             // No quote rule applies to the icon path, so the opening quote stays and the read of
             // "C:\Program Files\Skype\Phone\Skype.exe fails. The process then supplies the path
             // without quotes.
             t.entry(L"Skype\u2122 3.5", {{L"DisplayIcon", L"\"" + exe + L"\",0"}});
             t.run(60, exe);
             t.file(exe, L"3.5", std::nullopt);
         },
         0,
         1,
         {{kSkypeFile, -1}},
         std::vector<std::wstring>{L"product \"" + exe, L"paths Skype.exe", L"product " + exe}},
        {"icon path without Skype.exe, not running",
         [](auto& t) {
             // Without the marker there is no path to read, and this leaves no entry. The first
             // one recorded belongs to the process check.
             t.entry(L"Skype\u2122 3.5", {{L"DisplayIcon", L"C:\\Skype\\skype.ico"}});
         },
         -1,
         0,
         {{kCommonFile, -1}, {kSkypeFile, -1}}},
    };
    runDetectorCases(SkypeP2p_ISoftwareProduct_ProductVersion, cases);
}

// The Phex method combines two database-driven methods: it reads whatever inputs they read.
constexpr int32_t kPhexById = 8550;

// The version-string method runs first and, if it answers, is final. The command-line method is
// asked only after that, and its success turns the result into one answer with status 0.
TEST_F(ProductDetectorTest, PhexTakesTheVersionStringOrAMatchingCommandLine) {
    // Both methods that Phex calls must receive its own lookup keys.
    const auto phexInputs = [](ProductDetectorTest& t, int32_t productId) {
        // One record feeds both methods: the display name and registry key lead to the version
        // string, the process name and arguments to the command line.
        t.machine->setInputs(productId, kLookupKey2, kLookupKey3,
                             {inputRecord({{kDisplayName, L"Phex"},
                                           {kRegistryKey, L"DisplayVersion"},
                                           {kProcessName, L"javaw.exe"},
                                           {kProcessArguments, L"phex.jar"}})});
    };
    // javaw.exe without a full path: the version-string method's process fallback cannot confirm
    // it, only the command line can.
    const auto javaw = [](ProductDetectorTest& t, const std::wstring& commandLine) {
        SimProcess process;
        process.pid = 70;
        process.name = L"javaw.exe";
        process.commandLine = commandLine;
        // The process is moved in, so it must not be used after this line.
        ASSERT_EQ(t.machine->addProcess(std::move(process)), "");
    };
    const std::vector<DetectorCase> cases = {
        {"uninstall value with a version string: final, the command line is not looked at",
         [&](auto& t) {
             phexInputs(t, kPhexById);
             t.entry(L"Phex 3.4", {{L"DisplayVersion", L"3.4.2.116"}});
             javaw(t, L"javaw -jar C:\\Phex\\phex.jar");
         },
         0,
         1,
         {},
         std::nullopt,
         kPhexById},
        {"no entry, a matching command line: one answer, not the running flag",
         [&](auto& t) {
             phexInputs(t, kPhexById);
             // The single entry comes from the version-string method, which finds neither an
             // uninstall entry nor a confirmed process. The command line then supplies the answer.
             javaw(t, L"javaw -jar C:\\Phex\\phex.jar");
         },
         0,
         1,
         {{kCommonFile, -1}},
         std::nullopt,
         kPhexById},
        {"a value without a version string, a matching command line",
         [&](auto& t) {
             // A second id for which the command-line check answers. The inputs are stored under
             // the same id that the row passes.
             phexInputs(t, 8170);
             t.entry(L"Phex", {{L"DisplayVersion", L"unknown"}});
             javaw(t, L"javaw -jar C:\\Phex\\phex.jar");
         },
         0,
         1,
         {},
         std::nullopt,
         8170},
        {"a value without a version string, the command line differs in case",
         [&](auto& t) {
             phexInputs(t, kPhexById);
             t.entry(L"Phex", {{L"DisplayVersion", L"unknown"}});
             // The argument phex.jar is compared with regard to case, so PHEX.JAR does not match.
             // The method returns -1 without recording anything.
             javaw(t, L"javaw -jar C:\\Phex\\PHEX.JAR");
         },
         -1,
         0,
         {},
         std::nullopt,
         kPhexById},
        {"the command-line check answers only for its own product ids",
         [&](auto& t) {
             // Inputs and command line would match, but the check does not answer for 8600. Both
             // methods fail, and each leaves an entry.
             phexInputs(t, 8600);
             javaw(t, L"javaw -jar C:\\Phex\\phex.jar");
         },
         -1,
         0,
         {{kCommonFile, -1}, {kCommonFile, -1}},
         std::nullopt,
         8600},
        {"no inputs for the product",
         [](auto&) {},
         -1,
         0,
         {{kCommonFile, -1}},
         std::nullopt,
         kPhexById},
    };
    runDetectorCases(PhexP2p_ProductVersion, cases);
}

// The null check must come before the id check and every lookup.
TEST_F(ProductDetectorTest, EveryDetectorRefusesANullResultWithoutTouchingTheMachine) {
    entry(L"Azureus", {{L"UninstallString", kAzureusUninstall}});
    runVersioned(10, kRunningAzureus);
    inputs(kPhexById, {{{kProcessName, L"Azureus.exe"}, {kProcessArguments, L""}}});
    // The detectors share one signature, so a single loop can call them all.
    for (MethodFn method : {AzureusAndVuzep2p_ISoftwareProduct_ProductVersion,
                            BitTorrentP2p_ISoftwareProduct_ProductVersion,
                            DeepnetExplorerP2p_ISoftwareProduct_ProductVersion,
                            FlashGetClassicP2p_ISoftwareProduct_ProductVersion,
                            FlashGetP2p_ISoftwareProduct_ProductVersion,
                            NeoNapsterP2p_ISoftwareProduct_ProductVersion, PhexP2p_ProductVersion,
                            SkypeP2p_ISoftwareProduct_ProductVersion}) {
        // The id is valid for the Azureus and Vuze method, so its -1 comes from the null result
        // and not from a refused id.
        EXPECT_EQ(method(kAzureus, 0, 0, nullptr, nullptr, nullptr), -1);
    }
    EXPECT_TRUE(observed->calls.empty());
    // A null result leaves no entry, whereas a refused product id is recorded once.
    EXPECT_TRUE(recordedEntries().empty());
}

}  // namespace products_test
}  // namespace p2pdetect::testing::products
