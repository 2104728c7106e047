#include "DatabaseLint.h"

#include "DatabaseLintScan.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "TALVO/HexDigit.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace p2pdb {
namespace {

using namespace p2pdetect::database;

constexpr std::size_t npos = std::string_view::npos;
constexpr uint64_t kLargest32 = 0xFFFFFFFFu;
// Longer field texts are shortened in messages.
constexpr std::size_t kQuotedLength = 24;

// The lint reads the UTF-8 bytes as they are (DatabaseLintScan.h): a part of the text that starts
// and ends beside ASCII bytes (every field between two markers) widens on its own as it does
// within the whole. Only the texts that messages show are widened, so the messages are those of
// the widened text.

std::wstring widen(std::string_view part) {
    return TALVO::CStringUtils::StringToWString(std::string(part));
}

std::string narrow(std::wstring_view text) {
    return TALVO::CStringUtils::WStringToString(std::wstring(text));
}

// A field as the widened text holds it, back in UTF-8.
std::string narrow(std::string_view field) {
    return narrow(widen(field));
}

// GCC 12 at -O3 takes the concatenations below (libstdc++ inserting the opening quote at the
// front of the temporary string) for a memcpy of overlapping ranges of an impossible length and
// warns (-Wrestrict). The ranges never overlap: the warning is false, and silenced for this
// function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string quoted(std::wstring_view text) {
    if (text.size() > kQuotedLength) {
        return "\"" + narrow(text.substr(0, kQuotedLength)) + "...\"";
    }
    return "\"" + narrow(text) + "\"";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string quoted(std::string_view field) {
    return quoted(std::wstring_view(widen(field)));
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A field text that runs into the markup after it: its closing marker was missing or misspelt,
// and the reader's search went on to a later one.
bool runsOn(std::string_view field) {
    return std::any_of(field.begin(), field.end(),
                       [](char c) { return c == '"' || c == '<' || c == '>' || c == '\n'; });
}

enum class Number { Ok, NotDecimal, TooLarge };

// A plain decimal number, digits only (leading zeros allowed), of at most 32 bits.
Number decimal(std::string_view text, uint64_t& value) {
    value = 0;
    if (text.empty()) {
        return Number::NotDecimal;
    }
    for (char c : text) {
        if (!isDigit(c)) {
            return Number::NotDecimal;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > kLargest32) {
            return Number::TooLarge;
        }
    }
    return Number::Ok;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isElementNameCharacter(char c) {
    return isNameCharacter(c) || c == ':' || c == '.' || c == '-';
}

// Just past the end of `terminator`, searched from `from`; npos when it is not there.
std::size_t pastTerminator(std::string_view text, std::size_t from, std::string_view terminator) {
    const std::size_t at = text.find(terminator, from);
    return at == npos ? npos : at + terminator.size();
}

// Past white space and the markup that may stand outside the elements: comments, processing
// instructions ("<?xml ...?>") and declarations ("<!DOCTYPE ...>"). Stops at anything else, an
// unterminated one of them included.
std::size_t skipOutsideMarkup(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        const std::string_view rest = text.substr(at);
        std::size_t past = npos;
        if (rest.starts_with("<!--")) {
            past = pastTerminator(text, at + 4, "-->");
        } else if (rest.starts_with("<?")) {
            past = pastTerminator(text, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            past = pastTerminator(text, at + 2, ">");
        }
        if (past == npos) {
            return at;
        }
        at = past;
    }
    return at;
}

// Where the top-level element's start tag is, and its name.
struct ElementStart {
    std::size_t at = 0;
    std::string_view name;
    std::size_t tagEnd = 0;  // its '>'
};

std::optional<ElementStart> topLevelElementStart(std::string_view text) {
    const std::size_t at = skipOutsideMarkup(text, 0);
    if (at + 1 >= text.size() || text[at] != '<' || !isElementNameCharacter(text[at + 1]) ||
        text[at + 1] == '-' || text[at + 1] == '.') {
        return std::nullopt;
    }
    std::size_t nameTo = at + 1;
    while (nameTo < text.size() && isElementNameCharacter(text[nameTo])) {
        ++nameTo;
    }
    const std::size_t tagEnd = text.find('>', nameTo);
    if (tagEnd == npos) {
        return std::nullopt;
    }
    return ElementStart{at, text.substr(at + 1, nameTo - at - 1), tagEnd};
}

// Where the element that starts at `start` ends. `nextOpen(from)` is the first '<' at or after
// `from` that may open a comment or a tag of the element's name (no '<' before it does); npos
// when there is none.
template <typename NextOpen>
std::optional<ElementEnd> elementEnd(std::string_view text, const ElementStart& start,
                                     NextOpen nextOpen) {
    const std::string_view name = start.name;
    if (text[start.tagEnd - 1] == '/') {
        return ElementEnd{std::string(name), start.at, start.tagEnd + 1, true};
    }
    // Elements of the same name nest; comments are skipped whole. A tag's '>' is looked for only
    // up to the next '<', so that the text is passed over once.
    std::size_t depth = 1;
    for (std::size_t from = start.tagEnd + 1;;) {
        const std::size_t open = nextOpen(from);
        if (open == npos) {
            return std::nullopt;
        }
        if (text.substr(open).starts_with("<!--")) {
            from = pastTerminator(text, open + 4, "-->");
            if (from == npos) {
                return std::nullopt;
            }
            continue;
        }
        from = open + 1;
        const bool closing = from < text.size() && text[from] == '/';
        const std::size_t nameFrom = closing ? from + 1 : from;
        const std::size_t nameEnd = nameFrom + name.size();
        if (!text.substr(nameFrom).starts_with(name) ||
            (nameEnd < text.size() && isElementNameCharacter(text[nameEnd]))) {
            continue;
        }
        const std::size_t tagEnd = text.find_first_of("<>", nameEnd);
        const bool ended = tagEnd != npos && text[tagEnd] == '>';
        if (!closing) {
            if (!ended || text[tagEnd - 1] != '/') {
                ++depth;
            }
            continue;
        }
        const std::string_view between = text.substr(nameEnd, ended ? tagEnd - nameEnd : 0);
        if (ended && std::all_of(between.begin(), between.end(), isSpace) && --depth == 0) {
            return ElementEnd{std::string(name), open, tagEnd + 1, false};
        }
    }
}

// The product id of a section's id text, when I32ToStr writes that id as the text: the reader
// finds a section by that writing. Ids of up to nine digits without a leading zero are such ids
// at once; any other text is widened and parsed as the reader parses it.
std::optional<int32_t> sectionId(std::string_view id) {
    if (!id.empty() && id.size() <= 9 && (id[0] != '0' || id.size() == 1) &&
        std::all_of(id.begin(), id.end(), isDigit)) {
        int32_t value = 0;
        for (const char c : id) {
            value = value * 10 + (c - '0');
        }
        return value;
    }
    const std::wstring wideId = widen(id);
    const int32_t productId = TALVO::CStringUtils::strToI32(wideId);
    if (id.empty() || TALVO::CStringUtils::I32ToStr(productId) != wideId) {
        return std::nullopt;
    }
    return productId;
}

// The places where one marker starts in the text, in order (overlapping ones too), and the
// search among them for the first at or after a position. A search starts from the place the
// previous one found and gallops from there: the walks mostly ask for the next place a little
// further on.
template <typename Position>
class Places {
  public:
    Places(std::vector<Position> at, std::size_t length) : at_(std::move(at)), length_(length) {}

    std::size_t size() const { return at_.size(); }
    std::size_t operator[](std::size_t index) const { return at_[index]; }
    const std::vector<Position>& all() const { return at_; }

    // The index of the first place at or after `from`; size() when there is none.
    std::size_t indexFrom(std::size_t from) {
        const std::size_t n = at_.size();
        // Mostly the place found last, or the one after it.
        for (std::size_t near = hint_; near < n && near <= hint_ + 1; ++near) {
            if (at_[near] >= from) {
                if (near == 0 || at_[near - 1] < from) {
                    hint_ = near;
                    return near;
                }
                break;
            }
        }
        std::size_t lo = std::min(hint_, n);  // the answer is in [lo, hi]
        std::size_t hi = lo;
        if (lo < n && at_[lo] < from) {
            for (std::size_t step = 1; hi < n && at_[hi] < from; step *= 2) {
                lo = hi + 1;
                hi = std::min(n, lo + step);
            }
        } else {
            for (std::size_t step = 1; lo > 0 && at_[lo - 1] >= from; step *= 2) {
                hi = lo - 1;
                lo = hi > step ? hi - step : 0;
            }
        }
        hint_ = static_cast<std::size_t>(
            std::lower_bound(at_.begin() + static_cast<std::ptrdiff_t>(lo),
                             at_.begin() + static_cast<std::ptrdiff_t>(hi), from,
                             [](Position place, std::size_t value) { return place < value; }) -
            at_.begin());
        return hint_;
    }

    // The index of the first place at or after `from` whose marker ends by `limit`: what a
    // search for the marker from `from` in the text cut at `limit` finds; npos when none.
    std::size_t first(std::size_t from, std::size_t limit) {
        const std::size_t index = indexFrom(from);
        return index < at_.size() && at_[index] + length_ <= limit ? index : npos;
    }

  private:
    std::vector<Position> at_;
    std::size_t length_;
    std::size_t hint_ = 0;
};

// The first section of each product id: an open-addressing table of a size fixed from the
// number of sections, so that adding one allocates nothing. The slot is the id modulo a prime, as
// a standard hash table places integers: ids that follow each other stand side by side in it.
template <typename Position>
class FirstSections {
  public:
    explicit FirstSections(std::size_t sections) : slots_(prime(2 * sections + 16)) {}

    // The index of the first section of `id`, and whether that is `index` (its first).
    std::pair<std::size_t, bool> add(int32_t id, std::size_t index) {
        const std::size_t count = slots_.size();
        for (std::size_t slot = static_cast<uint32_t>(id) % count;;) {
            Slot& s = slots_[slot];
            if (s.indexAfter == 0) {
                s = {id, static_cast<Position>(index + 1)};
                return {index, true};
            }
            if (s.id == id) {
                return {static_cast<std::size_t>(s.indexAfter - 1), false};
            }
            slot = slot + 1 == count ? 0 : slot + 1;
        }
    }

  private:
    struct Slot {
        int32_t id = 0;
        Position indexAfter = 0;  // the section's index + 1; 0 for a free slot
    };
    // The first prime from `n` on.
    static std::size_t prime(std::size_t n) {
        for (;; ++n) {
            bool composite = n < 2;
            for (std::size_t d = 2; d * d <= n && !composite; ++d) {
                composite = n % d == 0;
            }
            if (!composite) {
                return n;
            }
        }
    }
    std::vector<Slot> slots_;
};

// A message made of its parts in one allocation.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        size += part.size();
    }
    std::string text;
    text.reserve(size);
    for (const std::string_view part : parts) {
        text += part;
    }
    return text;
}

// Every marker is found in one pass before the checks (scanMarkup), so that no check searches
// the text again: the checks run in one pass over the sections and their records, each record
// checked once however many sections the reader reads it in.
template <typename Position>
class Linter {
  public:
    explicit Linter(std::string_view text) : Linter(text, topLevelElementStart(text)) {}

    std::vector<Finding> run() {
        sections();
        recordsOutsideSections();
        misspeltMarkers();
        contentAfterTopLevelElement();
        const auto byLine = [](const Finding& a, const Finding& b) { return a.line < b.line; };
        if (!std::is_sorted(findings_.begin(), findings_.end(), byLine)) {
            std::stable_sort(findings_.begin(), findings_.end(), byLine);
        }
        // A fault found twice on one line (two records on it alike) is reported once.
        const auto sameLine = [](const Finding& a, const Finding& b) { return a.line == b.line; };
        if (std::adjacent_find(findings_.begin(), findings_.end(), sameLine) == findings_.end()) {
            return std::move(findings_);
        }
        std::vector<Finding> findings;
        for (std::size_t from = 0; from < findings_.size();) {
            std::size_t to = from;
            while (to < findings_.size() && findings_[to].line == findings_[from].line) {
                ++to;
            }
            if (to - from == 1) {
                findings.push_back(std::move(findings_[from]));
            } else {
                std::unordered_set<std::string_view> onLine(to - from);
                for (std::size_t i = from; i < to; ++i) {
                    if (onLine.insert(findings_[i].message).second) {
                        findings.push_back(findings_[i]);
                    }
                }
            }
            from = to;
        }
        return findings;
    }

  private:
    static constexpr int kUnknown = -1;

    Linter(std::string_view text, const std::optional<ElementStart>& element)
        : Linter(text, element, scanMarkup<Position>(text, element ? element->name[0] : '<')) {}

    Linter(std::string_view text, const std::optional<ElementStart>& element,
           MarkupPlaces<Position> places)
        : text_(text),
          element_(element),
          opens_(std::move(places.opens), 1),
          newlines_(std::move(places.newlines), 1),
          sectionMarkers_(std::move(places.sections), kSectionMarker.size()),
          sectionEnds_(std::move(places.sectionEnds), kSectionEnd.size()),
          offsets_(std::move(places.offsets), kOffsetMarker.size()),
          sizes_(std::move(places.sizes), kSizeMarker.size()),
          tagEnds_(std::move(places.tagEnds), kTagEnd.size()),
          datas_(std::move(places.datas), kDataMarker.size()),
          dataEnds_(std::move(places.dataEnds), kDataEnd.size()),
          misspelt_(std::move(places.misspelt)) {
        recordsFrom_.assign(offsets_.size(), kUnknown);
        recordEnds_.resize(sizes_.size());
    }

    struct Span {
        std::size_t from;
        std::size_t to;
    };

    struct Value {
        bool ok = false;
        uint64_t value = 0;
    };

    // What a record's size marker decides: every search of the record after it starts from
    // there, so two records with one size marker end alike and the reader walks on alike.
    // The size is kept only when it is good (then at most kLargestRecord).
    static_assert(kLargestRecord <= std::numeric_limits<uint32_t>::max());
    struct RecordEnd {
        uint32_t size = 0;
        int recordsAfter = kUnknown;
        bool sizeOk = false;
    };

    // A record visited in the current walk, by the indices of its Offset and its size marker,
    // and its size when good.
    struct Visited {
        Position offset;
        Position size;
        uint32_t sizeValue;
        bool sizeOk;
    };

    std::size_t lineAt(std::size_t position) { return 1 + newlines_.indexFrom(position); }
    // REQUIRES: from <= to <= the text's size.
    std::string_view between(std::size_t from, std::size_t to) const {
        return std::string_view(text_.data() + from, to - from);
    }

    // The first quote from `from` on; npos when there is none. Mostly a few bytes on.
    std::size_t closingQuote(std::size_t from) const {
        const std::size_t near = std::min(text_.size(), from + 16);
        for (std::size_t at = from; at < near; ++at) {
            if (text_[at] == '"') {
                return at;
            }
        }
        return text_.find('"', near);
    }

    void report(std::size_t line, std::string message) {
        findings_.push_back({line, std::move(message)});
    }

    void sections() {
        if (sectionMarkers_.size() == 0) {
            report(1, "the database holds no Product_ID section");
            return;
        }
        // Where each product's first marker stands.
        FirstSections<Position> firstMarkers(sectionMarkers_.size());
        std::size_t nextEnd = 0;  // in sectionEnds_: the first at or after the current marker
        // In offsets_: the first at or after the current section's start. Sections start in
        // order, so this is found by walking on, not by searching back from where the last
        // section's walk ended.
        std::size_t nextOffset = 0;
        for (std::size_t i = 0; i < sectionMarkers_.size(); ++i) {
            const std::size_t at = sectionMarkers_[i];
            const auto line = [&] { return lineAt(at); };
            // Where the reader's section of this marker ends.
            while (nextEnd < sectionEnds_.size() && sectionEnds_[nextEnd] < at) {
                ++nextEnd;
            }
            const std::size_t end = nextEnd < sectionEnds_.size() ? sectionEnds_[nextEnd] : npos;
            const std::size_t to = end == npos ? text_.size() : end;
            spans_.push_back({at, to});

            const std::size_t idFrom = at + kSectionMarker.size();
            const std::size_t quote = closingQuote(idFrom);
            const std::string_view id = text_.substr(idFrom, quote == npos ? npos : quote - idFrom);
            if (quote == npos || runsOn(id)) {
                report(line(), "Product_ID has no closing quote");
                continue;
            }
            // The reader finds a section by the id as I32ToStr writes it.
            const std::optional<int32_t> productId = sectionId(id);
            if (!productId) {
                report(line(), "Product_ID " + quoted(id) +
                                   " is not a product id written in decimal without leading zeros");
                continue;
            }
            // The id is as I32ToStr writes it: ASCII, the same widened ("Product_ID " + id).
            if (const auto [first, isFirst] = firstMarkers.add(*productId, i); !isFirst) {
                report(line(), joined({"Product_ID ", id, " appears again (first at line ",
                                       std::to_string(lineAt(sectionMarkers_[first])),
                                       "); the reader reads only the first section"}));
                continue;
            }

            const std::size_t next = i + 1 < sectionMarkers_.size() ? sectionMarkers_[i + 1] : npos;
            if (end == npos) {
                report(line(), joined({"the section of Product_ID ", id,
                                       " is not closed: no /Product follows"}));
            } else if (next < end) {
                report(line(),
                       joined({"the section of Product_ID ", id,
                               " is not closed before the next Product_ID at line ",
                               std::to_string(lineAt(next)),
                               "; the reader reads the records that follow as this product's"}));
            }
            // The reader's search for this product's marker finds this one: an earlier marker
            // written alike would have been the product's first. Its section is the one
            // productSection() gives, from the equals sign to the section end.
            const std::size_t from = at + kSectionKeptFrom;
            while (nextOffset < offsets_.size() && offsets_[nextOffset] < from) {
                ++nextOffset;
            }
            const bool hasRecord =
                nextOffset < offsets_.size() && offsets_[nextOffset] + kOffsetMarker.size() <= to;
            const int records = checkRecords(hasRecord ? nextOffset : npos, to);
            if (records < kRecordsToDetect) {
                report(line(),
                       joined({"Product_ID ", id, " has ", std::to_string(records),
                               records == 1 ? " record" : " records", "; at least ",
                               std::to_string(kRecordsToDetect), " are needed for a detection"}));
            }
        }
    }

    // The records of a section that ends at `to`, from its first (npos when it has none),
    // walked as walkSection() walks them; returns how many it visits. Sections that end alike
    // and overlap (one not closed before the next) share their records from the first one both
    // visit: a record already visited is not checked again, and the walk stops there with the
    // count known from before.
    int checkRecords(std::size_t firstRecord, std::size_t to) {
        path_.clear();
        int recordsAfter = 0;
        for (std::size_t record = firstRecord; record != npos;) {
            if (recordsFrom_[record] != kUnknown) {
                recordsAfter = recordsFrom_[record];
                break;
            }
            const std::size_t at = offsets_[record];
            const std::size_t offsetFrom = at + kOffsetMarker.size();
            const std::size_t size = sizes_.first(offsetFrom, to);
            if (size == npos) {
                incomplete(record);
                break;
            }
            const std::size_t sizeAt = sizes_[size];
            const std::size_t sizeFrom = sizeAt + kSizeMarker.size();
            const std::string_view offset = between(offsetFrom, sizeAt);
            if (const RecordEnd& shared = recordEnds_[size]; shared.recordsAfter != kUnknown) {
                // A record that runs into an earlier one's size marker: only its Offset is its
                // own.
                const Value offsetValue = checkOffset(offset, offsetFrom);
                checkSum(offsetValue, {shared.sizeOk, shared.size}, offsetFrom);
                recordsAfter = shared.recordsAfter + 1;
                recordsFrom_[record] = recordsAfter;
                break;
            }
            const std::size_t tagEnd = tagEnds_.first(sizeFrom, to);
            const std::size_t data =
                tagEnd == npos ? npos : datas_.first(tagEnds_[tagEnd] + kTagEnd.size(), to);
            const std::size_t dataEnd =
                data == npos ? npos : dataEnds_.first(datas_[data] + kDataMarker.size(), to);
            if (dataEnd == npos) {
                incomplete(record);
                break;
            }
            const std::size_t tagEndAt = tagEnds_[tagEnd];
            const std::size_t dataAt = datas_[data];
            const std::size_t dataFrom = dataAt + kDataMarker.size();
            const std::size_t dataEndAt = dataEnds_[dataEnd];
            const Value offsetValue = checkOffset(offset, offsetFrom);
            const Value sizeValue = checkSize(between(sizeFrom, tagEndAt), sizeFrom);
            checkSum(offsetValue, sizeValue, offsetFrom);
            const bool swallowsNext = offsets_.first(tagEndAt, dataAt) != npos;
            checkData(between(dataFrom, dataEndAt), dataFrom, sizeValue, sizeFrom, swallowsNext);
            path_.push_back({static_cast<Position>(record), static_cast<Position>(size),
                             sizeValue.ok ? static_cast<uint32_t>(sizeValue.value) : 0,
                             sizeValue.ok});
            record = offsets_.first(dataEndAt, to);
        }
        for (auto visited = path_.rbegin(); visited != path_.rend(); ++visited) {
            recordEnds_[visited->size] = {visited->sizeValue, recordsAfter, visited->sizeOk};
            ++recordsAfter;
            recordsFrom_[visited->offset] = recordsAfter;
        }
        return recordsAfter;
    }

    // The record lacks a marker before the section ends: the walk ends there, and whatever
    // walk reaches it again ends there too.
    void incomplete(std::size_t record) {
        recordsFrom_[record] = 0;
        report(lineAt(offsets_[record]),
               "the record is incomplete: its Offset is not followed by \" Data_Size=\", "
               "\">, Data=\" and \"></Data before the section ends");
    }

    Value checkOffset(std::string_view offset, std::size_t from) {
        Value checked;
        // A number of digits only does not run on.
        if (decimal(offset, checked.value) == Number::Ok) {
            checked.ok = true;
            return checked;
        }
        const auto line = [&] { return lineAt(from); };
        if (runsOn(offset)) {
            report(line(), "Offset is not followed by \" Data_Size=\"");
        } else if (const Number n = decimal(offset, checked.value); n == Number::NotDecimal) {
            report(line(), "Offset " + quoted(offset) + " is not a decimal number");
        } else if (n == Number::TooLarge) {
            report(line(), "Offset " + narrow(offset) + " does not fit in 32 bits");
        } else {
            checked.ok = true;
        }
        return checked;
    }

    Value checkSize(std::string_view size, std::size_t from) {
        Value checked;
        if (decimal(size, checked.value) == Number::Ok && checked.value > 0 &&
            checked.value <= kLargestRecord) {
            checked.ok = true;
            return checked;
        }
        const auto line = [&] { return lineAt(from); };
        if (runsOn(size)) {
            report(line(), "Data_Size is not followed by \">");
        } else if (const Number n = decimal(size, checked.value); n == Number::NotDecimal) {
            report(line(), "Data_Size " + quoted(size) + " is not a decimal number");
        } else if (n == Number::TooLarge || checked.value > kLargestRecord) {
            report(line(), "Data_Size " + narrow(size) + " is larger than " +
                               std::to_string(kLargestRecord) +
                               ", the most the signature check reads");
        } else if (checked.value == 0) {
            report(line(), "Data_Size is 0: the record matches every file");
        } else {
            checked.ok = true;
        }
        return checked;
    }

    void checkSum(const Value& offset, const Value& size, std::size_t offsetFrom) {
        if (offset.ok && size.ok && offset.value + size.value > kLargest32) {
            report(lineAt(offsetFrom), "Offset " + std::to_string(offset.value) +
                                           " and Data_Size " + std::to_string(size.value) +
                                           " run past 32 bits");
        }
    }

    void checkData(std::string_view data, std::size_t from, const Value& size, std::size_t sizeFrom,
                   bool swallowsNext) {
        if (swallowsNext) {
            report(lineAt(sizeFrom), "the record has no Data=\" before the next record's Offset");
            return;
        }
        const auto line = [&] { return lineAt(from); };
        // Hexadecimal digits only do not run on.
        const auto bad =
            std::find_if_not(data.begin(), data.end(), [](char c) { return TALVO::isHexDigit(c); });
        if (bad != data.end() && runsOn(data)) {
            report(line(), "Data is not closed by \"></Data");
            return;
        }
        if (bad != data.end()) {
            // The character there as the whole text widens it (from at most four bytes, where
            // the bytes before it are all ASCII), or the first half of its UTF-16 pair.
            const std::wstring character =
                widen(data.substr(static_cast<std::size_t>(bad - data.begin()), 4));
            report(line(), "Data holds " + quoted(std::wstring_view(character).substr(0, 1)) +
                               ", which is not a hexadecimal digit");
            return;
        }
        if (size.ok && data.size() != 2 * size.value) {
            report(line(), "Data holds " + std::to_string(data.size()) +
                               " hex digits but Data_Size is " + std::to_string(size.value));
        }
    }

    // The reader looks for records only inside sections; one outside is never read.
    void recordsOutsideSections() {
        std::size_t span = 0;
        std::size_t coveredTo = 0;  // spans start in order; this is how far they reach so far
        for (const std::size_t at : offsets_.all()) {
            while (span < spans_.size() && spans_[span].from <= at) {
                coveredTo = std::max(coveredTo, spans_[span].to);
                ++span;
            }
            if (span == 0 || at >= coveredTo) {
                report(lineAt(at),
                       "a record outside any Product_ID section: the reader never "
                       "reads it");
            }
        }
    }

    // A marker with another case, spacing or quote is not found by the reader's exact search,
    // and the record it belongs to is silently skipped or read wrongly.
    void misspeltMarkers() {
        if (std::all_of(misspelt_.begin(), misspelt_.end(),
                        [](const std::vector<Position>& at) { return at.empty(); })) {
            return;
        }
        std::vector<std::size_t> linesWithFindings;
        linesWithFindings.reserve(findings_.size());
        for (const Finding& finding : findings_) {
            linesWithFindings.push_back(finding.line);
        }
        std::sort(linesWithFindings.begin(), linesWithFindings.end());
        for (std::size_t k = 0; k < kMarkerKeywords.size(); ++k) {
            const MarkerKeyword& keyword = kMarkerKeywords[k];
            for (const std::size_t at : misspelt_[k]) {
                std::size_t equals = at + keyword.lower.size();
                while (text_[equals] == ' ' || text_[equals] == '\t') {
                    ++equals;
                }
                const std::size_t line = lineAt(at);
                if (std::binary_search(linesWithFindings.begin(), linesWithFindings.end(), line)) {
                    continue;
                }
                if (!text_.substr(at).starts_with(keyword.exact)) {
                    report(line, quoted(between(at, equals + 1)) + " is not the marker " +
                                     std::string(keyword.exact) + " that the reader looks for");
                } else {
                    report(line,
                           "Data_Size=\" must follow the closing quote of Offset and one "
                           "space");
                }
            }
        }
    }

    // The database is one element: a section written after its end tag is still read by the
    // module, but the text is no longer one document, and the end tag no longer closes it.
    void contentAfterTopLevelElement() {
        if (!element_) {
            return;
        }
        const std::optional<ElementEnd> element =
            elementEnd(text_, *element_, [&](std::size_t from) {
                const std::size_t index = opens_.indexFrom(from);
                return index < opens_.size() ? opens_[index] : npos;
            });
        if (!element) {
            return;
        }
        const std::size_t at = skipOutsideMarkup(text_, element->to);
        if (at < text_.size()) {
            report(lineAt(at), "content after </" + element->name + "> at line " +
                                   std::to_string(lineAt(element->tagFrom)) +
                                   ", the end of the top-level element");
        }
    }

    std::string_view text_;
    std::optional<ElementStart> element_;
    Places<Position> opens_;
    // Where each line ends, where each marker starts, and where a keyword is misspelt.
    Places<Position> newlines_;
    Places<Position> sectionMarkers_;
    Places<Position> sectionEnds_;
    Places<Position> offsets_;
    Places<Position> sizes_;
    Places<Position> tagEnds_;
    Places<Position> datas_;
    Places<Position> dataEnds_;
    std::array<std::vector<Position>, kMarkerKeywords.size()> misspelt_;

    std::vector<Span> spans_;
    // For each Offset, once a walk has visited its record: the records a walk visits from
    // there on, this one included (0 for an incomplete record). For each size marker, once a
    // record with it is visited: its size and the records visited after it.
    std::vector<int> recordsFrom_;
    std::vector<RecordEnd> recordEnds_;
    std::vector<Visited> path_;
    std::vector<Finding> findings_;
};

}  // namespace

std::optional<ElementEnd> topLevelElementEnd(std::string_view text) {
    const std::optional<ElementStart> start = topLevelElementStart(text);
    if (!start) {
        return std::nullopt;
    }
    return elementEnd(text, *start, [&](std::size_t from) { return text.find('<', from); });
}

std::vector<Finding> lintDatabase(std::string_view content) {
    if (content.size() < std::numeric_limits<uint32_t>::max()) {
        return Linter<uint32_t>(content).run();
    }
    return lintDatabaseWide(content);
}

std::vector<Finding> lintDatabaseWide(std::string_view content) {
    return Linter<uint64_t>(content).run();
}

}  // namespace p2pdb
