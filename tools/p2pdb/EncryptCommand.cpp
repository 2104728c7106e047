// p2pdb encrypt: a plaintext database into the encrypted file the module reads.
#include <string>

#include "CipherCommand.h"
#include "Commands.h"
#include "TALVO/DatabaseCipher.h"

namespace p2pdb {

void setup_encrypt(CLI::App& app) {
    setupCipherCommand(
        app, "encrypt", "Encrypt a plaintext detection database with a key read from a key file.",
        "Plaintext database ('-': standard input)",
        "Encrypted database to write ('-': standard output); replaced only once it is completely "
        "written, with the permissions of IN as a copy of it gets them",
        OutputPermissions::LikeInput,
        [](const std::string& hexKey, const std::string& text, std::string& file) {
            return TALVO::DatabaseCipher::encrypt(text, hexKey, file) < 0
                       ? std::string("cannot encrypt: the cipher library failed")
                       : std::string();
        });
}

}  // namespace p2pdb
