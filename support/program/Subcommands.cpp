/*
 * Finds the subcommand a mistyped name was probably meant to be and words the message about it.
 * nearestName first measures the edit distance to each known name and takes the closest within a
 * small limit; failing that, it accepts the given text as an abbreviation if just one name starts
 * with it. unknownSubcommand builds on that and lists the names when there is no suggestion.
 */
#include "program/Subcommands.h"

#include <algorithm>
#include <cstddef>

namespace p2pdetect::program {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The changes (insertions, deletions, replacements and swaps of neighbours) that turn a into b.
std::size_t distance(std::string_view a, std::string_view b) {
    // Cell (i, j) holds the changes between the first i letters of a and the first j of b; the
    // extra row and column stand for the empty beginnings.
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            // In order: drop a letter of a, insert one of b, or keep or replace the pair.
            std::size_t best =
                std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // A swap costs one change on top of the cell two back both ways: "scna" to "scan"
            // gives 0 + 1 = 1 instead of 2 replacements. The index tests keep j - 2 and i - 2 from
            // wrapping below zero.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                best = std::min(best, at(i - 2, j - 2) + 1);
            }
            at(i, j) = best;
        }
    }
    return at(a.size(), b.size());
}

bool startsWith(std::string_view name, std::string_view start) {
    // The length test comes first, as std::equal would otherwise read past the end of a shorter
    // name.
    return start.size() <= name.size() &&
           std::equal(start.begin(), start.end(), name.begin(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string nearestName(std::string_view given, const std::vector<std::string>& names) {
    // Empty text is the start of every name and would match a lone one.
    if (given.empty()) {
        return {};
    }
    // Up to 5 letters allow 1 change, 6 or more allow 2.
    const std::size_t allowed = std::clamp<std::size_t>(given.size() / 3, 1, 2);
    std::string nearest;
    std::size_t best = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t changes = distance(given, name);
        // Strictly less, so among equally near names the first in the list wins.
        if (changes < best) {
            best = changes;
            nearest = name;
        }
    }
    if (!nearest.empty()) {
        return nearest;
    }
    const auto starting = [&](const std::string& name) { return startsWith(name, given); };
    if (std::count_if(names.begin(), names.end(), starting) == 1) {
        return *std::find_if(names.begin(), names.end(), starting);
    }
    return {};
}

std::string unknownSubcommand(std::string_view given, const std::vector<std::string>& names) {
    std::string message = "unknown subcommand \"" + std::string(given) + "\"";
    if (const std::string nearest = nearestName(given, names); !nearest.empty()) {
        return message + "; did you mean \"" + nearest + "\"?";
    }
    message += "; the subcommands are: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        message += (i == 0 ? "" : ", ") + names[i];
    }
    return message;
}

}  // namespace p2pdetect::program
