// The course that encrypt and decrypt share: read the key and the whole input, turn one into
// the other, write the output in one piece. Only the transformation differs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace p2pdb {

struct CipherOptions {
    std::string keyFile;
    std::string input;
    std::string output;
    bool followLinks = false;
};

// The permissions of the file a cipher command writes.
enum class OutputPermissions {
    // Readable and writable by the owner only, whatever the umask; an existing output's
    // permissions narrowed to that. For plaintext.
    OwnerOnly,
    // The input file's, as a plain copy of it gets them (narrowed by the umask); those of any new
    // file for standard input.
    LikeInput,
};

// Turns the input that `data` holds into the output, in the same storage, with the key's 48
// hexadecimal digits; an error text (empty on success) saying what went wrong, without the key.
// The input is read with `growth` bytes to spare: the most that the output is longer.
struct CipherTransform {
    std::function<std::string(const std::string& hexKey, std::string& data)> run;
    std::size_t growth = 0;
};

// Looks at the input before it is transformed: kExitOk to go on, else the exit status of the
// run (having said why on standard error). `inputName` is the input as messages name it.
using InputCheck = std::function<int(const std::string& inputName, const std::string& in)>;

// Adds the subcommand `name` with its --key-file, --follow-symlinks, IN and OUT options; its run
// reads the key and the input, has `check` (when given) look at the input, applies `transform`
// and writes OUT, with `permissions`, only when the transformation succeeded. The input and the
// output are one buffer of the input's size (and the transformation's growth), wiped from memory
// with the key once written. Returns the subcommand, for options
// of its own.
CLI::App* setupCipherCommand(CLI::App& app, const std::string& name, const std::string& description,
                             const std::string& inputHelp, const std::string& outputHelp,
                             OutputPermissions permissions, CipherTransform transform,
                             InputCheck check = {});

}  // namespace p2pdb
