// The subcommands of p2pdetect. Each file holds one: its options, setup_X (which adds it to the
// program's parser) and run_X.
#pragma once

#include <CLI/CLI.hpp>

#include "Session.h"

namespace p2phost {

Command setup_scan(CLI::App& app);
Command setup_installed(CLI::App& app);
Command setup_running(CLI::App& app);
Command setup_networks(CLI::App& app);
Command setup_terminate(CLI::App& app);
Command setup_products(CLI::App& app);
Command setup_module_version(CLI::App& app);
Command setup_call(CLI::App& app);

}  // namespace p2phost
