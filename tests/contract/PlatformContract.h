// The contract of the platform primitives (TALVO/Platform.h), written once and run on every
// platform: the processes a test starts, listed, read, named by their account and ended; registry
// keys and values that a test wrote, in each view; files read at offsets and whole, their stamps
// and version resources; the loaded core library; and the outcomes of things that are not there.
//
// Each platform is one factory: it makes, for each test, an Environment that holds a platform
// and the facts below (the files and registry keys written, the programs ready to start) and
// says which facts it cannot offer and why. A contract test that needs a fact the platform
// cannot offer is skipped with that reason. A platform gets the suite by its factory and one
// instantiation (P2P_PLATFORM_CONTRACT), in a test program of its own (tests/contract).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TALVO/Platform.h"

namespace TALVO::contract {

// --- The facts.

// A product-like program that the process tests start, in copies, as the executable
// BASE-TAG.exe.
struct Program {
    std::wstring base;
    int copies = 1;
    std::vector<std::wstring> arguments;  // after its path
    // The arguments as a command line shows them, quoted as Windows quotes them.
    std::wstring shown;
    // Where a platform takes a command line as text: the text given, which splits into the same
    // arguments; empty: `shown`.
    std::wstring given;
};
const std::vector<Program>& programs();

// What a registry value holds as written: a string of one of the two string types, the bytes of
// a REG_SZ as they are (no terminator), or a value of another type.
enum class ValueKind { String, ExpandString, RawString, Dword, Binary, MultiString };

struct ValueFact {
    std::wstring name;
    ValueKind kind = ValueKind::String;
    std::wstring text;  // String, ExpandString, RawString
    std::string data;   // Dword, Binary, MultiString: the bytes as stored

    // Its registry type (REG_SZ, ...), and its bytes as the registry stores them: strings in
    // UTF-16LE, with their terminator but for RawString.
    uint32_t type() const;
    std::string stored() const;
};

// Where a key is written: the local machine in either view, or the current user.
enum class KeyPlace { Machine64, Machine32, User };

struct KeyFact {
    KeyPlace place = KeyPlace::Machine64;
    std::wstring path;  // below the root; the machine's keys lie below "SOFTWARE\"
    std::vector<ValueFact> values;
};

// The keys that every registry holds for a test: `tag` makes their names unique.
std::vector<KeyFact> registryFacts(const std::wstring& tag);

// The files that every platform holds for a test, by name, in one folder.
struct FileFact {
    std::wstring name;
    std::string content;
};
const std::vector<FileFact>& fileFacts();
// The name of the fact file that carries a version resource (its content is the platform's).
inline constexpr const wchar_t* kVersionedFile = L"Versioned.exe";

// --- What a platform offers.

// Each names why the platform cannot offer that fact; empty where it can.
struct Capabilities {
    std::string processes;            // processes the test starts, listed, read and ended
    std::string endedStillHeld;       // a process that ended but is held by the test: Gone
    std::string pidZeroIsNone;        // pid 0 names no process
    std::string listsItself;          // the test program is in the table
    std::string namedRows;            // every row of a listing has a name
    std::string ownCommandLine;       // the test program's own command line is known
    std::string processUsers;         // the account each process runs as
    std::string refusedTermination;   // a process whose termination the platform refuses
    std::string survivedTermination;  // a process that survives a termination that succeeds
    std::string registry;             // the keys of registryFacts
    std::string separate32BitView;    // a 32-bit view of the local machine apart from the 64-bit
    std::string typedValues;          // values of other types, and raw string bytes
    std::string vanishingKeys;        // a key deleted while it is open
    std::string files;                // the files of fileFacts
    std::string unopenableFiles;      // a file that exists but may not be opened
    std::string offsetsBeyondInt64;   // reads at offsets beyond 2^63 - 1 (of no file)
    std::string changingFiles;        // a file written in place and one renamed over it
    std::string versionResources;     // kVersionedFile with a version resource
    std::string fixedVersionRecords;  // the fixed record of that resource
    std::string loadedLibraries;      // the core library, loaded
    // How a refused termination ends.
    Outcome refusedTerminationOutcome = Outcome::AccessDenied;
    // The view of the local machine that RegistryView::Default opens.
    RegistryView defaultView = RegistryView::Bits32;
    // The system may report a path in another case than it was given, and compares ignoring case.
    bool pathsIgnoreCase = false;
    // Every file has a version record, empty where it has no version texts (Ok, no texts).
    bool everyFileHasAVersionRecord = false;
};

// A process that a test started on the platform; ended when destroyed.
class TestProcess {
  public:
    virtual ~TestProcess() = default;
    virtual int32_t pid() const = 0;
    // The command line the platform must show for it, and the arguments that it splits into as
    // a Windows program splits its command line (its image path first).
    virtual std::wstring commandLine() const = 0;
    virtual std::vector<std::wstring> arguments() const = 0;
    // It has not ended.
    virtual bool running() const = 0;
    // It ended within `ms`.
    virtual bool endedWithin(int ms) const = 0;
    // It ended as the platform's terminations end a process (on Linux, by SIGKILL).
    virtual bool endedByATermination() = 0;
    // Ends it by the test's own means and waits until it has ended; the test still holds it, so
    // that its pid stays taken where the system keeps it (endedStillHeld).
    virtual void end() = 0;
    // Ends it and lets it go, until the system has forgotten its pid; whether it did.
    virtual bool forget() = 0;
};

// The test program itself, as the machine that runs it shows it.
struct Itself {
    int32_t pid = 0;
    std::wstring exe;                         // its executable's file name
    std::optional<std::wstring> path;         // its full path, where the platform tells it
    std::optional<std::wstring> commandLine;  // where known (ownCommandLine)
};

// What the platform should report for kVersionedFile.
struct VersionFacts {
    FixedFileInfo fixed;
    std::wstring productVersion;
    std::wstring fileVersion;
};

// One platform holding the facts, for one test: the registry keys and files written when it is
// made, the programs started by the test.
class Environment {
  public:
    virtual ~Environment() = default;
    virtual std::shared_ptr<Platform> platform() = 0;
    const Capabilities& capabilities() const { return capabilities_; }
    // A text unique to this test, in the names of its executables and keys.
    virtual std::wstring tag() const = 0;

    // --- Processes.
    // The executable `exe` made ready to start; its full path as the platform lists it.
    virtual std::wstring executable(const std::wstring& exe) = 0;
    // One process of `program` from that executable, started and running.
    virtual std::unique_ptr<TestProcess> start(const std::wstring& path,
                                               const Program& program) = 0;
    // A process whose termination the platform refuses, or one that survives it.
    virtual std::unique_ptr<TestProcess> startRefusingTermination(const std::wstring& path) {
        (void)path;
        return nullptr;
    }
    virtual std::unique_ptr<TestProcess> startSurvivingTermination(const std::wstring& path) {
        (void)path;
        return nullptr;
    }
    virtual Itself itself() const = 0;
    // The account that the test program and the processes it starts run as, as the platform
    // names it (processUsers).
    virtual std::wstring accountName() const { return {}; }

    // --- Registry.
    // Deletes a key that registryFacts wrote (vanishingKeys).
    virtual void deleteKey(const KeyFact& key) { (void)key; }

    // --- Files.
    // The path by which the platform names the fact file `name`, and its folder's separator.
    virtual std::wstring pathOf(const std::wstring& name) const = 0;
    virtual wchar_t separator() const { return L'\\'; }
    // A file that exists but may not be opened (unopenableFiles).
    virtual std::wstring unopenableFile() { return {}; }
    // Changing a fact file (changingFiles): its times set a minute back; one byte written in
    // place, the size kept; another file of the same size and write time renamed over it.
    virtual void setWrittenAMinuteAgo(const std::wstring& name) { (void)name; }
    virtual void writeInPlace(const std::wstring& name) { (void)name; }
    virtual void replaceKeepingSizeAndTime(const std::wstring& name) { (void)name; }
    // How many descriptors the platform holds open.
    virtual std::size_t openDescriptors() const = 0;
    // What kVersionedFile's version resource tells (versionResources).
    virtual VersionFacts versionFacts() const { return {}; }
    // Files besides the fact files that have no version resource.
    virtual std::vector<std::wstring> filesWithoutVersion() const { return {}; }

    // --- Loaded libraries.
    // The core library's full path, and whether a path the platform reported names it.
    virtual std::wstring coreLibrary() const = 0;
    virtual bool sameFile(const std::wstring& reported, const std::wstring& expected) const {
        return reported == expected;
    }

  protected:
    Capabilities capabilities_;
};

struct PlatformFactory {
    const char* name;
    std::unique_ptr<Environment> (*open)();
};
// A factory shows as its platform's name, in the names of the tests too.
inline void PrintTo(const PlatformFactory& factory, std::ostream* out) {
    *out << factory.name;
}

// --- The suite.

class PlatformContractTest : public ::testing::TestWithParam<PlatformFactory> {
  protected:
    // The processes of one program, started under one executable.
    struct Started {
        const Program* program = nullptr;
        std::wstring exe;
        std::wstring path;
        std::vector<std::unique_ptr<TestProcess>> runs;
    };

    void SetUp() override;
    void TearDown() override;

    Environment& env() { return *env_; }
    Platform& platform() { return *platform_; }
    const Capabilities& caps() const { return env_->capabilities(); }
    // Starts every program's copies (after the processes fact is required).
    void startPrograms();
    const Started& startedAs(const std::wstring& base) const;
    std::vector<TestProcess*> allRuns() const;
    // Whether a path the platform reported is `expected`.
    bool samePath(const std::wstring& reported, const std::wstring& expected) const;

    std::unique_ptr<Environment> env_;
    std::shared_ptr<Platform> platform_;
    std::vector<Started> started_;
};

// Skips the test where the platform cannot offer the fact, naming why.
#define P2P_REQUIRE(fact)                                                               \
    do {                                                                                \
        if (!caps().fact.empty()) {                                                     \
            GTEST_SKIP() << GetParam().name << " offers no " #fact ": " << caps().fact; \
        }                                                                               \
    } while (false)

}  // namespace TALVO::contract

// Runs the contract suite on the platforms that `open` (std::unique_ptr<Environment>()) makes,
// under `Name`; used within namespace TALVO::contract.
#define P2P_PLATFORM_CONTRACT(Name, open)                \
    INSTANTIATE_TEST_SUITE_P(Name, PlatformContractTest, \
                             ::testing::Values(PlatformFactory{#Name, &open}))
