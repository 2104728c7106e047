// What the programs tell a user who names a subcommand they do not have: the nearest one they
// do have, by spelling.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace p2pdetect::program {

// The name of `names` nearest to `given` (letters compared ignoring ASCII case; a swap of two
// neighbouring letters counts as one change), when it is near enough to be what was meant: at
// most a third of the given name's letters changed (at least one, at most two), or the given
// name the start of exactly one name. Empty otherwise.
std::string nearestName(std::string_view given, const std::vector<std::string>& names);

// The message for an unknown subcommand, without the program's prefix:
// `unknown subcommand "scna"; did you mean "scan"?` when one is near, else the list of them.
std::string unknownSubcommand(std::string_view given, const std::vector<std::string>& names);

}  // namespace p2pdetect::program
