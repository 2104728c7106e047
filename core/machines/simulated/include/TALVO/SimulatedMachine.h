// SimulatedMachine: a Windows machine held in memory, for tests and for replaying a machine
// description (docs/machine-description.md gives the format; MachineDescription.h loads it).
// This library is linked by the host and the tests; the shipped core does not carry it.
//
// It has processes in a table order, uninstall entries in enumeration order, other registry
// keys, files with version texts and sparse bytes, the path of the loaded core library, settings,
// the host's product database (method inputs) and faults. It is assembled from three parts:
//
// * the simulated platform: the platform primitives (Platform.h) answered from what was built,
//   under the core's own operations (CoreMachine), so the lookups, searches and matching rules
//   are the core's, exactly as on a live machine;
// * the faults: a layer over the operations (and over the host services) that makes chosen
//   calls return a chosen status and out-values instead;
// * the host services (HostServices.h): the method inputs and the settings.
//
// Registry: the uninstall entries are the subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall. Keys are as written in
// the default and the 64-bit view; the 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE is its
// Wow6432Node subkey, as on 64-bit Windows.
//
// Thread safety: every operation, builder and observer may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TALVO/DetectionDatabaseFile.h"
#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/typeProperty.h"

namespace TALVO {

struct SimProcess {
    enum class Termination {
        Ok,       // a termination ends the process and it leaves the table
        Survive,  // the termination call succeeds but terminates nothing; the process stays
        Fail,     // the termination call fails with -1 (Other)
        Deny,     // the termination is refused (AccessDenied), as another user's process is
    };
    int32_t pid = 0;
    std::optional<std::wstring> path;         // absent: no full path can be found for it
    std::wstring name;                        // empty: the part of `path` after its last backslash
    std::optional<std::wstring> commandLine;  // absent: `path` in double quotes
    Termination termination = Termination::Ok;
    // The account it runs as ("ann", "PC\ann"); absent: the machine cannot tell (Other).
    std::optional<std::wstring> user = std::nullopt;
    // Without a path, why: NotFound (none to find), AccessDenied or Other (it could not be read).
    Outcome pathOutcome = Outcome::NotFound;
};

using SimValues = std::vector<std::pair<std::wstring, std::wstring>>;  // value name -> string

struct SimUninstallEntry {
    std::wstring key;  // empty: "entryN", N its 1-based position
    SimValues values;
};

struct SimFile {
    std::optional<std::wstring> productVersion;  // absent: the product version read fails
    std::optional<std::wstring> fileVersion;     // absent: the file version read fails
    // Byte runs at offsets; every other byte is 0.
    std::vector<std::pair<uint64_t, std::string>> bytes;
    std::optional<uint64_t> size;  // absent: the end of the last byte run
    bool canOpen = true;           // false: the file exists but cannot be opened
};

// One injected fault: the first fault whose `op` (and `arg`, when given) matches a call makes
// that call return `status`; with a non-negative status the given out-values come with it.
// `op` is a name of simulatedOperationNames(), optionally with its class ("CRegKey::Open"); a
// fault naming no operation never matches. List out-parameters are emptied on every fault.
// A fault of Crypt_From_File_To_Data is a fault of the read of that file: its `text` stands for
// the file's (encrypted) content.
struct SimFault {
    std::string op;  // operation name, e.g. "GetProcessIdByEXE"
    std::optional<std::variant<std::wstring, int64_t>> arg;  // the call's first argument
    int32_t status = -1;
    std::optional<int32_t> pid;
    std::optional<std::vector<int32_t>> pids;
    std::optional<std::vector<std::wstring>> paths;
    std::optional<std::vector<std::wstring>> names;
    std::optional<std::wstring> text;
    std::optional<int32_t> terminated;
};

// Names of the operations a fault may name.
const std::vector<std::string>& simulatedOperationNames();

namespace sim_internal {
class SimulatedPlatform;
class FaultList;
class DescriptionServices;

// The parts of a simulated machine; a base of SimulatedMachine so that they exist before the
// operations built on them.
struct SimulationParts {
    SimulationParts();
    std::shared_ptr<SimulatedPlatform> simPlatform;
    std::shared_ptr<TerminationRecorder> simRecorder;  // over `simPlatform`
    std::shared_ptr<FaultList> simFaults;
    std::shared_ptr<DescriptionServices> simServices;
};
}  // namespace sim_internal

class SimulatedMachine : private sim_internal::SimulationParts, public MachineWrapper {
  public:
    static constexpr const wchar_t* kDatabaseFileName = kDetectionDatabaseFileName;

    SimulatedMachine();
    ~SimulatedMachine() override;

    // --- Building. Each returns an error text, empty on success.
    std::string addProcess(SimProcess process);  // pid positive and unique; name or path given
    // A machine on which no process runs (a Windows volume read from outside): it has none, and
    // the platform says so (Platform::runsProcesses).
    void setRunsProcesses(bool runs);
    // Why the registry may lag behind the machine's (Platform::registryLag), as a snapshot of a
    // Wine prefix whose server ran records it; none: it does not.
    void setRegistryLag(std::optional<RegistryLag> lag);
    // A part of the registry that could not be read (Platform::unreadableSources).
    void addUnreadableSource(UnreadableSource source);
    // Room for this many more processes, as a loader that knows their number asks.
    void reserveProcesses(std::size_t count);
    void addUninstallEntry(SimUninstallEntry entry);
    // `keyPath` begins with "HKEY_LOCAL_MACHINE\" or "HKEY_CURRENT_USER\".
    std::string setRegistryValue(const std::wstring& keyPath, const std::wstring& valueName,
                                 const std::wstring& value);
    std::string addRegistryKey(const std::wstring& keyPath);
    // The key and its values at once, each value set as setRegistryValue sets it.
    std::string addRegistryKey(const std::wstring& keyPath, SimValues values);
    void addFile(const std::wstring& path, SimFile file);
    void setCoreLibrary(const std::wstring& path);
    // Encrypts `text` with `hexKey` as the database tool does and stores it as the detection
    // database file in the directory of the core library (which must be set first).
    std::string setDetectionDatabase(const std::string& hexKey, const std::string& text);
    void setSetting(const std::wstring& name, const std::wstring& value);
    // The method inputs of (product, key2, key3); a negative `status` makes the lookup fail.
    void setInputs(int32_t productId, int32_t key2, int32_t key3, std::vector<typeProperty> records,
                   int32_t status = 0);
    void addFault(SimFault fault);

    // --- Observing.
    // Pids that this machine's terminations ended since the last call, in order.
    std::vector<int32_t> takeTerminatedPids();
    // The process table in order, each name filled in from its path where none was given.
    std::vector<SimProcess> processes() const;
    // Descriptors currently open (a test checks that every opened file was closed).
    std::size_t openDescriptorCount() const;

    // --- The parts, for a host that assembles its own machine (with its own layers between
    // the primitives and the operations).
    // The primitives answered from what was built.
    std::shared_ptr<Platform> platform() const;
    // This machine's faults as a layer over `operations` (the core's operations on platform()).
    std::shared_ptr<Machine> faultsOver(std::shared_ptr<Machine> operations) const;
    // The method inputs and settings, with their faults.
    std::shared_ptr<HostServices> services() const;
};

// Puts a simulated machine and its host services in use (null: neither).
void useSimulation(const std::shared_ptr<SimulatedMachine>& machine);

}  // namespace TALVO
