// A plain text table: a header row and rows of cells, each column as wide as its widest cell
// (counted in characters, not bytes, so UTF-8 names line up), two spaces between columns and no
// trailing blanks. A row may have lines of its own under it, indented, outside the columns.
#pragma once

#include <string>
#include <vector>

namespace p2phost {

class TextTable {
  public:
    explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

    void addRow(std::vector<std::string> cells) {
        rows_.push_back(std::move(cells));
        notes_.emplace_back();
    }
    // A line under the last row, indented by the width of the first column and two spaces.
    void addNote(std::string line) { notes_.back().push_back(std::move(line)); }
    std::string render() const;

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::vector<std::string>> notes_;  // per row
};

}  // namespace p2phost
