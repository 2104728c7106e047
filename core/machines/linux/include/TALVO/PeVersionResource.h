// The version resource of a PE file (an executable or a DLL), read from the file's bytes: the
// fixed file information and the "ProductVersion" and "FileVersion" texts of its first string
// table, the way Windows' version functions report them.
//
// Every offset, size and count is checked against the bytes that are there before it is used:
// a damaged or hostile file is Other, never a read outside the file.
//
// Pure functions over a byte source; thread-safe for separate sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

// Random access to a file's bytes.
class TALVO_API ByteSource {
  public:
    virtual ~ByteSource();
    virtual uint64_t size() const = 0;
    // Exactly `count` bytes at `offset` into `buffer`; false when they are not all there or
    // cannot be read.
    virtual bool read(uint64_t offset, void* buffer, std::size_t count) = 0;
};

// A byte source over bytes in memory.
class TALVO_API MemoryBytes final : public ByteSource {
  public:
    explicit MemoryBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, void* buffer, std::size_t count) override;

  private:
    std::span<const unsigned char> bytes_;
};

// Ok: `resource` holds the fixed record and the texts found (each absent when the resource has
// none). NotFound: a well-formed file with no version resource, or no PE file at all. Other: a
// PE file whose headers or resources are damaged. `resource` is written only on Ok.
TALVO_API Outcome parseVersionResource(ByteSource& file, VersionResource& resource);

}  // namespace TALVO
