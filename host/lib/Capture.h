// Capture: a record of what the core read from a machine, and the machine description that
// replays it (docs/snapshot.md).
//
// Capture is a layer over the platform primitives of any machine (live, a Windows installation
// read from outside, simulated): every primitive goes through to the platform below unchanged,
// and what succeeded is kept: the process table as the listings saw it, the command lines read,
// the registry keys opened (with the subkey names enumerated and the string values read, and
// the keys and values that were looked up and not found), the version texts read, the bytes
// read from files, files that exist but cannot be opened, whole files read, and the path of the
// loaded core library. Its services layer (servicesOver) keeps the method inputs and settings
// that the services below it answer, except the detection database key, which is a secret and
// never part of a record.
//
// A capture only watches: it never ends a process. Its termination answers AccessDenied
// without reaching the platform, so a snapshot cannot end anything, whatever runs above it.
//
// describeCapture writes a record as a machine description (docs/machine-description.md) laid
// out so that the simulated machine answers every primitive of the record as the captured
// machine did, then loads it back and checks exactly that; what the format cannot hold comes
// back as notes.
//
// Thread safety: every primitive and record() may be called from several threads at once. An
// open key that the capture handed out refers to the capture and must not outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/HostServices.h"
#include "TALVO/Platform.h"

namespace p2phost {

struct CapturedProcess {
    int32_t pid = 0;
    std::wstring name;
    std::optional<std::wstring> path;
    std::optional<std::wstring> commandLine;  // the first command line read
};

struct CapturedValue {
    std::wstring name;                  // as first asked for
    std::optional<std::wstring> value;  // none: looked up and not found
};

// One key as one (root, view, path) opened it.
struct CapturedKey {
    TALVO::RegistryRootKey root = TALVO::RegistryRootKey::LocalMachine;
    TALVO::RegistryView view = TALVO::RegistryView::Default;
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
    std::vector<CapturedKey> keys;           // in the order first opened
    std::vector<CapturedFile> files;         // in the order first seen
    std::vector<CapturedInputs> inputs;      // in the order first looked up
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    bool databaseKeyGiven = false;  // the services gave the detection database key
};

class Capture : public TALVO::PlatformWrapper {
  public:
    explicit Capture(std::shared_ptr<TALVO::Platform> target);
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override;
    TALVO::Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    // AccessDenied, always: a capture ends nothing.
    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;
    TALVO::Outcome openKey(TALVO::RegistryRootKey root, TALVO::RegistryView view,
                           const std::wstring& path,
                           std::unique_ptr<TALVO::RegistryKey>& key) override;
    TALVO::Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    TALVO::Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                          uint32_t count, uint32_t& read) override;
    TALVO::Outcome closeFile(int32_t descriptor) override;
    TALVO::Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    TALVO::Outcome readVersionResource(const std::wstring& path,
                                       TALVO::VersionResource& resource) override;
    TALVO::Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

    // Host services that answer as `below` does and add what it answers to this record.
    std::shared_ptr<TALVO::HostServices> servicesOver(std::shared_ptr<TALVO::HostServices> below);

    // A copy of what was kept so far.
    CaptureRecord record() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

struct CaptureDescription {
    std::string text;  // the machine description: UTF-8 JSON, ending in a newline
    // What the replay will not answer as the captured machine did, one sentence each.
    std::vector<std::string> notes;
    // Set when the written description does not load (a fault of this program).
    std::string error;
};

CaptureDescription describeCapture(const CaptureRecord& record);

}  // namespace p2phost
