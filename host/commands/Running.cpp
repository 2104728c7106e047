// p2pdetect running PRODUCT: whether a product is running.
#include <memory>
#include <string>

#include "Commands.h"
#include "Questions.h"

namespace p2phost {

namespace {

// Answers the running question for one product by passing the parsed options to answerOneQuestion
// and returning its result.
struct RunningOptions {
    CommonOptions common;
    std::string product;
    bool json = false;
};

int run_running(const RunningOptions& options) {
    Session session(options.common);
    return answerOneQuestion(session, options.product, Question::Running, options.json);
}

}  // namespace

Command setup_running(CLI::App& app) {
    // CLI11 writes into these fields while parsing, after this function has returned, so they live
    // on the heap and the lambda's pointer copy keeps them alive until the command runs.
    auto options = std::make_shared<RunningOptions>();
    CLI::App* command = app.add_subcommand("running", "whether a product is running");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--json", options->json, "print the answer as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_running(*options); }};
}

}  // namespace p2phost
