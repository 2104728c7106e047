#include "HostMachine.h"

#include <string>

#include "Session.h"
#include "TALVO/MachineDescription.h"

namespace p2phost {

HostMachine openDescribedMachine(const std::filesystem::path& file) {
    TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(file);
    if (!loaded.machine) {
        throw ExitError{kExitBadInput, loaded.error};
    }
    HostMachine opened;
    opened.terminations = std::make_shared<TALVO::TerminationRecorder>(loaded.machine->platform());
    opened.machine =
        loaded.machine->faultsOver(std::make_shared<TALVO::CoreMachine>(opened.terminations));
    opened.services = loaded.machine->services();
    return opened;
}

HostMachine openLiveMachine() {
    std::string why;
    std::shared_ptr<TALVO::Platform> platform = TALVO::openLivePlatform(why);
    if (!platform) {
        throw ExitError{kExitNoLiveMachine, why + "; give --machine FILE (a machine description)"};
    }
    HostMachine opened;
    opened.terminations = std::make_shared<TALVO::TerminationRecorder>(std::move(platform));
    opened.machine = std::make_shared<TALVO::CoreMachine>(opened.terminations);
    opened.services = std::make_shared<TALVO::NoHostServices>();
    return opened;
}

}  // namespace p2phost
