// p2pdb encrypt: a plaintext database into the encrypted file the module reads.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "Commands.h"
#include "ExitCodes.h"
#include "Files.h"
#include "Key.h"
#include "TALVO/DatabaseCipher.h"

namespace p2pdb {
namespace {

struct EncryptOptions {
    std::string keyFile;
    std::string input;
    std::string output;
};

int run_encrypt(const EncryptOptions& options) {
    if (options.keyFile == kStandardStream && options.input == kStandardStream) {
        return fail("the key and the input cannot both come from standard input", kExitUsage);
    }
    std::string error;
    Key key;
    if (!key.read(options.keyFile, error)) {
        return fail(error, kExitBadInput);
    }
    std::string text;
    if (!readWhole(options.input, text, error)) {
        return fail(error, kExitBadInput);
    }
    std::string file;
    if (TALVO::DatabaseCipher::encrypt(text, key.hex(), file) < 0) {
        return fail(inputName(options.input) + ": cannot encrypt: the cipher library failed",
                    kExitBadInput);
    }
    if (!writeWhole(options.output, file, error)) {
        return fail(error, kExitBadInput);
    }
    return kExitOk;
}

}  // namespace

void setup_encrypt(CLI::App& app) {
    auto options = std::make_shared<EncryptOptions>();
    CLI::App* command = app.add_subcommand(
        "encrypt", "Encrypt a plaintext detection database with a key read from a key file.");
    command
        ->add_option("--key-file", options->keyFile,
                     "File that holds the key, 48 hexadecimal digits ('-': standard input)")
        ->required();
    command->add_option("IN", options->input, "Plaintext database ('-': standard input)")
        ->required();
    command
        ->add_option("OUT", options->output,
                     "Encrypted database to write ('-': standard output); replaced only once "
                     "it is completely written")
        ->required();
    command->footer(kExitCodesHelp);
    command->callback([options] { runCommand([&] { return run_encrypt(*options); }); });
}

}  // namespace p2pdb
