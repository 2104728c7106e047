/*
 * Loads a hexadecimal key from a file or standard input and overwrites the buffers that held it.
 * Reading clears the previous key first, so a failed read leaves the object with an empty key
 * rather than the old one.
 */
#include "Key.h"

#include <cstring>
#include <string_view>

#include "Files.h"
#include "TALVO/DatabaseCipher.h"
#include "program/Wipe.h"

namespace p2pdb {
namespace {

constexpr std::size_t kKeyDigits = 2 * TALVO::DatabaseCipher::kKeyBytes;

}  // namespace

void wipe(std::string& text) {
    p2pdetect::program::wipe(text);
}

Key::~Key() {
    wipe(hex_);
}

bool Key::read(const std::string& path, std::string& error) {
    wipe(hex_);
    std::string content;
    if (!readWhole(path, content, error, kKeyInput)) {
        return false;
    }
    const std::string name = inputName(path);
    const std::string_view text = TALVO::DatabaseCipher::keyFileText(content);
    const std::size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
    bool ok = false;
    // Length is judged before content, so an empty file is reported as 0 characters found.
    if (text.size() != kKeyDigits) {
        error = name + ": not a key file: expected " + std::to_string(kKeyDigits) +
                " hexadecimal digits, found " + std::to_string(text.size()) + " characters";
    } else if (bad != std::string_view::npos) {
        error = name + ": not a key file: character " + std::to_string(bad + 1) +
                " of the key is not a hexadecimal digit";
    } else {
        hex_.assign(text);
        ok = true;
    }
    // Reached on success and on a bad key alike; `text` may point into `content`, so this must
    // follow its last use.
    wipe(content);
    return ok;
}

}  // namespace p2pdb
