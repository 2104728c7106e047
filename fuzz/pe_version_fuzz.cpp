// libFuzzer target: the version resource reader of PE files over arbitrary bytes. Besides the
// sanitizers' findings, the two readings must agree with each other: the full one fails where
// the short one does, and reads the same record when both succeed.
#include <cstddef>
#include <cstdint>
#include <span>

#include "TALVO/PeVersionResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using TALVO::Outcome;
    TALVO::MemoryBytes bytes(std::span<const unsigned char>(data, size));
    TALVO::VersionResource resource;
    TALVO::VersionInfo info;
    const Outcome brief = TALVO::parseVersionResource(bytes, resource);
    const Outcome full = TALVO::parseVersionInfo(bytes, info);
    if (brief != Outcome::Ok && brief != Outcome::NotFound && brief != Outcome::Other) {
        __builtin_trap();
    }
    if (brief != Outcome::Ok) {
        if (full != brief) {
            __builtin_trap();
        }
        return 0;
    }
    if (full == Outcome::NotFound) {
        __builtin_trap();
    }
    if (full == Outcome::Ok) {
        const bool signedRecord = info.fixed && info.fixed->dwSignature == 0xFEEF04BDu;
        if (signedRecord != resource.fileVersion.has_value() ||
            signedRecord != resource.productVersion.has_value()) {
            __builtin_trap();
        }
        if (signedRecord && (info.fixed->dwFileVersionMS != resource.fixed.dwFileVersionMS ||
                             info.fixed->dwFileVersionLS != resource.fixed.dwFileVersionLS ||
                             info.fixed->dwProductVersionLS != resource.fixed.dwProductVersionLS ||
                             info.fixed->dwFileDateLS != resource.fixed.dwFileDateLS)) {
            __builtin_trap();
        }
    }
    return 0;
}
