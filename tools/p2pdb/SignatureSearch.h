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

// `text` with `section` (as formatSection writes it) in place of the product's section: the one
// the module's reader reads, from its "<Product" to the end of its "</Product>". A text that
// holds no section of the product gets it at the end of its top-level element, before that
// element's end tag ("</Database>"), else at its end. False, with `error` saying why (and where),
// when the product's section is not closed or its marker stands in no "<Product" tag.
bool placeSection(std::string_view text, int32_t productId, std::string_view section,
                  std::string& out, std::string& error);

}  // namespace p2pdb
