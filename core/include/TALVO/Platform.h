// Platform: what an operating system gives the core library, and nothing else.
//
// A platform lists the process table, reads one process's command line, terminates one process,
// opens registry keys (enumerating their subkeys and reading their string values), opens, reads
// and closes files by wide path, reads a file whole, reads version resources, and tells the full
// path of a loaded library. Every lookup, search and matching rule of the core's operations
// (names compared ignoring case, the uninstall search, first-of-several) lives once above this
// interface, in the core's machine layer (Machine.h), so that every platform answers them alike.
//
// Implementations: the simulated platform (a machine description, linked by the host and the
// tests, not shipped in the core) and one live platform per operating system, each in its own
// folder under core/machines/. Each maps its operating system's errors once, at this edge, to
// the outcomes below; callers never see errno or GetLastError.
//
// Names of files and registry keys resolve ignoring case, as on Windows: that is how the
// platform finds what it is asked for, not a rule of the core.
//
// Thread safety: every implementation is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/FileRecords.h"

namespace TALVO {

// The largest file that Platform::readWholeFile reads (the detection database, which the module
// refuses when larger). The tests lower it through P2PDETECT_TEST_INPUT_LIMIT
// (support/input/BoundedInput.h).
inline constexpr uint64_t kWholeFileLimit = uint64_t{1} << 30;

// How a primitive ended.
enum class Outcome : uint8_t {
    Ok,
    NotFound,      // no such process, key, value, file, resource or library
    AccessDenied,  // it exists, but this process may not read or end it
    Gone,          // it existed when looked up and ended (a process) or vanished (a key) since
    Other,         // any other failure
};

TALVO_API const char* outcomeName(Outcome outcome);

// One row of the process table as a listing sees it. The views are valid only during the visit.
struct ProcessRow {
    int32_t pid = 0;
    std::wstring_view name;                 // the executable's file name, as the system shows it
    std::optional<std::wstring_view> path;  // full path of the image; none when it cannot be found
    // Why there is no path: NotFound when the image has none to find (a kernel thread, Windows'
    // System and Idle processes, a process that ended meanwhile), AccessDenied (another user's
    // process, one that refuses to be opened) or Other when it could not be read: then the
    // process could not be inspected, and the core's lookups that answer from paths fail for its
    // name (OperationList.h). Not read when there is a path.
    Outcome pathOutcome = Outcome::NotFound;
};

// Called once per process in table order; returns false to stop the listing. It refers to the
// caller's callable for the length of the listing and is never stored, so a listing allocates
// nothing for it.
class ProcessVisitor {
  public:
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, ProcessVisitor> &&
             std::is_invocable_r_v<bool, F&, const ProcessRow&>)
        ProcessVisitor(F&& visit)  // NOLINT(google-explicit-constructor): used as a callable
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(visit)))),
          call_([](void* object, const ProcessRow& row) -> bool {
              return (*static_cast<std::remove_reference_t<F>*>(object))(row);
          }) {}

    bool operator()(const ProcessRow& row) const { return call_(object_, row); }

  private:
    void* object_;
    bool (*call_)(void*, const ProcessRow&);
};

// What a termination did.
enum class Termination : uint8_t {
    Ended,     // the process was ended
    Survived,  // the call succeeded, but the process did not end
};

// Where the bytes of a process's image were read: the image itself, or the file at its path.
enum class ImageSource : uint8_t {
    Running,     // the image the process runs, whatever the file at its path is now
    FileAtPath,  // the file now at the image's path, which may have replaced the image since
};

// Registry roots the core reads.
enum class RegistryRootKey : uint8_t { LocalMachine, CurrentUser };

// Which view of the registry a key is opened in. Windows keeps the 64-bit and the 32-bit software
// keys of the local machine apart on a 64-bit system; a 32-bit process sees the 32-bit view by
// default.
enum class RegistryView : uint8_t {
    Default,  // the view the system gives this process
    Bits64,   // the 64-bit view
    Bits32,   // the 32-bit view; a platform that keeps no separate 32-bit view answers
              // NotFound here, so that a search over both views sees each key once
};

// Why the registry that a platform reads may be older than the one its system keeps, where the
// platform can tell: a Wine prefix whose server runs keeps its latest changes in memory and
// writes its registry files out later, so a key just written may be missing from them.
struct RegistryLag {
    std::string reason;                // UTF-8, for messages
    std::optional<int32_t> serverPid;  // the process that keeps the newer registry, where known
};

// A part of the registry that a platform could not read, where it can tell: a user's hive of a
// Windows volume that is a FIFO, a link, too large, damaged, or could not be opened. The keys it
// holds are missing from what the platform answers, so nothing read there can be taken as
// absent.
struct UnreadableSource {
    std::string source;  // UTF-8: the file (or other source) that could not be read
    std::string reason;  // UTF-8, for messages: a sentence naming the source and why
};

// An open registry key; closed when destroyed.
class TALVO_API RegistryKey {
  public:
    virtual ~RegistryKey();
    // Empties `names`, then the names of the key's direct subkeys, in enumeration order.
    virtual Outcome subkeyNames(std::vector<std::wstring>& names) = 0;
    // A string value of the key (name compared ignoring case); a value that is not a string
    // is NotFound.
    virtual Outcome readString(const std::wstring& valueName, std::wstring& value) = 0;
    // The account whose registry holds the key, where the platform can tell: a current user's
    // key names that user ("ann"). None (the default) for the local machine's keys and wherever
    // the platform cannot tell. Asked only of a key that a search matched, so it may take a
    // system call.
    virtual std::optional<std::wstring> owner() const { return std::nullopt; }
};

// What a version resource tells: the fixed record and the two version texts, each absent when
// the resource has none.
struct VersionResource {
    FixedFileInfo fixed;
    std::optional<std::wstring> productVersion;
    std::optional<std::wstring> fileVersion;
};

class TALVO_API Platform {
  public:
    virtual ~Platform();

    // --- Processes.
    // Whether processes run on this machine at all; false for one whose table is empty by
    // nature (a Windows volume read from outside, offline), where no question about running
    // processes has an answer.
    virtual bool runsProcesses() const { return true; }
    // Visits every process in table order. A process that vanishes during the listing is left
    // out, not an error.
    virtual Outcome listProcesses(const ProcessVisitor& visit) = 0;
    // The command line of one process, as Windows shows it; `commandLine` is written only on Ok.
    virtual Outcome readCommandLine(int32_t pid, std::wstring& commandLine) = 0;
    // Ends one process at once. NotFound: no such pid; Gone: it ended before it could be ended.
    virtual Outcome terminateProcess(int32_t pid, Termination& what) = 0;
    // The account a process runs as, as the system names it ("ann", "DOMAIN\ann"; its number
    // where the account has no name). NotFound: no such pid. A platform that cannot tell answers
    // Other (the default).
    virtual Outcome processUser(int32_t /*pid*/, std::wstring& /*user*/) { return Outcome::Other; }
    // A number that changes whenever the process table may have changed, so that the core may
    // answer lookups from its last listing while it is unchanged. A platform that cannot see
    // every change (a process that execs another image) gives each number a short lifetime,
    // which bounds how old an answer can be. None (the default): the table can change at any
    // time, and every lookup lists it afresh.
    virtual std::optional<uint64_t> processTableVersion() { return std::nullopt; }

    // --- Registry.
    // Opens `path` (below the root, trailing backslashes ignored; empty: the root itself).
    virtual Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                            std::unique_ptr<RegistryKey>& key) = 0;
    // A number that changes whenever the keys it opens may have changed, so that the core may
    // answer its uninstall searches from one reading of the entries across questions while it is
    // unchanged. None (the default): the registry can change at any time, and a reading is kept
    // for one question at most.
    virtual std::optional<uint64_t> registryVersion() { return std::nullopt; }
    // Why the keys it opens may lag behind the system's, as it was when the registry was read;
    // none (the default) where they are the system's own.
    virtual std::optional<RegistryLag> registryLag() { return std::nullopt; }
    // The parts of the registry it could not read so far, each once; none (the default) where it
    // reads every part or cannot tell.
    virtual std::vector<UnreadableSource> unreadableSources() { return {}; }

    // --- Files.
    // Opens a file read-only in binary mode: a descriptor of 0 or more.
    virtual Outcome openFile(const std::wstring& path, int32_t& descriptor) = 0;
    // Reads up to `count` bytes at `offset` into `buffer`; `read` is what was read, fewer at the
    // end of the file. Writes nothing past buffer + count.
    virtual Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                           uint32_t count, uint32_t& read) = 0;
    virtual Outcome closeFile(int32_t descriptor) = 0;
    // The stamp of an open file. A platform that cannot tell answers Other (the default), and a
    // caller must then assume the file may have changed.
    virtual Outcome fileStamp(int32_t /*descriptor*/, FileStamp& /*stamp*/) {
        return Outcome::Other;
    }
    // Opens, as openFile does, the image that the process `pid` runs, whose path a listing gave
    // as `path`. A platform that can read the image itself (which holds it even when its file was
    // removed or replaced since the process started) opens that, and `source` says Running; the
    // default opens the file at `path` (FileAtPath). NotFound: no such process, or it no longer
    // runs the image of that path; Gone: another process holds the pid now.
    virtual Outcome openProcessImage(int32_t /*pid*/, const std::wstring& path, int32_t& descriptor,
                                     ImageSource& source) {
        source = ImageSource::FileAtPath;
        return openFile(path, descriptor);
    }
    // The whole content of a file, read into `content` (whose storage is reused); empty on
    // failure. A file larger than kWholeFileLimit is Other, refused from its size before it is
    // read, and a read never takes more than that limit (a file that grows past it meanwhile is
    // Other too, never a part of it).
    virtual Outcome readWholeFile(const std::wstring& path, std::string& content) = 0;

    // --- Version resources.
    virtual Outcome readVersionResource(const std::wstring& path, VersionResource& resource) = 0;

    // --- Loaded libraries.
    // The full path of the loaded library of that name (its base name without extension,
    // compared ignoring case, such as "TALVOCore").
    virtual Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) = 0;
};

// Forwards every primitive to another platform: a base for layers that watch or change a few
// primitives (the host's record of terminations, test doubles). A layer that changes what the
// registry primitives answer changes registryVersion with them (or answers none).
class TALVO_API PlatformWrapper : public Platform {
  public:
    explicit PlatformWrapper(std::shared_ptr<Platform> target);
    Platform& target() const { return *target_; }

    Outcome listProcesses(const ProcessVisitor& visit) override;
    Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    Outcome terminateProcess(int32_t pid, Termination& what) override;
    Outcome processUser(int32_t pid, std::wstring& user) override;
    bool runsProcesses() const override;
    std::optional<uint64_t> processTableVersion() override;
    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override;
    std::optional<uint64_t> registryVersion() override;
    std::optional<RegistryLag> registryLag() override;
    std::vector<UnreadableSource> unreadableSources() override;
    Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) override;
    Outcome closeFile(int32_t descriptor) override;
    Outcome fileStamp(int32_t descriptor, FileStamp& stamp) override;
    Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                             ImageSource& source) override;
    Outcome readWholeFile(const std::wstring& path, std::string& content) override;
    Outcome readVersionResource(const std::wstring& path, VersionResource& resource) override;
    Outcome loadedLibraryPath(const std::wstring& name, std::wstring& path) override;

  private:
    std::shared_ptr<Platform> target_;
};

// A platform with nothing on it: no processes, keys, files or libraries.
class TALVO_API EmptyPlatform : public Platform {
  public:
    Outcome listProcesses(const ProcessVisitor&) override { return Outcome::Ok; }
    Outcome readCommandLine(int32_t, std::wstring&) override { return Outcome::NotFound; }
    Outcome terminateProcess(int32_t, Termination&) override { return Outcome::NotFound; }
    Outcome openKey(RegistryRootKey, RegistryView, const std::wstring&,
                    std::unique_ptr<RegistryKey>&) override {
        return Outcome::NotFound;
    }
    Outcome openFile(const std::wstring&, int32_t&) override { return Outcome::NotFound; }
    Outcome readAt(int32_t, uint64_t, unsigned char*, uint32_t, uint32_t& read) override {
        read = 0;
        return Outcome::NotFound;
    }
    Outcome closeFile(int32_t) override { return Outcome::NotFound; }
    Outcome readWholeFile(const std::wstring&, std::string& content) override {
        content.clear();
        return Outcome::NotFound;
    }
    Outcome readVersionResource(const std::wstring&, VersionResource&) override {
        return Outcome::NotFound;
    }
    Outcome loadedLibraryPath(const std::wstring&, std::wstring&) override {
        return Outcome::NotFound;
    }
};

// Records the pids that each successful termination ended, in order, on any platform: how a host
// tells which processes a call ended.
class TALVO_API TerminationRecorder : public PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;
    Outcome terminateProcess(int32_t pid, Termination& what) override;
    // The pids ended since the last call, in order; the record is emptied.
    std::vector<int32_t> takeEndedPids();

  private:
    std::mutex mutex_;
    std::vector<int32_t> ended_;
};

// The live platform of the operating system this core was built for (its folder under
// core/machines, which CMake's TALVO_LIVE_MACHINE chooses). Null, with `error` saying why, where
// there is none.
TALVO_API std::shared_ptr<Platform> openLivePlatform(std::string& error);

// The live platform over the Windows installation in the folder `root` (a Wine prefix, or a
// Windows volume mounted here, offline), where this system reads one from outside. Null, with
// `error` saying why, when the folder is refused; `unsupported` is set when this system reads
// no installation from outside at all (the core's answer where the live machine's folder does
// not define this function).
TALVO_API std::shared_ptr<Platform> openInstallationPlatform(const std::filesystem::path& root,
                                                             std::string& error, bool& unsupported);

}  // namespace TALVO
