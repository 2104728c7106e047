// The subcommands of p2pdetect. Each file holds one (OneQuestion.cpp the three that ask one
// product one question): its options, setup_X (which adds it to the program's parser) and run_X.
#pragma once

#include <functional>

#include "CommonOptions.h"
#include "ExitCodes.h"
#include "ExportTable.h"
#include "Output.h"
#include "Session.h"

namespace p2phost {

// A subcommand as main sees it: its parser and what runs when it was chosen.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command setup_scan(CLI::App& app);
// installed, running and networks: the subcommand named after `question`, which asks one product
// that question (not Question::Terminate, which has terminate).
Command setup_one_question(CLI::App& app, Question question);
Command setup_terminate(CLI::App& app);
Command setup_products(CLI::App& app);
Command setup_module_version(CLI::App& app);
Command setup_call(CLI::App& app);
Command setup_snapshot(CLI::App& app);

}  // namespace p2phost
