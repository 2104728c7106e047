// What both programs' command lines share (CLI11): --version, every parse error with the
// program's prefix, and an unknown subcommand named with the nearest one. Header-only, for the
// programs that parse with CLI11.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "program/Subcommands.h"

namespace p2pdetect::program {

// Adds --version ("PROGRAM VERSION") and prefixes the messages of parse errors with
// "PROGRAM: ". Call before the subcommands are added, which take the failure message over.
inline void useProgramConventions(CLI::App& app, const std::string& program,
                                  const std::string& version) {
    app.set_version_flag("--version", program + " " + version, "print the version and exit");
    app.failure_message([program](const CLI::App*, const CLI::Error& error) {
        return program + ": " + error.what() + "\n" + program +
               ": run with --help for more information\n";
    });
}

// The message for a first argument that names no subcommand of `app` (nor is an option), such as
// `unknown subcommand "scna"; did you mean "scan"?`; none when it names one.
inline std::optional<std::string> unknownSubcommandOf(CLI::App& app, int argc,
                                                      const char* const* argv) {
    if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        return std::nullopt;
    }
    const std::string given = argv[1];
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->check_name(given)) {
            return std::nullopt;
        }
        names.push_back(command->get_name());
    }
    return unknownSubcommand(given, names);
}

}  // namespace p2pdetect::program
