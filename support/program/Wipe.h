// Wiping secrets (a database key, a decrypted database) from memory once a program is done with
// them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace p2pdetect::program {

// Zeroes `size` bytes at `data`. Called through a volatile pointer, so the optimiser cannot drop
// the stores to a buffer that is about to be released.
inline void wipeBytes(void* data, std::size_t size) {
    static void* (*const volatile clear)(void*, int, std::size_t) = std::memset;
    if (data != nullptr && size > 0) {
        clear(data, 0, size);
    }
}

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
