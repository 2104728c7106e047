// p2pdetect installed PRODUCT: whether a product is installed (its version method answers "0.0").
#include <memory>
#include <string>

#include "Commands.h"
#include "Questions.h"

namespace p2phost {

namespace {

// Binds the parser's product and output arguments to an options object, then opens a session and
// passes the question on; the exit code is whatever the shared answering code returns.
struct InstalledOptions {
    CommonOptions common;
    std::string product;
    bool json = false;
};

int run_installed(const InstalledOptions& options) {
    Session session(options.common);
    return answerOneQuestion(session, options.product, Question::Installed, options.json);
}

}  // namespace

Command setup_installed(CLI::App& app) {
    // Shared, because the parser writes into these fields after this function has returned and the
    // closure below reads them later; a local object would be gone by then.
    auto options = std::make_shared<InstalledOptions>();
    CLI::App* command = app.add_subcommand(
        "installed", "whether a product is installed: its version method answers \"0.0\"");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--json", options->json, "print the answer as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_installed(*options); }};
}

}  // namespace p2phost
