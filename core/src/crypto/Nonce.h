// Fresh unpredictable bytes for the IV of a new database file. One source file per platform
// (NoncePosix.cpp, NonceWindows.cpp), chosen by CMake.
#pragma once

#include <cstddef>

namespace TALVO::crypto {

// Fills `size` bytes at `out`; false when the system gives none.
bool freshNonce(unsigned char* out, std::size_t size);

}  // namespace TALVO::crypto
