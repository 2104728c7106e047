// Capture: a record of what the core read from a machine, for the machine description that
// replays it (docs/snapshot.md).
//
// Capture is a layer over the platform primitives of any machine (live, a Windows installation
// read from outside, simulated): every primitive goes through to the platform below unchanged,
// and what succeeded is kept: the process table as the listings saw it (with the user of each
// process, asked once when a listing first shows it), the command lines read,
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
// The record is TALVO::CaptureRecord (TALVO/CaptureRecord.h); CaptureDescription.h writes it as
// a machine description.
//
// Thread safety: every primitive and record() may be called from several threads at once. An
// open key that the capture handed out refers to the capture and must not outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TALVO/CaptureRecord.h"
#include "TALVO/HostServices.h"
#include "TALVO/Platform.h"

namespace p2phost {

class Capture : public TALVO::PlatformWrapper {
  public:
    explicit Capture(std::shared_ptr<TALVO::Platform> target);
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override;
    TALVO::Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    TALVO::Outcome processUser(int32_t pid, std::wstring& user) override;
    // AccessDenied, always: a capture ends nothing.
    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;
    TALVO::Outcome openKey(TALVO::RegistryRootKey root, TALVO::RegistryView view,
                           const std::wstring& path,
                           std::unique_ptr<TALVO::RegistryKey>& key) override;
    TALVO::Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    // Recorded as the file at `path`: a description's process runs the file at its path.
    TALVO::Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                                    TALVO::ImageSource& source) override;
    TALVO::Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                          uint32_t count, uint32_t& read) override;
    TALVO::Outcome closeFile(int32_t descriptor) override;
    TALVO::Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    TALVO::Outcome readVersionResource(const std::wstring& path,
                                       TALVO::VersionResource& resource) override;
    TALVO::Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

    // Host services that answer as `below` does and add what it answers to this record.
    std::shared_ptr<TALVO::HostServices> servicesOver(std::shared_ptr<TALVO::HostServices> below);

    // A copy of what was kept so far, with what the platform says of its registry now (its lag
    // and the parts it could not read).
    TALVO::CaptureRecord record() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace p2phost
