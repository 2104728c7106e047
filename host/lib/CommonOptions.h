// The options that every subcommand takes: the machine, the catalog, the module, the database
// key and database, and what to show on stderr.
#pragma once

#include <string>

// The command-line parser; only the files that add options include <CLI/CLI.hpp>.
namespace CLI {
class App;
}

namespace p2phost {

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

// Adds the common options, and the subcommand's exit codes as the help text's footer. Options
// that the subcommand does not use (the machine's for products, ...) are accepted and ignored,
// and left out of its help.
void addCommonOptions(CLI::App& command, CommonOptions& options);

}  // namespace p2phost
