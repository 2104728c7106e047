// What a subcommand uses of the common options, and so which exit codes it can end with: its
// help shows only those options (CommonOptions.h) and lists only those codes (ExitCodes.h).
#pragma once

#include <string>

namespace p2phost {

struct OptionUses {
    bool machine = true;  // --machine, --windows-root, --key-file, --database, --trace
    bool catalog = true;  // --products
    bool module = true;   // --module, --verbose
};

inline OptionUses optionUsesOf(const std::string& subcommand) {
    if (subcommand == "products") {
        return OptionUses{false, true, false};
    }
    if (subcommand == "module-version") {
        return OptionUses{false, false, true};
    }
    return OptionUses{};
}

}  // namespace p2phost
