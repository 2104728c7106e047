// The places of signature records (offset and byte count, as the signature check reads their
// texts) whose bytes a reading takes from each running image at once, so that all the records of
// the readings of one database text answer from one open of each image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace p2pdetect {

struct RecordPlace {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool operator==(const RecordPlace&) const = default;
};

// The place of a record whose offset and byte count texts are these, as the signature check
// reads them; nullopt for a byte count beyond the check's read buffer, which reads no file.
std::optional<RecordPlace> recordPlace(std::wstring_view offset, std::wstring_view size);

// Distinct places in the order of their first record. Immutable once made, so shared freely
// across threads.
class ReadingPlan {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit ReadingPlan(const std::vector<RecordPlace>& places);
    const std::vector<RecordPlace>& places() const { return places_; }
    // The index of `place` among places(), or kNone.
    std::size_t find(RecordPlace place) const;

  private:
    static uint64_t key(RecordPlace place) {
        return (static_cast<uint64_t>(place.offset) << 32) | place.size;
    }
    std::vector<RecordPlace> places_;
    std::unordered_map<uint64_t, std::size_t> index_;
};

// The plan of every record of the database text that the database cache keeps: the same object
// for as long as it keeps the same text, so that the readings of one text share what was read
// for it. Null when it keeps no text.
std::shared_ptr<const ReadingPlan> planOfKeptDatabase();

// The plan of the records of one section, for a reading whose text is not kept.
std::shared_ptr<const ReadingPlan> planOfSection(std::wstring_view section);

}  // namespace p2pdetect
