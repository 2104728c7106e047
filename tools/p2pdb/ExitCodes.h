// The exit statuses of p2pdb, as its --help lists them.
#pragma once

#include <string>
#include <string_view>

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

// The exit statuses that one subcommand can end with, as its --help lists them.
inline std::string exitCodesHelp(std::string_view subcommand) {
    std::string text = "Exit status: 0 success; ";
    if (subcommand == "lint") {
        text += "1 lint findings; ";
    } else if (subcommand == "encrypt") {
        text += "1 the database has lint findings (without --ignore-findings); ";
    } else if (subcommand == "sign") {
        text += "1 fewer than 3 records found; ";
    }
    text += subcommand == "sign" ? "2 usage error (an unknown product name too);\n3 bad input ("
                                 : "2 usage error;\n3 bad input (";
    if (subcommand == "lint") {
        text += "unreadable file, standard output that cannot be written).";
    } else if (subcommand == "sign") {
        text +=
            "unreadable sample or other file, a refused catalog, a database text that --into\n"
            "cannot take, standard output that cannot be written).";
    } else {
        text +=
            "unreadable or unwritable file, standard output that cannot be written, bad key,\n"
            "wrong key or damaged database).";
    }
    return text;
}

}  // namespace p2pdb
