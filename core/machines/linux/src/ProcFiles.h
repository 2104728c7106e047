// The files of /proc that the process table reads: their paths below /proc, whole reads of them
// and the targets of their links, each failure told by its errno.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace TALVO::procfs {

// The most of a command line read (the system's argument space is a few MiB at most).
constexpr std::size_t kLongestCommandLine = std::size_t{16} << 20;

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
                 std::size_t first = 4096);

// The target of a link below `dir` into `target`: 0, or the errno of the failure.
int readProcLink(int dir, const ProcPath& path, std::string& target);
int readProcLink(int dir, const char* leaf, std::string& target);

// Reads the file `leaf` below `dir` to its end into `content` (up to `limit` bytes), however many
// reads it gives it in (a long file of /proc such as maps comes a page at a time); opened
// without waiting. 0, or the errno of the failure.
int readWholeProcFile(int dir, const char* leaf, std::string& content, std::size_t limit);

// Whether the errno of a read below /proc says that the file, or its process, is not there.
bool isMissing(int error);

}  // namespace TALVO::procfs
