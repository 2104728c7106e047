#include "DatabaseLint.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace p2pdb {
namespace {

using namespace p2pdetect::database;
using p2pdetect::productSection;
using p2pdetect::SectionWalk;
using p2pdetect::walkSection;

constexpr std::size_t npos = std::wstring_view::npos;
constexpr uint64_t kLargest32 = 0xFFFFFFFFu;
// Longer field texts are shortened in messages.
constexpr std::size_t kQuotedLength = 24;

std::string narrow(std::wstring_view text) {
    return TALVO::CStringUtils::WStringToString(std::wstring(text));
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

bool isDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool isHexDigit(wchar_t c) {
    return isDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool isNameCharacter(wchar_t c) {
    return isDigit(c) || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_';
}

// A field text that runs into the markup after it: its closing marker was missing or misspelt,
// and the reader's search went on to a later one.
bool runsOn(std::wstring_view field) {
    return field.find_first_of(L"\"<>\n") != npos;
}

enum class Number { Ok, NotDecimal, TooLarge };

// A plain decimal number, digits only (leading zeros allowed), of at most 32 bits.
Number decimal(std::wstring_view text, uint64_t& value) {
    value = 0;
    if (text.empty()) {
        return Number::NotDecimal;
    }
    for (wchar_t c : text) {
        if (!isDigit(c)) {
            return Number::NotDecimal;
        }
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > kLargest32) {
            return Number::TooLarge;
        }
    }
    return Number::Ok;
}

class Linter {
  public:
    explicit Linter(std::wstring text) : text_(std::move(text)) {
        for (std::size_t at = text_.find(L'\n'); at != npos; at = text_.find(L'\n', at + 1)) {
            newlines_.push_back(at);
        }
    }

    std::vector<Finding> run() {
        sections();
        recordsOutsideSections();
        misspeltMarkers();
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        // The records after an unclosed section are walked twice, once for each section.
        std::set<std::pair<std::size_t, std::string>> seen;
        std::vector<Finding> findings;
        for (Finding& finding : findings_) {
            if (seen.emplace(finding.line, finding.message).second) {
                findings.push_back(std::move(finding));
            }
        }
        return findings;
    }

  private:
    struct Span {
        std::size_t from;
        std::size_t to;
    };

    std::size_t lineAt(std::size_t position) const {
        return 1 + static_cast<std::size_t>(
                       std::lower_bound(newlines_.begin(), newlines_.end(), position) -
                       newlines_.begin());
    }
    std::size_t positionOf(std::wstring_view part) const {
        return static_cast<std::size_t>(part.data() - text_.data());
    }
    std::size_t lineOf(std::wstring_view part) const { return lineAt(positionOf(part)); }

    void report(std::size_t line, std::string message) {
        findings_.push_back({line, std::move(message)});
    }

    void sections() {
        std::vector<std::size_t> markers;
        for (std::size_t at = text_.find(kSectionMarker); at != npos;
             at = text_.find(kSectionMarker, at + 1)) {
            markers.push_back(at);
        }
        if (markers.empty()) {
            report(1, "the database holds no Product_ID section");
            return;
        }
        std::map<int32_t, std::size_t> firstLines;
        for (std::size_t i = 0; i < markers.size(); ++i) {
            const std::size_t at = markers[i];
            const std::size_t line = lineAt(at);
            // Where the reader's section of this marker ends.
            const std::size_t end = text_.find(kSectionEnd, at);
            spans_.push_back({at, end == npos ? text_.size() : end});

            const std::size_t idFrom = at + kSectionMarker.size();
            const std::size_t quote = text_.find(L'"', idFrom);
            const std::wstring_view id =
                std::wstring_view(text_).substr(idFrom, quote == npos ? npos : quote - idFrom);
            if (quote == npos || runsOn(id)) {
                report(line, "Product_ID has no closing quote");
                continue;
            }
            // The reader finds a section by the id as I32ToStr writes it.
            const int32_t productId = TALVO::CStringUtils::strToI32(std::wstring(id));
            if (id.empty() || TALVO::CStringUtils::I32ToStr(productId) != id) {
                report(line, "Product_ID " + quoted(id) +
                                 " is not a product id written in decimal without leading zeros");
                continue;
            }
            const std::string name = "Product_ID " + narrow(id);
            if (const auto first = firstLines.find(productId); first != firstLines.end()) {
                report(line, name + " appears again (first at line " +
                                 std::to_string(first->second) +
                                 "); the reader reads only the first section");
                continue;
            }
            firstLines.emplace(productId, line);

            const std::size_t next = i + 1 < markers.size() ? markers[i + 1] : npos;
            if (end == npos) {
                report(line, "the section of " + name + " is not closed: no /Product follows");
            } else if (next < end) {
                report(line, "the section of " + name +
                                 " is not closed before the next Product_ID at line " +
                                 std::to_string(lineAt(next)) +
                                 "; the reader reads the records that follow as this product's");
            }
            const int records = checkRecords(productSection(text_, productId));
            if (records < kRecordsToDetect) {
                report(line, name + " has " + std::to_string(records) +
                                 (records == 1 ? " record" : " records") + "; at least " +
                                 std::to_string(kRecordsToDetect) + " are needed for a detection");
            }
        }
    }

    // The records of one section, as the reader walks them; returns how many it visits.
    int checkRecords(std::wstring_view section) {
        int records = 0;
        std::size_t walked = 0;  // in `section`: where the last visited record ended
        const SectionWalk walk = walkSection(
            section, [&](std::wstring_view offset, std::wstring_view size, std::wstring_view data) {
                ++records;
                const std::size_t dataAt = positionOf(data) - kDataMarker.size();
                const std::size_t sizeEnd = positionOf(size) + size.size();
                const std::wstring_view between =
                    std::wstring_view(text_).substr(sizeEnd, dataAt - sizeEnd);
                checkRecord(offset, size, data, between.find(kOffsetMarker) != npos);
                walked = positionOf(data) + data.size() - positionOf(section);
                return false;
            });
        if (walk == SectionWalk::Malformed) {
            const std::size_t bad = section.find(kOffsetMarker, walked);
            report(lineOf(section.substr(bad)),
                   "the record is incomplete: its Offset is not followed by \" Data_Size=\", "
                   "\">, Data=\" and \"></Data before the section ends");
        }
        return records;
    }

    void checkRecord(std::wstring_view offset, std::wstring_view size, std::wstring_view data,
                     bool swallowsNext) {
        uint64_t offsetValue = 0;
        uint64_t sizeValue = 0;
        bool offsetOk = false;
        bool sizeOk = false;
        const std::size_t offsetLine = lineOf(offset);
        if (runsOn(offset)) {
            report(offsetLine, "Offset is not followed by \" Data_Size=\"");
        } else if (const Number n = decimal(offset, offsetValue); n == Number::NotDecimal) {
            report(offsetLine, "Offset " + quoted(offset) + " is not a decimal number");
        } else if (n == Number::TooLarge) {
            report(offsetLine, "Offset " + narrow(offset) + " does not fit in 32 bits");
        } else {
            offsetOk = true;
        }

        const std::size_t sizeLine = lineOf(size);
        if (runsOn(size)) {
            report(sizeLine, "Data_Size is not followed by \">");
        } else if (const Number n = decimal(size, sizeValue); n == Number::NotDecimal) {
            report(sizeLine, "Data_Size " + quoted(size) + " is not a decimal number");
        } else if (n == Number::TooLarge || sizeValue > kLargestRecord) {
            report(sizeLine, "Data_Size " + narrow(size) + " is larger than " +
                                 std::to_string(kLargestRecord) +
                                 ", the most the signature check reads");
        } else if (sizeValue == 0) {
            report(sizeLine, "Data_Size is 0: the record matches every file");
        } else {
            sizeOk = true;
        }
        if (offsetOk && sizeOk && offsetValue + sizeValue > kLargest32) {
            report(offsetLine, "Offset " + std::to_string(offsetValue) + " and Data_Size " +
                                   std::to_string(sizeValue) + " run past 32 bits");
        }

        if (swallowsNext) {
            report(sizeLine, "the record has no Data=\" before the next record's Offset");
            return;
        }
        const std::size_t dataLine = lineOf(data);
        if (runsOn(data)) {
            report(dataLine, "Data is not closed by \"></Data");
            return;
        }
        if (const auto bad = std::find_if_not(data.begin(), data.end(), isHexDigit);
            bad != data.end()) {
            report(dataLine, "Data holds " + quoted(std::wstring_view(&*bad, 1)) +
                                 ", which is not a hexadecimal digit");
            return;
        }
        if (sizeOk && data.size() != 2 * sizeValue) {
            report(dataLine, "Data holds " + std::to_string(data.size()) +
                                 " hex digits but Data_Size is " + std::to_string(sizeValue));
        }
    }

    // The reader looks for records only inside sections; one outside is never read.
    void recordsOutsideSections() {
        std::size_t span = 0;
        std::size_t coveredTo = 0;  // spans start in order; this is how far they reach so far
        for (std::size_t at = text_.find(kOffsetMarker); at != npos;
             at = text_.find(kOffsetMarker, at + 1)) {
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
        std::set<std::size_t> linesWithFindings;
        for (const Finding& finding : findings_) {
            linesWithFindings.insert(finding.line);
        }
        std::wstring lower = text_;
        for (wchar_t& c : lower) {
            if (c >= L'A' && c <= L'Z') {
                c = static_cast<wchar_t>(c - L'A' + L'a');
            }
        }
        struct Keyword {
            std::wstring_view lower;
            std::wstring_view exact;  // the marker the reader looks for, from the keyword on
        };
        constexpr std::array<Keyword, 4> keywords = {{
            {L"product_id", kSectionMarker},
            {L"offset", kOffsetMarker},
            {L"data_size", kSizeMarker.substr(2)},
            {L"data", kDataMarker},
        }};
        for (const Keyword& keyword : keywords) {
            for (std::size_t at = lower.find(keyword.lower); at != npos;
                 at = lower.find(keyword.lower, at + 1)) {
                std::size_t equals = at + keyword.lower.size();
                while (equals < lower.size() && (lower[equals] == L' ' || lower[equals] == L'\t')) {
                    ++equals;
                }
                if (equals >= lower.size() || lower[equals] != L'=') {
                    continue;
                }
                // Part of a longer name ("Metadata="): not meant as a marker.
                if (at > 0 && isNameCharacter(lower[at - 1])) {
                    continue;
                }
                const std::wstring_view written =
                    std::wstring_view(text_).substr(at, equals + 1 - at);
                const bool exact = std::wstring_view(text_).substr(at).starts_with(keyword.exact);
                const std::size_t line = lineAt(at);
                if (linesWithFindings.count(line) != 0) {
                    continue;
                }
                if (!exact) {
                    report(line, quoted(written) + " is not the marker " + narrow(keyword.exact) +
                                     " that the reader looks for");
                } else if (keyword.exact == kSizeMarker.substr(2) &&
                           (at < 2 || std::wstring_view(text_).substr(at - 2, 2) !=
                                          kSizeMarker.substr(0, 2))) {
                    report(line,
                           "Data_Size=\" must follow the closing quote of Offset and one "
                           "space");
                }
            }
        }
    }

    std::wstring text_;
    std::vector<std::size_t> newlines_;
    std::vector<Span> spans_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> lintDatabase(std::string_view content) {
    return Linter(TALVO::CStringUtils::StringToWString(std::string(content))).run();
}

}  // namespace p2pdb
