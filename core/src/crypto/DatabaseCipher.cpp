// The encrypted database format over libgcrypt. The layout is described in DatabaseCipher.h.

#include "TALVO/DatabaseCipher.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "TALVO/HexDigit.h"
#include "crypto/Nonce.h"

namespace TALVO {
namespace {

using namespace cipher_status;

constexpr std::size_t kDigestBytes = DatabaseCipher::kDigestBytes;
constexpr std::size_t kHeaderBytes = DatabaseCipher::kMagic.size() + DatabaseCipher::kBlockSize;
// The smallest ciphertext that can hold a digest and at least one pad byte.
constexpr std::size_t kMinCiphertext =
    (kDigestBytes / DatabaseCipher::kBlockSize + 1) * DatabaseCipher::kBlockSize;

// A plain memset before release may be dropped by the optimiser; volatile stores are not.
void wipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

// A byte buffer holding key or plaintext material, wiped when it goes away. Sized once so no
// reallocation leaves an unwiped copy behind.
class SecretBytes {
  public:
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    ~SecretBytes() { wipe(bytes_.data(), bytes_.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<unsigned char> bytes_;
};

// The library may already have been set up by the host process; it then keeps its settings.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
            return;
        }
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

bool parseKey(std::string_view hexKey, SecretBytes& key) {
    if (hexKey.size() != 2 * DatabaseCipher::kKeyBytes) {
        return false;
    }
    for (std::size_t i = 0; i < DatabaseCipher::kKeyBytes; ++i) {
        const int high = hexValue(hexKey[2 * i]);
        const int low = hexValue(hexKey[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        key.data()[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

class CipherHandle {
  public:
    CipherHandle() = default;
    ~CipherHandle() {
        if (handle_ != nullptr) {
            gcry_cipher_close(handle_);  // the library wipes the key schedule itself
        }
    }
    CipherHandle(const CipherHandle&) = delete;
    CipherHandle& operator=(const CipherHandle&) = delete;

    // Opens a Triple-DES CBC context keyed with `key` and started at `iv`.
    bool open(const SecretBytes& key, const unsigned char* iv) {
        if (gcry_cipher_open(&handle_, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_CBC, 0) != 0) {
            handle_ = nullptr;
            return false;
        }
        // A key whose parts are weak DES keys is still the key the database was written with, so
        // it must work both ways rather than being refused. The library then reports the key as
        // weak but uses it.
#if GCRYPT_VERSION_NUMBER >= 0x010900
        if (gcry_cipher_ctl(handle_, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1) != 0) {
            return false;
        }
        constexpr bool kWeakKeysUsable = true;
#else
        constexpr bool kWeakKeysUsable = false;
#endif
        const gcry_error_t keyError = gcry_cipher_setkey(handle_, key.data(), key.size());
        if (keyError != 0 && !(kWeakKeysUsable && gcry_err_code(keyError) == GPG_ERR_WEAK_KEY)) {
            return false;
        }
        return gcry_cipher_setiv(handle_, iv, DatabaseCipher::kBlockSize) == 0;
    }

    // In place, or from `in` (of the same size, not overlapping) into `data`. Calls continue the
    // chain of the calls before them.
    bool run(bool encrypt, unsigned char* data, std::size_t size,
             const unsigned char* in = nullptr) {
        const std::size_t inSize = in == nullptr ? 0 : size;
        const gcry_error_t error = encrypt ? gcry_cipher_encrypt(handle_, data, size, in, inSize)
                                           : gcry_cipher_decrypt(handle_, data, size, in, inSize);
        return error == 0;
    }

  private:
    gcry_cipher_hd_t handle_ = nullptr;
};

void sha256(const unsigned char* data, std::size_t size, unsigned char* digest) {
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, size);
}

// Compares without an early exit, so timing tells nothing about where a mismatch is.
bool constantTimeEqual(const unsigned char* a, const unsigned char* b, std::size_t size) {
    unsigned char diff = 0;
    for (std::size_t i = 0; i < size; ++i) {
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    }
    return diff == 0;
}

// The pad length of a decrypted buffer, or 0 when the padding is not valid. Looks at the same
// bytes whatever their values. `size` is at least one block.
std::size_t paddingLength(const unsigned char* plain, std::size_t size) {
    const std::size_t block = DatabaseCipher::kBlockSize;
    const unsigned char* tail = plain + size - block;
    const unsigned char pad = tail[block - 1];
    unsigned bad = (pad == 0 || pad > block) ? 1u : 0u;
    for (std::size_t i = 0; i < block; ++i) {
        const bool covered = block - i <= pad;
        bad |= (covered && tail[i] != pad) ? 1u : 0u;
    }
    return bad != 0 ? 0 : pad;
}

}  // namespace

int32_t DatabaseCipher::cbc(bool encrypt, std::string_view hexKey,
                            const std::array<unsigned char, kBlockSize>& iv, std::string& data) {
    SecretBytes key(kKeyBytes);
    if (!parseKey(hexKey, key)) {
        return kBadKey;
    }
    if (data.size() % kBlockSize != 0) {
        return kMalformed;
    }
    initialiseLibrary();
    CipherHandle cipher;
    if (!cipher.open(key, iv.data())) {
        return kCipherFailure;
    }
    if (data.empty()) {
        return kOk;
    }
    if (!cipher.run(encrypt, reinterpret_cast<unsigned char*>(data.data()), data.size())) {
        return kCipherFailure;
    }
    return kOk;
}

int32_t DatabaseCipher::encrypt(std::string_view text, std::string_view hexKey, std::string& file) {
    file.clear();
    // Checked before taking a nonce so a bad key costs nothing.
    SecretBytes key(kKeyBytes);
    if (!parseKey(hexKey, key)) {
        return kBadKey;
    }
    initialiseLibrary();
    std::array<unsigned char, kBlockSize> iv{};
    if (!crypto::freshNonce(iv.data(), iv.size())) {
        return kCipherFailure;
    }
    return encryptWithIv(text, hexKey, iv, file);
}

namespace {

// Encrypts the text that `data` holds into the file, in its own storage: the text moves up past
// the header and the digest, the padding follows it, and the cipher runs over digest, text and
// padding where they stand. Every byte of the text is then overwritten, by the header or the
// cipher text. On failure `data` is wiped and left empty. The key has been parsed.
int32_t encryptHeld(const SecretBytes& key,
                    const std::array<unsigned char, DatabaseCipher::kBlockSize>& iv,
                    std::string& data) {
    const auto fail = [&](int32_t status) {
        wipe(data.data(), data.size());
        data.clear();
        return status;
    };
    const std::size_t textSize = data.size();
    const std::size_t total = DatabaseCipher::fileSize(textSize);
    if (data.capacity() < total) {
        // Grown by hand, so that the smaller buffer is wiped before it is released.
        std::string larger;
        larger.reserve(total);
        larger.assign(data);
        wipe(data.data(), data.size());
        data.swap(larger);
    }
    data.resize(total);  // within the capacity: no reallocation
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    unsigned char* plain = bytes + kHeaderBytes;
    unsigned char* body = plain + kDigestBytes;
    std::memmove(body, bytes, textSize);
    sha256(body, textSize, plain);
    const std::size_t pad = total - kHeaderBytes - kDigestBytes - textSize;
    std::fill(body + textSize, bytes + total, static_cast<unsigned char>(pad));
    std::memcpy(bytes, DatabaseCipher::kMagic.data(), DatabaseCipher::kMagic.size());
    std::memcpy(bytes + DatabaseCipher::kMagic.size(), iv.data(), iv.size());

    CipherHandle cipher;
    if (!cipher.open(key, iv.data()) || !cipher.run(true, plain, total - kHeaderBytes)) {
        return fail(kCipherFailure);
    }
    return kOk;
}

}  // namespace

int32_t DatabaseCipher::encryptWithIv(std::string_view text, std::string_view hexKey,
                                      const std::array<unsigned char, kBlockSize>& iv,
                                      std::string& file) {
    file.clear();
    SecretBytes key(kKeyBytes);
    if (!parseKey(hexKey, key)) {
        return kBadKey;
    }
    initialiseLibrary();
    std::string out;
    out.reserve(fileSize(text.size()));
    out.assign(text);
    const int32_t status = encryptHeld(key, iv, out);
    if (status == kOk) {
        file = std::move(out);
    }
    return status;
}

int32_t DatabaseCipher::encryptInPlace(std::string& data, std::string_view hexKey) {
    SecretBytes key(kKeyBytes);
    const auto fail = [&](int32_t status) {
        wipe(data.data(), data.size());
        data.clear();
        return status;
    };
    if (!parseKey(hexKey, key)) {
        return fail(kBadKey);
    }
    initialiseLibrary();
    std::array<unsigned char, kBlockSize> iv{};
    if (!crypto::freshNonce(iv.data(), iv.size())) {
        return fail(kCipherFailure);
    }
    return encryptHeld(key, iv, data);
}

namespace {

// Decrypts the file content that `data` holds, in place, into the text: on success `data` holds
// the text; on failure it is wiped and left empty. The key has been parsed.
int32_t decryptHeld(const SecretBytes& key, std::string& data) {
    const auto fail = [&](int32_t status) {
        wipe(data.data(), data.size());
        data.clear();
        return status;
    };
    if (data.size() < kHeaderBytes + kMinCiphertext ||
        (data.size() - kHeaderBytes) % DatabaseCipher::kBlockSize != 0 ||
        std::string_view(data).substr(0, DatabaseCipher::kMagic.size()) != DatabaseCipher::kMagic) {
        return fail(kMalformed);
    }
    initialiseLibrary();

    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    std::array<unsigned char, DatabaseCipher::kBlockSize> iv{};
    std::memcpy(iv.data(), bytes + DatabaseCipher::kMagic.size(), iv.size());
    // Digest, text and padding are decrypted where they stand, and the text then moved to the
    // front: the content's own storage is the only buffer of the file's size.
    unsigned char* plain = bytes + kHeaderBytes;
    const std::size_t plainSize = data.size() - kHeaderBytes;
    CipherHandle cipher;
    if (!cipher.open(key, iv.data()) || !cipher.run(false, plain, plainSize)) {
        return fail(kCipherFailure);
    }
    unsigned char* body = plain + kDigestBytes;
    const std::size_t bodyAndPad = plainSize - kDigestBytes;
    const std::size_t pad = paddingLength(body, bodyAndPad);
    if (pad == 0) {
        return fail(kWrongKey);
    }
    // kMinCiphertext guarantees at least one block after the digest.
    const std::size_t textSize = bodyAndPad - pad;
    std::array<unsigned char, kDigestBytes> digest{};
    sha256(body, textSize, digest.data());
    if (!constantTimeEqual(digest.data(), plain, kDigestBytes)) {
        return fail(kWrongKey);
    }
    std::memmove(bytes, body, textSize);
    wipe(bytes + textSize, data.size() - textSize);
    data.resize(textSize);
    return kOk;
}

}  // namespace

int32_t DatabaseCipher::decrypt(std::string_view file, std::string_view hexKey, std::string& text) {
    text.clear();
    SecretBytes key(kKeyBytes);
    if (!parseKey(hexKey, key)) {
        return kBadKey;
    }
    // Into the storage of `text`, which a caller may keep across calls.
    text.assign(file);
    return decryptHeld(key, text);
}

int32_t DatabaseCipher::decryptInPlace(std::string& data, std::string_view hexKey) {
    SecretBytes key(kKeyBytes);
    if (!parseKey(hexKey, key)) {
        wipe(data.data(), data.size());
        data.clear();
        return kBadKey;
    }
    return decryptHeld(key, data);
}

}  // namespace TALVO
