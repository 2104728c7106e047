/*
 * Puts a described machine together from shared parts and offers one front for building and
 * observing it. Descriptions go to the platform, while settings, inputs and the database key go to
 * the services. Operations pass through the fault layer to the core machine, then to the
 * termination recorder and the platform. The core library must be set before the detection
 * database, because the database's path is derived from it.
 */
#include "TALVO/SimulatedMachine.h"

#include <utility>

#include "Faults.h"
#include "SimulatedPlatform.h"
#include "TALVO/DatabaseCipher.h"

namespace TALVO {

namespace sim_internal {

SimulationParts::SimulationParts()
    : simPlatform(std::make_shared<SimulatedPlatform>()),
      simRecorder(std::make_shared<TerminationRecorder>(simPlatform)),
      simFaults(std::make_shared<FaultList>()),
      simServices(std::make_shared<DescriptionServices>(simFaults)) {}

}  // namespace sim_internal

SimulatedMachine::SimulatedMachine()
    : SimulationParts(),
      MachineWrapper(std::make_shared<sim_internal::FaultLayer>(
          std::make_shared<CoreMachine>(simRecorder), simFaults)) {}

SimulatedMachine::~SimulatedMachine() = default;

// --- Building.

void SimulatedMachine::setRunsProcesses(bool runs) {
    simPlatform->setRunsProcesses(runs);
}

void SimulatedMachine::setRegistryLag(std::optional<RegistryLag> lag) {
    simPlatform->setRegistryLag(std::move(lag));
}

void SimulatedMachine::addUnreadableSource(UnreadableSource source) {
    simPlatform->addUnreadableSource(std::move(source));
}

std::string SimulatedMachine::addProcess(SimProcess process) {
    // The text returned is the reason for a refusal, and is empty when the process was added; the
    // registry setters below answer in the same way.
    return simPlatform->addProcess(std::move(process));
}

void SimulatedMachine::reserveProcesses(std::size_t count) {
    simPlatform->reserveProcesses(count);
}

void SimulatedMachine::addUninstallEntry(SimUninstallEntry entry) {
    simPlatform->addUninstallEntry(std::move(entry));
}

std::string SimulatedMachine::setRegistryValue(const std::wstring& keyPath,
                                               const std::wstring& valueName,
                                               const std::wstring& value) {
    return simPlatform->setRegistryValue(keyPath, valueName, value);
}

std::string SimulatedMachine::addRegistryKey(const std::wstring& keyPath) {
    return simPlatform->addRegistryKey(keyPath);
}

std::string SimulatedMachine::addRegistryKey(const std::wstring& keyPath, SimValues values) {
    return simPlatform->addRegistryKey(keyPath, std::move(values));
}

void SimulatedMachine::addFile(const std::wstring& path, SimFile file) {
    simPlatform->addFile(path, std::move(file));
}

void SimulatedMachine::setCoreLibrary(const std::wstring& path) {
    simPlatform->setCoreLibrary(path);
}

std::string SimulatedMachine::setDetectionDatabase(const std::string& hexKey,
                                                   const std::string& text) {
    // This is a copy of the path as it stands now. Setting another core library later does not
    // move a database already stored.
    const std::optional<std::wstring> library = simPlatform->coreLibrary();
    if (!library) {
        return "the core library must be set first: the database file is stored beside it";
    }
    std::string encrypted;
    const int32_t status = DatabaseCipher::encrypt(text, hexKey, encrypted);
    if (status == cipher_status::kBadKey) {
        return "the key must be 48 hexadecimal digits";
    }
    if (status != cipher_status::kOk) {
        return "encrypting the database failed with status " + std::to_string(status);
    }
    const auto slash = library->find_last_of(L"\\/");
    // The folder keeps its last separator: "C:\App\core.dll" gives "C:\App\" followed by the
    // database's file name. A library path without a separator gives the bare file name.
    std::wstring path =
        slash == std::wstring::npos ? std::wstring() : library->substr(0, slash + 1);
    path += kDatabaseFileName;
    SimFile file;
    file.bytes.emplace_back(0, std::move(encrypted));
    // File and key are stored only after encryption succeeded, so a refused key or a failed
    // encryption leaves the earlier database and its key in place.
    simPlatform->addFile(path, std::move(file));
    simServices->setDatabaseKey(hexKey);
    return {};
}

void SimulatedMachine::setSetting(const std::wstring& name, const std::wstring& value) {
    simServices->setSetting(name, value);
}

void SimulatedMachine::setInputs(int32_t productId, int32_t key2, int32_t key3,
                                 std::vector<typeProperty> records, int32_t status) {
    simServices->setInputs(productId, key2, key3, std::move(records), status);
}

void SimulatedMachine::addFault(SimFault fault) {
    simFaults->add(std::move(fault));
}

// --- Observing.

std::vector<int32_t> SimulatedMachine::takeTerminatedPids() {
    return simRecorder->takeEndedPids();
}

std::vector<SimProcess> SimulatedMachine::processes() const {
    return simPlatform->processes();
}

std::size_t SimulatedMachine::openDescriptorCount() const {
    return simPlatform->openDescriptorCount();
}

// --- The parts.

std::shared_ptr<Platform> SimulatedMachine::platform() const {
    // This is the bare platform: calls made through it pass neither the termination recorder nor
    // the fault layer.
    return simPlatform;
}

std::shared_ptr<Machine> SimulatedMachine::faultsOver(std::shared_ptr<Machine> operations) const {
    // The new layer shares this machine's fault list, which its own layer and its services hold
    // too, instead of taking a copy.
    return std::make_shared<sim_internal::FaultLayer>(std::move(operations), simFaults);
}

std::shared_ptr<HostServices> SimulatedMachine::services() const {
    return simServices;
}

void useSimulation(const std::shared_ptr<SimulatedMachine>& machine) {
    useMachine(machine);
    // Machine and services are switched together so that both come from one simulation. A null
    // machine hands null to both, and is not asked for its services.
    useHostServices(machine ? machine->services() : nullptr);
}

}  // namespace TALVO
