// p2pdetect installed|running|networks PRODUCT: one question about one product, answered by the
// product's method for it in the catalog. The three subcommands differ only in their question.
#include <memory>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Questions.h"

namespace p2phost {

namespace {

struct OneQuestionOptions {
    CommonOptions common;
    std::string product;
    bool json = false;
};

// The subcommand's line in --help.
const char* description(Question question) {
    switch (question) {
        case Question::Installed:
            return "whether a product is installed: its version method answers \"0.0\"";
        case Question::Running:
            return "whether a product is running";
        case Question::Networks:
            return "the networks a product supports";
        case Question::Terminate:
            break;
    }
    // Terminating is a subcommand of its own (terminate), which asks before it acts.
    throw std::logic_error("no one-question subcommand for the " +
                           std::string(questionName(question)) + " question");
}

int run_one_question(const OneQuestionOptions& options, Question question) {
    Session session(options.common);
    return answerOneQuestion(session, options.product, question, options.json);
}

}  // namespace

Command setup_one_question(CLI::App& app, Question question) {
    auto options = std::make_shared<OneQuestionOptions>();
    CLI::App* command =
        app.add_subcommand(std::string(questionName(question)), description(question));
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--json", options->json, "print the answer as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options, question] { return run_one_question(*options, question); }};
}

}  // namespace p2phost
