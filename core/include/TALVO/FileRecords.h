// What the core tells of a file beyond its bytes: the stamp of an open file, and the fixed record
// of a version resource. Plain values, shared by the core's interface (TALVOCore.h) and its
// platforms (Platform.h).
#pragma once

#include <cstdint>

namespace TALVO {

// What tells one state of an open file from another without reading it: the file itself (its
// volume and its number there), its size, and when it was last written and last changed, in the
// platform's own units. Another file at the path, a write or a change of size gives another stamp,
// as far as the system's clock tells writes apart: `settled` says that the last write or change
// lies far enough in the past (kFileStampSettledSeconds) that a later write must give other
// times. An unsettled stamp may miss a write made within the clock's resolution of the last one.
struct FileStamp {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    uint64_t written = 0;
    uint64_t changed = 0;
    bool settled = false;

    // The same file in the same state (settled or not).
    bool sameState(const FileStamp& other) const {
        return volume == other.volume && file == other.file && size == other.size &&
               written == other.written && changed == other.changed;
    }
};

// How old a file's last write must be for its stamp to be settled: well above the resolution of
// every file system's times that a platform reads (FAT's two seconds).
inline constexpr int kFileStampSettledSeconds = 3;

// The fixed file information record of a version resource, fields in their Windows order.
struct FixedFileInfo {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};

}  // namespace TALVO
