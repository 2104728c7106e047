#include "SignatureSearch.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "DatabaseLint.h"
#include "common/DatabaseFormat.h"

namespace p2pdb {
namespace {

constexpr uint64_t kLargest32 = 0xFFFFFFFFu;

unsigned char byteAt(const std::string& file, std::size_t at) {
    return static_cast<unsigned char>(file[at]);
}

}  // namespace

std::vector<ProposedRecord> proposeRecords(const std::vector<std::string>& samples,
                                           const std::vector<std::string>& others, std::size_t size,
                                           std::size_t count) {
    if (samples.empty() || size == 0 || count == 0) {
        return {};
    }
    // Only bytes that every sample has, and that a record can reach (offset + size in 32 bits).
    std::size_t length = samples.front().size();
    for (const std::string& sample : samples) {
        length = std::min(length, sample.size());
    }
    length = static_cast<std::size_t>(std::min<uint64_t>(length, kLargest32));
    if (length < size) {
        return {};
    }
    const std::string& first = samples.front();

    // usable[o]: the run at offset o qualifies. Each condition is a count over a window of
    // `size` bytes that slides along the files, so every byte of every file is looked at a
    // fixed number of times.
    std::vector<unsigned char> usable(length - size + 1, 0);
    struct Kind {
        bool differs;  // some sample differs from the first here
        bool zero;
        bool ones;  // 0xFF
    };
    auto kindAt = [&](std::size_t at) {
        const unsigned char b = byteAt(first, at);
        Kind kind{false, b == 0x00, b == 0xFF};
        for (const std::string& sample : samples) {
            kind.differs = kind.differs || byteAt(sample, at) != b;
        }
        return kind;
    };
    std::size_t differing = 0;
    std::size_t zeros = 0;
    std::size_t ones = 0;
    for (std::size_t at = 0; at < length; ++at) {
        const Kind in = kindAt(at);
        differing += in.differs ? 1 : 0;
        zeros += in.zero ? 1 : 0;
        ones += in.ones ? 1 : 0;
        if (at >= size) {
            const Kind out = kindAt(at - size);
            differing -= out.differs ? 1 : 0;
            zeros -= out.zero ? 1 : 0;
            ones -= out.ones ? 1 : 0;
        }
        if (at + 1 >= size) {
            usable[at + 1 - size] = differing == 0 && zeros < size && ones < size;
        }
    }
    for (const std::string& other : others) {
        // A file that ends before the run does not carry it.
        const std::size_t reach = std::min(length, other.size());
        std::size_t mismatches = 0;
        for (std::size_t at = 0; at < reach; ++at) {
            mismatches += byteAt(other, at) != byteAt(first, at) ? 1 : 0;
            if (at >= size) {
                mismatches -= byteAt(other, at - size) != byteAt(first, at - size) ? 1 : 0;
            }
            if (at + 1 >= size && mismatches == 0) {
                usable[at + 1 - size] = 0;
            }
        }
    }

    // The leftmost choice of non-overlapping runs finds as many as any choice can; of those,
    // `count` spread evenly, so that the records do not all come from one part of the file.
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < usable.size();) {
        if (usable[at] != 0) {
            offsets.push_back(at);
            at += size;
        } else {
            ++at;
        }
    }
    std::vector<ProposedRecord> records;
    const std::size_t found = offsets.size();
    const std::size_t taken = std::min(found, count);
    for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t pick = taken == found || taken == 1 ? i : i * (found - 1) / (taken - 1);
        const std::size_t at = offsets[pick];
        records.push_back({static_cast<uint32_t>(at), first.substr(at, size)});
    }
    return records;
}

std::string formatSection(int32_t productId, const std::vector<ProposedRecord>& records) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "<Product Product_ID=\"" + std::to_string(productId) + "\">\n";
    for (const ProposedRecord& record : records) {
        text += "  <Signature Offset=\"" + std::to_string(record.offset) + "\" Data_Size=\"" +
                std::to_string(record.bytes.size()) + "\"><Data Data=\"";
        for (char c : record.bytes) {
            const auto b = static_cast<unsigned char>(c);
            text += kDigits[b >> 4];
            text += kDigits[b & 0xF];
        }
        text += "\"></Data></Signature>\n";
    }
    return text + "</Product>\n";
}

namespace {

std::size_t lineOf(std::string_view text, std::size_t at) {
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Where a section goes in a text that holds none of the product: at the start of the line of the
// top-level element's end tag when only white space stands before it there.
std::size_t insertionPoint(std::string_view text, bool& ownLine) {
    const std::optional<ElementEnd> element = topLevelElementEnd(text);
    ownLine = true;
    if (!element || element->emptyTag) {
        ownLine = text.empty() || text.back() == '\n';
        return text.size();
    }
    std::size_t lineStart = element->tagFrom;
    while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) {
        --lineStart;
    }
    if (lineStart == 0 || text[lineStart - 1] == '\n') {
        return lineStart;
    }
    ownLine = false;
    return element->tagFrom;
}

}  // namespace

bool placeSection(std::string_view text, int32_t productId, std::string_view section,
                  std::string& out, std::string& error) {
    using namespace p2pdetect::database;
    const std::string_view old = p2pdetect::productSection(text, productId);
    const std::string name = "Product_ID " + std::to_string(productId);
    if (old.empty()) {
        bool ownLine = true;
        const std::size_t at = insertionPoint(text, ownLine);
        out.reserve(text.size() + section.size() + 1);  // one buffer, not one per append
        out.assign(text.substr(0, at));
        out += ownLine ? "" : "\n";
        out += section;
        out += text.substr(at);
        return true;
    }
    const auto equalsAt = static_cast<std::size_t>(old.data() - text.data());
    const std::size_t markerAt = equalsAt - kSectionKeptFrom;
    constexpr std::string_view kTag = "<Product";
    const std::size_t tagAt = text.rfind('<', markerAt);
    if (tagAt == std::string_view::npos || !text.substr(tagAt).starts_with(kTag) ||
        text.substr(tagAt + kTag.size(), markerAt - tagAt - kTag.size()).find_first_of("<>") !=
            std::string_view::npos ||
        text.substr(tagAt + kTag.size()).find_first_of(" \t\r\n") != 0) {
        error = "line " + std::to_string(lineOf(text, markerAt)) + ": the marker of " + name +
                " stands in no <Product tag";
        return false;
    }
    const std::size_t endAt = equalsAt + old.size();
    const std::size_t closeAt = endAt < text.size() && endAt > 0 && text[endAt - 1] == '<'
                                    ? text.find('>', endAt)
                                    : std::string_view::npos;
    if (closeAt == std::string_view::npos) {
        error = "line " + std::to_string(lineOf(text, markerAt)) + ": the section of " + name +
                " is not closed by </Product>";
        return false;
    }
    std::string_view replacement = section;
    if (replacement.ends_with('\n')) {
        replacement.remove_suffix(1);
    }
    out.reserve(text.size() + replacement.size());  // one buffer, not one per append
    out.assign(text.substr(0, tagAt));
    out += replacement;
    out += text.substr(closeAt + 1);
    return true;
}

}  // namespace p2pdb
