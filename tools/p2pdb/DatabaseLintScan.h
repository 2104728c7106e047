// The one pass of the database lint over the text: where each marker the module's reader looks
// for starts, where each line ends, and where a keyword of a marker is written otherwise. The
// bytes of interest are classified a block at a time (with SSE2 where the target has it), and
// each byte the pass looks at is looked at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "DatabaseLint.h"
#include "common/DatabaseFormat.h"

namespace p2pdb {

// The lint reads the UTF-8 bytes as they are. Every marker is ASCII, and no byte of a multi-byte
// sequence is (nor does the decoder take an ASCII byte into an ill-formed one), so the markers
// stand at the same places among the bytes as among the characters of the widened text.
inline constexpr std::string_view kSectionBytes = "Product_ID=\"";
inline constexpr std::string_view kSectionEndBytes = "/Product";
inline constexpr std::string_view kOffsetBytes = "Offset=\"";
inline constexpr std::string_view kSizeBytes = "\" Data_Size=\"";
inline constexpr std::string_view kTagEndBytes = "\">";
inline constexpr std::string_view kDataBytes = "Data=\"";
inline constexpr std::string_view kDataEndBytes = "\"></Data";

// The keywords of the markers as the misspelt ones are looked for: in any case, followed by an
// equals sign after any spaces and tabs.
struct MarkerKeyword {
    std::string_view lower;
    std::string_view exact;  // the marker the reader looks for, from the keyword on
};
inline constexpr std::array<MarkerKeyword, 4> kMarkerKeywords = {{
    {"product_id", kSectionBytes},
    {"offset", kOffsetBytes},
    {"data_size", kSizeBytes.substr(2)},
    {"data", kDataBytes},
}};

// Where the markers start, in order (overlapping ones too). `Position` is 32 bits for any text
// shorter than 4 GiB.
template <typename Position>
struct MarkupPlaces {
    std::vector<Position> sections;  // Product_ID="
    std::vector<Position> sectionEnds;
    std::vector<Position> offsets;
    std::vector<Position> sizes;
    std::vector<Position> tagEnds;
    std::vector<Position> datas;
    std::vector<Position> dataEnds;
    std::vector<Position> newlines;
    // The '<' that may open a comment or a tag of the top-level element: each "<!", and each
    // '<' or "</" before the initial of the element's name.
    std::vector<Position> opens;
    // For each of kMarkerKeywords: where it is written, not part of a longer name, other than
    // the reader's marker (or, for Data_Size, not after Offset's quote and one space).
    std::array<std::vector<Position>, kMarkerKeywords.size()> misspelt;
};

// `elementInitial`: the first character of the top-level element's name (any, when it has none).
template <typename Position>
MarkupPlaces<Position> scanMarkup(std::string_view text, char elementInitial);

extern template MarkupPlaces<uint32_t> scanMarkup(std::string_view, char);
extern template MarkupPlaces<uint64_t> scanMarkup(std::string_view, char);

// lintDatabase with 64-bit positions, as it lints a text of 4 GiB or more: for the tests, which
// compare the two on smaller texts.
std::vector<Finding> lintDatabaseWide(std::string_view content);

namespace detail {

// The bytes of one block of kBlock that the pass looks at, one bit a byte (bit i for byte i).
inline constexpr std::size_t kBlock = 16;
struct BlockClasses {
    uint32_t quoteBeforeAngle = 0;  // '"' followed by '>'
    uint32_t equals = 0;
    uint32_t slashBeforeP = 0;  // '/' followed by 'P'
    uint32_t newlines = 0;
    uint32_t opens = 0;  // '<' before '!' or the initial, or before '/' and the initial

    bool operator==(const BlockClasses&) const = default;
};
// The classes of bytes [0, kBlock) of `block`, which reads kBlock + 2 bytes. classifyBlock is
// the one the pass uses (by vector compares where the target has SSE2); classifyBlockPlainly
// compares byte by byte, and is the same.
BlockClasses classifyBlock(const char* block, char elementInitial);
BlockClasses classifyBlockPlainly(const char* block, char elementInitial);

}  // namespace detail
}  // namespace p2pdb
