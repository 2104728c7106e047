/*
 * Supplies the parts of the platform interface that need no operating system: printable outcomes,
 * a wrapper that forwards each call to a target platform, and a recorder of ended processes.
 * PlatformWrapper hands arguments, out-parameters and results through unchanged.
 * TerminationRecorder lets its target do the terminating, then collects the pids under a mutex
 * until takeEndedPids drains them.
 */
#include "TALVO/Platform.h"

namespace TALVO {

// Returns string literals, so the caller has nothing to free and may keep the pointer.
const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok:
            return "ok";
        case Outcome::NotFound:
            return "not found";
        case Outcome::AccessDenied:
            return "access denied";
        case Outcome::Gone:
            return "gone";
        case Outcome::Other:
            return "failed";
    }
    // Reached for a value outside the enumerators, such as one cast from an integer; it reads the
    // same as Other.
    return "failed";
}

RegistryKey::~RegistryKey() = default;
Platform::~Platform() = default;

// A null target is replaced with an EmptyPlatform, which is why the forwarders below dereference
// target_ without a check.
PlatformWrapper::PlatformWrapper(std::shared_ptr<Platform> target)
    : target_(target ? std::move(target) : std::make_shared<EmptyPlatform>()) {}

Outcome PlatformWrapper::listProcesses(const ProcessVisitor& visit) {
    return target_->listProcesses(visit);
}
bool PlatformWrapper::runsProcesses() const {
    return target_->runsProcesses();
}

Outcome PlatformWrapper::processUser(int32_t pid, std::wstring& user) {
    return target_->processUser(pid, user);
}

Outcome PlatformWrapper::readCommandLine(int32_t pid, std::wstring& commandLine) {
    return target_->readCommandLine(pid, commandLine);
}
Outcome PlatformWrapper::terminateProcess(int32_t pid, Termination& what) {
    return target_->terminateProcess(pid, what);
}
std::optional<uint64_t> PlatformWrapper::processTableVersion() {
    return target_->processTableVersion();
}
Outcome PlatformWrapper::openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                                 std::unique_ptr<RegistryKey>& key) {
    return target_->openKey(root, view, path, key);
}
std::optional<uint64_t> PlatformWrapper::registryVersion() {
    return target_->registryVersion();
}
std::optional<RegistryLag> PlatformWrapper::registryLag() {
    return target_->registryLag();
}

std::vector<UnreadableSource> PlatformWrapper::unreadableSources() {
    return target_->unreadableSources();
}
// The descriptor is whatever number the target hands out. The wrapper keeps no table of its own,
// so readAt, fileStamp and closeFile pass that number back to the same target.
Outcome PlatformWrapper::openFile(const std::wstring& path, int32_t& descriptor) {
    return target_->openFile(path, descriptor);
}
Outcome PlatformWrapper::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                                uint32_t count, uint32_t& read) {
    return target_->readAt(descriptor, offset, buffer, count, read);
}
Outcome PlatformWrapper::closeFile(int32_t descriptor) {
    return target_->closeFile(descriptor);
}
Outcome PlatformWrapper::fileStamp(int32_t descriptor, FileStamp& stamp) {
    return target_->fileStamp(descriptor, stamp);
}
Outcome PlatformWrapper::openProcessImage(int32_t pid, const std::wstring& path,
                                          int32_t& descriptor, ImageSource& source) {
    return target_->openProcessImage(pid, path, descriptor, source);
}
Outcome PlatformWrapper::readWholeFile(const std::wstring& path, std::string& content) {
    return target_->readWholeFile(path, content);
}
Outcome PlatformWrapper::readVersionResource(const std::wstring& path, VersionResource& resource) {
    return target_->readVersionResource(path, resource);
}
Outcome PlatformWrapper::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    return target_->loadedLibraryPath(name, path);
}

Outcome TerminationRecorder::terminateProcess(int32_t pid, Termination& what) {
    // Runs before the lock is taken, so a slow termination does not hold up takeEndedPids or
    // another thread's recording.
    const Outcome outcome = target().terminateProcess(pid, what);
    // `what` is read after the call, so the value the target leaves there counts. An Ok with any
    // other Termination is returned to the caller but not recorded.
    if (outcome == Outcome::Ok && what == Termination::Ended) {
        std::lock_guard lock(mutex_);
        ended_.push_back(pid);
    }
    return outcome;
}

std::vector<int32_t> TerminationRecorder::takeEndedPids() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> taken;
    // Swapping with an empty vector hands over the pids and clears the record in one step under
    // the lock. After 12 and 40 have ended, the first call returns {12, 40} and the next returns
    // an empty vector.
    taken.swap(ended_);
    return taken;
}

// Where the live machine's folder defines no openInstallationPlatform, this build reads no
// Windows installation from outside. Weak, so that a folder's own definition takes its place.
__attribute__((weak)) std::shared_ptr<Platform> openInstallationPlatform(
    const std::filesystem::path&, std::string& error, bool& unsupported) {
    error = "this build reads no Windows installation from outside";
    // Set along with the null result, so that the caller can tell a build without this ability
    // from an installation that failed to open.
    unsupported = true;
    return nullptr;
}

}  // namespace TALVO
