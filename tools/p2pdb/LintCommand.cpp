// p2pdb lint: checks a plaintext database as the module's reader will read it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "DatabaseLint.h"
#include "ExitCodes.h"
#include "Files.h"

namespace p2pdb {
namespace {

struct LintOptions {
    std::string file;
};

// Reads under the default kind, kDatabaseInput, so the database limit applies. An unreadable file
// gives kExitBadInput, while a readable one with findings gives kExitFindings, which lets a script
// tell the two apart.
int run_lint(const LintOptions& options) {
    std::string content;
    std::string error;
    if (!readWhole(options.file, content, error)) {
        return fail(error, kExitBadInput);
    }
    const std::vector<Finding> findings = lintDatabase(content);
    const std::string name = inputName(options.file);
    // Cleared so that a value left over from reading the file is not taken for the cause of an
    // output failure.
    errno = 0;
    for (const Finding& finding : findings) {
        std::cout << name << ':' << finding.line << ": " << finding.message << '\n';
    }
    return checkStandardOutput(findings.empty() ? kExitOk : kExitFindings);
}

}  // namespace

void setup_lint(CLI::App& app) {
    // The callback runs while the command line is parsed, after this function has returned. Its
    // copy of the shared pointer keeps alive the struct that the parser fills through
    // options->file; a local struct would be gone by then.
    auto options = std::make_shared<LintOptions>();
    CLI::App* command = app.add_subcommand(
        "lint", "Check a plaintext detection database the way the module will read it.");
    command->add_option("FILE", options->file, "Plaintext database ('-': standard input)")
        ->required();
    command->footer(
        "Checks that the markers and records are well formed, Offset and Data_Size are decimal "
        "numbers (Data_Size 1 to " +
        std::to_string(kLargestRecord) +
        ", Offset + Data_Size within 32 bits), Data holds two hexadecimal digits per byte, each "
        "Product_ID appears once with at least " +
        std::to_string(kRecordsToDetect) +
        " records, every section is closed, and nothing but comments follows the end of the "
        "top-level element (</Database>). Prints each finding as FILE:LINE: message.\n\n" +
        exitCodesHelp("lint"));
    command->callback([options] { runCommand([&] { return run_lint(*options); }); });
}

}  // namespace p2pdb
