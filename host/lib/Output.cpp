/*
 * Carries answers to standard output and messages to stderr, and turns exceptions and lost output
 * into exit codes. runCommand gives the status of a subcommand, and finishProgram may still change
 * it once standard output is closed, so it has to come after the last writeOut.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include "program/StandardOutput.h"

namespace p2phost {

void printMessage(const std::string& message) {
    std::fprintf(stderr, "p2pdetect: %s\n", message.c_str());
}

ExitError standardOutputFailure(int error) {
    return ExitError{kExitCannotWrite,
                     "standard output: cannot write: " + p2pdetect::program::writeFailure(error)};
}

void writeOut(const std::string& text) {
    if (!p2pdetect::program::writeStandardOutput(text)) {
        // errno is read at once, before another call can overwrite it.
        throw standardOutputFailure(errno);
    }
}

int finishProgram(int status) {
    const std::string lost = p2pdetect::program::closeStandardOutput();
    // Lost output changes only the statuses 0 and 1, so an earlier failure keeps its own code and
    // no second message is printed.
    if (!lost.empty() && (status == kExitSuccess || status == kExitFound)) {
        printMessage("standard output: cannot write: " + lost);
        return kExitCannotWrite;
    }
    return status;
}

int runCommand(const std::function<int()>& run) {
    try {
        return run();
    } catch (const ExitError& error) {
        printMessage(error.message);
        return error.code;
    } catch (const std::exception& error) {
        printMessage(std::string("internal error: ") + error.what());
        return kExitInternal;
    } catch (...) {
        printMessage("internal error");
        return kExitInternal;
    }
}

}  // namespace p2phost
