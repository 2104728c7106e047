// Not written yet: no version resource is read.
#include "TALVO/PeVersionResource.h"

#include <cstring>

namespace TALVO {

ByteSource::~ByteSource() = default;

bool MemoryBytes::read(uint64_t offset, void* buffer, std::size_t count) {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
        return false;
    }
    if (count != 0) {
        std::memcpy(buffer, bytes_.data() + offset, count);
    }
    return true;
}

Outcome parseVersionResource(ByteSource&, VersionResource&) {
    return Outcome::Other;
}

}  // namespace TALVO
