// The simulated platform: the platform primitives answered from a machine built in memory.
//
// It finds what it is asked for (a pid, a key path, a file path ignoring case) and answers as an
// operating system would; it holds no rule of the core's operations, which run above it
// unchanged. Every primitive and builder takes the platform's lock; a process listing calls its
// visitor under that lock, so a visitor must not call back into the platform.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TALVO/Platform.h"
#include "TALVO/SimulatedMachine.h"
#include "TALVO/Text.h"

namespace TALVO::sim_internal {

class SimulatedPlatform final : public Platform {
  public:
    SimulatedPlatform();

    // --- Building. Each returns an error text, empty on success.
    std::string addProcess(SimProcess process);
    // A machine on which no process runs (a Windows volume read from outside); it has none.
    void setRunsProcesses(bool runs) { runsProcesses_ = runs; }
    // What the machine's registry notes say: a lag, and parts that could not be read.
    void setRegistryLag(std::optional<RegistryLag> lag);
    void addUnreadableSource(UnreadableSource source);
    void reserveProcesses(std::size_t count);
    void addUninstallEntry(SimUninstallEntry entry);
    std::string setRegistryValue(const std::wstring& keyPath, const std::wstring& valueName,
                                 const std::wstring& value);
    std::string addRegistryKey(const std::wstring& keyPath);
    // The key and its values at once, each value set as setRegistryValue sets it.
    std::string addRegistryKey(const std::wstring& keyPath, SimValues values);
    void addFile(const std::wstring& path, SimFile file);
    void setCoreLibrary(const std::wstring& path);
    std::optional<std::wstring> coreLibrary() const;

    // --- Observing.
    std::vector<SimProcess> processes() const;
    std::size_t openDescriptorCount() const;

    // --- Platform.
    bool runsProcesses() const override { return runsProcesses_; }
    Outcome listProcesses(const ProcessVisitor& visit) override;
    Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    Outcome terminateProcess(int32_t pid, Termination& what) override;
    // The process's user as given; Other where none is given, NotFound for an unknown pid.
    Outcome processUser(int32_t pid, std::wstring& user) override;
    // Changes with every process added and every process ended.
    std::optional<uint64_t> processTableVersion() override;
    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override;
    // Changes with every key added and every value set.
    std::optional<uint64_t> registryVersion() override;
    // As given; none unless set.
    std::optional<RegistryLag> registryLag() override;
    std::vector<UnreadableSource> unreadableSources() override;
    Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    // The file at the process's path: a described process runs the file at its path.
    Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                             ImageSource& source) override;
    Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) override;
    Outcome closeFile(int32_t descriptor) override;
    // The file's place as its identity and the count of files put before it as its write time:
    // every addition of a file gives another stamp, always settled.
    Outcome fileStamp(int32_t descriptor, FileStamp& stamp) override;
    // Other for a file larger than kWholeFileLimit (lowered by the test setting), unread.
    Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    Outcome readVersionResource(const std::wstring& path, VersionResource& resource) override;
    Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

  private:
    struct Process {
        SimProcess given;  // name resolved: never empty
        bool running = true;
    };
    struct Key {
        // The path below the root as first given, and where the key's own name begins in it; a
        // root holds its name.
        std::wstring path;
        std::size_t nameStart = 0;
        std::size_t root = 0;               // 0 or 1, the position of the root
        std::size_t hash = 0;               // of the root and the path, ignoring case
        std::vector<std::size_t> children;  // positions in `keys_`, in the order they were added
        SimValues values;
    };
    // The positions of the keys below the roots, in a table open by address. A slot holds a
    // key's hash beside its position, so that a search reads a key only when the hashes agree
    // and growing the table hashes no path again.
    class KeyIndex {
      public:
        // The position whose hash is `hash` and for which `matches` holds; npos when none.
        template <class Matches>
        std::size_t find(std::size_t hash, const Matches& matches) const {
            if (slots_.empty()) {
                return kNone;
            }
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t slot = hash & mask; slots_[slot].position != kNone;
                 slot = (slot + 1) & mask) {
                if (slots_[slot].hash == hash && matches(slots_[slot].position)) {
                    return slots_[slot].position;
                }
            }
            return kNone;
        }
        // Adds a position not in the table; on failure the table is unchanged.
        void insert(std::size_t hash, std::size_t position);

      private:
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        struct Slot {
            std::size_t hash = 0;
            std::size_t position = kNone;
        };
        std::vector<Slot> slots_;  // a power of two of them, at most half in use
        std::size_t size_ = 0;
    };
    struct File {
        SimFile content;
        uint64_t size = 0;
        uint64_t written = 0;  // filesPut_ when it was put
    };
    class OpenKey;

    // The position of the key at `path` below the root (a path without trailing backslashes),
    // created with its parents when `create`; npos when absent.
    std::size_t keyAt(RegistryRootKey root, std::wstring_view path, bool create);
    std::size_t makeKey(std::size_t root, std::wstring_view path, std::size_t hash);
    std::string putRegistryKey(const std::wstring& keyPath, std::size_t& position);
    void putFile(const std::wstring& path, SimFile content);
    const File* fileAt(std::wstring_view path) const;
    File* fileOfDescriptor(int32_t descriptor);
    void compactProcesses();

    mutable std::mutex mutex_;
    bool runsProcesses_ = true;  // set while the machine is built, before any use
    std::optional<RegistryLag> registryLag_;
    std::vector<UnreadableSource> unreadableSources_;
    std::vector<Process> processes_;  // table order; ended processes stay until compacted
    std::unordered_map<int32_t, std::size_t> processByPid_;  // running processes only
    std::size_t endedProcesses_ = 0;
    uint64_t tableVersion_ = 0;
    uint64_t registryVersion_ = 0;
    std::size_t uninstallEntries_ = 0;
    // Keys 0 and 1 are the roots HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; `keyByPath_` holds
    // every other key.
    std::vector<Key> keys_;
    KeyIndex keyByPath_;
    // The full path last given to putRegistryKey and the key it named (npos: none yet).
    std::wstring lastKeyPath_;
    std::size_t lastKeyPosition_ = static_cast<std::size_t>(-1);
    std::vector<File> files_;
    uint64_t filesPut_ = 0;
    std::unordered_map<std::wstring, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> fileByPath_;
    std::vector<std::size_t> descriptors_;  // position in `files_` per descriptor, or npos
    std::optional<std::wstring> coreLibrary_;
};

}  // namespace TALVO::sim_internal
