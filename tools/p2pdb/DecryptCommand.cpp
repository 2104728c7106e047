// p2pdb decrypt: an encrypted database back into its plaintext.
#include <cstdint>
#include <string>

#include "CipherCommand.h"
#include "Commands.h"
#include "TALVO/DatabaseCipher.h"

namespace p2pdb {
namespace {

// Turns a negative cipher status into the text shown to the user. Statuses without a case of their
// own, including any added later, get the general library message.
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

}  // namespace

// Unlike encrypt, passes no check of the text, so the decrypted database is not linted here.
void setup_decrypt(CLI::App& app) {
    setupCipherCommand(
        app, "decrypt", "Decrypt an encrypted detection database with a key read from a key file.",
        "Encrypted database ('-': standard input)",
        "Plaintext to write ('-': standard output); written only when the whole database "
        "decrypts, readable and writable by its owner only (an existing file's permissions "
        "narrowed to that)",
        OutputPermissions::OwnerOnly,
        {[](const std::string& hexKey, std::string& data) {
             // The cipher works within data itself, replacing the encrypted bytes. A status of
             // zero or more yields an empty string, meaning no error; a negative one yields its
             // message.
             const int32_t status = TALVO::DatabaseCipher::decryptInPlace(data, hexKey);
             return status < 0 ? decryptionFailure(status) : std::string();
         },
         0});
}

}  // namespace p2pdb
