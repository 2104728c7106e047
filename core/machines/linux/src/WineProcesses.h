// The Wine processes of this machine: which Wine prefix each runs in, which of them a process
// table holds, and the Windows path of the program each runs.
//
// A process of the Wine loader runs in the prefix that Wine chose from its environment when it
// started: $WINEPREFIX, else the .wine folder of its $HOME. The environment is read from
// /proc/PID/environ (bounded; it is the environment the process started with, which Wine
// passes on to the programs it starts), and the folder it names is compared with a prefix's by
// device and inode, so that any path or link to the folder names the same prefix. It cannot be
// told when the environment cannot be read (another user's process, where this one is not
// root), or names no absolute folder.
//
// The table of the whole machine holds every process, and maps a Wine program's paths through
// the drives of the process's own prefix (read once per prefix), else of the default prefix. The
// table of one prefix holds only the Wine processes of that prefix; a process whose prefix cannot
// be told may be one of them, so it is listed without a path, as a process that could not be
// inspected (pathOutcome AccessDenied), and never ended; so is a process whose image cannot be
// read, which may run Wine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TALVO/Platform.h"
#include "WineDrives.h"

namespace TALVO::procfs {

// Where a process of the Wine loader runs, as a table sees it.
enum class Place : uint8_t {
    Inside,   // in the table's prefix (any prefix, for the table of the whole machine)
    Outside,  // in another prefix
    Unknown,  // in a prefix that cannot be told
    Gone,     // it ended
};

class WinePlaces {
  public:
    // `scoped`: the table holds only the Wine processes of the prefix whose drives are `drives`
    // (none when they are null). Else it holds every process, and `drives` (null when there is
    // none) are the default prefix's, for the Wine processes whose own prefix cannot be told.
    WinePlaces(std::shared_ptr<const WineDrives> drives, bool scoped)
        : drives_(std::move(drives)), scoped_(scoped) {}

    bool scoped() const { return scoped_; }

    // Where the Wine process `pid` runs (`environment` is a buffer for its environment), and the
    // drives that its paths map through (null when none are known).
    Place placeOf(int proc, int32_t pid, std::string& environment,
                  std::shared_ptr<const WineDrives>& drives) const;

    // Whether the table holds the process of `pid` now: Ok; NotFound when it is no process of
    // the prefix (a native process, or a Wine process of another prefix) or there is none;
    // AccessDenied when it cannot be told.
    Outcome admits(int proc, int32_t pid) const;

  private:
    // The drives of the prefix at `folder`, read once.
    std::shared_ptr<const WineDrives> drivesOf(const std::string& folder, const FolderId& id) const;

    std::shared_ptr<const WineDrives> drives_;
    bool scoped_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<FolderId, std::shared_ptr<const WineDrives>>> others_;
};

// The Windows path of the program that a Wine process runs, from the first argument that Wine
// gives it (`image`), as the Win32 platform under Wine shows it: a drive-letter path with its
// letter in upper case and backslashes, its "." and ".." taken away; a Unix path, or a path
// relative to the process's folder (read into `folder`; only when a file is there), through
// `drives` ("/home/ann/.wine/drive_c/rel dir/short.exe" is "C:\rel dir\short.exe"), as it is
// where no drive holds it or no drives are known. False when there is none to tell.
bool windowsImagePath(int proc, int32_t pid, std::string_view image, const WineDrives* drives,
                      std::string& folder, std::wstring& path);

}  // namespace TALVO::procfs
