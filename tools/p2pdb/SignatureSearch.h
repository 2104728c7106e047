// Proposes signature records for a product: byte runs that every sample executable carries at
// the same offset and no other file carries there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace p2pdb {

struct ProposedRecord {
    uint32_t offset = 0;
    std::string bytes;  // the run, `size` bytes

    bool operator==(const ProposedRecord&) const = default;
};

// Up to `count` records of `size` bytes at non-overlapping offsets, spread over the samples:
// runs that all samples share at that offset, that no file of `others` holds at that offset,
// and that are neither all 0x00 nor all 0xFF. Offsets are in ascending order and the whole run
// lies within 32 bits. Linear in the total size of the files. `samples` must not be empty and
// `size` not 0.
std::vector<ProposedRecord> proposeRecords(const std::vector<std::string>& samples,
                                           const std::vector<std::string>& others, std::size_t size,
                                           std::size_t count);

// The records as a section of the database text, ready to paste.
std::string formatSection(int32_t productId, const std::vector<ProposedRecord>& records);

}  // namespace p2pdb
