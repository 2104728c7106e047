// What every subcommand shares: the common options, the exit codes, and the loading of the
// catalog, the machine and the module, each once and each failing with its own exit code.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Catalog.h"
#include "HostMachine.h"
#include "LoadedModule.h"
#include "OperationWatch.h"

// The command-line parser; only the files that add options include <CLI/CLI.hpp>.
namespace CLI {
class App;
}

namespace p2phost {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFound = 1;          // scan --fail-if-found found something
inline constexpr int kExitUsage = 2;          // bad option, unknown product, missing question
inline constexpr int kExitBadInput = 3;       // a catalog or machine description that is refused
inline constexpr int kExitModule = 4;         // the module cannot be loaded or lacks an export
inline constexpr int kExitNoLiveMachine = 5;  // no --machine, and no live machine on this platform
inline constexpr int kExitIncomplete = 6;  // scan --fail-if-found: nothing found, questions failed
inline constexpr int kExitInternal = 70;   // a fault of the program itself
inline constexpr int kExitCannotWrite =
    73;  // the output (a file, standard output) cannot be written

// The text of the exit codes, for --help: those of one subcommand (by its name), or with no
// name every code of the program.
std::string exitCodesHelp(const std::string& subcommand = {});

// Ends a subcommand with an exit code and a message for stderr.
struct ExitError {
    int code;
    std::string message;
};

struct CommonOptions {
    std::string machine;      // empty: the live machine
    std::string windowsRoot;  // a Wine prefix or a mounted Windows volume to read; empty: none
    std::string products;     // empty: products.json beside the program (or installed)
    std::string module;       // empty: kModuleFileName beside the program (or installed)
    std::string keyFile;      // the detection database key's file; empty: the machine's own
    std::string database;     // an encrypted detection database; empty: the machine's own
    bool verbose = false;
    bool trace = false;  // every core operation of a call, its arguments and outcome, on stderr
};

// The module's file name on this platform ("p2pdetect.so", "p2pdetect.dll"), the default of
// --module beside the program.
extern const char* const kModuleFileName;

// Adds the common options, and the subcommand's exit codes as the help text's footer. Options
// that the subcommand does not use (the machine's for products, ...) are accepted and ignored,
// and left out of its help.
void addCommonOptions(CLI::App& command, CommonOptions& options);

// The directory of the running program.
std::filesystem::path programDirectory();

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

    // Fails with exit code 5 when no machine description is given and this platform has no
    // live machine.
    void requireMachine();
    // The catalog, loaded on first use (exit code 3 when it is refused).
    const Catalog& catalog();
    // Opens the machine (the description, exit code 3 when it is refused; else the live one)
    // and puts it in use, with the catalog's records as the inputs the machine does not give.
    void useMachine();
    // The recorder of the terminations on the machine in use; useMachine first.
    TALVO::TerminationRecorder& terminations();
    // The watch of the operations on the machine in use, and of its inputs lookup.
    OperationWatch& watch();
    // What the machine in use was asked; useMachine first, after captureMachine.
    Capture& capture();
    // The terminations the machine in use withheld; useMachine first, after
    // withholdTerminations.
    WithheldTerminations& withheld();
    // The module, loaded and bound on first use (exit code 4 when that fails).
    const LoadedModule& module();
    // A catalog product by id or name (exit code 2 when there is none).
    const Product& product(const std::string& idOrName);

  private:
    CommonOptions options_;
    std::optional<Catalog> catalog_;
    std::optional<HostMachine> machine_;
    std::shared_ptr<OperationWatch> watch_;
    bool capture_ = false;
    bool withhold_ = false;
    bool inUse_ = false;
    std::unique_ptr<LoadedModule> module_;

    MachineOptions machineOptions() const;
};

// A subcommand as main sees it: its parser and what runs when it was chosen.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// Runs a subcommand: an ExitError becomes its message on stderr and its code, and nothing
// else escapes.
int runCommand(const std::function<int()>& run);

// "p2pdetect: " + message, on stderr.
void printMessage(const std::string& message);

// Writes an answer to standard output; fails with exit code 73 when it cannot.
void writeOut(const std::string& text);
// The failure of a write to standard output with errno `error` (0: no reason known).
ExitError standardOutputFailure(int error);
// Ends the program with `status` once standard output is flushed and closed: a run that
// succeeded (0 or 1) whose output did not all go out fails after all with exit code 73 and one
// message; a run that failed already keeps its code and its message.
int finishProgram(int status);

}  // namespace p2phost
