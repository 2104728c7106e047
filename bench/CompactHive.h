// A registry hive file written whole, in the layout Windows leaves a compacted hive in: every
// cell used once, packed into 4 KiB bins (a larger cell in a bin of its own size), subkeys in
// lh lists of at most 512 names (an ri index above them where a key has more), sorted by their
// upper-case names as Windows keeps them. For the benchmarks, whose hives of 10k and 50k
// entries libhivex's writer cannot make in a size a real machine has (it never reuses the space
// of a subkey list it replaced).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace p2pbench {

struct HiveKey {
    std::string name;  // ASCII
    // REG_SZ values: name (ASCII) and text, stored as UTF-16LE with a terminator.
    std::vector<std::pair<std::string, std::wstring>> strings;
    std::vector<HiveKey> children;

    // The child `childName`, added when missing (looked for through every child).
    HiveKey& child(const std::string& childName);
};

// The bytes of a hive whose root key is `root` (its name is written as it is).
std::string compactHiveBytes(const HiveKey& root);

// Writes them to `file`; false when it could not be written.
bool writeCompactHive(const std::filesystem::path& file, const HiveKey& root);

}  // namespace p2pbench
