// Checks the plaintext of a detection database the way the module's reader will read it, and
// reports what would make a record unreadable, a record read wrongly, or a product that cannot
// be detected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2pdetect/DetectionDatabase.h"

namespace p2pdb {

// The limits the module reads the records by: the most bytes one record may compare, and the
// matching records that detect a product.
using p2pdetect::database::kLargestRecord;
using p2pdetect::database::kRecordsToDetect;

struct Finding {
    std::size_t line = 0;  // 1-based
    std::string message;

    bool operator==(const Finding&) const = default;
};

// Where the top-level element of a database text ends: the element after any declaration,
// comments and processing instructions before it (the database element of the bundled text).
struct ElementEnd {
    std::string name;
    std::size_t tagFrom = 0;  // where its end tag ("</Database>") starts
    std::size_t to = 0;       // just after that tag's '>'
    // Written as one tag ("<Database/>"): tagFrom is where that tag starts, and the element
    // holds nothing.
    bool emptyTag = false;
};
// nullopt when the text has no element, or its top-level element is not closed. Linear in the
// text.
std::optional<ElementEnd> topLevelElementEnd(std::string_view text);

// The findings in the order of their lines; empty for a clean database. `content` is the
// database's bytes (UTF-8 text).
std::vector<Finding> lintDatabase(std::string_view content);

}  // namespace p2pdb
