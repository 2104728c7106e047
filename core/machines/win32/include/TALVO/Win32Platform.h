// Win32Platform: the live platform of Windows, the primitives of Platform.h over the Win32 API.
//
// Processes come from a Toolhelp snapshot, their paths from QueryFullProcessImageNameW, command
// lines from NtQueryInformationProcess (ProcessCommandLineInformation, else the process's PEB),
// users from the process's token;
// keys from the registry in the view asked for; files through handles kept in a descriptor
// table; version resources from GetFileVersionInfoW. Every Win32 error is mapped to an Outcome
// in one place; no exception leaves a primitive.
//
// Text is UTF-16, as the Win32 API takes it.
//
// Thread safety: every member is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

class TALVO_API Win32Platform final : public Platform {
  public:
    Win32Platform();
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    Outcome listProcesses(const ProcessVisitor& visit) override;
    Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    // "DOMAIN\user" of the process's token (LookupAccountSidW), else the SID's text; AccessDenied
    // where the process or its token may not be queried.
    Outcome processUser(int32_t pid, std::wstring& user) override;
    // Ends the process only if it is still the one the last listing saw under that pid (same
    // creation time); a pid no listing saw is ended only if its process was created before the
    // call began. Another process under the pid is Gone: the one meant has ended.
    Outcome terminateProcess(int32_t pid, Termination& what) override;
    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override;
    Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    // The file at the process's path: Windows keeps a running image's file from being removed or
    // written over, so the file opened while the process runs is its image.
    Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                             ImageSource& source) override;
    Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) override;
    Outcome closeFile(int32_t descriptor) override;
    Outcome fileStamp(int32_t descriptor, FileStamp& stamp) override;
    Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    Outcome readVersionResource(const std::wstring& path, VersionResource& resource) override;
    Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

    // Ends the process of that pid only if it was created at `creationTime` (a FILETIME as
    // 100-nanosecond ticks since 1601, as GetProcessTimes tells it); Gone when another process
    // holds the pid now.
    Outcome terminateProcessCreatedAt(int32_t pid, uint64_t creationTime, Termination& what);
    // The creation time that the listings saw for the process of that pid; none when no listing
    // could open it, or when the last complete listing did not show the pid.
    std::optional<uint64_t> creationTimeSeen(int32_t pid) const;
    // Whether the local machine keeps a 32-bit registry view apart from the 64-bit one (a 64-bit
    // Windows); without one, RegistryView::Bits32 answers NotFound.
    bool hasSeparate32BitView() const;
    // How many descriptors are open.
    std::size_t openDescriptorCount() const;

  private:
    struct State;
    Outcome terminate(int32_t pid, std::optional<uint64_t> creationTime, Termination& what);
    // The open file of a descriptor, held for the caller, so that a close from another thread
    // meanwhile leaves it open until the caller is done; null for a descriptor that is not open.
    std::shared_ptr<struct Win32OpenFile> openFileOf(int32_t descriptor) const;
    std::unique_ptr<State> state_;
};

}  // namespace TALVO
