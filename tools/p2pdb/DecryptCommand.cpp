// p2pdb decrypt: an encrypted database back into its plaintext.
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

struct DecryptOptions {
    std::string keyFile;
    std::string input;
    std::string output;
};

std::string decryptionFailure(int32_t status) {
    namespace cs = TALVO::cipher_status;
    switch (status) {
        case cs::kMalformed:
            return "not an encrypted detection database (too short, wrong header or not whole "
                   "blocks)";
        case cs::kWrongKey:
            return "wrong key, or the database is damaged";
        default:
            return "cannot decrypt: the cipher library failed";
    }
}

int run_decrypt(const DecryptOptions& options) {
    if (options.keyFile == kStandardStream && options.input == kStandardStream) {
        return fail("the key and the input cannot both come from standard input", kExitUsage);
    }
    std::string error;
    Key key;
    if (!key.read(options.keyFile, error)) {
        return fail(error, kExitBadInput);
    }
    std::string file;
    if (!readWhole(options.input, file, error)) {
        return fail(error, kExitBadInput);
    }
    std::string text;
    if (const int32_t status = TALVO::DatabaseCipher::decrypt(file, key.hex(), text); status < 0) {
        return fail(inputName(options.input) + ": " + decryptionFailure(status), kExitBadInput);
    }
    if (!writeWhole(options.output, text, error)) {
        return fail(error, kExitBadInput);
    }
    return kExitOk;
}

}  // namespace

void setup_decrypt(CLI::App& app) {
    auto options = std::make_shared<DecryptOptions>();
    CLI::App* command = app.add_subcommand(
        "decrypt", "Decrypt an encrypted detection database with a key read from a key file.");
    command
        ->add_option("--key-file", options->keyFile,
                     "File that holds the key, 48 hexadecimal digits ('-': standard input)")
        ->required();
    command->add_option("IN", options->input, "Encrypted database ('-': standard input)")
        ->required();
    command
        ->add_option("OUT", options->output,
                     "Plaintext to write ('-': standard output); written only when the whole "
                     "database decrypts")
        ->required();
    command->footer(kExitCodesHelp);
    command->callback([options] { runCommand([&] { return run_decrypt(*options); }); });
}

}  // namespace p2pdb
