// The machine the host runs the module on, from one factory: a machine description when one is
// given, otherwise the live machine of this platform.
//
// Every machine is assembled alike: the platform primitives (simulated or live), a recorder of
// the terminations between them and the core's operations, the core's operations, and for a
// description its faults over them. The host sees only the Machine interface and the recorder.
#pragma once

#include <filesystem>
#include <memory>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"

namespace p2phost {

struct HostMachine {
    std::shared_ptr<TALVO::Machine> machine;
    // The description's inputs and settings; on a live machine, the database key from the key
    // file beside the database (the catalog serves the inputs either way).
    std::shared_ptr<TALVO::HostServices> services;
    std::shared_ptr<TALVO::TerminationRecorder> terminations;
};

// The machine of a description file; ExitError (exit code 3) when it is refused.
HostMachine openDescribedMachine(const std::filesystem::path& file);
// The live machine; ExitError (exit code 5) when this platform has none. With `windowsRoot`, its
// Windows side is that folder's installation (exit code 3 when the folder is refused, 5 when
// this build reads none from outside).
HostMachine openLiveMachine(const std::filesystem::path& windowsRoot = {});

}  // namespace p2phost
