// What a POSIX system tells of itself for the provenance: the host's name, /etc/machine-id,
// os-release's PRETTY_NAME, uname's release, and the effective user.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Provenance.h"

namespace p2phost {

namespace {

// The system's own files, read as any file from outside is: never through a link (a planted
// one could lead anywhere), never blocking (a FIFO in their place), and only so far.
constexpr std::size_t kLongestSystemFile = std::size_t{64} << 10;

// The file's content; none where it is absent, is a link or no regular file, or is longer than
// `limit` (`error`: the errno of an open that failed, else 0).
std::optional<std::string> readSystemFile(const char* path, std::size_t limit, int& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string read(limit + 1, '\0');
        std::size_t got = 0;
        while (got < read.size()) {
            const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got <= limit) {
            read.resize(got);
            text = std::move(read);
        }
    }
    ::close(fd);
    error = 0;
    return text;
}

std::optional<std::string> readSystemFile(const char* path, std::size_t limit) {
    int error = 0;
    return readSystemFile(path, limit, error);
}

// 32 lower-case hexadecimal digits and a newline, as systemd writes it.
std::optional<std::string> machineId() {
    std::optional<std::string> text = readSystemFile("/etc/machine-id", 64);
    if (!text) {
        return std::nullopt;
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) {
        text->pop_back();
    }
    const bool id = text->size() == 32 && std::all_of(text->begin(), text->end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    });
    return id ? text : std::nullopt;
}

// A value of os-release: NAME=VALUE, the value in quotes or bare, quotes and backslashes escaped.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != '=') {
            continue;
        }
        line.remove_prefix(name.size() + 1);
        const bool quoted = line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                            line.back() == line.front();
        if (quoted) {
            line = line.substr(1, line.size() - 2);
        }
        std::string value;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (quoted && line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            value += line[i];
        }
        return value;
    }
    return std::nullopt;
}

// /etc/os-release, else /usr/lib/os-release (where /etc/os-release is a link to it, as the
// format's own fallback).
std::optional<std::string> osName() {
    int error = 0;
    std::optional<std::string> text = readSystemFile("/etc/os-release", kLongestSystemFile, error);
    if (!text && (error == ELOOP || error == ENOENT)) {
        text = readSystemFile("/usr/lib/os-release", kLongestSystemFile);
    }
    if (!text) {
        return std::nullopt;
    }
    std::optional<std::string> pretty = osReleaseValue(*text, "PRETTY_NAME");
    return pretty && !pretty->empty() ? pretty : std::nullopt;
}

std::string userName(uid_t uid) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr &&
            found->pw_name[0] != '\0') {
            return found->pw_name;
        }
        return std::to_string(uid);
    }
}

}  // namespace

SystemFacts systemFacts() {
    SystemFacts facts;
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        facts.hostName = host.data();
    }
    facts.machineId = machineId();
    facts.osName = osName();
    utsname system{};
    if (::uname(&system) == 0) {
        facts.osVersion = system.release;
    }
    facts.userName = userName(::geteuid());
    facts.privileged = ::geteuid() == 0;
    return facts;
}

}  // namespace p2phost
