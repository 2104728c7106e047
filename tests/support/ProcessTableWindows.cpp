#include <cstdlib>

#include "support/ProcessTable.h"

namespace p2ptest {

// The program shares its process table with the other programs of the wineserver it runs
// under; only the one who starts the whole run can give it a table of its own.
void enterOwnProcessTable() {}

std::optional<std::string> whyNotOwnProcessTable() {
    const char* table = std::getenv(kOwnProcessTableVariable);
    if (table == nullptr || *table == '\0') {
        return "the tests run in the machine's process table (run them under "
               "scripts/own-process-table.sh)";
    }
    return std::nullopt;
}

}  // namespace p2ptest
