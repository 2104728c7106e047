// Whether a prefix's Wine server runs: the lock of its server folder, then the process table.
#include "WineServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Posix.h"
#include "ProcFiles.h"
#include "ProcessNames.h"

namespace TALVO::wine {

namespace {

// The longest folder name that a prefix's file "wineserver" may give.
constexpr std::size_t kLongestFolderName = 255;

// The prefix folder as Wine names its server: its device, inode and owner.
struct PrefixFacts {
    uint64_t device = 0;
    uint64_t inode = 0;
    uid_t owner = 0;
};

// What one step of a search found.
enum class Step : uint8_t { Found, None, Unknown };

// A permission error leaves the question open, so it becomes Unknown; any other error counts as
// nothing there. A symbolic link in the last component, which O_NOFOLLOW makes openat refuse,
// therefore ends as None.
Step stepOfErrno(int error) {
    return error == EACCES || error == EPERM ? Step::Unknown : Step::None;
}

// Opens the entry `name` of `dir` without following a link and without blocking, and checks it
// on the descriptor: a folder (`folder`) or a regular file, owned by `owner`. `fd` is the open
// descriptor when it is Found, else -1.
Step openOwned(int dir, const char* name, bool folder, uid_t owner, int& fd) {
    // Callers wrap `fd` in a posix::Fd before they look at the step, so it must hold -1 on each
    // path that fails.
    fd = -1;
    // O_NONBLOCK keeps the open from waiting when the entry is a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. O_DIRECTORY refuses anything
    // but a folder already at the open.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    posix::Fd opened(::openat(dir, name, flags));
    if (opened.get() < 0) {
        return stepOfErrno(errno);
    }
    // The kind and owner are read from the descriptor, not from the name again, so they belong to
    // the very object that later steps use even if the entry is replaced meanwhile.
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) {
        return stepOfErrno(errno);
    }
    const bool kind = folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (!kind || info.st_uid != owner) {
        return Step::None;
    }
    // Ownership passes to the caller only here; on the earlier returns `opened` closes the
    // descriptor itself.
    fd = opened.release();
    return Step::Found;
}

// Whether another process holds a lock on the open file. An open file description's test sees
// the locks of every process, this one's own too.
Step lockHolder(int fd, std::optional<int32_t>& pid) {
    // The zeroed start and length with SEEK_SET cover the whole file, and a write lock conflicts
    // with read and write locks alike, so any lock held by another shows up. l_pid has to be 0 on
    // input for F_OFD_GETLK.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    int status = ::fcntl(fd, F_OFD_GETLK, &probe);
    // A kernel without open file description locks answers EINVAL; the classic test then takes
    // over, with the structure filled in afresh. That test does not report locks that this process
    // holds itself.
    if (status != 0 && errno == EINVAL) {
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        status = ::fcntl(fd, F_GETLK, &probe);
    }
    if (status != 0) {
        return Step::Unknown;
    }
    if (probe.l_type == F_UNLCK) {
        return Step::None;
    }
    // The kernel gives no positive pid when the holder is an open file description lock (-1), so
    // the lock can be Found while `pid` stays empty.
    if (probe.l_pid > 0) {
        pid = static_cast<int32_t>(probe.l_pid);
    }
    return Step::Found;
}

// The folder name that the prefix's file "wineserver" gives: one component, where there is one.
std::optional<std::string> namedFolder(int prefix, uid_t owner) {
    int raw = -1;
    const Step step = openOwned(prefix, "wineserver", false, owner, raw);
    const posix::Fd fd(raw);
    if (step != Step::Found) {
        return std::nullopt;
    }
    // The buffer has room for the longest name, its newline and one byte more. A read of 257 bytes
    // thus shows that the file is too long, while 256 bytes pass only if the last one is a
    // newline.
    char text[kLongestFolderName + 2];
    ssize_t got = 0;
    do {
        got = ::read(fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > kLongestFolderName + 1) {
        return std::nullopt;
    }
    std::string_view name(text, static_cast<std::size_t>(got));
    if (name.back() == '\n') {
        name.remove_suffix(1);
    }
    // The name becomes a single openat component below a temporary folder, so a slash, "." or ".."
    // would lead out of the expected level, and a NUL would cut the name short in c_str().
    if (name.empty() || name.size() > kLongestFolderName || name == "." || name == ".." ||
        name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

// Looks for a held lock in `temporary`/`base`/`server`/lock.
Step lockedServerFolder(const std::filesystem::path& temporary, const std::string& base,
                        const std::string& server, uid_t owner, ServerSighting& sighting) {
    // The temporary folder itself is opened with links followed and without an owner check, since
    // it normally belongs to the system; the checks of openOwned begin one level below.
    const posix::Fd top(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (top.get() < 0) {
        return stepOfErrno(errno);
    }
    // `raw` is reused for each level, which works because a posix::Fd takes over the descriptor
    // before the next openOwned resets it to -1.
    int raw = -1;
    Step step = openOwned(top.get(), base.c_str(), true, owner, raw);
    const posix::Fd baseFd(raw);
    if (step != Step::Found) {
        return step;
    }
    step = openOwned(baseFd.get(), server.c_str(), true, owner, raw);
    const posix::Fd serverFd(raw);
    if (step != Step::Found) {
        return step;
    }
    step = openOwned(serverFd.get(), "lock", false, owner, raw);
    const posix::Fd lock(raw);
    if (step != Step::Found) {
        return step;
    }
    std::optional<int32_t> pid;
    const Step held = lockHolder(lock.get(), pid);
    // The sighting is filled in only for a held lock, so a lock file left behind without a holder
    // leaves it untouched for the next folder tried.
    if (held == Step::Found) {
        sighting.pid = pid;
        sighting.detail = (temporary / base / server / "lock").string();
    }
    return held;
}

// Tells the process folders of the table from its other entries, such as "self" or "meminfo": only
// a non-empty run of decimal digits passes.
bool isPid(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// Looks for a process of `owner` named wineserver* whose folder is the server folder `server`.
Step serverProcess(const std::filesystem::path& proc, const std::string& server, uid_t owner,
                   ServerSighting& sighting) {
    const posix::Fd procFd(::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (procFd.get() < 0) {
        return stepOfErrno(errno);
    }
    // closedir closes the descriptor that the stream was given, so the stream gets a duplicate and
    // procFd stays usable for the lookups by pid. If the duplication fails, fdopendir gets -1 and
    // returns null.
    DIR* dir = ::fdopendir(::fcntl(procFd.get(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return Step::Unknown;
    }
    Step found = Step::None;
    std::string content;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isPid(entry->d_name)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(procFd.get(), entry->d_name, &info, 0) != 0 || info.st_uid != owner) {
            continue;
        }
        const auto pid = static_cast<int32_t>(std::strtol(entry->d_name, nullptr, 10));
        // The prefix match also accepts names such as "wineserver64" and the newline that ends
        // comm. `content` is reused for the link below.
        if (procfs::readProcFile(procFd.get(), procfs::ProcPath(pid, "comm"), content, 64) != 0 ||
            !std::string_view(content).starts_with("wineserver")) {
            continue;
        }
        const int error = procfs::readProcLink(procFd.get(), procfs::ProcPath(pid, "cwd"), content);
        if (error != 0) {
            if (!procfs::isMissing(error)) {
                // The scan goes on, because a later process may still match; Found then replaces
                // this Unknown.
                found = Step::Unknown;  // a server of the owner's, of a prefix not told
            }
            continue;
        }
        // Only the last component of the working folder is compared, so the server is recognised
        // under whatever temporary folder it uses.
        if (procfs::unixFileName(content) == server) {
            sighting.pid = pid;
            sighting.detail = (proc / std::to_string(pid)).string();
            found = Step::Found;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

ServerSearch defaultServerSearch() {
    ServerSearch search;
    search.temporaryFolders.emplace_back("/tmp");
    // A relative TMPDIR is ignored, and one equal to "/tmp" is not searched twice. With
    // TMPDIR=/var/tmp the list is /tmp, then /var/tmp.
    if (const char* named = std::getenv("TMPDIR");
        named != nullptr && named[0] == '/' && std::filesystem::path(named) != "/tmp") {
        search.temporaryFolders.emplace_back(named);
    }
    search.proc = "/proc";
    return search;
}

std::string serverFolderName(uint64_t device, uint64_t inode) {
    // The longest result takes 41 bytes: "server-", two numbers of up to 16 hexadecimal digits,
    // the dash between them and the ending NUL. Device 65024 and inode 5833236 give
    // "server-fe00-590214".
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode));
    return name;
}

// Tries each temporary folder with each base folder for a held lock, then the process table, and
// returns at the first server found. Stopped is the default state and remains only when no step
// found a server or was refused.
ServerSighting findWineServer(const std::filesystem::path& prefix, const ServerSearch& search) {
    ServerSighting sighting;
    const posix::Fd prefixFd(::open(prefix.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    struct stat info {};
    if (prefixFd.get() < 0 || ::fstat(prefixFd.get(), &info) != 0) {
        sighting.state = ServerState::Unknown;
        sighting.detail = "cannot open the prefix: " + std::string(std::strerror(errno));
        return sighting;
    }
    const uid_t owner = info.st_uid;
    const std::string server =
        serverFolderName(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    // For an owner with uid 1000 the first base is ".wine-1000"; a name given by the prefix is
    // tried after it in each temporary folder.
    std::vector<std::string> bases{".wine-" + std::to_string(owner)};
    if (std::optional<std::string> named = namedFolder(prefixFd.get(), owner)) {
        bases.push_back(std::move(*named));
    }

    // A refused step is only remembered, since a later place may still prove that the server runs;
    // it decides the state once all places have been tried.
    bool unknown = false;
    for (const std::filesystem::path& temporary : search.temporaryFolders) {
        for (const std::string& base : bases) {
            switch (lockedServerFolder(temporary, base, server, owner, sighting)) {
                case Step::Found:
                    sighting.state = ServerState::Running;
                    return sighting;
                case Step::Unknown:
                    unknown = true;
                    break;
                case Step::None:
                    break;
            }
        }
    }
    if (!search.proc.empty()) {
        switch (serverProcess(search.proc, server, owner, sighting)) {
            case Step::Found:
                sighting.state = ServerState::Running;
                return sighting;
            case Step::Unknown:
                unknown = true;
                break;
            case Step::None:
                break;
        }
    }
    if (unknown) {
        sighting.state = ServerState::Unknown;
        sighting.detail = "its server folder or processes may not be read (not root?)";
    }
    return sighting;
}

std::optional<RegistryLag> registryLagOf(const ServerSighting& sighting,
                                         const std::filesystem::path& prefix) {
    const std::string files =
        "the registry files of Wine prefix " + prefix.string() + " may lack its latest changes";
    switch (sighting.state) {
        case ServerState::Stopped:
            break;
        case ServerState::Running: {
            // The pid is optional even for a running server, so the text leaves it out when the
            // lock did not tell it.
            const std::string pid =
                sighting.pid ? " (pid " + std::to_string(*sighting.pid) + ")" : std::string();
            return RegistryLag{files + ": its wineserver" + pid + " is running", sighting.pid};
        }
        case ServerState::Unknown:
            return RegistryLag{
                files + ": cannot tell whether its wineserver runs (" + sighting.detail + ")",
                std::nullopt};
    }
    return std::nullopt;
}

}  // namespace TALVO::wine
