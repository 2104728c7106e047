// p2pdetect scan: the products of the catalog (all, or those named or of one kind), whether each
// is installed and running and which networks it supports, with a summary (and with --evidence,
// what made each answer found, under its product); or the report of that (--json, Report.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Evidence.h"
#include "Provenance.h"
#include "Questions.h"
#include "Report.h"
#include "ScanCatalog.h"
#include "TextTable.h"
#include "Uninspected.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::Json;

struct ScanOptions {
    CommonOptions common;
    std::vector<std::string> products;  // ids or names; empty: every product
    std::string kind;                   // empty: any kind
    bool json = false;
    bool evidence = false;
    bool failIfFound = false;
};

// The products to scan, in catalog order, each once: those named (every one must be in the
// catalog, exit code 2 otherwise), else all, and of those only the products of the kind asked.
std::vector<const Product*> selectedProducts(Session& session, const ScanOptions& options) {
    std::unordered_set<const Product*> named;
    for (const std::string& idOrName : options.products) {
        named.insert(&session.product(idOrName));
    }
    std::vector<const Product*> selected;
    for (const Product& product : session.catalog().products) {
        const bool asked = named.empty() || named.contains(&product);
        if (asked && (options.kind.empty() || product.kind == options.kind)) {
            selected.push_back(&product);
        }
    }
    return selected;
}

// The evidence of a product's answers found, one line each under its row: "installed: ...",
// "running: ...".
void addEvidenceNotes(TextTable& table, const ScannedProduct& entry) {
    for (const QuestionOutcome* outcome : {&entry.installed, &entry.running}) {
        for (const std::string& line : evidenceLines(outcome->evidence)) {
            table.addNote(std::string(questionName(outcome->question)) + ": " + line);
        }
    }
}

int run_scan(const ScanOptions& options) {
    Session session(options.common);
    if (options.json || options.evidence) {
        session.gatherEvidence();
    }
    session.requireMachine();
    const std::vector<const Product*> selected = selectedProducts(session, options);
    session.useMachine();
    session.module();

    // The questions, timed by a steady clock for the report's provenance.
    const std::string started = reportTime();
    const auto begin = std::chrono::steady_clock::now();
    // With the processes whose image could not be read, which the questions that needed it
    // counted as failures: from the scan's own listing.
    CatalogScan scan = scanWithUninspected(session, selected);
    const ScanTiming timing{
        started, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()};
    const std::vector<ScannedProduct> scanned = std::move(scan.products);
    const std::vector<UninspectedProcess> uninspected = std::move(scan.uninspected);
    const ScanSummary summary = summarize(scanned);
    const ReportMachine machine = reportMachine(options.common);
    if (!uninspected.empty()) {
        printMessage(uninspectedMessage(uninspected, machine.kind == "live"));
    }
    // A registry read from files that its system had not written out yet: the questions that
    // rest on it and found nothing have failed.
    const std::optional<TALVO::RegistryLag> lag = session.terminations().registryLag();
    if (lag) {
        printMessage(lag->reason + "; what rests on them and found nothing fails");
    }
    // The parts of the registry that could not be read (a user's hive that is a FIFO or
    // damaged): the same for what rests on the registry.
    const std::vector<TALVO::UnreadableSource> unreadable =
        session.terminations().unreadableSources();
    for (const TALVO::UnreadableSource& source : unreadable) {
        printMessage(source.reason + "; what rests on the registry and found nothing fails");
    }
    if (options.json) {
        const Json report =
            scanReport(scanned, machine, moduleVersion(session), reportTime(),
                       gatherProvenance(session, timing), uninspected, {lag, unreadable});
        writeOut(report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } else {
        TextTable table({"id", "product", "kind", "installed", "running", "networks"});
        for (const ScannedProduct& entry : scanned) {
            const Product& product = *entry.product;
            table.addRow({std::to_string(product.id), product.name, product.kind,
                          cellText(entry.installed, yesNo(installedAnswer(entry.installed))),
                          cellText(entry.running, yesNo(flagAnswer(entry.running))),
                          cellText(entry.networks, networksText(networksAnswer(entry.networks)))});
            if (options.evidence) {
                addEvidenceNotes(table, entry);
            }
        }
        writeOut(table.render() + summaryLine(summary));
        // Why each failed question failed, on stderr; the report holds the same as "errors".
        for (const ScannedProduct& entry : scanned) {
            for (const QuestionOutcome* outcome :
                 {&entry.installed, &entry.running, &entry.networks}) {
                if (questionFailed(*outcome)) {
                    printMessage("failed: " + failureText(*entry.product, *outcome));
                }
            }
        }
    }
    if (!options.failIfFound) {
        return kExitSuccess;
    }
    if (summary.installed > 0 || summary.running > 0) {
        return kExitFound;
    }
    return summary.failedQuestions > 0 ? kExitIncomplete : kExitSuccess;
}

}  // namespace

Command setup_scan(CLI::App& app) {
    auto options = std::make_shared<ScanOptions>();
    CLI::App* command = app.add_subcommand(
        "scan", "ask about the products of the catalog: installed, running, networks");
    command->add_option_function<std::vector<std::string>>(
        "PRODUCT", [options](const std::vector<std::string>& named) { options->products = named; },
        "the products to scan, by id or by name in any case; default: every product of the "
        "catalog");
    command->add_option("--kind", options->kind, "scan only the products of this kind")
        ->check(
            [](const std::string& kind) {
                return kind == "file-sharing" || kind == "voip"
                           ? std::string()
                           : "must be file-sharing or voip, not " + kind;
            },
            "file-sharing|voip");
    command->add_flag("--json", options->json,
                      "print the scan's report (JSON, docs/report.md) instead of a table");
    command->add_flag("--evidence", options->evidence,
                      "show under each product what made each answer found: the uninstall "
                      "entries, files, processes and signature records (the report always "
                      "carries them)");
    command->add_flag("--fail-if-found", options->failIfFound,
                      "exit with 1 when any product is installed or running, else with 6 when "
                      "some question failed");
    addCommonOptions(*command, options->common);
    const std::string notes =
        "installed is yes when the version method answers \"0.0\". \"-\": the catalog gives the "
        "product no such question. \"error\": the question failed (its method returned a status "
        "that is not its \"not found\", or an operation failed during the call) and nothing was "
        "found; stderr says why, --verbose shows every call. A summary line follows the table.";
    command->footer(notes + "\n\n" + exitCodesHelp(command->get_name()));
    return Command{command, [options] { return run_scan(*options); }};
}

}  // namespace p2phost
