#include "common/DatabaseCache.h"

#include <cstring>
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace p2pdetect {
namespace {

// The largest database file that is kept: far above any real database, and within the 32-bit
// offsets of the core's file reads.
constexpr std::size_t kLargestFile = std::size_t{1} << 30;

// Called through a volatile pointer, so the optimiser cannot drop the stores of a buffer that is
// about to be released or reused.
void* (*const volatile clearBytes)(void*, int, std::size_t) = std::memset;

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        clearBytes(data, 0, size);
    }
}

// An open file, closed when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(const std::wstring& path)
        : descriptor_(TALVO::CFileUtils::OpenFileReadOnly(path)) {}
    ~OpenFile() {
        if (descriptor_ >= 0) {
            TALVO::CFileUtils::CloseFile(descriptor_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int32_t descriptor() const { return descriptor_; }

  private:
    int32_t descriptor_;
};

// Whether the file has a byte at `offset`: 1, 0, or -1 when the read fails.
int32_t hasByteAt(int32_t descriptor, std::size_t offset) {
    unsigned char byte = 0;
    const int32_t read = TALVO::CFileUtils::ReadBinarySubstringFromFile(
        descriptor, static_cast<uint32_t>(offset), &byte, 1);
    return read < 0 ? -1 : (read > 0 ? 1 : 0);
}

// Reads exactly `count` bytes at `offset`.
bool readExactly(int32_t descriptor, std::size_t offset, unsigned char* buffer, std::size_t count) {
    while (count > 0) {
        const int32_t read = TALVO::CFileUtils::ReadBinarySubstringFromFile(
            descriptor, static_cast<uint32_t>(offset), buffer, static_cast<uint32_t>(count));
        if (read <= 0) {
            return false;
        }
        const auto got = static_cast<std::size_t>(read);
        offset += got;
        buffer += got;
        count -= got;
    }
    return true;
}

// The stamp, size (the stamp's, checked by a read past the end), header and last block of an
// open file. Fails without a stamp, and for a file larger than kLargestFile.
template <typename Marks>
bool readMarks(int32_t descriptor, Marks& marks) {
    if (TALVO::CFileUtils::GetFileStamp(descriptor, marks.stamp) < 0 ||
        marks.stamp.size > kLargestFile) {
        return false;
    }
    marks.size = static_cast<std::size_t>(marks.stamp.size);
    return marks.size >= sizeof marks.head + sizeof marks.tail &&
           hasByteAt(descriptor, marks.size - 1) == 1 && hasByteAt(descriptor, marks.size) == 0 &&
           readExactly(descriptor, 0, marks.head, sizeof marks.head) &&
           readExactly(descriptor, marks.size - sizeof marks.tail, marks.tail, sizeof marks.tail);
}

// Whether an open file still has the marks taken before: the same stamp, its last block and
// header read at the places they had, and no byte after its end.
template <typename Marks>
bool sameMarks(int32_t descriptor, const Marks& marks) {
    Marks now;
    now.size = marks.size;
    return TALVO::CFileUtils::GetFileStamp(descriptor, now.stamp) >= 0 &&
           now.stamp.sameState(marks.stamp) &&
           marks.size >= sizeof marks.head + sizeof marks.tail &&
           readExactly(descriptor, 0, now.head, sizeof now.head) &&
           std::memcmp(now.head, marks.head, sizeof now.head) == 0 &&
           readExactly(descriptor, marks.size - sizeof now.tail, now.tail, sizeof now.tail) &&
           std::memcmp(now.tail, marks.tail, sizeof now.tail) == 0 &&
           hasByteAt(descriptor, marks.size) == 0;
}

}  // namespace

DatabaseCache::~DatabaseCache() {
    std::lock_guard lock(mutex_);
    forgetLocked();
}

void DatabaseCache::forgetLocked() {
    // The whole storage: a shorter text decrypted over a longer one leaves the longer one's end
    // past the string's size.
    text_.resize(text_.capacity());  // within the storage: no reallocation
    wipe(text_.data(), text_.size());
    text_.clear();
    wipe(key_.data(), key_.size());
    key_.clear();
    path_.clear();
    marks_ = Marks{};
    valid_ = false;
    sections_.clear();
}

void DatabaseCache::forget() {
    std::lock_guard lock(mutex_);
    forgetLocked();
}

uint64_t DatabaseCache::decryptions() const {
    std::lock_guard lock(mutex_);
    return decryptions_;
}

bool DatabaseCache::recordPlaces(uint64_t& decryption, const PlaceVisitor& visit) const {
    std::lock_guard lock(mutex_);
    if (!valid_) {
        return false;
    }
    if (decryption != decryptions_) {
        decryption = decryptions_;
        walkRecordPlaces(text_, visit);
    }
    return true;
}

int32_t DatabaseCache::load(int32_t descriptor) {
    // A file that is not a database of whole blocks is left to the decryption to refuse; its
    // marks are then never used.
    Marks before;
    const bool marked = readMarks(descriptor, before);
    ++decryptions_;
    if (TALVO::CryptoDES::Crypt_From_File_To_Data(TALVO::CStringUtils::WStringToString(path_), key_,
                                                  text_) < 0) {
        return -1;
    }
    // The file decrypted must be the one marked: the size its text implies, and the same marks
    // after the decryption as before it. Else it changed meanwhile: the text answers this reading
    // and is not kept. Nor is it kept while the stamp is not settled: a write to come might not
    // show in it.
    constexpr std::size_t kOverhead = kHeadBytes + 32;  // header and digest
    const std::size_t unpadded = kOverhead + text_.size();
    const std::size_t implied = unpadded + (kTailBytes - unpadded % kTailBytes);
    if (marked && before.stamp.settled && before.size == implied && sameMarks(descriptor, before)) {
        marks_ = before;
        valid_ = true;
    }
    return 0;
}

int32_t DatabaseCache::section(const std::wstring& path, const std::string& hexKey,
                               int32_t productId, std::wstring& section) {
    section.clear();
    std::lock_guard lock(mutex_);
    const OpenFile file(path);
    if (file.descriptor() < 0) {
        forgetLocked();
        return -1;
    }
    if (!(valid_ && path_ == path && key_ == hexKey && sameMarks(file.descriptor(), marks_))) {
        forgetLocked();
        path_ = path;
        key_ = hexKey;
        if (load(file.descriptor()) < 0) {
            forgetLocked();
            return -1;
        }
    }
    auto found = sections_.find(productId);
    if (found == sections_.end()) {
        const std::string_view inText = productSection(text_, productId);
        std::optional<std::pair<std::size_t, std::size_t>> place;
        if (!inText.empty()) {
            place.emplace(static_cast<std::size_t>(inText.data() - text_.data()), inText.size());
        }
        found = sections_.emplace(productId, place).first;
    }
    if (found->second) {
        const std::string narrow(text_.substr(found->second->first, found->second->second));
        section = TALVO::CStringUtils::StringToWString(narrow);
    }
    if (!valid_) {
        forgetLocked();
    }
    return 0;
}

DatabaseCache& databaseCache() {
    static DatabaseCache cache;
    return cache;
}

}  // namespace p2pdetect
