// The exit statuses of p2pdb, as its --help lists them.
#pragma once

namespace p2pdb {

inline constexpr int kExitOk = 0;
// lint found something (in lint, or in encrypt's input without --ignore-findings), or sign found
// too few records
inline constexpr int kExitFindings = 1;
inline constexpr int kExitUsage = 2;
// unreadable or unwritable file or standard output, bad or wrong key, damaged database
inline constexpr int kExitBadInput = 3;

inline constexpr const char* kExitCodesHelp =
    "Exit status: 0 success; 1 lint findings (lint, or encrypt refusing a database with\n"
    "findings), or sign found fewer than 3 records; 2 usage error;\n"
    "3 bad input (unreadable or unwritable file, standard output that cannot be written, bad key,\n"
    "wrong key or damaged database).";

}  // namespace p2pdb
