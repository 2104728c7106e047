// The process table from /proc: the walk, the names of Wine programs, command lines, and
// terminations of the process a listing saw (pidfd, start time).
#include "ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "Posix.h"
#include "TALVO/TALVOCore.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace TALVO {
namespace {

// How long a termination waits for the process to be gone.
constexpr int kTerminationWaitMs = 5000;
// What /proc/PID/exe shows after the image's path when the file was removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// The most of a command line read (the system's argument space is a few MiB at most).
constexpr std::size_t kLongestCommandLine = std::size_t{16} << 20;
// The longest image path read from /proc/PID/exe.
constexpr std::size_t kLongestImagePath = std::size_t{1} << 16;
constexpr uint64_t kNoStartTime = UINT64_MAX;

Outcome outcomeOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ESRCH:
            return Outcome::NotFound;
        case EACCES:
        case EPERM:
            return Outcome::AccessDenied;
        default:
            return Outcome::Other;
    }
}

using posix::Fd;
using posix::guarded;

// "PID/leaf", the path of one of a process's files below /proc.
class ProcPath {
  public:
    ProcPath(int32_t pid, const char* leaf) {
        char digits[12];
        std::size_t count = 0;
        auto value = static_cast<uint32_t>(pid);
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        std::size_t at = 0;
        while (count > 0) {
            text_[at++] = digits[--count];
        }
        text_[at++] = '/';
        for (; *leaf != '\0' && at + 1 < text_.size(); ++leaf) {
            text_[at++] = *leaf;
        }
        text_[at] = '\0';
    }
    const char* c_str() const { return text_.data(); }

  private:
    std::array<char, 32> text_{};
};

// Reads a file below `dir` into `content` (up to `limit` bytes): 0, or the errno of the failure.
// Files of /proc give their content in one read when the buffer is large enough, so a read that
// does not fill the buffer ends it.
int readProcFile(int dir, const ProcPath& path, std::string& content, std::size_t limit,
                 std::size_t first = 4096) {
    const Fd fd(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return errno;
    }
    content.resize(std::min(first, limit));
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            content.clear();
            return error;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || got < content.size()) {
            break;
        }
        if (content.size() >= limit) {
            break;
        }
        content.resize(std::min(content.size() * 2, limit));
    }
    content.resize(got);
    return 0;
}

// The target of a link below `dir` into `target`: 0, or the errno of the failure.
int readProcLink(int dir, const ProcPath& path, std::string& target) {
    char first[4096];
    ssize_t n = ::readlinkat(dir, path.c_str(), first, sizeof first);
    if (n < 0) {
        return errno;
    }
    if (static_cast<std::size_t>(n) < sizeof first) {
        target.assign(first, static_cast<std::size_t>(n));
        return 0;
    }
    for (std::size_t size = 2 * sizeof first; size <= kLongestImagePath; size *= 2) {
        target.resize(size);
        n = ::readlinkat(dir, path.c_str(), target.data(), target.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return 0;
        }
    }
    return ENAMETOOLONG;
}

// UTF-8 bytes as wide text, into `out`: ASCII directly, anything else through the core's
// conversion (ill-formed bytes become U+FFFD there).
void assignWide(std::wstring& out, std::string_view bytes) {
    out.clear();
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = CStringUtils::StringToWString(std::string(bytes));
            return;
        }
    }
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out.push_back(static_cast<wchar_t>(c));
    }
}

std::string_view withoutDeletedSuffix(std::string_view image) {
    if (image.size() > kDeletedSuffix.size() && image.ends_with(kDeletedSuffix)) {
        image.remove_suffix(kDeletedSuffix.size());
    }
    return image;
}

// The part after the last '/' (a Unix path).
std::string_view unixFileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The part after the last '\' or '/' (a Windows path, or a Unix one).
std::string_view anyFileName(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The executables of the Wine loader: a process whose image is one of these runs a Windows
// program (Debian runs /usr/lib/wine/wine and wine64; other builds run the preloaders).
bool isWineLoader(std::string_view fileName) {
    return fileName == "wine" || fileName == "wine64" || fileName == "wine-preloader" ||
           fileName == "wine64-preloader";
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:\dir\x.exe", "C:/x.exe", "\\server\share\x.exe" or "/home/ann/x.exe".
bool isAbsolutePath(std::string_view path) {
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/')) {
        return true;
    }
    return path.starts_with("\\\\") || path.starts_with("/");
}

// The first argument of a command line as /proc gives it (NUL-separated).
std::string_view firstArgument(std::string_view commandLine) {
    return commandLine.substr(0, commandLine.find('\0'));
}

// What /proc/PID/stat tells: the state, the comm, the number of threads and the start time.
struct StatFields {
    char state = '?';
    std::string_view comm;
    uint64_t threads = 0;
    uint64_t startTime = kNoStartTime;

    // It has ended and waits to be reaped. A process whose first thread ended while others run
    // shows that thread's state, Z, among live threads: it still runs.
    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};

// "PID (comm) S ppid ...": the comm may hold spaces and parentheses, so it ends at the last ')'.
// The number of threads is field 20, the start time field 22.
bool parseStat(std::string_view text, StatFields& fields) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= text.size()) {
        return false;
    }
    fields.comm = text.substr(open + 1, close - open - 1);
    std::string_view rest = text.substr(close + 2);
    for (int field = 3; field <= 22; ++field) {
        const auto end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        if (token.empty()) {
            return false;
        }
        if (field == 3) {
            fields.state = token.front();
        } else if (field == 20 || field == 22) {
            uint64_t value = 0;
            for (const char c : token) {
                if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
                    return false;
                }
                value = value * 10 + static_cast<uint64_t>(c - '0');
            }
            if (field == 20) {
                fields.threads = value;
            } else {
                fields.startTime = value;
                return true;
            }
        }
        if (end == std::string_view::npos) {
            return false;
        }
        rest = rest.substr(end + 1);
    }
    return false;
}

// The clock that start times count in: ticks of CLOCK_BOOTTIME, _SC_CLK_TCK per second.
class TickClock {
  public:
    TickClock() {
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        nanosPerTick_ =
            perSecond > 0 ? 1'000'000'000u / static_cast<uint64_t>(perSecond) : 10'000'000u;
    }
    uint64_t now() const {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        const auto nanos =
            static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
        return nanos / nanosPerTick_;
    }

  private:
    uint64_t nanosPerTick_;
};

uint64_t hashOf(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// The last pid the system handed out in this pid namespace (the last field of /proc/loadavg).
std::optional<uint32_t> lastPidHandedOut(int proc) {
    char text[128];
    const Fd fd(::openat(proc, "loadavg", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string_view line(text, static_cast<std::size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    const auto space = line.rfind(' ');
    const std::string_view last = space == std::string_view::npos ? line : line.substr(space + 1);
    if (last.empty() || last.size() > 9) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : last) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// Whether the system may have handed out `pid` between two readings of the last pid handed out:
// pids are allocated in a cycle, so those handed out lie after `from`, up to `to`, wrapping.
bool mayHaveBeenHandedOut(uint32_t pid, uint32_t from, uint32_t to) {
    if (from == to) {
        return false;
    }
    return from < to ? pid > from && pid <= to : pid > from || pid <= to;
}

// What one listing saw of one pid, kept until the next.
enum class Image : uint8_t { Readable, None, Unreadable };
struct Seen {
    int32_t pid = 0;
    Image image = Image::Readable;
    bool marked = false;  // `mark` was read
    uint32_t mark = 0;    // the last pid handed out when the walk that confirmed this began
    uint64_t startTime = kNoStartTime;
    uint64_t seenTick = 0;  // the clock tick just before the walk looked at the process
    uint64_t imageHash = 0;
    bool ended = false;       // a zombie: kept so that the next walk need not look again
    uint32_t nameOffset = 0;  // Image::None: the name, in Snapshot::names
    uint32_t nameLength = 0;
};

struct Snapshot {
    std::vector<Seen> rows;  // ascending pid
    std::string names;

    const Seen* find(int32_t pid) const {
        const auto it = std::lower_bound(rows.begin(), rows.end(), pid,
                                         [](const Seen& s, int32_t p) { return s.pid < p; });
        return it != rows.end() && it->pid == pid ? &*it : nullptr;
    }
    std::string_view nameOf(const Seen& seen) const {
        return std::string_view(names).substr(seen.nameOffset, seen.nameLength);
    }
};

// The pid that an entry of /proc names; none for the entries that are no process.
std::optional<int32_t> pidOf(const char* name) {
    if (*name < '1' || *name > '9') {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 0x7FFFFFFF / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    if (value > 0x7FFFFFFF) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

int pidfdOpen(int32_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendKill(int pidfd) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// Whether the process of a pidfd has ended, waiting up to `ms`.
bool pidfdEndedWithin(int pidfd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd watch{pidfd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(left, 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// The thread-group id of a pid (its own for a process, another for a thread of one).
std::optional<int32_t> threadGroupOf(int proc, int32_t pid) {
    std::string status;
    if (readProcFile(proc, ProcPath(pid, "status"), status, 1 << 16) != 0) {
        return std::nullopt;
    }
    const auto at = status.find("\nTgid:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t i = at + 6;
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) {
        ++i;
    }
    int64_t value = 0;
    bool any = false;
    for (; i < status.size() && status[i] >= '0' && status[i] <= '9' && value < 0x7FFFFFFF; ++i) {
        value = value * 10 + (status[i] - '0');
        any = true;
    }
    return any ? std::optional<int32_t>(static_cast<int32_t>(value)) : std::nullopt;
}

// One argument of a command line as Windows programs split them: quoted when empty or when it
// holds white space or a double quote; inside quotes, a double quote and the backslashes before
// it or before the closing quote are escaped. The program name (the first argument) follows the
// simpler rule Windows applies to it: it is only put between quotes.
void appendArgument(std::wstring& out, std::wstring_view argument, bool programName) {
    const bool plain =
        !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos;
    if (plain) {
        out += argument;
        return;
    }
    if (programName && argument.find(L'"') == std::wstring_view::npos) {
        out += L'"';
        out += argument;
        out += L'"';
        return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
}

}  // namespace

struct ProcessTable::State {
    int proc = -1;  // /proc, for the paths below it
    TickClock clock;
    mutable std::mutex mutex;
    std::shared_ptr<const Snapshot> snapshot;
    std::atomic<bool> noPidfd{false};  // the system has no pidfd (before Linux 5.3), or refuses it

    std::shared_ptr<const Snapshot> current() const {
        const std::lock_guard lock(mutex);
        return snapshot;
    }
};

ProcessTable::ProcessTable() : state_(std::make_unique<State>()) {
    state_->proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

ProcessTable::~ProcessTable() {
    if (state_->proc >= 0) {
        ::close(state_->proc);
    }
}

namespace {

// The buffers of one walk, reused from process to process.
struct WalkBuffers {
    std::string image;
    std::string text;
    std::string cwd;
    std::wstring name;
    std::wstring path;
};

// What a walk found at one pid.
enum class Found : uint8_t {
    Running,  // listed
    Ended,    // a zombie: recorded, not listed
    Gone,     // it ended during the walk
};

// Looks at one process: fills `row` (viewing `buffers`) and `seen`. `previous` is what the last
// listing saw of the pid; its start time and name are kept when the pid cannot have been handed
// out since and the image is the same.
Found observe(int proc, const TickClock& clock, int32_t pid, const Seen* previous,
              const Snapshot* before, std::optional<uint32_t> mark, WalkBuffers& buffers,
              Snapshot& after, Seen& seen, ProcessRow& row) {
    seen.pid = pid;
    seen.marked = mark.has_value();
    seen.mark = mark.value_or(0);
    seen.seenTick = clock.now();
    const int linkError = readProcLink(proc, ProcPath(pid, "exe"), buffers.image);
    std::string_view image;
    if (linkError == 0) {
        seen.image = Image::Readable;
        image = withoutDeletedSuffix(buffers.image);
        seen.imageHash = hashOf(image);
    } else {
        seen.image = linkError == ENOENT || linkError == ESRCH ? Image::None : Image::Unreadable;
    }
    const bool kept = previous != nullptr && mark && previous->marked &&
                      !mayHaveBeenHandedOut(static_cast<uint32_t>(pid), previous->mark, *mark) &&
                      previous->image == seen.image && previous->imageHash == seen.imageHash;
    if (kept && previous->ended) {
        seen = *previous;
        seen.mark = *mark;
        return Found::Ended;
    }

    // The stat, when the start time is to be read (and its comm, when the name comes from it).
    StatFields stat;
    bool statRead = false;
    const auto readStat = [&]() -> bool {
        const int error = readProcFile(proc, ProcPath(pid, "stat"), buffers.text, 1 << 16, 1024);
        if (error == ENOENT || error == ESRCH) {
            return false;  // gone
        }
        statRead = error == 0 && parseStat(buffers.text, stat);
        return true;
    };
    if (kept) {
        seen.startTime = previous->startTime;
    } else {
        if (!readStat()) {
            return Found::Gone;
        }
        seen.startTime = stat.startTime;
    }

    row.pid = pid;
    row.path.reset();
    switch (seen.image) {
        case Image::Readable: {
            std::string_view windowsImage;
            if (isWineLoader(unixFileName(image))) {
                // A Windows program: Wine gives its command line the Windows program's arguments.
                const int error = readProcFile(proc, ProcPath(pid, "cmdline"), buffers.text,
                                               kLongestCommandLine, 4096);
                if (error == ENOENT || error == ESRCH) {
                    return Found::Gone;
                }
                const std::string_view first = firstArgument(buffers.text);
                // Still starting (the loader's own arguments): listed as the loader.
                if (!first.empty() && !isWineLoader(unixFileName(first))) {
                    windowsImage = first;
                }
            }
            if (windowsImage.empty()) {
                // The name is the end of the path, converted once.
                assignWide(buffers.path, image);
                row.path = buffers.path;
                const std::wstring_view path(buffers.path);
                const auto slash = path.rfind(L'/');
                row.name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
                return Found::Running;
            }
            assignWide(buffers.name, anyFileName(windowsImage));
            row.name = buffers.name;
            if (isAbsolutePath(windowsImage)) {
                assignWide(buffers.path, windowsImage);
                row.path = buffers.path;
            } else if (readProcLink(proc, ProcPath(pid, "cwd"), buffers.cwd) == 0) {
                // Started by a relative name: the file of that name in its folder, if any.
                std::string file = buffers.cwd;
                file += '/';
                for (const char c : windowsImage) {
                    file += c == '\\' ? '/' : c;
                }
                struct stat info {};
                if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                    assignWide(buffers.path, file);
                    row.path = buffers.path;
                }
            }
            return Found::Running;
        }
        case Image::None: {
            // A kernel thread: its comm, kept while the pid is the same process. A zombie has
            // ended: it is recorded, not listed.
            std::string_view name;
            if (kept && before != nullptr) {
                name = before->nameOf(*previous);
            } else if (!statRead) {
                return Found::Gone;  // nothing tells its name
            } else if (stat.ended()) {
                seen.ended = true;
                return Found::Ended;
            } else {
                name = stat.comm;
            }
            seen.nameOffset = static_cast<uint32_t>(after.names.size());
            seen.nameLength = static_cast<uint32_t>(name.size());
            after.names += name;
            assignWide(buffers.name, name);
            row.name = buffers.name;
            return Found::Running;
        }
        case Image::Unreadable:
            break;
    }
    // Another user's process: the file name of its first argument, else its comm.
    const int error =
        readProcFile(proc, ProcPath(pid, "cmdline"), buffers.text, kLongestCommandLine, 4096);
    if (error == ENOENT || error == ESRCH) {
        return Found::Gone;
    }
    const std::string_view first = anyFileName(firstArgument(buffers.text));
    if (!first.empty()) {
        assignWide(buffers.name, first);
    } else {
        if ((!statRead && !readStat()) || !statRead) {
            return Found::Gone;
        }
        if (stat.ended()) {
            return Found::Gone;
        }
        assignWide(buffers.name, stat.comm);
    }
    row.name = buffers.name;
    return Found::Running;
}

}  // namespace

Outcome ProcessTable::list(const ProcessVisitor& visit) {
    return guarded([&] {
        if (state_->proc < 0) {
            return Outcome::Other;
        }
        const std::optional<uint32_t> mark = lastPidHandedOut(state_->proc);
        const std::shared_ptr<const Snapshot> before = state_->current();
        DIR* const dir = ::opendir("/proc");
        if (dir == nullptr) {
            return outcomeOfErrno(errno);
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closed(dir, ::closedir);
        auto after = std::make_shared<Snapshot>();
        if (before) {
            after->rows.reserve(before->rows.size() + before->rows.size() / 8 + 16);
            after->names.reserve(before->names.size());
        }
        WalkBuffers buffers;
        std::size_t cursor = 0;
        std::optional<int32_t> stoppedAt;
        std::vector<int32_t> late;
        int32_t last = 0;
        // Each process is looked at as the directory gives it, while its entry is fresh in the
        // system's caches. /proc gives pids in ascending order; one that came out of order would
        // be looked at after the others.
        const auto look = [&](int32_t pid, const Seen* previous) {
            Seen seen;
            ProcessRow row;
            switch (observe(state_->proc, state_->clock, pid, previous, before.get(), mark, buffers,
                            *after, seen, row)) {
                case Found::Gone:
                    return true;
                case Found::Ended:
                    after->rows.push_back(seen);
                    return true;
                case Found::Running:
                    break;
            }
            after->rows.push_back(seen);
            if (!visit(row)) {
                stoppedAt = pid;
                return false;
            }
            return true;
        };
        bool going = true;
        int listError = 0;
        while (going) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                listError = errno;
                break;
            }
            const std::optional<int32_t> pid = pidOf(entry->d_name);
            if (!pid) {
                continue;
            }
            if (*pid <= last) {
                late.push_back(*pid);
                continue;
            }
            last = *pid;
            const Seen* previous = nullptr;
            if (before) {
                while (cursor < before->rows.size() && before->rows[cursor].pid < *pid) {
                    ++cursor;
                }
                if (cursor < before->rows.size() && before->rows[cursor].pid == *pid) {
                    previous = &before->rows[cursor];
                }
            }
            going = look(*pid, previous);
        }
        if (listError != 0) {
            return outcomeOfErrno(listError);
        }
        if (!late.empty()) {
            std::sort(late.begin(), late.end());
            late.erase(std::unique(late.begin(), late.end()), late.end());
            for (std::size_t i = 0; going && i < late.size(); ++i) {
                const bool seenAlready =
                    std::any_of(after->rows.begin(), after->rows.end(),
                                [&](const Seen& seen) { return seen.pid == late[i]; });
                if (!seenAlready) {
                    going = look(late[i], before ? before->find(late[i]) : nullptr);
                }
            }
            std::sort(after->rows.begin(), after->rows.end(),
                      [](const Seen& a, const Seen& b) { return a.pid < b.pid; });
        }
        // A walk stopped early keeps what earlier ones saw beyond the point it reached.
        if (stoppedAt && before) {
            for (const Seen& seen : before->rows) {
                if (seen.pid > *stoppedAt &&
                    !std::binary_search(
                        after->rows.begin(), after->rows.end(), seen,
                        [](const Seen& a, const Seen& b) { return a.pid < b.pid; })) {
                    Seen kept = seen;
                    if (kept.image == Image::None) {
                        kept.nameOffset = static_cast<uint32_t>(after->names.size());
                        after->names += before->nameOf(seen);
                    }
                    after->rows.push_back(kept);
                }
            }
            std::sort(after->rows.begin(), after->rows.end(),
                      [](const Seen& a, const Seen& b) { return a.pid < b.pid; });
        }
        const std::lock_guard lock(state_->mutex);
        state_->snapshot = std::move(after);
        return Outcome::Ok;
    });
}

std::optional<uint64_t> ProcessTable::startTimeSeen(int32_t pid) const {
    const std::shared_ptr<const Snapshot> snapshot = state_->current();
    const Seen* seen = snapshot ? snapshot->find(pid) : nullptr;
    if (seen == nullptr || seen->startTime == kNoStartTime) {
        return std::nullopt;
    }
    return seen->startTime;
}

Outcome ProcessTable::commandLine(int32_t pid, std::wstring& text) {
    return guarded([&] {
        if (pid <= 0 || state_->proc < 0) {
            return pid <= 0 ? Outcome::NotFound : Outcome::Other;
        }
        std::string bytes;
        if (const int error =
                readProcFile(state_->proc, ProcPath(pid, "cmdline"), bytes, kLongestCommandLine);
            error != 0) {
            return outcomeOfErrno(error);
        }
        if (bytes.empty()) {
            // No command line: a kernel thread (an empty text), or a zombie (it has ended).
            std::string statText;
            StatFields stat;
            if (const int error =
                    readProcFile(state_->proc, ProcPath(pid, "stat"), statText, 1 << 16, 1024);
                error != 0) {
                return outcomeOfErrno(error);
            }
            if (!parseStat(statText, stat)) {
                return Outcome::Other;
            }
            if (stat.ended()) {
                return Outcome::Gone;
            }
            text.clear();
            return Outcome::Ok;
        }
        // Wine rewrites its arguments in place and leaves the rest of their space empty, so a
        // Wine program's trailing empty arguments are that space, not arguments.
        std::string image;
        const bool wine = readProcLink(state_->proc, ProcPath(pid, "exe"), image) == 0 &&
                          isWineLoader(unixFileName(withoutDeletedSuffix(image)));
        std::vector<std::string_view> arguments;
        std::string_view rest(bytes);
        while (!rest.empty()) {
            const auto nul = rest.find('\0');
            arguments.push_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(nul + 1);
        }
        if (wine) {
            while (!arguments.empty() && arguments.back().empty()) {
                arguments.pop_back();
            }
        }
        std::wstring joined;
        std::wstring argument;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (i > 0) {
                joined += L' ';
            }
            assignWide(argument, arguments[i]);
            appendArgument(joined, argument, i == 0);
        }
        text = std::move(joined);
        return Outcome::Ok;
    });
}

Outcome ProcessTable::terminate(int32_t pid, Termination& what) {
    return terminate(pid, std::nullopt, what);
}

Outcome ProcessTable::terminateStartedAt(int32_t pid, uint64_t startTime, Termination& what) {
    return terminate(pid, startTime, what);
}

Outcome ProcessTable::terminate(int32_t pid, std::optional<uint64_t> startTime, Termination& what) {
    return guarded([&] {
        const uint64_t callBegan = state_->clock.now();
        if (pid <= 0) {
            return Outcome::NotFound;
        }
        if (state_->proc < 0) {
            return Outcome::Other;
        }
        const std::shared_ptr<const Snapshot> snapshot = state_->current();
        const Seen* seen = snapshot ? snapshot->find(pid) : nullptr;

        // Whether the process that holds the pid now, started at `started`, is the one meant:
        // the start time given; else what the listing saw (the start time it recorded, or any
        // process that had started before the listing looked, since a pid has one process at a
        // time); else one that started no later than this call.
        const auto isTheOneMeant = [&](uint64_t started) {
            if (startTime) {
                return started == *startTime;
            }
            if (seen != nullptr) {
                return (seen->startTime != kNoStartTime && started == seen->startTime) ||
                       started < seen->seenTick;
            }
            return started <= callBegan;
        };
        const auto readStat = [&](StatFields& stat) -> Outcome {
            std::string text;
            if (const int error =
                    readProcFile(state_->proc, ProcPath(pid, "stat"), text, 1 << 16, 1024);
                error != 0) {
                return outcomeOfErrno(error);
            }
            return parseStat(text, stat) && stat.startTime != kNoStartTime ? Outcome::Ok
                                                                           : Outcome::Other;
        };

        if (!state_->noPidfd.load(std::memory_order_relaxed)) {
            const Fd pidfd(pidfdOpen(pid));
            if (pidfd.get() < 0) {
                const int error = errno;
                switch (error) {
                    case ESRCH:
                    case ENOENT:  // a thread's id, not a process's
                    case EINVAL:
                        return Outcome::NotFound;
                    case ENOSYS:
                    case EPERM:  // a sandbox that refuses the call
                        state_->noPidfd.store(true, std::memory_order_relaxed);
                        break;
                    default:
                        return Outcome::Other;
                }
            } else {
                // The pidfd pins the process: the stat read while it still runs is its own.
                StatFields stat;
                const Outcome read = readStat(stat);
                if (pidfdEndedWithin(pidfd.get(), 0)) {
                    return Outcome::Gone;
                }
                if (read != Outcome::Ok) {
                    return read == Outcome::NotFound ? Outcome::Gone : read;
                }
                if (!isTheOneMeant(stat.startTime)) {
                    return Outcome::Gone;  // another process holds the pid now
                }
                if (pidfdSendKill(pidfd.get()) != 0) {
                    const int error = errno;
                    if (error == ESRCH) {
                        return Outcome::Gone;
                    }
                    if (error != ENOSYS) {
                        return outcomeOfErrno(error);
                    }
                    // The pidfd opens but cannot signal: a signal by pid, to the process that
                    // the pidfd shows still runs.
                    if (pidfdEndedWithin(pidfd.get(), 0)) {
                        return Outcome::Gone;
                    }
                    if (::kill(pid, SIGKILL) != 0) {
                        return errno == ESRCH ? Outcome::Gone : outcomeOfErrno(errno);
                    }
                }
                what = pidfdEndedWithin(pidfd.get(), kTerminationWaitMs) ? Termination::Ended
                                                                         : Termination::Survived;
                return Outcome::Ok;
            }
        }

        // Without pidfd: the same checks by pid. The pid could pass to another process between
        // the check and the signal; the system offers nothing to close that gap.
        StatFields stat;
        if (const Outcome read = readStat(stat); read != Outcome::Ok) {
            return read;
        }
        if (stat.ended()) {
            return Outcome::Gone;
        }
        if (seen == nullptr && threadGroupOf(state_->proc, pid) != pid) {
            return Outcome::NotFound;  // a thread's id
        }
        if (!isTheOneMeant(stat.startTime)) {
            return Outcome::Gone;
        }
        if (::kill(pid, SIGKILL) != 0) {
            return errno == ESRCH ? Outcome::Gone : outcomeOfErrno(errno);
        }
        const uint64_t killedStart = stat.startTime;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminationWaitMs);
        for (;;) {
            StatFields now;
            const Outcome read = readStat(now);
            if (read == Outcome::NotFound || now.ended() ||
                (read == Outcome::Ok && now.startTime != killedStart)) {
                what = Termination::Ended;
                return Outcome::Ok;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                what = Termination::Survived;
                return Outcome::Ok;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

}  // namespace TALVO
