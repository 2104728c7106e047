// The key of an encrypted detection database, read from a key file. The key is never printed:
// messages about a bad key file say what is wrong with it, not what it holds.
#pragma once

#include <string>

namespace p2pdb {

// Holds the 48 hexadecimal digits; wipes them when destroyed.
class Key {
  public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    const std::string& hex() const { return hex_; }

    // Reads `path` ("-": standard input): 48 hexadecimal digits, surrounding white space ignored.
    // On failure returns false with `error` set to a message naming the file.
    bool read(const std::string& path, std::string& error);

  private:
    std::string hex_;
};

// Overwrites a string's characters in a way the compiler does not drop.
void wipe(std::string& text);

}  // namespace p2pdb
