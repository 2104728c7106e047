// Wiping secrets (a database key, a decrypted database) from memory once a program is done
// with them.
#pragma once

#include <cstddef>
#include <string>

namespace p2pdetect::program {

// Overwrites the characters of `text` with zeros and empties it. Stores through a volatile
// pointer are never dropped as dead, whatever the optimiser sees.
template <class Char>
void wipe(std::basic_string<Char>& text) {
    volatile Char* characters = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        characters[i] = Char();
    }
    text.clear();
}

}  // namespace p2pdetect::program
