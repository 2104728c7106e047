// p2pdetect scan: every product of the catalog, whether it is installed and running and which
// networks it supports.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Questions.h"
#include "TextTable.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::Json;

struct ScanOptions {
    CommonOptions common;
    bool json = false;
    bool failIfFound = false;
};

Json statusJson(const QuestionOutcome& outcome) {
    return outcome.asked ? Json(outcome.status) : Json(nullptr);
}

template <class T>
Json optionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

int run_scan(const ScanOptions& options) {
    Session session(options.common);
    session.requireMachine();
    session.catalog();
    session.useMachine();
    session.module();

    TextTable table({"id", "product", "kind", "installed", "running", "networks"});
    Json list = Json::array();
    bool found = false;
    for (const ScannedProduct& scanned : scanCatalog(session)) {
        const Product& product = *scanned.product;
        const std::optional<bool> installed = installedAnswer(scanned.installed);
        const std::optional<bool> running = flagAnswer(scanned.running);
        const std::optional<std::vector<std::string>> networks = networksAnswer(scanned.networks);
        found = found || installed.value_or(false) || running.value_or(false);

        if (options.json) {
            Json object = Json::object();
            object["id"] = product.id;
            object["product"] = product.name;
            object["kind"] = product.kind;
            object["installed"] = optionalJson(installed);
            object["running"] = optionalJson(running);
            object["networks"] = optionalJson(networks);
            object["status"] = Json{{"installed", statusJson(scanned.installed)},
                                    {"running", statusJson(scanned.running)},
                                    {"networks", statusJson(scanned.networks)}};
            list.push_back(std::move(object));
        } else {
            table.addRow({std::to_string(product.id), product.name, product.kind, yesNo(installed),
                          yesNo(running), networksText(networks)});
        }
    }
    if (options.json) {
        writeOut(list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } else {
        writeOut(table.render());
    }
    return options.failIfFound && found ? kExitFound : kExitSuccess;
}

}  // namespace

std::vector<ScannedProduct> scanCatalog(Session& session) {
    std::vector<ScannedProduct> scanned;
    // Each product's detection cache is prepared (its installed question, then its signature
    // records) before its running check, which answers from it; the running and terminate
    // subcommands prepare it alike, so that they answer as the scan does.
    for (const Product& product : session.catalog().products) {
        ScannedProduct answers{&product, {}, {}, {}};
        answers.installed = prepareDetection(session, product).installed;
        answers.running = ask(session, product, Question::Running);
        answers.networks = ask(session, product, Question::Networks);
        scanned.push_back(std::move(answers));
    }
    return scanned;
}

Command setup_scan(CLI::App& app) {
    auto options = std::make_shared<ScanOptions>();
    CLI::App* command = app.add_subcommand(
        "scan", "ask about every product of the catalog: installed, running, networks");
    command->add_flag("--json", options->json, "print a JSON array of objects instead of a table");
    command->add_flag("--fail-if-found", options->failIfFound,
                      "exit with 1 when any product is installed or running");
    addCommonOptions(*command, options->common);
    const std::string notes =
        "A question the catalog does not give a product, or whose call fails, shows \"-\" "
        "(with --verbose the status goes to stderr). installed is yes when the version method "
        "answers \"0.0\".";
    command->footer(notes + "\n\n" + exitCodesHelp(command->get_name()));
    return Command{command, [options] { return run_scan(*options); }};
}

}  // namespace p2phost
