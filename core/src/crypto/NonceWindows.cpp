// The system's generator. libgcrypt's own, on Windows, seeds itself with a slow walk over the
// system's statistics (disks, network services, performance data) that prints notes on the
// host's standard error and can stall for a long time.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "crypto/Nonce.h"

namespace TALVO::crypto {

bool freshNonce(unsigned char* out, std::size_t size) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace TALVO::crypto
