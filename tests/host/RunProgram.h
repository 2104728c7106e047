// The built p2pdetect program, run as a user runs it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace p2phost_test {

using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::ScratchDir;
using p2ptest::splitLines;

// Runs P2P_HOST_PROGRAM with `args`, the content of `stdinFile` (none when empty) on its input.
inline ProgramRun runProgram(const std::vector<std::string>& args,
                             const std::filesystem::path& stdinFile = {}) {
    return p2ptest::runProgram(P2P_HOST_PROGRAM, args,
                               stdinFile.empty() ? std::string() : readFileBytes(stdinFile));
}

}  // namespace p2phost_test
