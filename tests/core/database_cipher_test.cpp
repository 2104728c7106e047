/*
 * Checks DatabaseCipher from the bottom up: first the bare Triple-DES CBC routine against fixed
 * vectors, then the file format built on it, through the encrypting, decrypting and in-place
 * calls. A file is an 8-byte magic, an 8-byte IV and the ciphertext of digest, text and padding;
 * several tests assemble or alter such files by hand to reach one failure at a time. Random keys
 * and texts come from generators with fixed seeds, so a failing input comes back on the next run.
 * Output strings often start as "stale", so a call that fails without clearing them is noticed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TALVO/DatabaseCipher.h"

namespace database_cipher_test {

using TALVO::DatabaseCipher;
using namespace TALVO::cipher_status;
using Iv = std::array<unsigned char, DatabaseCipher::kBlockSize>;

// The three-key example of NIST SP 800-67 (also checked against an independent implementation).
constexpr const char* kNistKey = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
// CBC XORs the first block with the IV, so a zero IV leaves it unchanged and a single block shows
// the raw cipher.
constexpr Iv kZeroIv{};
constexpr Iv kTestIv{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

// Takes two digits per byte; a leftover odd digit is dropped silently, and std::stoi throws if a
// pair does not start with a number.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // Plain char may be signed, and a byte such as 0xA8 would then give a negative index; as
        // unsigned it gives 10 and 8, hence "a8".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// Builds the 16 unencrypted bytes that start a file, magic first and IV second, so a test can put
// its own ciphertext behind them.
std::string header(const Iv& iv) {
    return std::string(DatabaseCipher::kMagic) +
           std::string(reinterpret_cast<const char*>(iv.data()), iv.size());
}

std::string randomKey(std::mt19937& rng) {
    static constexpr char kDigits[] = "0123456789abcdefABCDEF";
    std::string key(48, '0');
    for (char& c : key) {
        // 22 is the count of digits without the terminating NUL of the array. Letters come in both
        // cases, so random keys also exercise mixed-case parsing.
        c = kDigits[rng() % 22];
    }
    return key;
}

std::string randomBytes(std::mt19937& rng, std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The raw cipher

TEST(TripleDes, KnownAnswerOneBlockAtATime) {
    struct Block {
        const char* plain;
        const char* cipher;
    };
    const std::vector<Block> blocks = {
        {"5468652071756663", "a826fd8ce53b855f"},
        {"6b2062726f776e20", "cce21c8112256fe6"},
        {"666f78206a756d70", "68d5c05dd9b6b900"},
    };
    std::string lowerKey = kNistKey;
    for (char& c : lowerKey) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The same key in lower case must give the same ciphertext, since the case of a hex digit
    // carries no value.
    for (const std::string& key : {std::string(kNistKey), lowerKey}) {
        for (const Block& b : blocks) {
            std::string data = fromHex(b.plain);
            // Each block starts again from the zero IV, so nothing carries over between blocks.
            // cbc works in place, which is why the second call can decrypt what the first one left
            // in data.
            ASSERT_EQ(DatabaseCipher::cbc(true, key, kZeroIv, data), kOk);
            EXPECT_EQ(toHex(data), b.cipher) << key;
            ASSERT_EQ(DatabaseCipher::cbc(false, key, kZeroIv, data), kOk);
            EXPECT_EQ(toHex(data), b.plain) << key;
        }
    }
}

TEST(TripleDes, ChainsBlocksFromTheIv) {
    // These are the three blocks of the previous test joined into 24 bytes. The odd spelling
    // belongs to the test vector; correcting it would change the ciphertext.
    const std::string plain = "The qufck brown fox jump";
    const std::string expected = "ad7ff467a5ff0161ac76c53ab6e7df516eb0807b06690f67";
    std::string data = plain;
    ASSERT_EQ(DatabaseCipher::cbc(true, kNistKey, kTestIv, data), kOk);
    EXPECT_EQ(toHex(data), expected);
    ASSERT_EQ(DatabaseCipher::cbc(false, kNistKey, kTestIv, data), kOk);
    EXPECT_EQ(data, plain);

    // Zero bytes are zero whole blocks, so this counts as success and not as malformed input.
    std::string empty;
    EXPECT_EQ(DatabaseCipher::cbc(true, kNistKey, kTestIv, empty), kOk);
    EXPECT_TRUE(empty.empty());

    // cbc adds no padding itself. A length that is not a multiple of 8 is refused before any byte
    // changes, even where whole blocks come first, as with 9 and 23.
    for (std::size_t size : {1u, 7u, 9u, 23u}) {
        std::string partial(size, 'x');
        EXPECT_EQ(DatabaseCipher::cbc(true, kNistKey, kTestIv, partial), kMalformed) << size;
        EXPECT_EQ(partial, std::string(size, 'x')) << "left untouched";
    }
}

// ---------------------------------------------------------------------------------------------
// The file format

TEST(DatabaseFile, MatchesIndependentlyBuiltFiles) {
    // Built outside this code base: SHA-256(text) || text, PKCS#7-padded, Triple-DES CBC.
    struct Case {
        std::string text;
        const char* ciphertext;
    };
    const std::vector<Case> cases = {
        {"", "384b4f1159ab4aef84a6c3c1917ef1e2def2563a5fb06742507988f612aa36f0fd05eef958ed13c7"},
        {"eMule 0.50a",
         "73c4bedfa31004c7b40b7c094ab18919387208bed1bdb83b044ee9487f2b35642ae4eb3392e4bf7c0a8405"
         "6957371ae5"},
        {"[product]\nid=42",
         "2e6f2898d852c5c4913df7e28cea81fd88d5b077d7a1aaa2a44fc38b635f73fca97d6bfcb6d19855d2e8ea"
         "f2770ace0d"},
    };
    for (const Case& c : cases) {
        const std::string expectedFile = header(kTestIv) + fromHex(c.ciphertext);
        std::string file;
        // The IV is given here because a random one would make the file impossible to compare with
        // fixed bytes.
        ASSERT_EQ(DatabaseCipher::encryptWithIv(c.text, kNistKey, kTestIv, file), kOk);
        EXPECT_EQ(toHex(file), toHex(expectedFile)) << c.text;
        std::string text = "stale";
        EXPECT_EQ(DatabaseCipher::decrypt(expectedFile, kNistKey, text), kOk) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

TEST(DatabaseFile, RoundTripsTextsOfEverySizeClass) {
    std::mt19937 rng(7);
    // 32 + size hits each remainder modulo 8, so every pad length from 1 to 8 occurs.
    std::vector<std::string> texts = {"", "x", std::string(8, 'b'), std::string("a\0b", 3)};
    for (std::size_t size = 9; size <= 16; ++size) {
        texts.push_back(randomBytes(rng, size));
    }
    texts.push_back(randomBytes(rng, 10 * 1024));
    const std::string key = randomKey(rng);
    for (const std::string& text : texts) {
        // Padding always adds 1 to 8 bytes after the 32-byte digest. A text of 11 bytes gives 43,
        // rounded down to 40, plus 8 = 48; a text of 8 gives exactly 40 and still gains a whole
        // block, again 48.
        const std::size_t padded = (32 + text.size()) / 8 * 8 + 8;
        std::string file;
        ASSERT_EQ(DatabaseCipher::encryptWithIv(text, key, kTestIv, file), kOk);
        EXPECT_EQ(file.size(), 16 + padded) << text.size();
        EXPECT_EQ(file.substr(0, 16), header(kTestIv));
        std::string again;
        ASSERT_EQ(DatabaseCipher::encryptWithIv(text, key, kTestIv, again), kOk);
        EXPECT_EQ(again, file) << "a given IV makes the output reproducible";

        std::string decrypted;
        ASSERT_EQ(DatabaseCipher::decrypt(file, key, decrypted), kOk) << text.size();
        EXPECT_EQ(decrypted, text);

        std::string first;
        std::string second;
        ASSERT_EQ(DatabaseCipher::encrypt(text, key, first), kOk);
        ASSERT_EQ(DatabaseCipher::encrypt(text, key, second), kOk);
        // Bytes 8 to 15 are the IV. Comparing them separately shows that the difference starts
        // there and not only in the ciphertext.
        EXPECT_NE(first.substr(8, 8), second.substr(8, 8)) << "fresh IV per call";
        EXPECT_NE(first, second);
        for (const std::string* f : {&first, &second}) {
            std::string out;
            ASSERT_EQ(DatabaseCipher::decrypt(*f, key, out), kOk);
            EXPECT_EQ(out, text);
        }
    }
}

// Encrypting in place gives a file of fileSize(text) bytes that decrypts to the text: in the
// text's own storage when that much is reserved, in one larger buffer otherwise.
TEST(DatabaseFile, EncryptsInPlaceIntoTheTextsOwnStorage) {
    std::mt19937 rng(11);
    std::vector<std::string> texts = {"", "x", std::string(8, 'b'), std::string("a\0b", 3)};
    for (std::size_t size = 9; size <= 16; ++size) {
        texts.push_back(randomBytes(rng, size));
    }
    texts.push_back(randomBytes(rng, 10 * 1024));
    const std::string key = randomKey(rng);
    for (const std::string& text : texts) {
        for (const bool reserved : {true, false}) {
            SCOPED_TRACE(std::to_string(text.size()) + (reserved ? " reserved" : " unreserved"));
            std::string withIv;
            ASSERT_EQ(DatabaseCipher::encryptWithIv(text, key, kTestIv, withIv), kOk);
            EXPECT_EQ(DatabaseCipher::fileSize(text.size()), withIv.size());

            std::string data;
            // Reserving comes before assign, and the pointer is taken after it, so that any later
            // change of address can only come from encryptInPlace.
            data.reserve(reserved ? DatabaseCipher::fileSize(text.size()) : text.size());
            data.assign(text);
            const char* storage = data.data();
            ASSERT_EQ(DatabaseCipher::encryptInPlace(data, key), kOk);
            // encryptInPlace takes no IV, so its bytes cannot be compared with withIv; only the
            // size and the magic must agree.
            EXPECT_EQ(data.size(), withIv.size());
            EXPECT_EQ(data.substr(0, 8), DatabaseCipher::kMagic);
            if (reserved) {
                EXPECT_EQ(data.data(), storage) << "encrypted in another buffer";
            }
            std::string decrypted;
            ASSERT_EQ(DatabaseCipher::decrypt(data, key, decrypted), kOk);
            EXPECT_EQ(decrypted, text);
            // Comes last because it overwrites the file in data with the text.
            ASSERT_EQ(DatabaseCipher::decryptInPlace(data, key), kOk);
            EXPECT_EQ(data, text);
        }
    }
    std::string data = "plaintext";
    // A refused key still empties the buffer, so the caller loses the plaintext unless it holds a
    // copy. cbc differs: it leaves its data as it was.
    EXPECT_EQ(DatabaseCipher::encryptInPlace(data, "not a key"), kBadKey);
    EXPECT_TRUE(data.empty());
}

TEST(DatabaseFile, KeysWithWeakDesPartsStillWork) {
    // Any 48 hexadecimal digits are a key; the cipher library refuses weak DES keys unless told
    // otherwise, and a database written with such a key must still open.
    const std::vector<std::string> keys = {
        std::string(48, '0'), "0101010101010101FEFEFEFEFEFEFEFE1F1F1F1F0E0E0E0E",
        "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",  // three equal parts
        "01FE01FE01FE01FE23456789ABCDEF01456789ABCDEF0123",  // semi-weak first part
    };
    // Each key is three 16-digit DES parts. Both the file functions and cbc are tried, so neither
    // route may refuse a key that the other accepts.
    for (const std::string& key : keys) {
        std::string file;
        ASSERT_EQ(DatabaseCipher::encrypt("weak", key, file), kOk) << key;
        std::string text;
        EXPECT_EQ(DatabaseCipher::decrypt(file, key, text), kOk) << key;
        EXPECT_EQ(text, "weak");
        std::string block(8, 'w');
        EXPECT_EQ(DatabaseCipher::cbc(true, key, kZeroIv, block), kOk) << key;
    }
}

TEST(DatabaseFile, CraftedPlaintextsFailOnPaddingOrDigest) {
    // SHA-256("abc") and SHA-256(""), the published test values.
    const std::string digest =
        fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string emptyDigest =
        fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The plaintext goes through cbc, which adds nothing, so each case controls every byte that
    // decrypt sees after decryption. Bad padding and a bad digest share the status kWrongKey;
    // kMalformed is kept here for plaintexts of 32 bytes, too short for a digest plus at least one
    // pad byte in whole blocks.
    struct Case {
        const char* name;
        std::string plaintext;  // encrypted as is, without further padding
        int32_t status;
        std::string text;
    };
    std::string flippedDigest = digest;
    // Flips one bit in the last digest byte, so a comparison that stops early would miss it.
    flippedDigest[31] = static_cast<char>(flippedDigest[31] ^ 0x01);
    // The valid case is 32 + 3 + 5 = 40 bytes, five whole blocks. The broken ones keep whole
    // blocks too, otherwise cbc would refuse them. In "pad shorter than claimed" the last byte
    // says 6 but only five bytes hold 6; the sixth from the end is the "c" of the text.
    const std::vector<Case> cases = {
        {"valid", digest + "abc" + std::string(5, '\x05'), kOk, "abc"},
        {"valid with a whole pad block", emptyDigest + std::string(8, '\x08'), kOk, ""},
        {"whole pad block, one byte off", emptyDigest + "\x08\x08\x08\x07\x08\x08\x08\x08",
         kWrongKey, ""},
        {"digest mismatch", flippedDigest + "abc" + std::string(5, '\x05'), kWrongKey, ""},
        {"text changed", digest + "abd" + std::string(5, '\x05'), kWrongKey, ""},
        {"pad byte zero", digest + "abc\x05\x05\x05\x05" + std::string(1, '\0'), kWrongKey, ""},
        {"pad byte nine", digest + "abc\x09\x09\x09\x09\x09", kWrongKey, ""},
        {"pad bytes differ", digest + "abc\x05\x05\x04\x05\x05", kWrongKey, ""},
        {"pad shorter than claimed", digest + "abc" + std::string(5, '\x06'), kWrongKey, ""},
        {"digest only", digest, kMalformed, ""},
        {"digest cut by padding", digest.substr(0, 24) + std::string(8, '\x08'), kMalformed, ""},
    };
    for (const Case& c : cases) {
        std::string ciphertext = c.plaintext;
        ASSERT_EQ(DatabaseCipher::cbc(true, kNistKey, kTestIv, ciphertext), kOk) << c.name;
        std::string text = "stale";
        EXPECT_EQ(DatabaseCipher::decrypt(header(kTestIv) + ciphertext, kNistKey, text), c.status)
            << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST(DatabaseFile, WrongKeysNeverYieldText) {
    std::mt19937 rng(99);
    const std::string key = randomKey(rng);
    const std::string text = "[Skype]\nexe=Skype.exe\n";
    std::string file;
    ASSERT_EQ(DatabaseCipher::encryptWithIv(text, key, kTestIv, file), kOk);

    std::vector<std::string> wrongKeys;
    // About one wrong key in 256 leaves a last byte of 1, which is valid padding, so with this
    // many keys the digest check is likely to be needed as well as the padding check.
    for (int i = 0; i < 300; ++i) {
        wrongKeys.push_back(randomKey(rng));
    }
    // One key bit changed at a time. The lowest bit of each byte is a DES parity bit, which the
    // cipher ignores, so only the other seven bits make a different key.
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t byte = 0; byte < 24; ++byte) {
        for (int bit = 1; bit < 8; ++bit) {
            std::string k = key;
            int value = nibble(k[2 * byte]) * 16 + nibble(k[2 * byte + 1]);
            // For example, "3F" is 63; flipping bit 6 gives 127, written back as "7f". The change
            // to lower case does not alter the key.
            value ^= 1 << bit;
            k[2 * byte] = kDigits[value >> 4];
            k[2 * byte + 1] = kDigits[value & 0xF];
            wrongKeys.push_back(k);
        }
    }
    for (const std::string& wrong : wrongKeys) {
        std::string out = "stale";
        ASSERT_EQ(DatabaseCipher::decrypt(file, wrong, out), kWrongKey) << wrong;
        ASSERT_TRUE(out.empty()) << wrong;
    }
}

TEST(DatabaseFile, TruncatedFilesFailAndLeaveTextEmpty) {
    std::mt19937 rng(5);
    const std::string key = randomKey(rng);
    std::string file;
    ASSERT_EQ(DatabaseCipher::encryptWithIv(randomBytes(rng, 100), key, kTestIv, file), kOk);
    for (std::size_t length = 0; length < file.size(); ++length) {
        // The smallest file is 16 + 40 = 56 bytes. A cut to 64 leaves 48 bytes of ciphertext,
        // which decrypt but fail on padding or digest; a cut to 60 leaves 44, not whole blocks,
        // and one to 48 leaves only 32. The first test also keeps length - 16 from wrapping below
        // zero.
        const bool wholeBlocks = length >= 16 + 40 && (length - 16) % 8 == 0;
        std::string text = "stale";
        EXPECT_EQ(DatabaseCipher::decrypt(std::string_view(file).substr(0, length), key, text),
                  wholeBlocks ? kWrongKey : kMalformed)
            << length;
        EXPECT_TRUE(text.empty()) << length;
    }
}

TEST(DatabaseFile, DamagedFilesFail) {
    std::mt19937 rng(11);
    const std::string key = randomKey(rng);
    const std::string text = randomBytes(rng, 50);
    std::string file;
    ASSERT_EQ(DatabaseCipher::encryptWithIv(text, key, kTestIv, file), kOk);

    struct Damage {
        std::string file;
        int32_t status;
        std::string what;
    };
    std::vector<Damage> damaged;
    for (std::size_t i = 0; i < file.size(); ++i) {
        std::string f = file;
        // The flipped bit moves with the position, so all eight bit places are covered. In CBC a
        // flipped IV bit flips the same bit in the first plaintext block, which is part of the
        // digest, so the digest check catches it.
        f[i] = static_cast<char>(f[i] ^ (1 << (i % 8)));
        // A changed magic is a different format; a changed IV or ciphertext byte garbles a block.
        damaged.push_back({f, i < 8 ? kMalformed : kWrongKey, "bit flip at " + std::to_string(i)});
    }
    // The added block keeps the length valid, but decrypt now looks for the padding in it instead
    // of in the real last block.
    damaged.push_back({file + std::string(8, '\0'), kWrongKey, "extra block"});
    damaged.push_back({file + "x", kMalformed, "extra byte"});
    damaged.push_back({"TVDB3DE\x02" + file.substr(8), kMalformed, "other format version"});
    for (const Damage& d : damaged) {
        std::string out = "stale";
        EXPECT_EQ(DatabaseCipher::decrypt(d.file, key, out), d.status) << d.what;
        EXPECT_TRUE(out.empty()) << d.what;
    }
}

TEST(DatabaseFile, RejectsKeysThatAreNot48HexDigits) {
    const std::string good = kNistKey;
    // Several of these have the right length and would pass a lenient number parser: std::stoi
    // accepts a leading space, a sign or "0x". Each character must therefore be checked as a digit
    // on its own.
    const std::vector<std::string> badKeys = {
        "",
        good.substr(0, 47),
        good + "0",
        good.substr(0, 47) + "g",
        "g" + good.substr(1),
        good.substr(0, 20) + " " + good.substr(21),
        "0x" + good.substr(2),
        good.substr(0, 46) + "-1",
        std::string(48, '\0'),
    };
    std::string file;
    // A valid file is needed so that kBadKey from decrypt can only be due to the key.
    ASSERT_EQ(DatabaseCipher::encryptWithIv("text", good, kTestIv, file), kOk);
    for (const std::string& bad : badKeys) {
        std::string out = "stale";
        EXPECT_EQ(DatabaseCipher::encrypt("text", bad, out), kBadKey) << bad;
        EXPECT_TRUE(out.empty()) << bad;
        out = "stale";
        EXPECT_EQ(DatabaseCipher::encryptWithIv("text", bad, kTestIv, out), kBadKey) << bad;
        EXPECT_TRUE(out.empty()) << bad;
        out = "stale";
        EXPECT_EQ(DatabaseCipher::decrypt(file, bad, out), kBadKey) << bad;
        EXPECT_TRUE(out.empty()) << bad;
        std::string block(8, 'b');
        EXPECT_EQ(DatabaseCipher::cbc(true, bad, kZeroIv, block), kBadKey) << bad;
        // On a bad key cbc leaves its block alone, while the calls above clear their output.
        EXPECT_EQ(block, std::string(8, 'b')) << bad;
    }
}

TEST(DatabaseFile, ConcurrentUseIsIndependent) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop goes on changing it. Each thread has its own
        // generator and writes only its own element of failures, so no lock is needed; the vector
        // must not be resized while threads run.
        threads.emplace_back([t, &failures] {
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < 50; ++i) {
                const std::string key = randomKey(rng);
                const std::string text = randomBytes(rng, rng() % 200);
                std::string file;
                std::string out;
                if (DatabaseCipher::encrypt(text, key, file) != kOk ||
                    DatabaseCipher::decrypt(file, key, out) != kOk || out != text) {
                    ++failures[t];
                }
            }
        });
    }
    // Joining comes before the counts are read, and before the vector captured by reference goes
    // out of scope. Destroying a thread that is still joinable would end the program.
    for (std::thread& t : threads) {
        t.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

}  // namespace database_cipher_test
