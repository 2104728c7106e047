// The parsing of /proc/PID/stat, /proc/PID/status, /proc's entries and /proc/loadavg.
#include "ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include "Posix.h"
#include "ProcFiles.h"

namespace TALVO::procfs {

// Cuts the text at the comm's parentheses, then walks the space-separated fields after it. Success
// comes only at field 22, so a text that stops earlier gives false, perhaps with some of `fields`
// already written.
bool parseStat(std::string_view text, StatFields& fields) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // At least one character must follow ") ", which also keeps the substr below within the text.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close + 2 >= text.size()) {
        return false;
    }
    // With "42 (a) b) S 1", `open` is 3 and `close` 8, so the comm is the four characters "a) b".
    // It is a view into `text`, which must stay alive and unchanged while the comm is used.
    fields.comm = text.substr(open + 1, close - open - 1);
    std::string_view rest = text.substr(close + 2);
    // The pid and the comm are fields 1 and 2, so the first token of `rest` is field 3.
    for (int field = 3; field <= 22; ++field) {
        const auto end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        if (token.empty()) {
            return false;
        }
        if (field == 3) {
            fields.state = token.front();
        } else if (field == 9 || field == 20 || field == 22) {
            uint64_t value = 0;
            for (const char c : token) {
                // The bound is tested before multiplying, so the value cannot wrap. The largest
                // number accepted is 18446744073709551609, so a parsed start time never equals
                // kNoStartTime.
                if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
                    return false;
                }
                value = value * 10 + static_cast<uint64_t>(c - '0');
            }
            if (field == 9) {
                fields.flags = value;
            } else if (field == 20) {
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

int readStatText(int proc, int32_t pid, std::string& text) {
    return readProcFile(proc, ProcPath(pid, "stat"), text, 1 << 16, 1024);
}

namespace {

// The text after "\nNAME:" and the white space that follows it; empty when there is no such line.
std::string_view statusValue(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    for (;;) {
        at = text.find(name, at);
        if (at == std::string_view::npos) {
            return {};
        }
        // The name counts only at the start of a line and directly before a colon, so the same
        // letters inside another name or a value are passed over.
        if ((at == 0 || text[at - 1] == '\n') && text.size() > at + name.size() &&
            text[at + name.size()] == ':') {
            break;
        }
        at += name.size();
    }
    std::size_t i = at + name.size() + 1;
    // A newline is not skipped: a line without a value gives an empty view, not the next line's
    // text.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    const std::size_t end = text.find('\n', i);
    return text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

// The decimal number at the start of `text`, up to `limit`.
std::optional<uint64_t> leadingNumber(std::string_view text, uint64_t limit) {
    uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
        // Testing after each digit keeps the product small: with UINT32_MAX as limit it reaches at
        // most 42949672959. A limit near UINT64_MAX would let it wrap.
        if (value > limit) {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool parseStatus(std::string_view text, StatusFields& fields) {
    const std::string_view state = statusValue(text, "State");
    const std::optional<uint64_t> uid = leadingNumber(statusValue(text, "Uid"), UINT32_MAX);
    // A uid of 0 is a value and passes; only an absent or oversized one fails. Nothing is written
    // to `fields` before this test.
    if (state.empty() || !uid) {
        return false;
    }
    fields.state = state.front();
    fields.realUid = static_cast<uint32_t>(*uid);
    // Without a usable count the process has one thread, so ended() then depends on the state
    // alone.
    fields.threads = leadingNumber(statusValue(text, "Threads"), UINT32_MAX).value_or(1);
    return true;
}

std::optional<int32_t> threadGroupOf(int proc, int32_t pid) {
    std::string status;
    if (readProcFile(proc, ProcPath(pid, "status"), status, 1 << 16) != 0) {
        return std::nullopt;
    }
    const auto at = status.find("\nTgid:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // 6 is the length of "\nTgid:", whose newline ties the match to the start of a line.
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

std::optional<int32_t> pidOf(const char* name) {
    // This turns away the empty name, names such as "self", and leading zeros.
    if (*name < '1' || *name > '9') {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        // A value up to 214748364 may take one more digit and still fit 32 bits; the test after
        // the loop then refuses 2147483648 and 2147483649.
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

// Takes the text after the last space: "0.20 0.18 0.12 1/80 11206\n" gives 11206. An Observer
// without this mark recognises no process from the last listing.
std::optional<uint32_t> lastPidHandedOut(int proc) {
    char text[128];
    const posix::Fd fd(::openat(proc, "loadavg", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string_view line(text, static_cast<std::size_t>(n));
    // The trailing newline goes first, as it would otherwise fail the digit test below.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    const auto space = line.rfind(' ');
    const std::string_view last = space == std::string_view::npos ? line : line.substr(space + 1);
    // Nine digits make at most 999999999, so the loop below needs no overflow test.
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

}  // namespace TALVO::procfs
