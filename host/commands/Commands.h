// The subcommands of p2pdetect. Each file holds one (OneQuestion.cpp the three that ask one
// product one question): its options, setup_X (which adds it to the program's parser) and run_X.
#pragma once

#include <vector>

#include "ExportTable.h"
#include "Questions.h"
#include "Session.h"

namespace p2phost {

// One product's answers in a scan.
struct ScannedProduct {
    const Product* product;
    QuestionOutcome installed, running, networks;
};

// What scan asks, on the machine in use (useMachine first): every product of the catalog in
// catalog order, each its questions installed, running and networks in that order, with the
// reading of its signature records after the installed question (prepareDetection). snapshot
// asks exactly this.
std::vector<ScannedProduct> scanCatalog(Session& session);
// The same for the given products, in the given order.
std::vector<ScannedProduct> scanProducts(Session& session,
                                         const std::vector<const Product*>& products);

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
