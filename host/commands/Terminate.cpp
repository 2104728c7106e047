// p2pdetect terminate PRODUCT --yes: terminates a product's processes through its terminate
// method. Without --yes it only says what it would do, and exits 0: a dry run is a run that did
// what it was asked. The dry run asks the same method on a machine that ends no process
// (WithheldTerminations), and lists the processes the method asked to end, with their users. A
// question that failed (a failed lookup, a detection database that could not be read) says why
// in both, and with --yes exits with 6 when nothing was ended.
//
// A process that a method asked to end and that is still running is named with why: it survived
// its termination, refused it, or the termination failed (TerminationLedger), or it is this
// program or its parent, which are never ended (OwnProcessGuard); --yes then exits with 7. The
// dry run names the last two too, as the processes it would not end.
//
// With --pid PID..., only those of the processes the method matches are ended: the method is
// first asked on the machine that ends nothing, and a pid it does not reach is refused before
// anything is ended (a usage error); then it is asked again with the terminations let through,
// a layer (NamedTerminations) passing on only those of the pids named. The processes it matches
// and that are not named are left running, and the output says which.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Questions.h"
#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TerminationLedger.h"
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
    std::vector<int32_t> pids;  // --pid: end only these; empty: every process the method matches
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

// "; not ended: 1204 (survived), 1208 (it is this program)" (with `label` for "not ended"), or
// nothing.
std::string notEndedList(const std::vector<NotEnded>& left, const std::string& label) {
    std::string text;
    for (const NotEnded& entry : left) {
        text += text.empty() ? "; " + label + ": " : ", ";
        text += std::to_string(entry.pid) + " (" + notEndedText(entry.why) + ")";
    }
    return text;
}

Json notEndedJson(const std::vector<NotEnded>& left) {
    Json list = Json::array();
    for (const NotEnded& entry : left) {
        Json item = Json::object();
        item["pid"] = entry.pid;
        item["why"] = notEndedText(entry.why);
        list.push_back(std::move(item));
    }
    return list;
}

bool listed(const std::vector<NotEnded>& left, int32_t pid) {
    return std::any_of(left.begin(), left.end(),
                       [&](const NotEnded& entry) { return entry.pid == pid; });
}

// "; left running (not named by --pid): 1208, 1212", or nothing.
std::string leftText(const std::vector<int32_t>& left) {
    return left.empty() ? std::string() : "; left running (not named by --pid): " + pidList(left);
}

// Every pid named must be one of the processes the method reached; else nothing is ended.
void requireMatched(const Product& product, const QuestionOutcome& outcome,
                    const std::set<int32_t>& named, const std::vector<ReachedProcess>& reached,
                    const std::vector<NotEnded>& withheld) {
    std::vector<int32_t> matched;
    for (const ReachedProcess& process : reached) {
        matched.push_back(process.pid);
    }
    // Reached, and withheld above the layer that keeps what was reached.
    for (const NotEnded& entry : withheld) {
        matched.push_back(entry.pid);
    }
    std::sort(matched.begin(), matched.end());
    std::vector<int32_t> unmatched;
    for (int32_t pid : named) {
        if (std::find(matched.begin(), matched.end(), pid) == matched.end()) {
            unmatched.push_back(pid);
        }
    }
    if (unmatched.empty()) {
        return;
    }
    std::string message = "--pid " + pidList(unmatched) + ": " + outcome.method + " of " +
                          product.name + " (" + std::to_string(product.id) + ") does not match " +
                          (unmatched.size() == 1 ? "that process" : "those processes") + " (" +
                          (matched.empty() ? "it matches none" : "it matches " + pidList(matched));
    if (outcome.status < 0) {
        // A failed lookup ends the method early: it may have missed processes.
        message += "; it returned " + std::to_string(outcome.status);
    }
    throw ExitError{kExitUsage, message + "); nothing was ended"};
}

// What the method reached without --yes: each process it asked to end, and with --pid those it
// matches that are not named.
void printDryRun(const Product& product, const QuestionOutcome& outcome,
                 const std::vector<ReachedProcess>& reached, const std::vector<int32_t>& left,
                 const std::vector<NotEnded>& withheld, bool pidsNamed, bool json) {
    const std::string incomplete = incompleteWhy(outcome);
    if (json) {
        Json processes = Json::array();
        for (const ReachedProcess& process : reached) {
            Json entry = Json::object();
            entry["pid"] = process.pid;
            entry["user"] = process.user ? Json(narrow(*process.user)) : Json(nullptr);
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
        if (pidsNamed) {
            object["left_pids"] = left;
        }
        if (!withheld.empty()) {
            object["not_ended"] = notEndedJson(withheld);
        }
        if (!incomplete.empty()) {
            object["error"] = incomplete;
        }
        writeOut(dumpCompact(object) + "\n");
        return;
    }
    const std::string kept = notEndedList(withheld, "would not end");
    const std::string title = product.name + " (" + std::to_string(product.id) + "): ";
    // A failed lookup ends the method early, and a database that could not be read hides the
    // product's renamed executables, so that it may have missed processes: the list says why.
    const std::string failed = incomplete.empty() ? std::string() : "; " + incomplete;
    if (reached.empty()) {
        if (!withheld.empty()) {
            writeOut(title + outcome.method + " would end nothing" + failed + kept +
                     leftText(left) + "\n");
            return;
        }
        writeOut(title + "nothing to terminate (" +
                 (incomplete.empty() ? outcome.method + " finds no running process" : incomplete) +
                 ")\n");
        return;
    }
    TextTable table({"pid", "user", "name", "path"});
    for (const ReachedProcess& process : reached) {
        table.addRow({std::to_string(process.pid), process.user ? narrow(*process.user) : "-",
                      narrow(process.name), process.path ? narrow(*process.path) : "-"});
    }
    writeOut(title + outcome.method + " would end " +
             (reached.size() == 1 ? std::string("this process")
                                  : std::to_string(reached.size()) + " processes") +
             failed + kept + leftText(left) + "; give --yes to do it\n" + table.render());
}

bool ended(const QuestionOutcome& outcome, int32_t pid) {
    return std::find(outcome.terminatedPids.begin(), outcome.terminatedPids.end(), pid) !=
           outcome.terminatedPids.end();
}

// The method asked until it has ended every pid named, or until a call ends none of them more.
// A method may stop at a process that the layer left running (the signature methods stop at the
// first process that survives its termination); asked again, with that process out of its way,
// it reaches the next one, as it did in the run that only looked. The calls' outcomes as one:
// every pid ended, every failure, the answer yes when a call answered yes.
QuestionOutcome endNamed(Session& session, const Product& product, const Preparation& prepared,
                         const std::set<int32_t>& named) {
    QuestionOutcome outcome = ask(session, product, Question::Terminate, &prepared);
    for (std::size_t call = 1; call <= named.size() && outcome.status >= 0; ++call) {
        if (std::all_of(named.begin(), named.end(),
                        [&](int32_t pid) { return ended(outcome, pid); })) {
            break;
        }
        QuestionOutcome again = ask(session, product, Question::Terminate, &prepared);
        const bool more =
            std::any_of(again.terminatedPids.begin(), again.terminatedPids.end(),
                        [&](int32_t pid) { return named.count(pid) != 0 && !ended(outcome, pid); });
        outcome.terminatedPids.insert(outcome.terminatedPids.end(), again.terminatedPids.begin(),
                                      again.terminatedPids.end());
        outcome.recorded.insert(outcome.recorded.end(), again.recorded.begin(),
                                again.recorded.end());
        outcome.failedOperations.insert(outcome.failedOperations.end(),
                                        again.failedOperations.begin(),
                                        again.failedOperations.end());
        if (again.status < 0 || flagAnswer(again).value_or(false)) {
            outcome.status = again.status;
            outcome.result = again.result;
        }
        if (!more) {
            break;
        }
    }
    return outcome;
}

int run_terminate(const TerminateOptions& options) {
    const std::set<int32_t> named(options.pids.begin(), options.pids.end());
    // Without --yes, or with --pid, the method is first asked on a machine that ends nothing.
    const bool lookFirst = !options.yes || !named.empty();
    Session session(options.common);
    if (lookFirst) {
        session.withholdTerminations();
    }
    if (options.yes && !named.empty()) {
        session.endOnly(named);
    }
    session.requireMachine();
    const Product& product = productWithQuestion(session, options.product, Question::Terminate);
    session.useMachine();
    session.module();
    const std::string& method = product.question(Question::Terminate)->method;
    if (!session.runsProcesses()) {
        if (!named.empty()) {
            throw ExitError{kExitUsage, "--pid " + pidList({named.begin(), named.end()}) + ": " +
                                            kNoProcessesRun + "; nothing was ended"};
        }
        writeOut(product.name + " (" + std::to_string(product.id) + "): nothing to terminate (" +
                 kNoProcessesRun + ")\n");
        return kExitSuccess;
    }

    // One question: the look and the terminations answer from one listing, made again only
    // after a termination.
    std::optional<TALVO::Question> run(std::in_place);
    // The detection cache as the scan leaves it before the product's running check.
    Preparation prepared = prepareDetection(session, product);
    QuestionOutcome outcome = ask(session, product, Question::Terminate, &prepared);
    if (lookFirst) {
        // The look hid what it would have ended, and its last listing may lack them: what it
        // reached, and the run that ends them, are a question of their own over the whole table.
        run.reset();
        run.emplace();
        std::vector<ReachedProcess> reached =
            session.withheld().takeReached(TALVO::currentMachine());
        std::vector<int32_t> left;
        if (!named.empty()) {
            requireMatched(product, outcome, named, reached, session.withheldOwn());
            std::erase_if(reached, [&](const ReachedProcess& process) {
                if (named.count(process.pid) != 0) {
                    return false;
                }
                left.push_back(process.pid);
                return true;
            });
        }
        if (!options.yes) {
            printDryRun(product, outcome, reached, left, session.withheldOwn(), !named.empty(),
                        options.json);
            return kExitSuccess;
        }
        // Every pid named is the method's: asked again, as a plain run asks it, with the
        // terminations of those pids let through.
        session.withheld().passOn();
        prepared = prepareDetection(session, product);
        outcome = endNamed(session, product, prepared, named);
    }
    const std::vector<int32_t> left =
        named.empty() ? std::vector<int32_t>() : session.named().left();
    // Still running although asked to end, with why; then the pids named that the method did
    // not reach this time (it stopped before them).
    std::vector<NotEnded> running = session.notEnded();
    std::erase_if(running, [&](const NotEnded& entry) { return ended(outcome, entry.pid); });
    std::vector<int32_t> notEnded;
    for (int32_t pid : named) {
        if (!ended(outcome, pid) && !listed(running, pid)) {
            notEnded.push_back(pid);
        }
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
        if (!named.empty()) {
            object["left_pids"] = left;
        }
        if (!running.empty()) {
            object["not_ended"] = notEndedJson(running);
        }
        if (!notEnded.empty()) {
            object["named_not_ended"] = notEnded;
        }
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
        text += notEndedList(running, "not ended") + leftText(left);
        if (!notEnded.empty()) {
            text += "; named but not ended: " + pidList(notEnded);
        }
        writeOut(product.name + " (" + std::to_string(product.id) + "): terminated: " + text +
                 "\n");
    }
    // Nothing ended, and the method may have missed what it should have ended.
    if (!incomplete.empty() && outcome.terminatedPids.empty()) {
        return kExitIncomplete;
    }
    // A process it asked to end, or one named that it matches, still runs.
    return running.empty() && notEnded.empty() ? kExitSuccess : kExitNotEnded;
}

}  // namespace

Command setup_terminate(CLI::App& app) {
    auto options = std::make_shared<TerminateOptions>();
    CLI::App* command = app.add_subcommand(
        "terminate",
        "terminate a product's processes (only with --yes; else a dry run that lists them)");
    command->add_option("product", options->product, "the product's id or name (any case)")
        ->required();
    command
        ->add_option("--pid", options->pids,
                     "end only these of the processes the method matches (each a pid it "
                     "matches, else nothing is ended and the exit code is 2); the others "
                     "are left running")
        ->check(
            [](const std::string& pid) {
                const bool positive = !pid.empty() && pid.front() != '0' &&
                                      std::all_of(pid.begin(), pid.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
                return positive ? std::string()
                                : "must be a process id (a positive number), not " + pid;
            },
            "")
        ->type_name("PID");
    command->add_flag("--yes", options->yes,
                      "really terminate; without it nothing changes, the processes the method "
                      "would end (pid, user, name, path) are listed and the exit code is 0");
    command->add_flag("--json", options->json, "print the outcome as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_terminate(*options); }};
}

}  // namespace p2phost
