// A plain text table: a header row and rows of cells, each column as wide as its widest cell
// (counted in characters, not bytes, so UTF-8 names line up), two spaces between columns and no
// trailing blanks.
#pragma once

#include <string>
#include <vector>

namespace p2phost {

class TextTable {
  public:
    explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

    void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    std::string render() const;

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace p2phost
