// The text of the decrypted detection database as the reader sees it: the markers, a product's
// section and the walk over its records. The module's reader reads the text through these; the
// database tool's lint (tools/p2pdb/DatabaseLint.cpp) makes the same searches among the places of
// these markers, found once beforehand, so the tool checks exactly what the module will find.
//
// The decrypted text, as far as the reader relies on it:
//   ... Product_ID="8600" ...
//       <Signature Offset="60" Data_Size="4">...<Data Data="50450000"></Data> ...
//   ... /Product ...
// A section runs from its marker to the first "/Product" after it (to the end of the text when
// there is none); records follow one another inside it and text between them is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace p2pdetect::database {

inline constexpr std::wstring_view kSectionMarker = L"Product_ID=\"";
inline constexpr std::wstring_view kSectionEnd = L"/Product";
inline constexpr std::wstring_view kOffsetMarker = L"Offset=\"";
inline constexpr std::wstring_view kSizeMarker = L"\" Data_Size=\"";
inline constexpr std::wstring_view kTagEnd = L"\">";
inline constexpr std::wstring_view kDataMarker = L"Data=\"";
inline constexpr std::wstring_view kDataEnd = L"\"></Data";
// The section is kept from the equals sign of its marker on.
inline constexpr std::size_t kSectionKeptFrom = kSectionMarker.size() - 2;

}  // namespace p2pdetect::database

namespace p2pdetect {

// The section of `productId`: from the equals sign of its marker to the first section end after
// it, or to the end of the text. Empty when the product has no section.
std::wstring_view productSection(std::wstring_view text, int32_t productId);
// The same section found in the UTF-8 text before it is widened. Every marker is ASCII, and no
// byte of a multi-byte UTF-8 sequence is, so the section widened on its own is the section of
// the widened text.
std::string_view productSection(std::string_view text, int32_t productId);

enum class SectionWalk {
    NoRecord,   // the section holds no record
    Ended,      // every record was visited
    Stopped,    // the visitor asked to stop
    Malformed,  // a record lacks a marker after its offset; the walk ended there
};

// Called with the offset, size and data texts of one record; returns true to stop the walk.
// The texts are views into `section`.
using RecordVisitor =
    std::function<bool(std::wstring_view offset, std::wstring_view size, std::wstring_view data)>;

SectionWalk walkSection(std::wstring_view section, const RecordVisitor& visit);

// Called with the offset and size texts of one record.
using PlaceVisitor = std::function<void(std::string_view offset, std::string_view size)>;

// Visits the offset and size texts of the records of the whole UTF-8 text, in order, whichever
// section holds them: the places that the readings of its products may read. A record's texts
// are found by the markers walkSection looks for up to its tag's end; the visit ends at the first
// offset marker without them. Linear in the text.
void walkRecordPlaces(std::string_view text, const PlaceVisitor& visit);

}  // namespace p2pdetect
