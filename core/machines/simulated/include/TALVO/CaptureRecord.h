// CaptureRecord: what the core read from a machine, primitive by primitive, and what it answered
// (the host's capture layer keeps it while a scan runs). MachineDescriptionWriter.h writes it as
// a machine description, and ReplayCheck.h checks that a replay answers it so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/Platform.h"

namespace TALVO {

struct CapturedProcess {
    int32_t pid = 0;
    std::wstring name;
    std::optional<std::wstring> path;
    // Without a path, why: NotFound, or AccessDenied and Other where it could not be read.
    Outcome pathOutcome = Outcome::NotFound;
    std::optional<std::wstring> commandLine;  // the first command line read
    std::optional<std::wstring> user;         // the account it runs as; none: not told
};

struct CapturedValue {
    std::wstring name;                  // as first asked for
    std::optional<std::wstring> value;  // none: looked up and not found
};

// One key as one (root, view, path) opened it.
struct CapturedKey {
    RegistryRootKey root = RegistryRootKey::LocalMachine;
    RegistryView view = RegistryView::Default;
    std::wstring path;   // below the root, without trailing backslashes, as first asked for
    bool found = false;  // false: the key was looked up and is not there
    std::optional<std::vector<std::wstring>> subkeys;  // the first enumeration
    std::vector<CapturedValue> values;                 // in the order first read
};

// One read of a file's bytes: `read` of the `count` asked for at `offset`.
struct CapturedRead {
    uint64_t offset = 0;
    uint32_t count = 0;
    uint32_t read = 0;
};

struct CapturedFile {
    std::wstring path;          // as first asked for
    std::optional<bool> opens;  // true: it opened; false: it exists and cannot be opened
    bool versionRead = false;   // its version resource was read
    std::optional<std::wstring> productVersion;
    std::optional<std::wstring> fileVersion;
    std::map<uint64_t, std::string> runs;  // the bytes read, merged: no two runs touch
    // What the reads tell of its size: at least the end of the last byte read; at most the end
    // of a short read (or of a whole read).
    std::optional<uint64_t> sizeAtMost;
    std::vector<CapturedRead> reads;
    bool readWhole = false;
};

struct CapturedInputs {
    int32_t product = 0, key2 = 0, key3 = 0;
    int32_t status = 0;
    std::vector<std::vector<std::pair<std::wstring, std::wstring>>> records;
};

struct CaptureRecord {
    std::optional<std::wstring> coreLibrary;
    std::vector<CapturedProcess> processes;  // in table order
    bool runsProcesses = true;  // false: no process runs on the machine (Platform::runsProcesses)
    std::vector<CapturedKey> keys;       // in the order first opened
    std::vector<CapturedFile> files;     // in the order first seen
    std::vector<CapturedInputs> inputs;  // in the order first looked up
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    bool databaseKeyGiven = false;  // the services gave the detection database key
    // What the platform said of its registry when the record was taken: why it may lag, and the
    // parts that could not be read.
    std::optional<RegistryLag> registryLag;
    std::vector<UnreadableSource> unreadableSources;
};

}  // namespace TALVO
