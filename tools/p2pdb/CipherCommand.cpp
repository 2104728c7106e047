#include "CipherCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <utility>

#include "Commands.h"
#include "ExitCodes.h"
#include "Files.h"
#include "Key.h"

namespace p2pdb {
namespace {

int runCipher(const CipherOptions& options, const CipherTransform& transform) {
    if (options.keyFile == kStandardStream && options.input == kStandardStream) {
        return fail("the key and the input cannot both come from standard input", kExitUsage);
    }
    std::string error;
    Key key;
    if (!key.read(options.keyFile, error)) {
        return fail(error, kExitBadInput);
    }
    std::string in;
    if (!readWhole(options.input, in, error)) {
        return fail(error, kExitBadInput);
    }
    std::string out;
    if (const std::string failure = transform(key.hex(), in, out); !failure.empty()) {
        return fail(inputName(options.input) + ": " + failure, kExitBadInput);
    }
    if (!writeWhole(options.output, out, error)) {
        return fail(error, kExitBadInput);
    }
    return kExitOk;
}

}  // namespace

void setupCipherCommand(CLI::App& app, const std::string& name, const std::string& description,
                        const std::string& inputHelp, const std::string& outputHelp,
                        CipherTransform transform) {
    auto options = std::make_shared<CipherOptions>();
    CLI::App* command = app.add_subcommand(name, description);
    command
        ->add_option("--key-file", options->keyFile,
                     "File that holds the key, 48 hexadecimal digits ('-': standard input)")
        ->required();
    command->add_option("IN", options->input, inputHelp)->required();
    command->add_option("OUT", options->output, outputHelp)->required();
    command->footer(kExitCodesHelp);
    command->callback([options, transform = std::move(transform)] {
        runCommand([&] { return runCipher(*options, transform); });
    });
}

}  // namespace p2pdb
