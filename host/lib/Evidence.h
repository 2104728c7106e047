// The evidence of an answer found: what made it, as the operations of the call matched it (the
// uninstall entries, the files and their version resources, the processes, the executables
// that a signature reading kept), and its text (scan --evidence) and JSON (the report's
// "evidence", docs/report.md).
//
// Each kind holds at most kEvidenceLimit entries, each once (an entry by its key, a file by its
// path, a process by its pid, an executable by its path); what goes beyond is counted, each
// once, as left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TALVO/Platform.h"
#include "json/StrictJson.h"

namespace p2phost {

inline constexpr std::size_t kEvidenceLimit = 32;

struct UninstallEntryEvidence {
    TALVO::RegistryRootKey root = TALVO::RegistryRootKey::LocalMachine;
    TALVO::RegistryView view = TALVO::RegistryView::Default;
    std::optional<std::string> user;  // whose registry holds the entry (RegistryKey::owner)
    std::string key;                  // below the root
    std::string displayName;
    std::optional<std::string> displayVersion;
    std::optional<std::string> installLocation;
};

struct FileEvidence {
    std::string path;
    std::optional<std::string> productVersion;
    std::optional<std::string> fileVersion;
};

struct ProcessEvidence {
    int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> user;
    std::optional<std::string> commandLine;
};

struct SignatureRecord {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool operator==(const SignatureRecord&) const = default;
};

struct SignatureEvidence {
    std::string path;
    std::vector<SignatureRecord> records;  // those the file matched, in the reading's order
    // The bytes came from the file at the path, not from the image a process runs (a Windows
    // program whose mapped image this user may not open): the file may have replaced the image.
    bool fileAtPath = false;
};

class Evidence {
  public:
    bool empty() const;

    // Each adds an entry, or completes the one it already holds (a value that it lacks).
    void add(UninstallEntryEvidence entry);
    void add(FileEvidence file);
    void add(ProcessEvidence process);
    void add(SignatureEvidence signature);
    // The image of a process of that path was read from the file at the path
    // (TALVO::ImageSource::FileAtPath): its signature entry says so.
    void imageReadAtPath(const std::string& path);
    // Adds everything of `other`.
    void add(const Evidence& other);

    const std::vector<UninstallEntryEvidence>& uninstallEntries() const { return entries_; }
    const std::vector<FileEvidence>& files() const { return files_; }
    const std::vector<ProcessEvidence>& processes() const { return processes_; }
    std::vector<ProcessEvidence>& processes() { return processes_; }
    const std::vector<SignatureEvidence>& signatures() const { return signatures_; }
    std::size_t leftOut() const { return leftOut_.size(); }

  private:
    // Whether a kind holding `held` entries takes another; else `key` is counted as left out.
    bool takes(std::size_t held, std::string key);

    std::vector<UninstallEntryEvidence> entries_;
    std::vector<FileEvidence> files_;
    std::vector<ProcessEvidence> processes_;
    std::vector<SignatureEvidence> signatures_;
    std::unordered_set<std::string> readAtPath_;
    std::unordered_set<std::string> leftOut_;
};

// One line per entry, in the order of the JSON: `HKCU (user bob) Software\...\Skype_is1:
// DisplayName "Skype 7.0", ...`, `C:\...\Skype.exe: product version 7.0.0.1`, `pid 812 user ann
// Skype.exe C:\...\Skype.exe "cmdline"`, `signature C:\x\renamed.exe: records at 0x40 (8 bytes),
// ...`, `3 more left out`.
std::vector<std::string> evidenceLines(const Evidence& evidence);

// The typed entries: uninstall entries, files, processes, signatures, then what was left out.
p2pdetect::json::Json evidenceJson(const Evidence& evidence);

}  // namespace p2phost
