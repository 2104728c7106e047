// The course that encrypt and decrypt share: read the key and the whole input, turn one into
// the other, write the output in one piece. Only the transformation differs.
#pragma once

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
};

// Turns `in` into `out` with the key's 48 hexadecimal digits; an error text (empty on success)
// saying what went wrong, without the key.
using CipherTransform =
    std::function<std::string(const std::string& hexKey, const std::string& in, std::string& out)>;

// Adds the subcommand `name` with its --key-file, IN and OUT options; its run reads the key and
// the input, applies `transform` and writes OUT only when the transformation succeeded.
void setupCipherCommand(CLI::App& app, const std::string& name, const std::string& description,
                        const std::string& inputHelp, const std::string& outputHelp,
                        CipherTransform transform);

}  // namespace p2pdb
