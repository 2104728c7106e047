// The lint as it was before its markers were found in one classifying pass over the text: kept
// unchanged as the oracle of the differential test, which asks both for the same findings.
#include "tools/lint_oracle/PreviousDatabaseLint.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "TALVO/HexDigit.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace p2pdb::previous {
namespace {

using namespace p2pdetect::database;

constexpr std::size_t npos = std::string_view::npos;
constexpr uint64_t kLargest32 = 0xFFFFFFFFu;
// Longer field texts are shortened in messages.
constexpr std::size_t kQuotedLength = 24;

// The lint reads the UTF-8 bytes as they are. Every marker is ASCII, and no byte of a multi-byte
// sequence is (nor does the decoder take an ASCII byte into an ill-formed one), so the markers
// stand at the same places among the bytes as among the characters of the widened text, and a
// part of the text that starts and ends beside ASCII bytes (every field between two markers)
// widens on its own as it does within the whole. Only the texts that messages show are widened,
// so the messages are those of the widened text.
constexpr std::string_view kSectionBytes = "Product_ID=\"";
constexpr std::string_view kSectionEndBytes = "/Product";
constexpr std::string_view kOffsetBytes = "Offset=\"";
constexpr std::string_view kSizeBytes = "\" Data_Size=\"";
constexpr std::string_view kTagEndBytes = "\">";
constexpr std::string_view kDataBytes = "Data=\"";
constexpr std::string_view kDataEndBytes = "\"></Data";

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
static_assert(sameText(kSectionBytes, kSectionMarker) && sameText(kSectionEndBytes, kSectionEnd) &&
              sameText(kOffsetBytes, kOffsetMarker) && sameText(kSizeBytes, kSizeMarker) &&
              sameText(kTagEndBytes, kTagEnd) && sameText(kDataBytes, kDataMarker) &&
              sameText(kDataEndBytes, kDataEnd));

// The quote of each marker, and the characters beside it that the search for the markers looks
// at first.
static_assert(kSizeBytes.substr(0, 2) == "\" " && kTagEndBytes == "\">" &&
              kDataEndBytes.substr(0, 2) == "\">");
static_assert(kSectionBytes.ends_with("D=\"") && kOffsetBytes.ends_with("t=\"") &&
              kDataBytes.ends_with("a=\""));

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
    return field.find_first_of("\"<>\n") != npos;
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

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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
class Places {
  public:
    explicit Places(std::size_t length) : length_(length) {}

    void add(std::size_t at) { at_.push_back(at); }
    std::size_t size() const { return at_.size(); }
    std::size_t operator[](std::size_t index) const { return at_[index]; }
    const std::vector<std::size_t>& all() const { return at_; }

    // The index of the first place at or after `from`; size() when there is none.
    std::size_t indexFrom(std::size_t from) {
        const std::size_t n = at_.size();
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
                             at_.begin() + static_cast<std::ptrdiff_t>(hi), from) -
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
    std::vector<std::size_t> at_;
    std::size_t length_;
    std::size_t hint_ = 0;
};

// Every marker is found in one pass before the checks, so that no check searches the text
// again: the checks run in one pass over the sections and their records, each record checked
// once however many sections the reader reads it in.
class Linter {
  public:
    explicit Linter(std::string_view text) : text_(text) {
        // Every marker but the section end holds a quote, as its first character or its last:
        // the places of the quotes (found by the library's byte search) give them all.
        for (std::size_t at = text_.find('"'); at != npos; at = text_.find('"', at + 1)) {
            // The character after the quote, and the two before it, tell which markers may
            // stand there before any is compared.
            const char next = at + 1 < text_.size() ? text_[at + 1] : '\0';
            if (next == ' ' || next == '>') {
                const std::string_view rest = text_.substr(at);
                if (rest.starts_with(kSizeBytes)) {
                    sizes_.add(at);
                }
                if (rest.starts_with(kTagEndBytes)) {
                    tagEnds_.add(at);
                }
                if (rest.starts_with(kDataEndBytes)) {
                    dataEnds_.add(at);
                }
            }
            if (at >= 2 && text_[at - 1] == '=') {
                const std::string_view before = text_.substr(0, at + 1);
                switch (text_[at - 2]) {
                    case 'D':
                        if (before.ends_with(kSectionBytes)) {
                            sectionMarkers_.add(at + 1 - kSectionBytes.size());
                        }
                        break;
                    case 't':
                        if (before.ends_with(kOffsetBytes)) {
                            offsets_.add(at + 1 - kOffsetBytes.size());
                        }
                        break;
                    case 'a':
                        if (before.ends_with(kDataBytes)) {
                            datas_.add(at + 1 - kDataBytes.size());
                        }
                        break;
                    default:
                        break;
                }
            }
        }
        for (std::size_t at = text_.find(kSectionEndBytes); at != npos;
             at = text_.find(kSectionEndBytes, at + 1)) {
            sectionEnds_.add(at);
        }
        recordsFrom_.assign(offsets_.size(), kUnknown);
        recordEnds_.resize(sizes_.size());
    }

    std::vector<Finding> run() {
        sections();
        recordsOutsideSections();
        misspeltMarkers();
        contentAfterTopLevelElement();
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        // A fault found twice on one line (two records on it alike) is reported once.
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
    struct RecordEnd {
        uint64_t size = 0;
        int recordsAfter = kUnknown;
        bool sizeOk = false;
    };

    // A record visited in the current walk, by the indices of its Offset and its size marker.
    struct Visited {
        std::size_t offset;
        std::size_t size;
        Value sizeValue;
    };

    // The lines are indexed at the first finding: a clean database never needs them.
    std::size_t lineAt(std::size_t position) {
        if (!linesIndexed_) {
            for (std::size_t at = text_.find('\n'); at != npos; at = text_.find('\n', at + 1)) {
                newlines_.add(at);
            }
            linesIndexed_ = true;
        }
        return 1 + newlines_.indexFrom(position);
    }
    std::string_view between(std::size_t from, std::size_t to) const {
        return text_.substr(from, to - from);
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
        std::unordered_map<int32_t, std::size_t> firstMarkers;
        firstMarkers.reserve(sectionMarkers_.size());
        std::size_t nextEnd = 0;  // in sectionEnds_: the first at or after the current marker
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
            const std::size_t quote = text_.find('"', idFrom);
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
            // The id is as I32ToStr writes it: ASCII, the same widened.
            const auto name = [&] { return "Product_ID " + std::string(id); };
            if (const auto [first, isFirst] = firstMarkers.try_emplace(*productId, at); !isFirst) {
                report(line(), name() + " appears again (first at line " +
                                   std::to_string(lineAt(first->second)) +
                                   "); the reader reads only the first section");
                continue;
            }

            const std::size_t next = i + 1 < sectionMarkers_.size() ? sectionMarkers_[i + 1] : npos;
            if (end == npos) {
                report(line(), "the section of " + name() + " is not closed: no /Product follows");
            } else if (next < end) {
                report(line(), "the section of " + name() +
                                   " is not closed before the next Product_ID at line " +
                                   std::to_string(lineAt(next)) +
                                   "; the reader reads the records that follow as this product's");
            }
            // The reader's search for this product's marker finds this one: an earlier marker
            // written alike would have been the product's first. Its section is the one
            // productSection() gives, from the equals sign to the section end.
            const int records = checkRecords(at + kSectionKeptFrom, to);
            if (records < kRecordsToDetect) {
                report(line(), name() + " has " + std::to_string(records) +
                                   (records == 1 ? " record" : " records") + "; at least " +
                                   std::to_string(kRecordsToDetect) +
                                   " are needed for a detection");
            }
        }
    }

    // The records of the section from `from` to `to`, walked as walkSection() walks them;
    // returns how many it visits. Sections that end alike and overlap (one not closed before
    // the next) share their records from the first one both visit: a record already visited
    // is not checked again, and the walk stops there with the count known from before.
    int checkRecords(std::size_t from, std::size_t to) {
        path_.clear();
        int recordsAfter = 0;
        for (std::size_t record = offsets_.first(from, to); record != npos;) {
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
            path_.push_back({record, size, sizeValue});
            record = offsets_.first(dataEndAt, to);
        }
        for (auto visited = path_.rbegin(); visited != path_.rend(); ++visited) {
            recordEnds_[visited->size] = {visited->sizeValue.value, recordsAfter,
                                          visited->sizeValue.ok};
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
        if (runsOn(data)) {
            report(line(), "Data is not closed by \"></Data");
            return;
        }
        if (const auto bad = std::find_if_not(data.begin(), data.end(), TALVO::isHexDigit);
            bad != data.end()) {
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
        std::vector<std::size_t> linesWithFindings;
        linesWithFindings.reserve(findings_.size());
        for (const Finding& finding : findings_) {
            linesWithFindings.push_back(finding.line);
        }
        std::sort(linesWithFindings.begin(), linesWithFindings.end());
        struct Keyword {
            std::string_view lower;
            std::string_view exact;  // the marker the reader looks for, from the keyword on
        };
        constexpr std::array<Keyword, 4> keywords = {{
            {"product_id", kSectionBytes},
            {"offset", kOffsetBytes},
            {"data_size", kSizeBytes.substr(2)},
            {"data", kDataBytes},
        }};
        // Where each keyword is written in any case and followed by an equals sign (after any
        // spaces and tabs), found from the equals signs: the text before each, its spaces and
        // tabs left out, ends in at most one keyword (their last four letters differ).
        std::array<std::vector<std::size_t>, keywords.size()> written;
        for (std::size_t equals = text_.find('='); equals != npos;
             equals = text_.find('=', equals + 1)) {
            std::size_t end = equals;
            while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) {
                --end;
            }
            for (std::size_t k = 0; k < keywords.size(); ++k) {
                const std::string_view keyword = keywords[k].lower;
                if (end < keyword.size()) {
                    continue;
                }
                const std::size_t at = end - keyword.size();
                std::size_t i = 0;
                while (i < keyword.size() && lowerCase(text_[at + i]) == keyword[i]) {
                    ++i;
                }
                if (i == keyword.size()) {
                    written[k].push_back(at);
                    break;
                }
            }
        }
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            const Keyword& keyword = keywords[k];
            for (const std::size_t at : written[k]) {
                std::size_t equals = at + keyword.lower.size();
                while (equals < text_.size() && (text_[equals] == ' ' || text_[equals] == '\t')) {
                    ++equals;
                }
                if (equals >= text_.size() || text_[equals] != '=') {
                    continue;
                }
                // Part of a longer name ("Metadata="): not meant as a marker.
                if (at > 0 && isNameCharacter(text_[at - 1])) {
                    continue;
                }
                const std::string_view marker = between(at, equals + 1);
                const bool exact = text_.substr(at).starts_with(keyword.exact);
                const bool misplaced =
                    exact && keyword.exact == kSizeBytes.substr(2) &&
                    (at < 2 || text_.substr(at - 2, 2) != kSizeBytes.substr(0, 2));
                if (exact && !misplaced) {
                    continue;
                }
                const std::size_t line = lineAt(at);
                if (std::binary_search(linesWithFindings.begin(), linesWithFindings.end(), line)) {
                    continue;
                }
                if (!exact) {
                    report(line, quoted(marker) + " is not the marker " +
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
        const std::optional<ElementEnd> element = topLevelElementEnd(text_);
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
    // Where each line ends, and where each marker starts.
    Places newlines_{1};
    bool linesIndexed_ = false;
    Places sectionMarkers_{kSectionMarker.size()};
    Places sectionEnds_{kSectionEnd.size()};
    Places offsets_{kOffsetMarker.size()};
    Places sizes_{kSizeMarker.size()};
    Places tagEnds_{kTagEnd.size()};
    Places datas_{kDataMarker.size()};
    Places dataEnds_{kDataEnd.size()};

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
    const std::size_t at = skipOutsideMarkup(text, 0);
    if (at + 1 >= text.size() || text[at] != '<' || !isElementNameCharacter(text[at + 1]) ||
        text[at + 1] == '-' || text[at + 1] == '.') {
        return std::nullopt;
    }
    std::size_t nameTo = at + 1;
    while (nameTo < text.size() && isElementNameCharacter(text[nameTo])) {
        ++nameTo;
    }
    const std::string_view name = text.substr(at + 1, nameTo - at - 1);
    const std::size_t startTagEnd = text.find('>', nameTo);
    if (startTagEnd == npos) {
        return std::nullopt;
    }
    if (text[startTagEnd - 1] == '/') {
        return ElementEnd{std::string(name), at, startTagEnd + 1, true};
    }
    // Elements of the same name nest; comments are skipped whole. A tag's '>' is looked for only
    // up to the next '<', so that the text is passed over once.
    std::size_t depth = 1;
    for (std::size_t from = startTagEnd + 1;;) {
        const std::size_t open = text.find('<', from);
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

std::vector<Finding> lintDatabase(std::string_view content) {
    return Linter(content).run();
}

}  // namespace p2pdb::previous
