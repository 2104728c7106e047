// The decrypted detection database, kept while its file does not change.
//
// A reading names the database's path and key. The cache answers from the text it decrypted
// last when that text came from the same path with the same key and the file is unchanged;
// otherwise it has the core decrypt the file again, into one string whose storage is kept across
// readings. The file is unchanged when both of these hold:
// - its stamp (the core's CFileUtils::GetFileStamp: the same file, size and write times) is the
//   one it had when it was decrypted. A text is kept only when that stamp was settled (its last
//   write far enough in the past that any later write shows in the times), so a write in place
//   that keeps every byte the marks below read is still seen; a machine that cannot give stamps
//   has its file decrypted at every reading;
// - its marks on the cipher format (DatabaseCipher.h) are the same: the same size, the same header
//   (magic and IV, the IV random per encryption) and the same last cipher block (in CBC it depends
//   on every plaintext block before it), so that every encryption of the database reads as a
//   change whatever its times.
//
// The product sections found are remembered by product id (their place in the text), so a
// repeated reading neither decrypts nor searches.
//
// Any failure (file missing or unreadable, wrong key, damaged file) forgets and wipes the kept
// text, so a later reading starts afresh. The kept plaintext is wiped when replaced, when
// forgotten and when the module unloads.
//
// Thread safety: every operation runs under one lock; a reading that decrypts holds it, so
// readings at once on several threads decrypt once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TALVO/Platform.h"
#include "common/DatabaseFormat.h"

namespace p2pdetect {

class DatabaseCache {
  public:
    DatabaseCache() = default;
    ~DatabaseCache();
    DatabaseCache(const DatabaseCache&) = delete;
    DatabaseCache& operator=(const DatabaseCache&) = delete;

    // The section of `productId` (as productSection gives it) in the database at `path`
    // decrypted with `hexKey`, widened: 0 and the section (empty when the product has none), or
    // -1 when the file cannot be read or decrypted (then `section` is empty).
    int32_t section(const std::wstring& path, const std::string& hexKey, int32_t productId,
                    std::wstring& section);

    // Wipes and forgets the kept text; its storage is kept for the next reading.
    void forget();
    // How many times the file was read and decrypted since the module loaded.
    uint64_t decryptions() const;
    // Visits the offset and size texts of every record of the kept text (walkRecordPlaces),
    // unless `decryption` already is the number of the decryption that made it (decryptions()
    // just after it), and sets `decryption` to that number. False, visiting nothing, when no text
    // is kept.
    bool recordPlaces(uint64_t& decryption, const PlaceVisitor& visit) const;

  private:
    // Tail bytes checked: the last cipher block.
    static constexpr std::size_t kTailBytes = 8;
    // Header bytes checked: the magic and the IV.
    static constexpr std::size_t kHeadBytes = 16;

    struct Marks {
        TALVO::FileStamp stamp;
        std::size_t size = 0;
        unsigned char head[kHeadBytes] = {};
        unsigned char tail[kTailBytes] = {};
    };

    int32_t load(int32_t descriptor);
    void forgetLocked();

    mutable std::mutex mutex_;
    bool valid_ = false;
    std::wstring path_;
    std::string key_;
    Marks marks_;
    // The decrypted text; its storage is kept and reused by the next decryption.
    std::string text_;
    // Product id to the section's place in text_, or nullopt for a product without a section.
    std::unordered_map<int32_t, std::optional<std::pair<std::size_t, std::size_t>>> sections_;
    uint64_t decryptions_ = 0;
};

// The module's process-wide database cache.
DatabaseCache& databaseCache();

}  // namespace p2pdetect
