// p2pdetect: asks the detection module about the products of a catalog on a described machine.
// Sets up the command line and hands over to the chosen subcommand (host/commands/).
#include <CLI/CLI.hpp>

#include <vector>

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "program/CliConventions.h"
#include "program/ProgramEnvironment.h"
#include "program/StandardOutput.h"

namespace {

int run(int argc, char** argv) {
    p2pdetect::program::Utf8Arguments arguments(argc, argv);
    CLI::App app{
        "p2pdetect: loads the detection module and asks it which peer-to-peer and VoIP "
        "products are installed and running on a machine",
        "p2pdetect"};
    // "/tmp/machine.json" is a file, not a Windows-style option; the subcommands inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.footer(p2phost::exitCodesHelp());
    p2pdetect::program::useProgramConventions(app, "p2pdetect", P2PDETECT_VERSION);

    using p2phost::Question;
    const std::vector<p2phost::Command> commands = {
        p2phost::setup_scan(app),
        p2phost::setup_one_question(app, Question::Installed),
        p2phost::setup_one_question(app, Question::Running),
        p2phost::setup_one_question(app, Question::Networks),
        p2phost::setup_terminate(app),
        p2phost::setup_products(app),
        p2phost::setup_module_version(app),
        p2phost::setup_call(app),
        p2phost::setup_snapshot(app),
    };
    if (const auto unknown =
            p2pdetect::program::unknownSubcommandOf(app, arguments.argc(), arguments.argv())) {
        p2phost::printMessage(*unknown);
        return p2phost::kExitUsage;
    }
    try {
        app.parse(arguments.argc(), arguments.argv());
    } catch (const CLI::ParseError& error) {
        // Help is a success; every other parse error is a usage error.
        const int printed = app.exit(error);
        return printed == 0 ? p2phost::kExitSuccess : p2phost::kExitUsage;
    }
    for (const p2phost::Command& command : commands) {
        if (command.app->parsed()) {
            return p2phost::runCommand(command.run);
        }
    }
    return p2phost::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The key and the plaintexts stay in memory: no dump of the process holds them.
    p2pdetect::program::keepSecretsOutOfDumps();
    p2pdetect::program::useBinaryStandardStreams();
    p2pdetect::program::reportClosedPipes();
    // What any subcommand, help included, printed must have gone out.
    return p2phost::finishProgram(run(argc, argv));
}
