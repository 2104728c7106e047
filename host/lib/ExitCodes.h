// The exit codes of p2pdetect, the error that ends a subcommand with one, and their text for
// --help.
#pragma once

#include <string>

namespace p2phost {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFound = 1;          // scan --fail-if-found found something
inline constexpr int kExitUsage = 2;          // bad option, unknown product, missing question
inline constexpr int kExitBadInput = 3;       // a catalog or machine description that is refused
inline constexpr int kExitModule = 4;         // the module cannot be loaded or lacks an export
inline constexpr int kExitNoLiveMachine = 5;  // no --machine, and no live machine on this platform
// scan --fail-if-found: nothing found, questions failed; terminate --yes: nothing ended, and the
// question failed
inline constexpr int kExitIncomplete = 6;
// terminate --yes: a process the method asked to end, or one named by --pid, still runs
inline constexpr int kExitNotEnded = 7;
inline constexpr int kExitInternal = 70;  // a fault of the program itself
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

}  // namespace p2phost
