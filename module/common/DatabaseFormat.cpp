/*
 * Finds a product's section and its records in the decrypted database text by plain substring
 * searches, without parsing it as XML. The database cache remembers the place the narrow
 * productSection returns, and the reader passes that section, widened, to walkSection.
 * walkRecordPlaces instead crosses the whole narrow text, whatever the product. Sections and
 * record texts are views into the caller's text, which must outlive them.
 */
#include "common/DatabaseFormat.h"

#include <cstddef>
#include <string>

#include "TALVO/TALVOCore.h"

namespace p2pdetect {
namespace {

constexpr std::size_t npos = std::wstring_view::npos;

}  // namespace

std::wstring_view productSection(std::wstring_view text, int32_t productId) {
    using namespace database;
    // The closing quote belongs to the search, so that product 86 does not find "8600".
    std::wstring marker(kSectionMarker);
    marker += TALVO::CStringUtils::I32ToStr(productId);
    marker += L'"';
    // The first marker wins: a second section with the same id is never reached.
    const std::size_t at = text.find(marker);
    if (at == npos) {
        return {};
    }
    // Starts at the equals sign, 10 characters into the marker, so the section of product 8600
    // begins with ="8600". A section that is found is therefore never empty, and an empty result
    // can stand for a missing product.
    std::wstring_view section = text.substr(at + kSectionKeptFrom);
    const std::size_t end = section.find(kSectionEnd);
    return end == npos ? section : section.substr(0, end);
}

std::string_view productSection(std::string_view text, int32_t productId) {
    using namespace database;
    std::string marker = TALVO::CStringUtils::WStringToString(std::wstring(kSectionMarker));
    marker += std::to_string(productId);
    marker += '"';
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) {
        return {};
    }
    // Must stay a view into `text`: DatabaseCache::section subtracts the two data pointers to get
    // the section's place.
    std::string_view section = text.substr(at + kSectionKeptFrom);
    const std::size_t end =
        section.find(TALVO::CStringUtils::WStringToString(std::wstring(kSectionEnd)));
    return end == std::string_view::npos ? section : section.substr(0, end);
}

SectionWalk walkSection(std::wstring_view section, const RecordVisitor& visit) {
    using namespace database;
    std::size_t at = section.find(kOffsetMarker);
    if (at == npos) {
        return SectionWalk::NoRecord;
    }
    // Every search starts where the previous one ended, so the walk is linear in the section.
    while (true) {
        // In Offset="60" Data_Size="4"> with `at` 0, the offset text starts at 8 and ends at 10,
        // where the size marker begins with the closing quote; the size text runs from 23 to 24.
        const std::size_t offsetFrom = at + kOffsetMarker.size();
        const std::size_t sizeAt = section.find(kSizeMarker, offsetFrom);
        if (sizeAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t sizeFrom = sizeAt + kSizeMarker.size();
        const std::size_t tagEndAt = section.find(kTagEnd, sizeFrom);
        if (tagEndAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t dataAt = section.find(kDataMarker, tagEndAt + kTagEnd.size());
        if (dataAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t dataFrom = dataAt + kDataMarker.size();
        const std::size_t dataEndAt = section.find(kDataEnd, dataFrom);
        if (dataEndAt == npos) {
            return SectionWalk::Malformed;
        }
        // Visited before the next record is sought, so a malformed record does not undo the visits
        // before it.
        if (visit(section.substr(offsetFrom, sizeAt - offsetFrom),
                  section.substr(sizeFrom, tagEndAt - sizeFrom),
                  section.substr(dataFrom, dataEndAt - dataFrom))) {
            return SectionWalk::Stopped;
        }
        at = section.find(kOffsetMarker, dataEndAt);
        if (at == npos) {
            return SectionWalk::Ended;
        }
    }
}

void walkRecordPlaces(std::string_view text, const PlaceVisitor& visit) {
    // The markers are ASCII: their UTF-8 forms are their characters.
    const auto narrow = [](std::wstring_view marker) {
        return std::string(marker.begin(), marker.end());
    };
    const std::string offsetMarker = narrow(database::kOffsetMarker);
    const std::string sizeMarker = narrow(database::kSizeMarker);
    const std::string tagEnd = narrow(database::kTagEnd);
    for (std::size_t at = text.find(offsetMarker); at != std::string_view::npos;
         at = text.find(offsetMarker, at)) {
        const std::size_t offsetFrom = at + offsetMarker.size();
        const std::size_t sizeAt = text.find(sizeMarker, offsetFrom);
        if (sizeAt == std::string_view::npos) {
            return;
        }
        const std::size_t sizeFrom = sizeAt + sizeMarker.size();
        const std::size_t tagEndAt = text.find(tagEnd, sizeFrom);
        if (tagEndAt == std::string_view::npos) {
            return;
        }
        visit(text.substr(offsetFrom, sizeAt - offsetFrom),
              text.substr(sizeFrom, tagEndAt - sizeFrom));
        // Moves past this tag; otherwise the loop's next search would find the same offset marker
        // forever.
        at = tagEndAt + tagEnd.size();
    }
}

}  // namespace p2pdetect
