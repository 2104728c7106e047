// The guard of every live machine's primitives: no exception crosses the platform interface.
#pragma once

#include "TALVO/Platform.h"

namespace TALVO {

// Runs `body`, a primitive's work; an exception that escapes it (an allocation that failed, or
// one thrown by a caller's visitor) is answered as Other.
template <typename Body>
Outcome guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return Outcome::Other;
    }
}

}  // namespace TALVO
