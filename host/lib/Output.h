// What the program writes: answers to standard output, messages to stderr, and how a subcommand
// and the program end, with the exit code of an ExitError or of an output that did not go out.
#pragma once

#include <functional>
#include <string>

#include "ExitCodes.h"

namespace p2phost {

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

// Runs a subcommand: an ExitError becomes its message on stderr and its code, and nothing
// else escapes.
int runCommand(const std::function<int()>& run);

}  // namespace p2phost
