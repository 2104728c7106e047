/*
 * Registers a subcommand that turns one file into another under a key, and runs it. Setup binds
 * the command line to a shared set of options, and the callback CLI11 calls after parsing hands
 * them to the run. The run reads the key, then the input, applies the optional check and the
 * transform to one buffer, and writes that buffer out. Each step returns its exit status on
 * failure, so OUT is written only after all the earlier ones succeed.
 */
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

namespace fs = p2pdetect::program::files;

// A text that is wiped from memory when it goes out of scope.
struct WipedText {
    // Copying is deleted so that the text cannot end up in a second holder by accident.
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipe(text); }
};

// Owner-only output gets a fixed mode. Otherwise the mode follows the input file's, and stays at
// the default when the input is standard input or its mode cannot be read.
WriteOptions writeOptions(const CipherOptions& options, OutputPermissions permissions) {
    WriteOptions write;
    write.followLinks = options.followLinks;
    if (permissions == OutputPermissions::OwnerOnly) {
        write.mode = fs::kOwnerOnly;
        write.narrowToExisting = true;
    } else if (fs::Mode input = 0;
               options.input != kStandardStream && fs::modeOf(options.input, input)) {
        write.mode = fs::underUmask(input);
    }
    return write;
}

int runCipher(const CipherOptions& options, OutputPermissions permissions,
              const CipherTransform& transform, const InputCheck& check) {
    // Refused before either is read, since one stream cannot supply both.
    if (options.keyFile == kStandardStream && options.input == kStandardStream) {
        return fail("the key and the input cannot both come from standard input", kExitUsage);
    }
    std::string error;
    Key key;
    if (!key.read(options.keyFile, error)) {
        return fail(error, kExitBadInput);
    }
    // The input, then the output in its place: one buffer, which holds a plaintext at one time
    // or the other. The encrypted text is no secret, but is wiped too at no cost worth keeping it
    // for.
    WipedText data;
    if (!readWhole(options.input, data.text, error, kDatabaseInput, transform.growth)) {
        return fail(error, kExitBadInput);
    }
    // Must come before the transform, which overwrites the text in place. The check's own status
    // is passed on unchanged.
    if (check) {
        if (const int status = check(inputName(options.input), data.text); status != kExitOk) {
            return status;
        }
    }
    // An empty string means success.
    if (const std::string failure = transform.run(key.hex(), data.text); !failure.empty()) {
        return fail(inputName(options.input) + ": " + failure, kExitBadInput);
    }
    if (!writeWhole(options.output, data.text, error, writeOptions(options, permissions))) {
        return fail(error, kExitBadInput);
    }
    return kExitOk;
}

}  // namespace

CLI::App* setupCipherCommand(CLI::App& app, const std::string& name, const std::string& description,
                             const std::string& inputHelp, const std::string& outputHelp,
                             OutputPermissions permissions, CipherTransform transform,
                             InputCheck check) {
    // Shared with the callback, because CLI11 fills these fields by reference after this function
    // has returned.
    auto options = std::make_shared<CipherOptions>();
    CLI::App* command = app.add_subcommand(name, description);
    command
        ->add_option("--key-file", options->keyFile,
                     "File that holds the key, 48 hexadecimal digits ('-': standard input)")
        ->required();
    command->add_flag(fs::kFollowLinksOption, options->followLinks,
                      "When OUT is a symbolic link, write the file it names (the link stays); "
                      "without this such an OUT is refused");
    command->add_option("IN", options->input, inputHelp)->required();
    command->add_option("OUT", options->output, outputHelp)->required();
    command->footer(exitCodesHelp(name));
    command->callback(
        [options, permissions, transform = std::move(transform), check = std::move(check)] {
            runCommand([&] { return runCipher(*options, permissions, transform, check); });
        });
    return command;
}

}  // namespace p2pdb
