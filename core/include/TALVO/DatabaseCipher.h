// DatabaseCipher: the file format of encrypted detection databases.
//
// A file is, in this order:
//   magic       8 bytes   "TVDB3DE\x01" (format version 1)
//   iv          8 bytes   random initialisation vector
//   ciphertext  n bytes   Triple-DES (EDE3, three independent 8-byte keys) in CBC mode,
//                         n a positive multiple of 8
// The plaintext under the cipher is SHA-256(text) (32 bytes) followed by the text, padded to a
// multiple of 8 bytes as in PKCS#7 (1 to 8 bytes, each holding the pad length).
//
// The key is 48 hexadecimal digits (either case), the 24 bytes of the three DES keys in order.
// Every such key is accepted, weak DES keys included. As in DES, the lowest bit of each key byte
// is a parity bit the cipher ignores: keys differing only there are the same key.
// The digest makes a wrong key or a damaged file fail as such instead of yielding other text.
//
// Pure functions over bytes: no file or machine access. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TALVO/Export.h"

namespace TALVO {

namespace cipher_status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kBadKey = -2;         // the key is not 48 hexadecimal digits
inline constexpr int32_t kMalformed = -3;      // too short, wrong magic, or not whole blocks
inline constexpr int32_t kWrongKey = -4;       // bad padding or digest: wrong key or damaged
inline constexpr int32_t kCipherFailure = -5;  // the cipher library failed
}  // namespace cipher_status

// The constants are inline, in every user of the header; the functions are the core's exports.
class DatabaseCipher {
  public:
    static constexpr std::string_view kMagic{"TVDB3DE\x01", 8};
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kKeyBytes = 24;
    static constexpr std::size_t kDigestBytes = 32;

    // The text of a key file without the white space around it: where the key stands.
    static constexpr std::string_view keyFileText(std::string_view text) {
        constexpr std::string_view space = " \t\n\v\f\r";
        const std::size_t first = text.find_first_not_of(space);
        if (first == std::string_view::npos) {
            return {};
        }
        return text.substr(first, text.find_last_not_of(space) - first + 1);
    }
    // Whether `key` is a key: 2 * kKeyBytes hexadecimal digits.
    static constexpr bool isHexKey(std::string_view key) {
        return key.size() == 2 * kKeyBytes &&
               key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    }

    // Encrypts `text` with a fresh random IV into `file` (the whole file content); on failure
    // `file` is left empty.
    TALVO_API static int32_t encrypt(std::string_view text, std::string_view hexKey,
                                     std::string& file);
    // The same with a given IV, for reproducible output.
    TALVO_API static int32_t encryptWithIv(std::string_view text, std::string_view hexKey,
                                           const std::array<unsigned char, kBlockSize>& iv,
                                           std::string& file);
    // The same over a text that `data` holds: on success `data` holds the file, encrypted in its
    // own storage; on failure it is wiped and left empty. The file is fileSize(text) bytes: with
    // that much capacity reserved, nothing is allocated and no copy of the text is made (else
    // the text is moved once into a larger buffer, and the smaller one wiped).
    TALVO_API static int32_t encryptInPlace(std::string& data, std::string_view hexKey);
    // The size of the file that encrypting a text of `textSize` bytes gives.
    static constexpr std::size_t fileSize(std::size_t textSize) {
        const std::size_t unpadded = kDigestBytes + textSize;
        return kMagic.size() + kBlockSize + unpadded + (kBlockSize - unpadded % kBlockSize);
    }
    // Decrypts a whole file content into `text`; on failure `text` is left empty. The content is
    // copied into the storage of `text` and decrypted there, so a caller that keeps one string
    // across calls reuses its storage.
    TALVO_API static int32_t decrypt(std::string_view file, std::string_view hexKey,
                                     std::string& text);
    // The same over a file content that `data` holds: on success `data` holds the text, decrypted
    // in its own storage; on failure it is wiped and left empty. With no second buffer, a caller
    // that reads the file into a string it keeps decrypts with no allocation of its own.
    TALVO_API static int32_t decryptInPlace(std::string& data, std::string_view hexKey);

    // Triple-DES EDE3 in CBC mode without padding over whole blocks, in place. Exposed for the
    // known-answer test of the cipher. `data.size()` must be a multiple of 8 (else kMalformed,
    // `data` unchanged).
    TALVO_API static int32_t cbc(bool encrypt, std::string_view hexKey,
                                 const std::array<unsigned char, kBlockSize>& iv,
                                 std::string& data);
};

}  // namespace TALVO
