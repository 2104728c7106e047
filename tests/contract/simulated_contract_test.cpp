// The contract of the platform primitives on the simulated platform: a machine built by the test,
// its processes added as the programs start (each with the account it runs as), its keys and files
// put when it is made.
#include <memory>
#include <string>
#include <vector>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "contract/PlatformContract.h"

namespace TALVO::contract {
namespace simulated_contract_test {

// Fills a new SimulatedMachine for each environment and hands its platform to the contract suite.
// The constructor states which facts are not offered, then writes the registry keys, files and
// core library, so these stand before a test asks for the platform. Processes come later: start
// and its two variants go through add, which puts a row in the machine's table and returns a
// handle. Handles and environment share the machine, so a handle sees a termination made through
// the platform by looking for its pid in that table.
constexpr const wchar_t* kFolder = L"C:\\contract\\";

std::wstring fullKeyPath(const KeyFact& key) {
    if (key.place == KeyPlace::User) {
        return L"HKEY_CURRENT_USER\\" + key.path;
    }
    // Takes the text after the first backslash, so SOFTWARE\Acme\App becomes
    // HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Acme\App. This relies on the path starting with
    // SOFTWARE\, as KeyFact requires of machine keys.
    if (key.place == KeyPlace::Machine32) {
        // The 32-bit view of SOFTWARE is its Wow6432Node, as on a 64-bit Windows.
        const std::wstring below = key.path.substr(key.path.find(L'\\') + 1);
        return L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" + below;
    }
    return L"HKEY_LOCAL_MACHINE\\" + key.path;
}

// A process of the simulated table, there until a termination ends it.
class SimulatedProcess final : public TestProcess {
  public:
    SimulatedProcess(std::shared_ptr<SimulatedMachine> machine, int32_t pid,
                     std::wstring commandLine, std::vector<std::wstring> arguments)
        : machine_(std::move(machine)),
          pid_(pid),
          commandLine_(std::move(commandLine)),
          arguments_(std::move(arguments)) {}

    int32_t pid() const override { return pid_; }
    std::wstring commandLine() const override { return commandLine_; }
    std::vector<std::wstring> arguments() const override { return arguments_; }
    // Searches the table anew on each call and keeps no state of its own, so the answer follows
    // whatever the platform did last.
    bool running() const override {
        for (const SimProcess& p : machine_->processes()) {
            if (p.pid == pid_) {
                return true;
            }
        }
        return false;
    }
    // The wait time is ignored: the answer is whether the pid has left the table by now.
    bool endedWithin(int) const override { return !running(); }
    bool endedByATermination() override { return !running(); }
    // Nothing but a termination ends a simulated process, and nothing holds it after.
    void end() override {
        Termination what = Termination::Survived;
        machine_->platform()->terminateProcess(pid_, what);
    }
    // Judges by the table and not by the outcome that end() discards, so a process still listed
    // after the termination gives false.
    bool forget() override {
        end();
        return !running();
    }

  private:
    std::shared_ptr<SimulatedMachine> machine_;
    int32_t pid_;
    std::wstring commandLine_;
    std::vector<std::wstring> arguments_;
};

class SimulatedEnvironment final : public Environment {
  public:
    // The capability texts left unset stay empty, which P2P_REQUIRE takes as offered, so those
    // tests run here. The virtual calls below resolve to this class's own overrides, and machine_
    // already exists through its member initializer.
    SimulatedEnvironment() {
        capabilities_.endedStillHeld = "a simulated process leaves the table when it ends";
        capabilities_.listsItself = "the test program does not run on a simulated machine";
        // Copies the reason just set, so it must stay after the listsItself assignment.
        capabilities_.ownCommandLine = capabilities_.listsItself;
        capabilities_.typedValues = "a simulated key holds string values only";
        capabilities_.vanishingKeys = "a simulated key is never removed";
        capabilities_.changingFiles = "a simulated file changes only by being put anew, whole";
        capabilities_.fixedVersionRecords =
            "a simulated file's version resource holds its two texts only";
        capabilities_.refusedTerminationOutcome = Outcome::Other;
        capabilities_.defaultView = RegistryView::Bits64;
        capabilities_.everyFileHasAVersionRecord = true;

        for (const KeyFact& key : registryFacts(tag())) {
            const std::wstring path = fullKeyPath(key);
            // An empty string means success. EXPECT records a failure and lets the constructor go
            // on with the other keys.
            EXPECT_EQ(machine_->addRegistryKey(path), "") << CStringUtils::WStringToString(path);
            for (const ValueFact& value : key.values) {
                // Values of other kinds are left out, in step with the typedValues reason above;
                // their key is still added.
                if (value.kind == ValueKind::String) {
                    EXPECT_EQ(machine_->setRegistryValue(path, value.name, value.text), "");
                }
            }
        }
        for (const FileFact& fact : fileFacts()) {
            SimFile file;
            // An empty fact gets no entry in bytes, only the size 0 set below.
            if (!fact.content.empty()) {
                file.bytes = {{0, fact.content}};
            }
            file.size = fact.content.size();
            machine_->addFile(pathOf(fact.name), file);
        }
        SimFile versioned;
        versioned.bytes = {{0, "MZ"}};
        // Both texts come from versionFacts(), which the suite also reads, so the file and the
        // expectation cannot drift apart.
        versioned.productVersion = versionFacts().productVersion;
        versioned.fileVersion = versionFacts().fileVersion;
        machine_->addFile(pathOf(kVersionedFile), versioned);
        SimFile locked;
        locked.bytes = {{0, "locked"}};
        locked.canOpen = false;
        machine_->addFile(unopenableFile(), locked);
        machine_->setCoreLibrary(coreLibrary());
    }

    std::shared_ptr<Platform> platform() override { return machine_->platform(); }
    // A constant is enough, because each environment has a machine of its own and equal names in
    // two tests do not meet.
    std::wstring tag() const override { return L"P2PContract"; }

    std::wstring executable(const std::wstring& exe) override { return kFolder + exe; }
    std::unique_ptr<TestProcess> start(const std::wstring& path, const Program& program) override {
        // Prefers the text given and falls back to the one shown. With shown "-a 1" and nothing
        // given, X.exe gets the line "C:\contract\X.exe" -a 1, its path in quotes; with both
        // empty, no trailing space is added. The expected arguments are taken from the program,
        // not split from this text.
        const std::wstring& tail = program.given.empty() ? program.shown : program.given;
        std::vector<std::wstring> arguments{path};
        arguments.insert(arguments.end(), program.arguments.begin(), program.arguments.end());
        return add(path, L"\"" + path + L"\"" + (tail.empty() ? L"" : L" " + tail), arguments,
                   SimProcess::Termination::Ok);
    }
    std::unique_ptr<TestProcess> startRefusingTermination(const std::wstring& path) override {
        return add(path, L"\"" + path + L"\"", {path}, SimProcess::Termination::Fail);
    }
    std::unique_ptr<TestProcess> startSurvivingTermination(const std::wstring& path) override {
        return add(path, L"\"" + path + L"\"", {path}, SimProcess::Termination::Survive);
    }
    Itself itself() const override { return {}; }
    std::wstring accountName() const override { return L"CONTRACT\\ann"; }

    std::wstring pathOf(const std::wstring& name) const override { return kFolder + name; }
    std::wstring unopenableFile() override { return pathOf(L"locked.bin"); }
    std::size_t openDescriptors() const override { return machine_->openDescriptorCount(); }
    // The fixed record keeps its defaults, since fixedVersionRecords is declared as not offered.
    VersionFacts versionFacts() const override {
        VersionFacts facts;
        facts.productVersion = L"3.10.200.4000";
        facts.fileVersion = L"7.65535.5.1024";
        return facts;
    }
    std::wstring coreLibrary() const override { return L"C:\\Program Files\\Host\\TALVOCore.dll"; }

  private:
    std::unique_ptr<TestProcess> add(const std::wstring& path, std::wstring commandLine,
                                     std::vector<std::wstring> arguments,
                                     SimProcess::Termination termination) {
        // Pids run 1204, 1208, 1212 and so on. The counter moves on even when addProcess fails, so
        // a pid is not handed out twice in one environment.
        const int32_t pid = nextPid_;
        nextPid_ += 4;
        // The machine gets a copy of the command line; the move into the handle has to come after
        // it.
        const std::string added = machine_->addProcess(
            SimProcess{pid, path, L"", commandLine, termination, accountName()});
        EXPECT_EQ(added, "");
        if (!added.empty()) {
            return nullptr;
        }
        return std::make_unique<SimulatedProcess>(machine_, pid, std::move(commandLine),
                                                  std::move(arguments));
    }

    // Shared with each SimulatedProcess, so a handle can still query the table if it outlives the
    // environment.
    std::shared_ptr<SimulatedMachine> machine_ = std::make_shared<SimulatedMachine>();
    int32_t nextPid_ = 1204;
};

std::unique_ptr<Environment> openSimulated() {
    return std::make_unique<SimulatedEnvironment>();
}

P2P_PLATFORM_CONTRACT(Simulated, openSimulated);

}  // namespace simulated_contract_test
}  // namespace TALVO::contract
