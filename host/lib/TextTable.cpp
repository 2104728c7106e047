/*
 * Lays the table out in two passes: the first measures the header and the rows, the second pads
 * and writes them with their notes. The header fixes the number of columns, so extra cells in a
 * row are dropped and missing ones are left blank.
 */
#include "TextTable.h"

#include <algorithm>

namespace p2phost {

namespace {

// UTF-8 continuation bytes do not start a character.
std::size_t displayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // The mask keeps the top two bits, which are 10 in a continuation byte: of the bytes C3 A9
        // only C3 is counted.
        return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    }));
}

}  // namespace

std::string TextTable::render() const {
    std::vector<std::size_t> widths(header_.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(cells[i]));
        }
    };
    measure(header_);
    for (const auto& row : rows_) {
        measure(row);
    }

    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < cells.size() ? cells[i] : std::string();
            text += cell;
            if (i + 1 < widths.size()) {
                // The subtraction cannot wrap below zero, as measure has seen this cell: a
                // 3-character cell in a column of 5 gets 2 + 2 blanks.
                text.append(widths[i] - displayWidth(cell) + 2, ' ');
            }
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out += text + "\n";
    };
    line(header_);
    const std::string indent(widths.empty() ? 0 : widths.front() + 2, ' ');
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        line(rows_[i]);
        // Notes are not measured, so a long one widens no column.
        for (const std::string& note : notes_[i]) {
            out += indent + note + "\n";
        }
    }
    return out;
}

}  // namespace p2phost
