// Runs a built program of the project as its users do: a child process with its own standard
// input, output and error, waited for to the end. Also a scratch directory per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program/Utf8Path.h"

namespace p2ptest {

struct ProgramRun {
    int status = -1;  // the exit status; 128 + the signal for a program that was killed
    std::string out;
    std::string err;
};

// The whole file; empty when it cannot be read.
inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::string bytes(error ? 0 : static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        const std::filesystem::path base = p2pdetect::program::pathFromUtf8(::testing::TempDir());
        std::random_device entropy;
        std::uniform_int_distribution<int> letter(0, 25);
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::string name = "p2pdetect-test-";
            for (int i = 0; i < 6; ++i) {
                name += static_cast<char>('a' + letter(entropy));
            }
            std::error_code error;
            // False, without an error, when the name is taken.
            if (std::filesystem::create_directory(base / name, error)) {
                path_ = base / name;
            } else if (error) {
                break;
            }
        }
        if (path_.empty()) {
            ADD_FAILURE() << "cannot create a scratch directory in " << ::testing::TempDir();
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of an entry as UTF-8 text, as the programs take it.
    std::string operator/(const std::string& name) const {
        return p2pdetect::program::utf8Text(path_ / p2pdetect::program::pathFromUtf8(name));
    }
    // Writes a file of the directory and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = path_ / p2pdetect::program::pathFromUtf8(name);
        writeFileBytes(file, content);
        return file;
    }
    // The names of the entries, hidden ones included.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.insert(p2pdetect::program::utf8Text(entry.path().filename()));
        }
        return names;
    }

  private:
    std::filesystem::path path_;
};

// Runs `program` with `args` (UTF-8), `input` on its standard input, and waits for it to end;
// its output and error go to files so that neither side can block on a full pipe. A program
// still running after a minute is killed, and the test fails. One source file per platform
// (ProgramRunPosix.cpp, ProgramRunWindows.cpp).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");

// Sets an environment variable, which programs started meanwhile inherit, for the life of the
// object; the variable is removed again afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value.c_str());
#else
        setenv(name_.c_str(), value.c_str(), 1);
#endif
    }
    ~ScopedEnvironment() {
#ifdef _WIN32
        _putenv_s(name_.c_str(), "");
#else
        unsetenv(name_.c_str());
#endif
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
};

#ifndef _WIN32
// Standard output that takes nothing: every write to it fails.
enum class LostOutput {
    FullDevice,  // /dev/full: ENOSPC
    ClosedPipe,  // a pipe whose read end is closed before the program starts: EPIPE, or SIGPIPE
};
// As runProgram, with standard output to `lost` (run.out stays empty). POSIX only.
ProgramRun runProgramLosingOutput(LostOutput lost, const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::string& input = "");
#endif

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace p2ptest
