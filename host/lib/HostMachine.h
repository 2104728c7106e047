// The machine the host runs the module on, from one factory: a machine description when one is
// given, otherwise the live machine of this platform.
//
// Every machine is assembled alike: the platform primitives (simulated or live), for a snapshot
// a capture of what they answer, a recorder of the terminations between them and the core's
// operations, the core's operations, and for a description its faults over them; for a dry run,
// a layer that ends no process lies below the recorder, and for terminate --pid one that ends
// only the processes named below that. Below those, a ledger keeps the processes whose
// termination reached the platform and left them running; on the live machine, a guard just
// below the recorder keeps this program and its parent from being ended. With evidence, the
// core's operations tell a MatchRecorder what they match. The host sees only the Machine
// interface, the recorder, the capture and those layers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Capture.h"
#include "EvidenceGathering.h"
#include "NamedTerminations.h"
#include "OwnProcessGuard.h"
#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TerminationLedger.h"
#include "WithheldTerminations.h"

namespace p2phost {

struct HostMachine {
    std::shared_ptr<TALVO::Machine> machine;
    // The description's inputs and settings; on a live machine, the database key from the key
    // file beside the database (the catalog serves the inputs either way). With a key file of
    // its own (MachineOptions::keyFile), the key is that file's.
    std::shared_ptr<TALVO::HostServices> services;
    std::shared_ptr<TALVO::TerminationRecorder> terminations;
    std::shared_ptr<Capture> capture;  // with MachineOptions::capture; else null
    // With MachineOptions::withholdTerminations, below the recorder; else null.
    std::shared_ptr<WithheldTerminations> withheld;
    // With MachineOptions::namedTerminations, below the withholding; else null.
    std::shared_ptr<NamedTerminations> named;
    // The processes that a termination reaching the platform left running; below the others.
    std::shared_ptr<TerminationLedger> ledger;
    // On the live machine, what keeps this program and its parent running; else null.
    std::shared_ptr<OwnProcessGuard> guard;
    // With MachineOptions::evidence, what the core's operations match is told to it; else null.
    std::shared_ptr<MatchRecorder> matches;
};

struct MachineOptions {
    // A file holding the detection database key, read as the delivered key file is (exit code 3
    // when it holds no key); empty: the description's key, or the key file beside the database.
    std::filesystem::path keyFile;
    // An encrypted detection database (as p2pdb writes it) that takes the place of the
    // machine's own, beside its core library; empty: the machine's own.
    std::filesystem::path databaseFile;
    // Keep what the primitives answer and what the services give (a snapshot).
    bool capture = false;
    // End no process: every termination is kept and answered as done (a dry run).
    bool withholdTerminations = false;
    // End only the processes of these pids (terminate --pid); none: any the methods ask for.
    std::optional<std::set<int32_t>> namedTerminations;
    // Tell what the core's lookups and searches match (the evidence of a scan's answers).
    bool evidence = false;
};

// The machine of a description file; ExitError (exit code 3) when it is refused.
HostMachine openDescribedMachine(const std::filesystem::path& file,
                                 const MachineOptions& options = {});
// The live machine; ExitError (exit code 5) when this platform has none. With `windowsRoot`, its
// Windows side is that folder's installation (exit code 3 when the folder is refused, 5 when
// this build reads none from outside).
HostMachine openLiveMachine(const std::filesystem::path& windowsRoot = {},
                            const MachineOptions& options = {});

// The key that a key file holds: its text without the white space around it, when that is a
// key (48 hexadecimal digits); none, with the reason in `error` when given, when the file cannot
// be read, is larger than a key file can be, or holds no key.
std::optional<std::wstring> readKeyFile(const std::filesystem::path& file,
                                        std::string* error = nullptr);
// The key file that the build delivers beside the database, in the folder of the core library
// at `coreLibrary` (a path as the machine gives it).
std::wstring deliveredKeyFile(const std::wstring& coreLibrary);

}  // namespace p2phost
