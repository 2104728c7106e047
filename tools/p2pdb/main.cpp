// p2pdb: the detection database tool. Builds, checks and encrypts the detection database.
#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ExitCodes.h"
#include "program/CliConventions.h"
#include "program/ProgramEnvironment.h"
#include "program/StandardOutput.h"

namespace {

// What the program printed must have reached standard output: if not, a run that succeeded
// failed after all, as an unwritable file does.
int finish(int status) {
    const std::string lost = p2pdetect::program::closeStandardOutput();
    if (!lost.empty() && (status == p2pdb::kExitOk || status == p2pdb::kExitFindings)) {
        return p2pdb::fail("standard output: cannot write: " + lost, p2pdb::kExitBadInput);
    }
    return status;
}

int run(int argc, char** argv) {
    p2pdetect::program::Utf8Arguments arguments(argc, argv);
    CLI::App app{"p2pdb: builds, checks and encrypts the detection database.", "p2pdb"};
    // "/tmp/db.txt" is a file, not a Windows-style option; the subcommands inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.footer(p2pdb::kExitCodesHelp);
    p2pdetect::program::useProgramConventions(app, "p2pdb", P2PDETECT_VERSION);
    p2pdb::setup_encrypt(app);
    p2pdb::setup_decrypt(app);
    p2pdb::setup_lint(app);
    p2pdb::setup_sign(app);
    if (const auto unknown =
            p2pdetect::program::unknownSubcommandOf(app, arguments.argc(), arguments.argv())) {
        return p2pdb::fail(*unknown, p2pdb::kExitUsage);
    }
    try {
        app.parse(arguments.argc(), arguments.argv());
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? p2pdb::kExitOk : p2pdb::kExitUsage;
    }
    return p2pdb::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The key and the plaintexts stay in memory: no dump of the process holds them.
    p2pdetect::program::keepSecretsOutOfDumps();
    // Databases go through standard input and output as bytes.
    p2pdetect::program::useBinaryStandardStreams();
    p2pdetect::program::reportClosedPipes();
    return finish(run(argc, argv));
}
