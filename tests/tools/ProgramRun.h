// The p2pdb program, run as its users run it.
#pragma once

#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace p2pdb::testing {

using p2ptest::ProgramRun;
using p2ptest::readFileBytes;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

inline ProgramRun p2pdb(const std::vector<std::string>& args, const std::string& input = "") {
    return runProgram(P2PDB_PROGRAM, args, input);
}

}  // namespace p2pdb::testing
