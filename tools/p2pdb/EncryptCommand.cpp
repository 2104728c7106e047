// p2pdb encrypt: a plaintext database into the encrypted file the module reads. The text is
// linted first: a database with findings is refused unless --ignore-findings is given.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CipherCommand.h"
#include "Commands.h"
#include "DatabaseLint.h"
#include "ExitCodes.h"
#include "TALVO/DatabaseCipher.h"

namespace p2pdb {
namespace {

// The findings go to standard error, as lint prints them to standard output: OUT may be standard
// output.
int checkDatabase(const std::string& name, const std::string& text, bool ignoreFindings) {
    const std::vector<Finding> findings = lintDatabase(text);
    if (findings.empty()) {
        return kExitOk;
    }
    for (const Finding& finding : findings) {
        std::cerr << name << ':' << finding.line << ": " << finding.message << '\n';
    }
    const std::string count = std::to_string(findings.size()) +
                              (findings.size() == 1 ? " lint finding" : " lint findings");
    if (ignoreFindings) {
        fail(name + ": " + count + "; encrypted all the same (--ignore-findings)", kExitOk);
        return kExitOk;
    }
    return fail(
        name + ": " + count + "; not encrypted (--ignore-findings encrypts it all the same)",
        kExitFindings);
}

}  // namespace

void setup_encrypt(CLI::App& app) {
    auto ignoreFindings = std::make_shared<bool>(false);
    CLI::App* command = setupCipherCommand(
        app, "encrypt",
        "Lint a plaintext detection database and encrypt it with a key read from a key file.",
        "Plaintext database ('-': standard input)",
        "Encrypted database to write ('-': standard output); replaced only once it is completely "
        "written, with the permissions of IN as a copy of it gets them",
        OutputPermissions::LikeInput,
        {[](const std::string& hexKey, std::string& data) {
             return TALVO::DatabaseCipher::encryptInPlace(data, hexKey) < 0
                        ? std::string("cannot encrypt: the cipher library failed")
                        : std::string();
         },
         TALVO::DatabaseCipher::fileSize(0)},
        [ignoreFindings](const std::string& name, const std::string& text) {
            return checkDatabase(name, text, *ignoreFindings);
        });
    command->add_flag("--ignore-findings", *ignoreFindings,
                      "Encrypt IN even when lint finds something in it (the findings are still "
                      "listed); without this such an IN is refused with exit status 1 and "
                      "nothing is written");
}

}  // namespace p2pdb
