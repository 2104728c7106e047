#include "Session.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

#include <CLI/CLI.hpp>

#include "CatalogServices.h"
#include "Trace.h"
#include "json/StrictJson.h"
#include "program/ProgramEnvironment.h"
#include "program/StandardOutput.h"
#include "program/Utf8Path.h"

namespace p2phost {

const char* const kModuleFileName = P2PDETECT_MODULE_FILE_NAME;

namespace {

// Where the installed layout keeps the module and the catalog, relative to the program's own
// folder (bin): the build compiles them in where the layout differs from the build folder's,
// which keeps everything beside the program.
#if defined(P2PDETECT_INSTALLED_MODULE_DIR)
const char* const kInstalledModuleDir = P2PDETECT_INSTALLED_MODULE_DIR;
#else
const char* const kInstalledModuleDir = nullptr;
#endif
#if defined(P2PDETECT_INSTALLED_DATA_DIR)
const char* const kInstalledDataDir = P2PDETECT_INSTALLED_DATA_DIR;
#else
const char* const kInstalledDataDir = nullptr;
#endif

std::string installedPlace(const char* directory) {
    return directory == nullptr ? std::string() : std::string(", else in ") + directory;
}

// A default input: the file beside the program, else the one in the installed layout's folder
// when that one exists; the one beside the program when neither does, so that a message names
// the first place looked in.
std::filesystem::path defaultFile(const char* installedDirectory, const std::string& name) {
    const std::filesystem::path program = programDirectory();
    const std::filesystem::path beside = program / name;
    if (installedDirectory == nullptr) {
        return beside;
    }
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    const std::filesystem::path installed =
        (program / p2pdetect::program::pathFromUtf8(installedDirectory) / name).lexically_normal();
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

}  // namespace

namespace {

// What a subcommand uses of the common options, and so which exit codes it can end with.
struct Uses {
    bool machine = true;  // --machine, --windows-root, --key-file, --database, --trace
    bool catalog = true;  // --products
    bool module = true;   // --module, --verbose
};

Uses usesOf(const std::string& subcommand) {
    if (subcommand == "products") {
        return Uses{false, true, false};
    }
    if (subcommand == "module-version") {
        return Uses{false, false, true};
    }
    return Uses{};
}

}  // namespace

std::string exitCodesHelp(const std::string& subcommand) {
    const bool all = subcommand.empty();
    const Uses uses = usesOf(subcommand);
    std::string text = "Exit codes:\n  0  success\n";
    if (all || subcommand == "scan") {
        text += "  1  scan --fail-if-found: a product is installed or running\n";
    }
    const bool asksOneProduct = subcommand == "installed" || subcommand == "running" ||
                                subcommand == "networks" || subcommand == "terminate";
    if (all || asksOneProduct) {
        text +=
            "  2  usage error: a bad option, an unknown product, a question the catalog does "
            "not give the product\n";
    } else {
        text += "  2  usage error: a bad option\n";
    }
    if (uses.machine) {
        text +=
            "  3  bad input file: a product catalog or machine description that is refused "
            "(the message names the file and the place), a --key-file or --database file "
            "that is refused, or a --windows-root folder that holds no Windows "
            "installation\n";
    } else if (uses.catalog) {
        text +=
            "  3  bad input file: a product catalog that is refused (the message names the "
            "file and the place)\n";
    }
    if (uses.module) {
        text += "  4  the module cannot be loaded or lacks an export\n";
    }
    if (uses.machine) {
        text += "  5  no --machine given, and there is no live machine on this platform\n";
    }
    if (all || subcommand == "scan") {
        text +=
            "  6  scan --fail-if-found: nothing found, but some questions failed (the scan is "
            "incomplete)\n";
    }
    text += " 70  an internal error of the program\n";
    if (all) {
        text +=
            " 73  the output cannot be written: standard output (a full disk, a closed pipe), "
            "or the file of snapshot --output\n";
    } else if (subcommand == "snapshot") {
        text +=
            " 73  the output cannot be written: standard output (a full disk, a closed pipe), "
            "or the file of --output\n";
    } else {
        text += " 73  standard output cannot be written (a full disk, a closed pipe)\n";
    }
    return text;
}

void addCommonOptions(CLI::App& command, CommonOptions& options) {
    const Uses uses = usesOf(command.get_name());
    // An option the subcommand does not use is accepted, so that one set of options serves
    // every subcommand, and hidden from its help (CLI11 hides the group "").
    const auto shown = [](CLI::Option* option, bool used) {
        if (!used) {
            option->group("");
        }
    };
    shown(command.add_option("--machine", options.machine,
                             "machine description (JSON) to run on; default: the live machine, "
                             "where this platform has one"),
          uses.machine);
    shown(command
              .add_option("--windows-root", options.windowsRoot,
                          "read the Windows side (registry, files) of this Wine prefix or mounted "
                          "Windows volume instead of the default prefix; a volume is offline (no "
                          "processes)")
              ->excludes("--machine"),
          uses.machine);
    shown(command.add_option(
              "--products", options.products,
              std::string("product catalog (JSON); default: products.json beside the program") +
                  installedPlace(kInstalledDataDir)),
          uses.catalog);
    shown(command.add_option("--module", options.module,
                             std::string("detection module to load; default: ") + kModuleFileName +
                                 " beside the program" + installedPlace(kInstalledModuleDir)),
          uses.module);
    shown(command.add_option("--key-file", options.keyFile,
                             "the detection database key: a file holding it as the key file that "
                             "is delivered beside the database does; it replaces the key of a "
                             "machine description, or on the live machine the delivered key file"),
          uses.machine);
    shown(command.add_option("--database", options.database,
                             "an encrypted detection database (as p2pdb encrypt writes it) that "
                             "replaces the machine's own, beside its core library; give its key "
                             "with --key-file unless the machine's key opens it"),
          uses.machine);
    shown(command.add_flag("--verbose", options.verbose,
                           "print each call and the statuses the module records to stderr"),
          uses.module);
    shown(command.add_flag("--trace", options.trace,
                           "print every core operation of each call to stderr, with its "
                           "arguments and outcome (the processes looked up, the uninstall "
                           "searches, the files read), and the inputs and settings the module "
                           "reads; --verbose still adds the recorded statuses"),
          uses.machine);
    command.footer(exitCodesHelp(command.get_name()));
}

std::filesystem::path programDirectory() {
    return p2pdetect::program::programDirectory();
}

void Session::requireMachine() {
    if (!machine_ && options_.machine.empty()) {
        machine_ = openLiveMachine(p2pdetect::program::pathFromUtf8(options_.windowsRoot),
                                   machineOptions());
    }
}

const Catalog& Session::catalog() {
    if (!catalog_) {
        const std::filesystem::path file =
            options_.products.empty() ? defaultFile(kInstalledDataDir, "products.json")
                                      : p2pdetect::program::pathFromUtf8(options_.products);
        CatalogLoadResult loaded = loadCatalog(file);
        if (!loaded.catalog) {
            throw ExitError{kExitBadInput, loaded.error};
        }
        catalog_ = std::move(loaded.catalog);
    }
    return *catalog_;
}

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
    std::shared_ptr<TALVO::Machine> machine = watch_;
    std::shared_ptr<TALVO::HostServices> services =
        watch_->servicesOver(std::make_shared<CatalogServices>(machine_->services, products));
    if (options_.trace) {
        machine = std::make_shared<TraceMachine>(std::move(machine));
        services = std::make_shared<TraceServices>(std::move(services));
    }
    TALVO::useMachine(std::move(machine));
    TALVO::useHostServices(std::move(services));
    inUse_ = true;
}

TALVO::TerminationRecorder& Session::terminations() {
    useMachine();
    return *machine_->terminations;
}

OperationWatch& Session::watch() {
    useMachine();
    return *watch_;
}

Capture& Session::capture() {
    useMachine();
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
    return options;
}

const LoadedModule& Session::module() {
    if (!module_) {
        const std::filesystem::path file = options_.module.empty()
                                               ? defaultFile(kInstalledModuleDir, kModuleFileName)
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
        throw ExitError{kExitUsage, "no product " + p2pdetect::json::jsonQuoted(idOrName) +
                                        " in the catalog (p2pdetect products lists them)"};
    }
    return *found;
}

void printMessage(const std::string& message) {
    std::fprintf(stderr, "p2pdetect: %s\n", message.c_str());
}

ExitError standardOutputFailure(int error) {
    return ExitError{kExitCannotWrite,
                     "standard output: cannot write: " + p2pdetect::program::writeFailure(error)};
}

void writeOut(const std::string& text) {
    if (!p2pdetect::program::writeStandardOutput(text)) {
        throw standardOutputFailure(errno);
    }
}

int finishProgram(int status) {
    const std::string lost = p2pdetect::program::closeStandardOutput();
    if (!lost.empty() && (status == kExitSuccess || status == kExitFound)) {
        printMessage("standard output: cannot write: " + lost);
        return kExitCannotWrite;
    }
    return status;
}

int runCommand(const std::function<int()>& run) {
    try {
        return run();
    } catch (const ExitError& error) {
        printMessage(error.message);
        return error.code;
    } catch (const std::exception& error) {
        printMessage(std::string("internal error: ") + error.what());
        return kExitInternal;
    } catch (...) {
        printMessage("internal error");
        return kExitInternal;
    }
}

}  // namespace p2phost
