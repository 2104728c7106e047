// The drive letters of a Wine prefix: the entries "a:" ... "z:" of its dosdevices, each leading
// to the drive's folder. Both ways: the file of this machine that a drive-letter path names, and
// the drive-letter path that Wine gives a file of this machine.
//
// An entry is a symbolic link to the drive's folder ("../drive_c", relative to dosdevices, or
// "/"), or a folder; "c::" and other device entries are not drives. The entries are read once,
// when the prefix is opened: each is opened with O_PATH (which never blocks, even on a FIFO),
// following links as Wine follows them, and its type is read through that descriptor. An entry
// that leads to no folder (a link loop, a dangling link, a FIFO, a file) is a drive that does not
// resolve: every path on it fails (Other), so that a question about its files fails rather than
// answers "absent". So does every drive of a prefix whose dosdevices cannot be listed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "TALVO/Platform.h"

namespace TALVO {

// Where a folder lies, by device and inode: how Wine tells which drive holds a file, and which
// prefix a process runs in.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// The id of what `path` names (links followed; stat opens nothing, so it never blocks on a FIFO):
// Ok, NotFound when there is nothing there, AccessDenied, Other.
Outcome folderIdOf(const std::string& path, FolderId& id);

// `path` made absolute against `folder` (when it is relative) and lexically normal: '/'
// separators, no empty, "." or ".." components ("/.." is "/").
std::string absoluteUnixPath(std::string_view path, std::string_view folder);

class WineDrives {
  public:
    // Reads the drives of the prefix folder `prefix` (its dosdevices), and where the folder lies.
    explicit WineDrives(const std::filesystem::path& prefix);

    // Where the prefix's folder lies; none when it could not be told.
    const std::optional<FolderId>& prefixId() const { return prefixId_; }

    // The file that a drive-letter path names, each component found ignoring case: NotFound when
    // the drive is not mapped or a component does not exist; Other for a drive that does not
    // resolve, and for a path that is no absolute drive-letter path.
    Outcome resolve(std::wstring_view windowsPath, std::filesystem::path& file) const;

    // The drive-letter path that Wine gives the file of this machine at `unixPath` (absolute and
    // lexically normal, as absoluteUnixPath makes it): the drive whose folder is the nearest
    // folder above it (compared by device and inode, so that links to a drive's folder lead to
    // the drive), then the rest of the path in Windows form: "C:\rel dir\short.exe". Z:, which
    // Wine maps to "/", thus comes last. False when no drive holds it.
    bool windowsPathOf(std::string_view unixPath, std::wstring& windowsPath) const;

  private:
    enum class State : uint8_t { Unmapped, Folder, Broken };
    struct Drive {
        State state = State::Unmapped;
        bool lowerCase = false;  // named "c:" (which comes before "C:")
        std::filesystem::path folder;
        FolderId id;
    };
    void readEntry(int dosdevices, const std::string& name);

    std::array<Drive, 26> drives_;  // a: to z:
    bool unlisted_ = false;         // dosdevices exists but cannot be listed: no drive resolves
    std::optional<FolderId> prefixId_;
};

}  // namespace TALVO
