// Wiping secrets (keys, decrypted text) from memory before it is released or reused.
#pragma once

#include <cstddef>
#include <cstring>

namespace p2pdetect::program {

// Zeroes `size` bytes at `data`. Called through a volatile pointer, so the optimiser cannot drop
// the stores to a buffer that is about to be released.
inline void wipeBytes(void* data, std::size_t size) {
    static void* (*const volatile clear)(void*, int, std::size_t) = std::memset;
    if (data != nullptr && size > 0) {
        clear(data, 0, size);
    }
}

}  // namespace p2pdetect::program
