// The session of one subcommand: the catalog, the machine and the module, each loaded once on
// first use and each failing with its own exit code (ExitCodes.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Catalog.h"
#include "CommonOptions.h"
#include "DatabaseCheck.h"
#include "HostMachine.h"
#include "LoadedModule.h"
#include "OperationWatch.h"

namespace p2phost {

class Session {
  public:
    explicit Session(const CommonOptions& options) : options_(options) {}

    bool verbose() const { return options_.verbose; }
    bool tracing() const { return options_.trace; }
    const CommonOptions& options() const { return options_; }

    // Makes the machine keep what it is asked (HostMachine's capture); before the machine opens.
    void captureMachine() { capture_ = true; }
    // Makes the machine end no process (WithheldTerminations); before the machine opens.
    void withholdTerminations() { withhold_ = true; }
    // Makes the machine end only the processes of `pids` (NamedTerminations); before the
    // machine opens.
    void endOnly(std::set<int32_t> pids) { endOnly_ = std::move(pids); }
    // Makes every answer found carry its evidence (QuestionOutcome::evidence); before the
    // machine opens.
    void gatherEvidence() { evidence_ = true; }

    // Fails with exit code 5 when no machine description is given and this platform has no
    // live machine.
    void requireMachine();
    // The catalog, loaded on first use (exit code 3 when it is refused).
    const Catalog& catalog();
    // The catalog's file: --products, else the default.
    std::filesystem::path catalogFile() const;
    // Opens the machine (the description, exit code 3 when it is refused; else the live one)
    // and puts it in use, with the catalog's records as the inputs the machine does not give.
    void useMachine();
    // The recorder of the terminations on the machine in use; useMachine first.
    TALVO::TerminationRecorder& terminations();
    // Whether processes run on the machine in use: false for a Windows volume read from
    // outside, where the running and terminate questions have no answer and are not asked.
    bool runsProcesses();
    // The watch of the operations on the machine in use, and of its inputs lookup.
    OperationWatch& watch();
    // What the machine in use was asked; useMachine first, after captureMachine.
    Capture& capture();
    // The terminations the machine in use withheld; useMachine first, after
    // withholdTerminations.
    WithheldTerminations& withheld();
    // The layer that ends only the pids named; useMachine first, after endOnly.
    NamedTerminations& named();
    // The processes that a method asked to end and that are still running, each once: those
    // the guard withheld (this program, its parent) first, then those whose termination
    // reached the platform and left them running (TerminationLedger). useMachine first.
    std::vector<NotEnded> notEnded();
    // Only those the guard withheld: what a dry run would not end either.
    std::vector<NotEnded> withheldOwn();
    // The check of the detection database on the machine in use (DatabaseCheck.h), made on first
    // use: its message goes to stderr once, and the database becomes a source that the watch
    // requires. useMachine first. A machine that keeps a capture (a snapshot) is not checked.
    const DatabaseVerdict& databaseVerdict();
    // The module, loaded and bound on first use (exit code 4 when that fails).
    const LoadedModule& module();
    // A catalog product by id or name (exit code 2 when there is none).
    const Product& product(const std::string& idOrName);

  private:
    CommonOptions options_;
    std::optional<Catalog> catalog_;
    std::optional<HostMachine> machine_;
    std::shared_ptr<OperationWatch> watch_;
    std::optional<DatabaseVerdict> database_;
    bool capture_ = false;
    bool withhold_ = false;
    std::optional<std::set<int32_t>> endOnly_;
    bool evidence_ = false;
    bool inUse_ = false;
    std::unique_ptr<LoadedModule> module_;

    MachineOptions machineOptions() const;
};

}  // namespace p2phost
