// What the programs (p2pdetect, p2pdb) take from the system they run on: their arguments, their
// standard streams and their own location, alike on every platform. One source file per platform
// implements it (ProgramEnvironmentPosix.cpp, ProgramEnvironmentWindows.cpp), chosen by CMake.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace p2pdetect::program {

// The program's arguments as UTF-8 text, in the argc/argv form that the command-line parser
// takes. On Windows they come from the wide command line (the narrow argv of the C runtime is in
// the ANSI code page and loses what it cannot represent); elsewhere they are argv itself.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int argc() const { return static_cast<int>(strings_.size()); }
    // argc() arguments followed by a null pointer, valid as long as this object.
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Standard input, output and error carry bytes unchanged: on Windows they leave the C runtime's
// text mode, which writes "\n" as "\r\n" and ends input at a ^Z byte. Nothing to do elsewhere.
// Call before the first read or write.
void useBinaryStandardStreams();

// Keeps what the program holds in memory (the detection database key, a plaintext database) out
// of any dump of the process: on Linux the process is made undumpable (no core file, and no
// other process of its user may read its memory) and its core size limit set to 0; on Windows a
// crash ends the process at once, without the error dialog or Windows Error Reporting, and what
// still reaches the reporting (a fail-fast end) collects no heap. Call first thing in main.
void keepSecretsOutOfDumps();

// The directory that holds the running program's file; the current directory when the system
// does not say.
std::filesystem::path programDirectory();

}  // namespace p2pdetect::program
