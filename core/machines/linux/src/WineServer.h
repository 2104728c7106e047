// Whether the Wine server of a prefix runs, told from the files it leaves and the process table,
// without talking to it: its registry files lag behind it while it runs, since it keeps the
// registry in memory and writes the files out some time after a change, and when it exits.
//
// A running server holds an fcntl lock on the file "lock" of its folder, "server-DEV-INODE" (the
// prefix folder's device and inode in hexadecimal), which lies in a folder of the account that
// owns the prefix under a folder for temporary files: ".wine-UID", or (Debian) the folder named
// by the prefix's file "wineserver", below $TMPDIR or /tmp as the server saw them. Every step is
// opened without following a link and without blocking, and must be owned by the prefix's owner
// and be of its kind (folders, then a regular file): anything else is no server's, as it is to
// Wine. Since the server's $TMPDIR may not be this process's, the process table is looked at
// too: a process of the owner's named wineserver* whose folder is the server folder runs.
//
// Nothing is written, and no lock is taken: the lock is only tested.
//
// Thread safety: the functions keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TALVO/Platform.h"

namespace TALVO::wine {

enum class ServerState : uint8_t {
    Stopped,  // no server of the prefix runs
    Running,  // a server of the prefix runs
    Unknown,  // it cannot be told (a folder or a process that may not be read)
};

struct ServerSighting {
    ServerState state = ServerState::Stopped;
    std::optional<int32_t> pid;  // the server's, where it was told (Running)
    // Running: where it was seen (the lock file, or /proc/PID); Unknown: why it cannot be told.
    std::string detail;
};

// Where to look.
struct ServerSearch {
    // The folders for temporary files that server folders may lie in, in order.
    std::vector<std::filesystem::path> temporaryFolders;
    // The process table; empty: not looked at.
    std::filesystem::path proc;
};

// /tmp and this process's $TMPDIR (where it is absolute and another folder), and /proc.
ServerSearch defaultServerSearch();

// The name of the server folder of a prefix folder of that device and inode: "server-fe00-590214".
std::string serverFolderName(uint64_t device, uint64_t inode);

// Whether the server of the prefix folder `prefix` runs. A prefix that cannot be opened is
// Unknown.
ServerSighting findWineServer(const std::filesystem::path& prefix, const ServerSearch& search);

// What a sighting of the server of `prefix` makes of its registry files: none when it is
// stopped, else why they may lag.
std::optional<RegistryLag> registryLagOf(const ServerSighting& sighting,
                                         const std::filesystem::path& prefix);

}  // namespace TALVO::wine
