#include <gcrypt.h>

#include "crypto/Nonce.h"

namespace TALVO::crypto {

// libgcrypt's nonce generator, seeded from the kernel's random source. The caller has set the
// library up.
bool freshNonce(unsigned char* out, std::size_t size) {
    gcry_create_nonce(out, size);
    return true;
}

}  // namespace TALVO::crypto
