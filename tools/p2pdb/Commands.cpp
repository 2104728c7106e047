/*
 * Turns the outcome of a subcommand's work into an exit status, with failures told in one line on
 * standard error.
 */
#include "Commands.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <exception>
#include <iostream>

#include "ExitCodes.h"
#include "program/StandardOutput.h"

namespace p2pdb {

void runCommand(const std::function<int()>& work) {
    int status = kExitOk;
    try {
        status = work();
    } catch (const std::exception& e) {
        status = fail(e.what(), kExitBadInput);
    }
    // Thrown outside the try block, since the handler above would catch the RuntimeError too and
    // turn its status into kExitBadInput.
    if (status != kExitOk) {
        throw CLI::RuntimeError(status);
    }
}

int checkStandardOutput(int status) {
    // Text still buffered may fail to go out only now, so the stream is tested after the flush.
    std::cout.flush();
    if (std::cout) {
        return status;
    }
    return fail("standard output: cannot write: " + p2pdetect::program::writeFailure(errno),
                kExitBadInput);
}

int fail(const std::string& message, int status) {
    std::cerr << "p2pdb: " << message << '\n';
    return status;
}

}  // namespace p2pdb
