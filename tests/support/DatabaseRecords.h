// The signature records of a product's section of a detection database text, for tests that
// write a product's signature bytes into an executable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace p2ptest {

// Offset and bytes of each record of the product's section in the database text file `file`;
// empty when the file has no such section.
inline std::vector<std::pair<std::size_t, std::string>> databaseRecords(
    const std::string& file, const std::string& productId) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto start = text.find("Product_ID=\"" + productId + "\"");
    const auto end = text.find("/Product", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    const std::string section = text.substr(start, end - start);
    const std::regex record(R"re(Offset="(\d+)" Data_Size="\d+"><Data Data="([0-9A-Fa-f]+)")re");
    std::vector<std::pair<std::size_t, std::string>> records;
    for (std::sregex_iterator it(section.begin(), section.end(), record), last; it != last; ++it) {
        std::string bytes;
        const std::string hex = (*it)[2];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        records.emplace_back(std::stoul((*it)[1]), bytes);
    }
    return records;
}

// Writes the records that lie past the end of `image` (a small program, whose loader reads
// nothing there) into it, growing it with zero bytes; records inside the program are left out.
// The number of records written.
inline std::size_t plantRecordsPastTheEnd(
    std::string& image, const std::vector<std::pair<std::size_t, std::string>>& records) {
    const std::size_t programSize = image.size();
    std::size_t written = 0;
    for (const auto& [offset, bytes] : records) {
        if (offset < programSize) {
            continue;
        }
        image.resize(std::max(image.size(), offset + bytes.size()), '\0');
        image.replace(offset, bytes.size(), bytes);
        ++written;
    }
    return written;
}

}  // namespace p2ptest
