// p2pdetect terminate PRODUCT --yes: terminates a product's processes through its terminate
// method. Without --yes it only says what it would do, and exits 0: a dry run is a run that did
// what it was asked. The dry run asks the same method on a machine that ends no process
// (WithheldTerminations), and lists the processes the method asked to end. A question that
// failed (a failed lookup, a detection database that could not be read) says why in both, and
// with --yes exits with 6 when nothing was ended.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Questions.h"
#include "TALVO/TALVOCore.h"
#include "TextTable.h"
#include "WithheldTerminations.h"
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

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

// Why the answer is incomplete: the method's status and what failed, when the question failed
// (a failed lookup, or a detection database that could not be read); else empty.
std::string incompleteWhy(const QuestionOutcome& outcome) {
    if (!questionFailed(outcome)) {
        return {};
    }
    const std::string failures = failuresText(outcome);
    return outcome.method + " returned " + std::to_string(outcome.status) +
           (failures.empty() ? "" : "; " + failures);
}

// What the method reached without --yes: each process it asked to end.
void printDryRun(const Product& product, const QuestionOutcome& outcome,
                 const std::vector<ReachedProcess>& reached, bool json) {
    const std::string incomplete = incompleteWhy(outcome);
    if (json) {
        Json processes = Json::array();
        for (const ReachedProcess& process : reached) {
            Json entry = Json::object();
            entry["pid"] = process.pid;
            entry["name"] = narrow(process.name);
            entry["path"] = process.path ? Json(narrow(*process.path)) : Json(nullptr);
            processes.push_back(std::move(entry));
        }
        Json object = Json::object();
        object["id"] = product.id;
        object["product"] = product.name;
        object["method"] = outcome.method;
        object["dry_run"] = true;
        object["status"] = outcome.status;
        object["processes"] = std::move(processes);
        if (!incomplete.empty()) {
            object["error"] = incomplete;
        }
        writeOut(dumpCompact(object) + "\n");
        return;
    }
    const std::string title = product.name + " (" + std::to_string(product.id) + "): ";
    // A failed lookup ends the method early, and a database that could not be read hides the
    // product's renamed executables, so that it may have missed processes: the list says why.
    const std::string failed = incomplete.empty() ? std::string() : "; " + incomplete;
    if (reached.empty()) {
        writeOut(title + "nothing to terminate (" +
                 (incomplete.empty() ? outcome.method + " finds no running process" : incomplete) +
                 ")\n");
        return;
    }
    TextTable table({"pid", "name", "path"});
    for (const ReachedProcess& process : reached) {
        table.addRow({std::to_string(process.pid), narrow(process.name),
                      process.path ? narrow(*process.path) : "-"});
    }
    writeOut(title + outcome.method + " would end " +
             (reached.size() == 1 ? std::string("this process")
                                  : std::to_string(reached.size()) + " processes") +
             failed + "; give --yes to do it\n" + table.render());
}

int run_terminate(const TerminateOptions& options) {
    Session session(options.common);
    if (!options.yes) {
        session.withholdTerminations();
    }
    session.requireMachine();
    const Product& product = productWithQuestion(session, options.product, Question::Terminate);
    session.useMachine();
    session.module();
    const std::string& method = product.question(Question::Terminate)->method;
    if (!session.runsProcesses()) {
        writeOut(product.name + " (" + std::to_string(product.id) + "): nothing to terminate (" +
                 kNoProcessesRun + ")\n");
        return kExitSuccess;
    }

    // The detection cache as the scan leaves it before the product's running check.
    const Preparation prepared = prepareDetection(session, product);
    const QuestionOutcome outcome = ask(session, product, Question::Terminate, &prepared);
    if (!options.yes) {
        printDryRun(product, outcome, session.withheld().takeReached(), options.json);
        return kExitSuccess;
    }
    const std::optional<bool> terminated = flagAnswer(outcome);
    const std::string incomplete = incompleteWhy(outcome);
    if (options.json) {
        Json object = Json::object();
        object["id"] = product.id;
        object["product"] = product.name;
        object["method"] = method;
        object["status"] = outcome.status;
        object["terminated"] = terminated ? Json(*terminated) : Json(nullptr);
        object["terminated_pids"] = outcome.terminatedPids;
        if (!incomplete.empty()) {
            object["error"] = incomplete;
        }
        writeOut(dumpCompact(object) + "\n");
    } else {
        std::string text = yesNo(terminated);
        if (!incomplete.empty()) {
            text = "error (" + incomplete + ")";
        } else if (!terminated) {
            // Some terminations report only a status.
            text = "done (" + method + " gives no answer)";
        }
        if (!outcome.terminatedPids.empty()) {
            text += "; processes ended: " + pidList(outcome.terminatedPids);
        }
        writeOut(product.name + " (" + std::to_string(product.id) + "): terminated: " + text +
                 "\n");
    }
    // Nothing ended, and the method may have missed what it should have ended.
    return !incomplete.empty() && outcome.terminatedPids.empty() ? kExitIncomplete : kExitSuccess;
}

}  // namespace

Command setup_terminate(CLI::App& app) {
    auto options = std::make_shared<TerminateOptions>();
    CLI::App* command = app.add_subcommand(
        "terminate",
        "terminate a product's processes (only with --yes; else a dry run that lists them)");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command->add_flag("--yes", options->yes,
                      "really terminate; without it nothing changes, the processes the method "
                      "would end are listed and the exit code is 0");
    command->add_flag("--json", options->json, "print the outcome as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_terminate(*options); }};
}

}  // namespace p2phost
