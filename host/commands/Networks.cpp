// p2pdetect networks PRODUCT: the networks a product supports.
#include <memory>
#include <string>

#include "Commands.h"
#include "Questions.h"

namespace p2phost {

namespace {

// Carries the parsed product and output choice from the command line to a fresh session, where the
// shared answering code does the work and supplies the exit code.
struct NetworksOptions {
    CommonOptions common;
    std::string product;
    bool json = false;
};

int run_networks(const NetworksOptions& options) {
    Session session(options.common);
    return answerOneQuestion(session, options.product, Question::Networks, options.json);
}

}  // namespace

Command setup_networks(CLI::App& app) {
    auto options = std::make_shared<NetworksOptions>();
    CLI::App* command = app.add_subcommand("networks", "the networks a product supports");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--json", options->json, "print the answer as a JSON object");
    addCommonOptions(*command, options->common);
    // The pointer is captured by value, so the closure keeps alive the options that the parser
    // fills after setup returns.
    return Command{command, [options] { return run_networks(*options); }};
}

}  // namespace p2phost
