/*
 * Turns the text into sorted lists of positions in one pass from front to back. Each 16-byte block
 * is reduced to bit masks, one mask for each kind of byte of interest, and the pass then walks the
 * set bits to compare longer markers in the text itself. An equals sign is first tried as the end
 * of a marker; if that fails, the word before it is tried as a keyword written some other way.
 * Blocks are taken in ascending order and bits from the lowest up, so every list comes out in text
 * order without sorting.
 */
#include "DatabaseLintScan.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace p2pdb {
namespace detail {

// Each test looks at a byte and up to two after it, so a pair split between two blocks is found by
// the block holding its first byte. With initial 'D', "</D" starting at byte 15 sets bit 15 of
// opens after reading bytes 16 and 17.
BlockClasses classifyBlockPlainly(const char* block, char elementInitial) {
    BlockClasses classes;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const uint32_t bit = uint32_t{1} << i;
        const char c = block[i];
        const char next = block[i + 1];
        const bool opens = next == '!' || next == elementInitial ||
                           (next == '/' && block[i + 2] == elementInitial);
        classes.opens |= c == '<' && opens ? bit : 0;
        classes.quoteBeforeAngle |= c == '"' && next == '>' ? bit : 0;
        classes.equals |= c == '=' ? bit : 0;
        classes.slashBeforeP |= c == '/' && next == 'P' ? bit : 0;
        classes.newlines |= c == '\n' ? bit : 0;
    }
    return classes;
}

namespace {

// What classifyBlock does, inlined into the pass.
#if defined(__SSE2__)
inline BlockClasses classify(const char* block, char elementInitial) {
    // Three unaligned loads, each one byte further on, line up every byte with its two successors
    // in the same lane. The and/or of the compares below then works on 16 positions at once.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
    const __m128i afterNext = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2));
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // A compare leaves 0xFF or 0 in each lane and movemask gathers the top bits, so byte i ends up
    // as bit i, as in the plain version.
    const auto bits = [](__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); };
    const __m128i initial = _mm_set1_epi8(elementInitial);
    const __m128i opens =
        _mm_or_si128(_mm_or_si128(is(next, '!'), _mm_cmpeq_epi8(next, initial)),
                     _mm_and_si128(is(next, '/'), _mm_cmpeq_epi8(afterNext, initial)));
    BlockClasses classes;
    classes.opens = bits(_mm_and_si128(is(bytes, '<'), opens));
    classes.quoteBeforeAngle = bits(_mm_and_si128(is(bytes, '"'), is(next, '>')));
    classes.equals = bits(is(bytes, '='));
    classes.slashBeforeP = bits(_mm_and_si128(is(bytes, '/'), is(next, 'P')));
    classes.newlines = bits(is(bytes, '\n'));
    return classes;
}
#else
inline BlockClasses classify(const char* block, char elementInitial) {
    return classifyBlockPlainly(block, elementInitial);
}
#endif

}  // namespace

// Gives callers outside this file the same code that the pass inlines, so comparing it with
// classifyBlockPlainly exercises what the pass runs.
BlockClasses classifyBlock(const char* block, char elementInitial) {
    return classify(block, elementInitial);
}

}  // namespace detail

namespace {

using namespace p2pdetect::database;

constexpr bool sameText(std::string_view bytes, std::wstring_view marker) {
    if (bytes.size() != marker.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<wchar_t>(bytes[i]) != marker[i]) {
            return false;
        }
    }
    return true;
}
// Ties the byte markers to the wide ones of the database format: changing one without the other
// stops the build.
static_assert(sameText(kSectionBytes, kSectionMarker) && sameText(kSectionEndBytes, kSectionEnd) &&
              sameText(kOffsetBytes, kOffsetMarker) && sameText(kSizeBytes, kSizeMarker) &&
              sameText(kTagEndBytes, kTagEnd) && sameText(kDataBytes, kDataMarker) &&
              sameText(kDataEndBytes, kDataEnd));

// What the pass looks at first: the '=' and '"' that end the markers of a field, the '">' of
// the tag ends, the "/P" of the section end. The character before the equals sign tells which
// marker may end there.
static_assert(kSectionBytes.ends_with("D=\"") && kOffsetBytes.ends_with("t=\"") &&
              kDataBytes.ends_with("a=\"") && kSizeBytes.ends_with("e=\""));
static_assert(kTagEndBytes == "\">" && kDataEndBytes.starts_with(kTagEndBytes) &&
              kSectionEndBytes.starts_with("/P"));
// The keywords' last letters differ: the text before an equals sign ends in at most one.
static_assert(kMarkerKeywords[0].lower.back() == 'd' && kMarkerKeywords[1].lower.back() == 't' &&
              kMarkerKeywords[2].lower.back() == 'e' && kMarkerKeywords[3].lower.back() == 'a');

// Changes ASCII letters only and ignores the locale, so bytes of multi-byte sequences pass through
// unchanged.
char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isNameCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Holds a view, so the text must outlive the scan. run() moves the results out, so a Scan serves
// for one run.
template <typename Position>
class Scan {
  public:
    Scan(std::string_view text, char elementInitial) : text_(text), initial_(elementInitial) {
        // Reserved for a database of records of about 90 bytes on lines of their own; a text
        // of other markup grows them as it needs.
        const std::size_t records = text.size() / 90 + 16;
        // A text of 9000 bytes gives 100 + 16 = 116 records, hence room for 348 tag ends. The
        // lists not reserved here grow from empty.
        places_.offsets.reserve(records);
        places_.sizes.reserve(records);
        places_.datas.reserve(records);
        places_.dataEnds.reserve(records);
        places_.tagEnds.reserve(3 * records);
        places_.newlines.reserve(records + records / 2);
        places_.opens.reserve(2 * records);
    }

    MarkupPlaces<Position> run() {
        const char* const text = text_.data();
        const std::size_t size = text_.size();
        std::size_t from = 0;
        // A block reads two bytes past its end: the blocks read in place end two bytes early.
        for (; from + detail::kBlock + 2 <= size; from += detail::kBlock) {
            take(detail::classify(text + from, initial_), from);
        }
        // The rest, at most kBlock + 1 bytes, with nothing after the text.
        char last[3 * detail::kBlock] = {};
        // The loop above stops once fewer than 18 bytes remain, so rest is at most 17 and takes at
        // most two blocks. The second reads up to byte 34 of the 48 zeroed ones.
        const std::size_t rest = size - from;
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (rest > 0) {
            std::memcpy(last, text + from, rest);
        }
        for (std::size_t block = 0; block < rest; block += detail::kBlock) {
            detail::BlockClasses classes = detail::classify(last + block, initial_);
            const std::size_t inBlock = std::min(rest - block, detail::kBlock);
            // Keeps the bits of bytes that belong to the text. With rest 17, the first block has
            // inBlock 16 and mask 0xFFFF, the second inBlock 1 and mask 1.
            const uint32_t inText = (uint32_t{1} << inBlock) - 1;
            classes.quoteBeforeAngle &= inText;
            classes.equals &= inText;
            classes.slashBeforeP &= inText;
            classes.newlines &= inText;
            classes.opens &= inText;
            take(classes, from + block);
        }
        return std::move(places_);
    }

  private:
    // In each loop ctz gives the lowest set bit and bits &= bits - 1 clears it. For from 32 and
    // bits 10100 in binary, the positions are 34 and then 36.
    void take(const detail::BlockClasses& classes, std::size_t from) {
        for (uint32_t bits = classes.equals; bits != 0; bits &= bits - 1) {
            equalsSign(from + static_cast<std::size_t>(__builtin_ctz(bits)));
        }
        for (uint32_t bits = classes.quoteBeforeAngle; bits != 0; bits &= bits - 1) {
            const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(bits));
            places_.tagEnds.push_back(static_cast<Position>(at));
            // The data end begins with the two bytes of a tag end, so testing at tag ends misses
            // none, and such a position goes into both lists.
            if (holds<kDataEndBytes.size()>(at, kDataEndBytes)) {
                places_.dataEnds.push_back(static_cast<Position>(at));
            }
        }
        for (uint32_t bits = classes.slashBeforeP; bits != 0; bits &= bits - 1) {
            const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(bits));
            if (holds<kSectionEndBytes.size()>(at, kSectionEndBytes)) {
                places_.sectionEnds.push_back(static_cast<Position>(at));
            }
        }
        for (uint32_t bits = classes.newlines; bits != 0; bits &= bits - 1) {
            places_.newlines.push_back(
                static_cast<Position>(from + static_cast<std::size_t>(__builtin_ctz(bits))));
        }
        for (uint32_t bits = classes.opens; bits != 0; bits &= bits - 1) {
            places_.opens.push_back(
                static_cast<Position>(from + static_cast<std::size_t>(__builtin_ctz(bits))));
        }
    }

    // Whether `bytes` stand at `at`; of a size known here, compared as two words that may
    // overlap.
    template <std::size_t size>
    bool holds(std::size_t at, std::string_view bytes) const {
        // Two words cover sizes from one word up to two. The 6 bytes of Data=" use 4-byte words at
        // 0 and 2; the 13 of the size marker use 8-byte words at 0 and 5. Other sizes would read
        // too far or leave a gap.
        static_assert(size >= 4 && size <= 16);
        using Word = std::conditional_t<size >= 8, uint64_t, uint32_t>;
        if (at + size > text_.size()) {
            return false;
        }
        const auto word = [](const char* from) {
            Word w;
            // Copied rather than read through a cast pointer, since a marker can start at any
            // alignment.
            std::memcpy(&w, from, sizeof w);
            return w;
        };
        const char* const here = text_.data() + at;
        constexpr std::size_t second = size - sizeof(Word);
        return ((word(here) ^ word(bytes.data())) |
                (word(here + second) ^ word(bytes.data() + second))) == 0;
    }

    // A marker that ends in this equals sign and the quote after it; else a keyword written
    // before it otherwise than as the marker.
    void equalsSign(std::size_t equals) {
        if (equals > 0 && equals + 1 < text_.size() && text_[equals + 1] == '"') {
            const auto marker = [&]<std::size_t size>(std::string_view bytes,
                                                      std::vector<Position>& places) {
                // The marker's start is counted back from the equals sign. In Offset="0"
                // Data_Size="16" the second equals sign is at 20 and length is 11, so the place
                // recorded is 9, the quote that closes the offset.
                const std::size_t length = size - 2;  // before the equals sign
                if (equals >= length && holds<size>(equals - length, bytes)) {
                    places.push_back(static_cast<Position>(equals - length));
                    return true;
                }
                return false;
            };
            // One character picks the single marker worth comparing. What precedes the marker is
            // not examined, so MetaData=" also counts as a Data marker. A failed comparison falls
            // through to keyword().
            switch (text_[equals - 1]) {
                case 'D':
                    if (marker.template operator()<kSectionBytes.size()>(kSectionBytes,
                                                                         places_.sections)) {
                        return;
                    }
                    break;
                case 't':
                    if (marker.template operator()<kOffsetBytes.size()>(kOffsetBytes,
                                                                        places_.offsets)) {
                        return;
                    }
                    break;
                case 'a':
                    if (marker.template operator()<kDataBytes.size()>(kDataBytes, places_.datas)) {
                        return;
                    }
                    break;
                case 'e':
                    if (marker.template operator()<kSizeBytes.size()>(kSizeBytes, places_.sizes)) {
                        return;
                    }
                    break;
                default:
                    break;
            }
        }
        keyword(equals);
    }

    void keyword(std::size_t equals) {
        std::size_t end = equals;
        // The walk back stops at any other character, an earlier equals sign included, so no blank
        // is passed twice and the pass stays linear.
        while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) {
            --end;
        }
        if (end == 0) {
            return;
        }
        std::size_t k = 0;
        // k indexes kMarkerKeywords, so these cases must follow the order of that table; the
        // assertions on the last letters above hold the two together.
        switch (lowerCase(text_[end - 1])) {
            case 'd':
                k = 0;
                break;
            case 't':
                k = 1;
                break;
            case 'e':
                k = 2;
                break;
            case 'a':
                k = 3;
                break;
            default:
                return;
        }
        const MarkerKeyword& keyword = kMarkerKeywords[k];
        if (end < keyword.lower.size()) {
            return;
        }
        const std::size_t at = end - keyword.lower.size();
        for (std::size_t i = 0; i < keyword.lower.size(); ++i) {
            if (lowerCase(text_[at + i]) != keyword.lower[i]) {
                return;
            }
        }
        // Part of a longer name ("Metadata="): not meant as a marker.
        if (at > 0 && isNameCharacter(text_[at - 1])) {
            return;
        }
        // Offset ="0" is not exact because of the space, and Data=5 because the quote is missing.
        // Of the exact spellings, just Data_Size gets this far, as equalsSign() has already taken
        // the others.
        const bool exact = text_.substr(at).starts_with(keyword.exact);
        // Two spaces before Data_Size make it misplaced: the two characters before it are then not
        // a quote and a space. The test at < 2 comes first because at - 2 would wrap around.
        const bool misplaced = exact && keyword.exact == kSizeBytes.substr(2) &&
                               (at < 2 || text_.substr(at - 2, 2) != kSizeBytes.substr(0, 2));
        if (!exact || misplaced) {
            places_.misspelt[k].push_back(static_cast<Position>(at));
        }
    }

    std::string_view text_;
    char initial_;
    MarkupPlaces<Position> places_;
};

}  // namespace

template <typename Position>
MarkupPlaces<Position> scanMarkup(std::string_view text, char elementInitial) {
    return Scan<Position>(text, elementInitial).run();
}

// The header declares these two instantiations extern, so another Position type needs a line both
// there and here.
template MarkupPlaces<uint32_t> scanMarkup(std::string_view, char);
template MarkupPlaces<uint64_t> scanMarkup(std::string_view, char);

}  // namespace p2pdb
