/*
 * Turns the offset and size texts of signature records into distinct places that can be looked up
 * by index. The places come from the database cache, where calls share one static plan under a
 * mutex, or from one section, where each call builds its own. Both routes parse through
 * recordPlace and drop the records it refuses.
 */
#include "common/ReadingPlan.h"

#include <mutex>
#include <string>

#include "TALVO/TALVOCore.h"
#include "common/DatabaseCache.h"
#include "common/DatabaseFormat.h"
#include "p2pdetect/DetectionDatabase.h"

namespace p2pdetect {

std::optional<RecordPlace> recordPlace(std::wstring_view offset, std::wstring_view size) {
    RecordPlace place;
    place.offset = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(offset)));
    place.size = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(size)));
    // The cast to unsigned turns a count of -1 into 4294967295, so this one bound refuses negative
    // counts too.
    if (place.size > database::kLargestRecord) {
        return std::nullopt;
    }
    return place;
}

ReadingPlan::ReadingPlan(const std::vector<RecordPlace>& places) {
    index_.reserve(places.size());
    for (const RecordPlace& place : places) {
        // The size before the push is the index the new place takes; a repeat changes neither
        // container, so A, B, A yields A at 0 and B at 1.
        if (index_.emplace(key(place), places_.size()).second) {
            places_.push_back(place);
        }
    }
}

std::size_t ReadingPlan::find(RecordPlace place) const {
    const auto found = index_.find(key(place));
    return found == index_.end() ? kNone : found->second;
}

std::shared_ptr<const ReadingPlan> planOfKeptDatabase() {
    static std::mutex mutex;
    static uint64_t decryption = 0;  // the number of the decryption whose text `plan` is of
    static std::shared_ptr<const ReadingPlan> plan;
    std::lock_guard lock(mutex);
    const uint64_t before = decryption;
    std::vector<RecordPlace> places;
    const bool kept = databaseCache().recordPlaces(
        decryption, [&](std::string_view offset, std::string_view size) {
            const std::optional<RecordPlace> place =
                recordPlace(TALVO::CStringUtils::StringToWString(std::string(offset)),
                            TALVO::CStringUtils::StringToWString(std::string(size)));
            if (place) {
                places.push_back(*place);
            }
        });
    if (!kept) {
        decryption = 0;
        plan.reset();
        return nullptr;
    }
    // runningImagesOf compares plans by pointer, so an unchanged text must return the same object
    // or the images are gathered again.
    if (decryption != before || !plan) {
        plan = std::make_shared<const ReadingPlan>(places);
    }
    return plan;
}

std::shared_ptr<const ReadingPlan> planOfSection(std::wstring_view section) {
    std::vector<RecordPlace> places;
    walkSection(section, [&](std::wstring_view offset, std::wstring_view size, std::wstring_view) {
        if (const std::optional<RecordPlace> place = recordPlace(offset, size)) {
            places.push_back(*place);
        }
        return false;
    });
    return std::make_shared<const ReadingPlan>(places);
}

}  // namespace p2pdetect
