// The version resource of a PE file (an executable or a DLL, 32- or 64-bit), read from the file's
// bytes, as the Win32 platform reports it through Windows' version functions.
//
// Which resource: type RT_VERSION (16), name 1 (the only one the version functions look up: a
// version resource of another name or id is none), and of its languages the neutral one, else
// US English, else the first in the directory: what the version functions pick under Wine in an
// English locale. A system in another language would prefer its own; an offline reading has no
// such preference to go by.
//
// What is reported (parseVersionResource): the fixed file information record, and as the two
// version texts "a.b.c.d" of the record's product and file versions; this is what the Win32
// platform reports, whatever the string tables say. A record of the wrong signature, or a
// resource without one, is Ok with nothing (a zeroed record, no texts), as there.
// parseVersionInfo reads the string tables as well ("ProductVersion" and "FileVersion" of each,
// as stored).
//
// Outcomes:
//   NotFound  no PE file at all (no "MZ" header, or no "PE\0\0" signature where it points:
//             the "no image" that the Win32 platform reports as NotFound), or a well-formed PE
//             file with no resource directory, no RT_VERSION resource, or none of name 1;
//   Other     a PE file whose headers, section table, resource directory or version block
//             contradict each other or point past the bytes that are there (Windows reports
//             most of these as "no resource" too: for the core both are "no version"), or a
//             file that cannot be read;
//   Ok        the version resource, as above.
// Every offset, size and count is checked against the bytes that are there and against its
// enclosing structure before it is used: a damaged or hostile file is never a read outside the
// file. The walk of the resource directory has three fixed levels, whatever its offsets point
// at; the version block is at most 64 KiB (its length is 16-bit) and its children are read in
// three fixed levels, each child at least a header long. Only the headers, the section table,
// the resource directory entries on the way and the version block are read.
//
// Pure functions over a byte source; thread-safe for separate sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Ok: `resource` holds the fixed record and the versions of the record as texts, when the
// resource has a record of the right signature (else a zeroed record and no texts). Outcomes as
// above; `resource` is written only on Ok.
TALVO_API Outcome parseVersionResource(ByteSource& file, VersionResource& resource);

// One string table of a version resource.
struct VersionStringTable {
    std::wstring key;  // its language and code page as stored, such as "040904B0"
    // The texts as stored, up to their NUL; absent when the table has none (the first of each
    // name, compared ignoring case, as the version functions find it).
    std::optional<std::wstring> productVersion;
    std::optional<std::wstring> fileVersion;
};

// All that the version resource of a file tells, as stored.
struct VersionInfo {
    // The fixed record, whatever its signature; absent when the resource holds none (its value
    // shorter than the record).
    std::optional<FixedFileInfo> fixed;
    // The string tables of every StringFileInfo block, in the order of the file. VarFileInfo
    // is not read.
    std::vector<VersionStringTable> stringTables;
};

// The same resource as parseVersionResource, with its string tables. Other also when a block
// below the fixed record is damaged (which parseVersionResource, as Windows, does not read).
// `info` is written only on Ok.
TALVO_API Outcome parseVersionInfo(ByteSource& file, VersionInfo& info);

}  // namespace TALVO
