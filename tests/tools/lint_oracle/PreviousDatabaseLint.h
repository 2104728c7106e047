// The lint before its one-pass scan, kept as the oracle of the differential test: the same
// findings, in the same order, are asked of the lint of today.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "DatabaseLint.h"

namespace p2pdb::previous {

std::optional<ElementEnd> topLevelElementEnd(std::string_view text);
std::vector<Finding> lintDatabase(std::string_view content);

}  // namespace p2pdb::previous
