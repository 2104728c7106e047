/*
 * Opens the catalog, the machine and the module on demand and keeps them for the session's life.
 * Accessors that need the machine go through useMachine, which opens it, wraps it in the watch
 * and, when asked, the trace, and hands the result to TALVO. The header's setters just store
 * values; machineOptions copies them as the machine opens, so a setter called later no longer
 * reaches it. A refused catalog, a module that does not load or an unknown product ends in an
 * ExitError.
 */
#include "Session.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "CatalogServices.h"
#include "DefaultFiles.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Trace.h"
#include "json/StrictJson.h"
#include "program/Utf8Path.h"

namespace p2phost {

// Does nothing when a description is given: useMachine opens that one itself, after the catalog.
void Session::requireMachine() {
    if (!machine_ && options_.machine.empty()) {
        machine_ = openLiveMachine(p2pdetect::program::pathFromUtf8(options_.windowsRoot),
                                   machineOptions());
    }
}

std::filesystem::path Session::catalogFile() const {
    return options_.products.empty() ? defaultCatalogFile()
                                     : p2pdetect::program::pathFromUtf8(options_.products);
}

// A loaded catalog is never replaced, so the reference and the product pointers that scan results
// hold stay valid as long as the session. A refused load stores nothing.
const Catalog& Session::catalog() {
    if (!catalog_) {
        CatalogLoadResult loaded = loadCatalog(catalogFile());
        if (!loaded.catalog) {
            throw ExitError{kExitBadInput, loaded.error};
        }
        catalog_ = std::move(loaded.catalog);
    }
    return *catalog_;
}

// The order decides which failure is reported first: the live machine, then the catalog, then the
// description.
void Session::useMachine() {
    if (inUse_) {
        return;
    }
    requireMachine();
    const Catalog& products = catalog();
    if (!machine_) {
        machine_ = openDescribedMachine(p2pdetect::program::pathFromUtf8(options_.machine),
                                        machineOptions());
    }
    // Every question's operations are watched, so that a failure does not pass as an answer;
    // the trace, when asked for, shows them above the watch.
    watch_ = std::make_shared<OperationWatch>(machine_->machine);
    // The flag set by Session::gatherEvidence is not tested here: it reaches the machine through
    // machineOptions, and what the opened machine carries decides.
    if (machine_->matches) {
        watch_->gatherEvidence();
    }
    std::shared_ptr<TALVO::Machine> machine = watch_;
    std::shared_ptr<TALVO::HostServices> services =
        watch_->servicesOver(std::make_shared<CatalogServices>(machine_->services, products));
    // The moves empty just the local pointers; watch_ keeps its own share, so watch() still
    // reaches the layer beneath the trace.
    if (options_.trace) {
        machine = std::make_shared<TraceMachine>(std::move(machine));
        services = std::make_shared<TraceServices>(std::move(services));
    }
    TALVO::useMachine(std::move(machine));
    TALVO::useHostServices(std::move(services));
    // Set last, so that a throw above leaves the session not in use and the next call goes through
    // the steps again, keeping what was already loaded.
    inUse_ = true;
}

TALVO::TerminationRecorder& Session::terminations() {
    useMachine();
    return *machine_->terminations;
}

bool Session::runsProcesses() {
    return terminations().runsProcesses();
}

OperationWatch& Session::watch() {
    useMachine();
    return *watch_;
}

Capture& Session::capture() {
    useMachine();
    // A missing capture is a mistake of the calling subcommand, not of the user's input, hence the
    // internal exit code. withheld and named treat their own layers alike.
    if (!machine_->capture) {
        throw ExitError{kExitInternal, "the machine keeps no capture"};
    }
    return *machine_->capture;
}

WithheldTerminations& Session::withheld() {
    useMachine();
    if (!machine_->withheld) {
        throw ExitError{kExitInternal, "the machine withholds no terminations"};
    }
    return *machine_->withheld;
}

NamedTerminations& Session::named() {
    useMachine();
    if (!machine_->named) {
        throw ExitError{kExitInternal, "the machine ends any process"};
    }
    return *machine_->named;
}

std::vector<NotEnded> Session::withheldOwn() {
    useMachine();
    return machine_->guard ? machine_->guard->withheld() : std::vector<NotEnded>();
}

std::vector<NotEnded> Session::notEnded() {
    std::vector<NotEnded> left = withheldOwn();
    // Entries are compared with the list as it grows, so a pid repeated in the ledger is dropped
    // too. With 10 from the guard and 10, 20, 20 in the ledger, the result is 10, 20, and the
    // guard's entry for 10 is kept.
    for (const NotEnded& entry : machine_->ledger->notEnded()) {
        if (std::none_of(left.begin(), left.end(),
                         [&](const NotEnded& known) { return known.pid == entry.pid; })) {
            left.push_back(entry);
        }
    }
    return left;
}

const DatabaseVerdict& Session::databaseVerdict() {
    useMachine();
    if (!database_ && capture_) {
        // A snapshot shows no answers, and its capture keeps only what the module read.
        database_ = DatabaseVerdict{};
    }
    // Skipped when a verdict is cached or the capture case has just filled it, so the check, the
    // requirement and the message happen once.
    if (!database_) {
        database_ = checkDetectionDatabase(
            *machine_,
            DatabaseSources{options_.database, options_.keyFile, options_.machine.empty()});
        // Comes before the test of usable, so a database that failed the check is required as
        // well, provided its path is known.
        if (!database_->path.empty()) {
            watch_->requireSource(database_->path);
        }
        if (!database_->usable) {
            printMessage(database_->failure.reason);
        }
    }
    return *database_;
}

MachineOptions Session::machineOptions() const {
    MachineOptions options;
    if (!options_.keyFile.empty()) {
        options.keyFile = p2pdetect::program::pathFromUtf8(options_.keyFile);
    }
    if (!options_.database.empty()) {
        options.databaseFile = p2pdetect::program::pathFromUtf8(options_.database);
    }
    options.capture = capture_;
    options.withholdTerminations = withhold_;
    options.namedTerminations = endOnly_;
    options.evidence = evidence_;
    return options;
}

const LoadedModule& Session::module() {
    // Loading needs neither the machine nor the catalog, so this can be called before or without
    // useMachine.
    if (!module_) {
        const std::filesystem::path file = options_.module.empty()
                                               ? defaultModuleFile()
                                               : p2pdetect::program::pathFromUtf8(options_.module);
        LoadedModule::LoadResult loaded = LoadedModule::load(file);
        if (!loaded.module) {
            throw ExitError{kExitModule, loaded.error};
        }
        module_ = std::move(loaded.module);
    }
    return *module_;
}

const Product& Session::product(const std::string& idOrName) {
    const Product* found = catalog().find(idOrName);
    if (found == nullptr) {
        // JSON quoting escapes control characters in the given text, so a line break in it cannot
        // split the message.
        throw ExitError{kExitUsage, "no product " + p2pdetect::json::jsonQuoted(idOrName) +
                                        " in the catalog (p2pdetect products lists them)"};
    }
    return *found;
}

}  // namespace p2phost
