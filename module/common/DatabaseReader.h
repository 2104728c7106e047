// Reading the decrypted detection database: a product's section and the walk over its records.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace p2pdetect {

inline constexpr const wchar_t* kDatabaseFileName = L"V2AZED_Detection_Database.dat";
inline constexpr const wchar_t* kDatabaseKeySetting = L"detectionDatabaseKey";

// The section of `productId`: from the equals sign of its marker to the first section end after
// it, or to the end of the text. Empty when the product has no section.
std::wstring_view productSection(std::wstring_view text, int32_t productId);

enum class SectionWalk {
    NoRecord,   // the section holds no record
    Ended,      // every record was visited
    Stopped,    // the visitor asked to stop
    Malformed,  // a record lacks a marker after its offset; the walk ended there
};

// Called with the offset, size and data texts of one record; returns true to stop the walk.
using RecordVisitor =
    std::function<bool(std::wstring_view offset, std::wstring_view size, std::wstring_view data)>;

SectionWalk walkSection(std::wstring_view section, const RecordVisitor& visit);

}  // namespace p2pdetect
