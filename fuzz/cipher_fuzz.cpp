// libFuzzer target: the file format of encrypted databases, with one fixed key. The first byte
// of the input chooses what the rest is: a file content to decrypt (both ways), or a text to
// encrypt and decrypt again. Besides the sanitizers' findings: a decryption gives text only when
// it succeeds; the two decryptions agree; a file that decrypts is exactly the encryption of its
// text under its own IV (no other file decrypts); and every text comes back from its encryption.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TALVO/DatabaseCipher.h"

namespace {

using TALVO::DatabaseCipher;
namespace status = TALVO::cipher_status;

constexpr std::string_view kKey = "0123456789abcdef23456789ABCDEF01456789abcdef0123";

void decryptFile(std::string_view file) {
    std::string text = "left over";
    const int32_t copied = DatabaseCipher::decrypt(file, kKey, text);
    std::string inPlace(file);
    const int32_t inside = DatabaseCipher::decryptInPlace(inPlace, kKey);
    if (copied != inside || (copied != status::kOk && (!text.empty() || !inPlace.empty())) ||
        text != inPlace) {
        __builtin_trap();
    }
    if (copied != status::kOk && copied != status::kMalformed && copied != status::kWrongKey) {
        __builtin_trap();
    }
    if (copied != status::kOk) {
        return;
    }
    std::array<unsigned char, DatabaseCipher::kBlockSize> iv{};
    std::copy_n(file.begin() + DatabaseCipher::kMagic.size(), iv.size(), iv.begin());
    std::string again;
    if (DatabaseCipher::encryptWithIv(text, kKey, iv, again) != status::kOk || again != file) {
        __builtin_trap();
    }
}

void encryptText(std::string_view text) {
    std::array<unsigned char, DatabaseCipher::kBlockSize> iv{};
    std::copy_n(text.begin(), std::min(text.size(), iv.size()), iv.begin());
    std::string file;
    if (DatabaseCipher::encryptWithIv(text, kKey, iv, file) != status::kOk ||
        file.substr(0, DatabaseCipher::kMagic.size()) != DatabaseCipher::kMagic) {
        __builtin_trap();
    }
    std::string back;
    if (DatabaseCipher::decrypt(file, kKey, back) != status::kOk || back != text ||
        DatabaseCipher::decryptInPlace(file, kKey) != status::kOk || file != text) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 4 == 0) {
        encryptText(rest);
    } else {
        decryptFile(rest);
    }
    return 0;
}
