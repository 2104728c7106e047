/*
 * Checks whether the detection database of a machine can be opened with the key at hand, and words
 * the first obstacle as a failed operation. The steps run from cheap to costly: locate the file
 * beside the core library, read it within a limit, check its shape, fetch the key, test the last
 * block, then decrypt everything. Each step relies on the ones before it, and the first failure
 * ends the check. Key and plaintext buffers are wiped after use.
 */
#include "DatabaseCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/TALVOCore.h"
#include "input/BoundedInput.h"
#include "p2pdetect/DetectionDatabase.h"
#include "program/Utf8Path.h"
#include "program/Wipe.h"

namespace p2phost {

namespace {

namespace cipher = TALVO::cipher_status;
using TALVO::DatabaseCipher;

// Messages, the cipher and the key check take narrow strings, while the machine's paths and
// settings are wide.
std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

// The magic and the IV before the ciphertext; the digest and one block at least after them.
constexpr std::size_t kHeaderBytes = DatabaseCipher::kMagic.size() + DatabaseCipher::kBlockSize;
constexpr std::size_t kShortestCiphertext = 32 + DatabaseCipher::kBlockSize;

// The state of one check: what it names in its messages, and the verdict it comes to.
class Check {
  public:
    // Keeps references to both arguments, so they must outlive the object. The verdict builds up
    // in members, so one object serves one run.
    Check(const HostMachine& machine, const DatabaseSources& sources)
        : machine_(machine), sources_(sources) {}

    // No step marks success: the verdict keeps its initial state unless a step calls fail.
    DatabaseVerdict run() {
        std::wstring core;
        if (machine_.machine->rtLdrGetModulePathFromName(L"TALVOCore", core) < 0) {
            return fail("rtLdrGetModulePathFromName", "TALVOCore", -1,
                        "there is no detection database: the machine has no core library, "
                        "beside which the module reads it");
        }
        verdict_.path =
            core.substr(0, core.find_last_of(L"\\/") + 1) + p2pdetect::database::kFileName;
        // Messages name the file the user gave, if there is one, while the failure's argument
        // stays the path on the machine.
        name_ = sources_.databaseFile.empty() ? narrow(verdict_.path) : sources_.databaseFile;
        std::string bytes;
        if (!read(bytes)) {
            return verdict_;
        }
        if (!checkFormat(bytes)) {
            return verdict_;
        }
        std::wstring key;
        // Absent services count as no key, as does a negative status from the setting.
        const bool keyGiven = machine_.services && machine_.services->getSetting(
                                                       p2pdetect::database::kKeySetting, key) >= 0;
        std::string narrowKey = narrow(key);
        // The wide copy is wiped as soon as the narrow one exists, before any return below.
        p2pdetect::program::wipe(key);
        if (!keyGiven) {
            return fail("CSettings::GetValue", narrow(p2pdetect::database::kKeySetting), -1,
                        "no key was given for the detection database " + name_ + noKeyWhy());
        }
        decrypt(bytes, narrowKey);
        p2pdetect::program::wipe(narrowKey);
        // After a successful decryption this buffer holds the plaintext, so it is wiped like the
        // key.
        p2pdetect::program::wipe(bytes);
        return verdict_;
    }

  private:
    // Returns the verdict so that run can return it directly; the helper steps ignore the result
    // and signal failure by their own return value.
    DatabaseVerdict fail(std::string operation, std::string argument, int32_t status,
                         std::string reason) {
        verdict_.usable = false;
        verdict_.failure =
            FailedOperation{std::move(operation), std::move(argument), status, std::move(reason)};
        return verdict_;
    }

    // The file's bytes, read as the module opens it, up to the database limit.
    bool read(std::string& bytes) {
        const std::string path = narrow(verdict_.path);
        const int32_t descriptor = machine_.machine->OpenFileReadOnly(verdict_.path);
        if (descriptor < 0) {
            fail("OpenFileReadOnly", path, descriptor,
                 "the detection database " + name_ + " cannot be read: " + openFailure());
            return false;
        }
        const std::size_t limit =
            p2pdetect::input::effectiveLimit(p2pdetect::input::kDatabaseInputLimit);
        std::array<unsigned char, 65536> chunk{};
        bool ok = true;
        for (;;) {
            // Asks for at most one byte beyond the limit, which is enough to tell a file of
            // exactly the limit from a larger one. With a limit of 100000, the second read asks
            // for 34465 bytes: a total of 100001 is refused, while a file of 100000 gets one more
            // read, which returns 0 and ends the loop. The count cannot reach 0, because the loop
            // stops once the size passes the limit.
            const auto count = static_cast<uint32_t>(
                std::min<std::size_t>(chunk.size(), limit + 1 - bytes.size()));
            const int32_t got = machine_.machine->ReadBinarySubstringFromFile(
                descriptor, static_cast<uint32_t>(bytes.size()), chunk.data(), count);
            if (got < 0) {
                fail("ReadBinarySubstringFromFile", path, got,
                     "the detection database " + name_ + " cannot be read: a read failed");
                ok = false;
                break;
            }
            // Clamped to the count asked for, so a larger reported count cannot read past the
            // chunk.
            bytes.append(reinterpret_cast<const char*>(chunk.data()),
                         std::min<std::size_t>(static_cast<std::size_t>(got), count));
            if (got == 0 || bytes.size() > limit) {
                break;
            }
        }
        // Reached after a failed read too, because the loop breaks instead of returning; this
        // keeps the descriptor from leaking.
        machine_.machine->CloseFile(descriptor);
        if (ok && bytes.size() > limit) {
            // Refused as a malformed file is, unread past the limit.
            fail("DatabaseCipher::decrypt", path, cipher::kMalformed,
                 "the detection database " + name_ + " is larger than the limit of " +
                     p2pdetect::input::sizeText(limit) + " for a detection database");
            ok = false;
        }
        return ok;
    }

    // Why the file does not open, as the primitives below the operations tell it.
    std::string openFailure() {
        int32_t descriptor = -1;
        // Opens the file a second time, one layer down, because the first attempt gave only a
        // negative status and this one gives an outcome that tells the cases apart. If it now
        // succeeds, the descriptor is closed and the general wording is used.
        const TALVO::Outcome outcome = machine_.terminations->openFile(verdict_.path, descriptor);
        if (outcome == TALVO::Outcome::Ok) {
            machine_.terminations->closeFile(descriptor);
        }
        switch (outcome) {
            case TALVO::Outcome::NotFound:
                return "there is no such file";
            case TALVO::Outcome::AccessDenied:
                return "access is denied";
            default:
                return "it cannot be opened";
        }
    }

    bool checkFormat(const std::string& bytes) {
        const std::string path = narrow(verdict_.path);
        // A file shorter than the magic, even an empty one, compares unequal and is refused here.
        if (bytes.compare(0, DatabaseCipher::kMagic.size(), DatabaseCipher::kMagic) != 0) {
            fail("DatabaseCipher::decrypt", path, cipher::kMalformed,
                 "the detection database " + name_ +
                     " is damaged: it does not begin as an encrypted detection database does");
            return false;
        }
        // The length test comes first so that the subtraction after it cannot wrap below zero.
        // Passing it also guarantees the two final blocks that lastBlockPadded reads.
        if (bytes.size() < kHeaderBytes + kShortestCiphertext ||
            (bytes.size() - kHeaderBytes) % DatabaseCipher::kBlockSize != 0) {
            fail("DatabaseCipher::decrypt", path, cipher::kMalformed,
                 "the detection database " + name_ +
                     " is damaged: its size is not that of an encrypted detection database (" +
                     std::to_string(bytes.size()) + " bytes)");
            return false;
        }
        return true;
    }

    // Where the key would have come from, and what to do about it.
    std::string noKeyWhy() const {
        if (!sources_.live) {
            return " (the machine description gives none; give --key-file FILE)";
        }
        std::wstring core;
        machine_.machine->rtLdrGetModulePathFromName(L"TALVOCore", core);
        const std::wstring delivered = deliveredKeyFile(core);
        std::string error;
        // Read again only to learn why it gave no key: the error text goes into the message. If
        // the file does load this time, that key is wiped and a general reason takes its place.
        std::optional<std::wstring> key =
            readKeyFile(p2pdetect::program::pathFromUtf8(narrow(delivered)), &error);
        if (key) {
            p2pdetect::program::wipe(*key);
            error = narrow(delivered) + ": the key could not be read";
        }
        return ": " + error + " (give --key-file FILE)";
    }

    // The key as the messages name it.
    std::string keyName() const {
        // A key file given by the user comes first, on a live machine as well, since it replaces
        // the delivered one.
        if (!sources_.keyFile.empty()) {
            return "the key of " + sources_.keyFile;
        }
        if (sources_.live) {
            std::wstring core;
            machine_.machine->rtLdrGetModulePathFromName(L"TALVOCore", core);
            return "the key of " + narrow(deliveredKeyFile(core));
        }
        return "the key that the machine description gives";
    }

    // Whether the last block, decrypted alone, ends in valid padding: a wrong key almost never
    // gives one. Decrypts one block; its plaintext is wiped.
    bool lastBlockPadded(const std::string& bytes, const std::string& key) const {
        constexpr std::size_t block = DatabaseCipher::kBlockSize;
        std::array<unsigned char, block> iv{};
        // In CBC mode the ciphertext block before a block serves as its IV, so the last block can
        // be decrypted without the rest.
        std::memcpy(iv.data(), bytes.data() + bytes.size() - 2 * block, block);
        std::string last = bytes.substr(bytes.size() - block);
        bool padded = false;
        if (DatabaseCipher::cbc(false, key, iv, last) == cipher::kOk) {
            const auto pad = static_cast<unsigned char>(last[block - 1]);
            padded = pad >= 1 && pad <= block;
            // The last byte gives the padding length, and that many final bytes must all equal it:
            // a last byte of 3 requires three bytes of 3. When the length is out of range, the
            // loop starts at its end and does nothing.
            for (std::size_t i = block - (padded ? pad : 0); i < block; ++i) {
                padded = padded && static_cast<unsigned char>(last[i]) == pad;
            }
        }
        p2pdetect::program::wipe(last);
        return padded;
    }

    void decrypt(std::string& bytes, const std::string& key) {
        const std::string path = narrow(verdict_.path);
        const std::string doesNot =
            "the detection database " + name_ + " does not decrypt with " + keyName();
        if (!DatabaseCipher::isHexKey(key)) {
            fail("DatabaseCipher::decrypt", path, cipher::kBadKey,
                 doesNot + " (it is not a key: 48 hexadecimal digits)");
            return;
        }
        // Must run before the full decryption, which works in place and uses up the ciphertext. It
        // turns away most wrong keys at the cost of one block and gives them a message of their
        // own.
        if (!lastBlockPadded(bytes, key)) {
            fail("DatabaseCipher::decrypt", path, cipher::kWrongKey, doesNot + " (bad padding)");
            return;
        }
        // On success `bytes` holds the text, which the caller wipes; on failure it is wiped.
        const int32_t status = DatabaseCipher::decryptInPlace(bytes, key);
        // The padding has already passed here, so this status is reported as a digest mismatch,
        // which a damaged file can cause as well as a wrong key.
        if (status == cipher::kWrongKey) {
            fail("DatabaseCipher::decrypt", path, status,
                 doesNot +
                     " (its digest does not match: the file is damaged, or the key is "
                     "another)");
        } else if (status != cipher::kOk) {
            fail("DatabaseCipher::decrypt", path, status,
                 "the detection database " + name_ + " cannot be decrypted (status " +
                     std::to_string(status) + ")");
        }
    }

    const HostMachine& machine_;
    const DatabaseSources& sources_;
    DatabaseVerdict verdict_;
    std::string name_;
};

}  // namespace

DatabaseVerdict checkDetectionDatabase(const HostMachine& machine, const DatabaseSources& sources) {
    return Check(machine, sources).run();
}

}  // namespace p2phost
