#include "Commands.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "ExitCodes.h"

namespace p2pdb {

void runCommand(const std::function<int()>& work) {
    int status = kExitOk;
    try {
        status = work();
    } catch (const std::exception& e) {
        status = fail(e.what(), kExitBadInput);
    }
    if (status != kExitOk) {
        throw CLI::RuntimeError(status);
    }
}

int fail(const std::string& message, int status) {
    std::cerr << "p2pdb: " << message << '\n';
    return status;
}

}  // namespace p2pdb
