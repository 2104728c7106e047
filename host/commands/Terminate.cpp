// p2pdetect terminate PRODUCT --yes: terminates a product's processes through its terminate
// method. Without --yes it only says what it would do, and exits 0: a dry run is a run that did
// what it was asked.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Questions.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::dumpCompact;
using p2pdetect::json::Json;

struct TerminateOptions {
    CommonOptions common;
    std::string product;
    bool yes = false;
    bool json = false;
};

std::string pidList(const std::vector<int32_t>& pids) {
    std::string text;
    for (int32_t pid : pids) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(pid);
    }
    return text;
}

int run_terminate(const TerminateOptions& options) {
    Session session(options.common);
    session.requireMachine();
    const Product& product = productWithQuestion(session, options.product, Question::Terminate);
    session.useMachine();
    session.module();
    const std::string& method = product.question(Question::Terminate)->method;

    if (!options.yes) {
        if (options.json) {
            Json object = Json::object();
            object["id"] = product.id;
            object["product"] = product.name;
            object["method"] = method;
            object["dry_run"] = true;
            writeOut(dumpCompact(object) + "\n");
        } else {
            writeOut(product.name + " (" + std::to_string(product.id) + "): would terminate with " +
                     method + "; give --yes to do it\n");
        }
        return kExitSuccess;
    }

    const QuestionOutcome outcome = ask(session, product, Question::Terminate);
    const std::optional<bool> terminated = flagAnswer(outcome);
    if (options.json) {
        Json object = Json::object();
        object["id"] = product.id;
        object["product"] = product.name;
        object["method"] = method;
        object["status"] = outcome.status;
        object["terminated"] = terminated ? Json(*terminated) : Json(nullptr);
        object["terminated_pids"] = outcome.terminatedPids;
        writeOut(dumpCompact(object) + "\n");
    } else {
        std::string text = yesNo(terminated);
        if (!terminated) {
            // Some terminations report only a status; a failed one says which.
            text = outcome.status >= 0
                       ? "done (" + method + " gives no answer)"
                       : "- (" + method + " returned " + std::to_string(outcome.status) + ")";
        }
        if (!outcome.terminatedPids.empty()) {
            text += "; processes ended: " + pidList(outcome.terminatedPids);
        }
        writeOut(product.name + " (" + std::to_string(product.id) + "): terminated: " + text +
                 "\n");
    }
    return kExitSuccess;
}

}  // namespace

Command setup_terminate(CLI::App& app) {
    auto options = std::make_shared<TerminateOptions>();
    CLI::App* command = app.add_subcommand(
        "terminate", "terminate a product's processes (only with --yes; else a dry run)");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--yes", options->yes,
                      "really terminate; without it nothing changes and the exit code is 0");
    command->add_flag("--json", options->json, "print the outcome as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_terminate(*options); }};
}

}  // namespace p2phost
