#include "program/ProgramEnvironment.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace p2pdetect::program {

Utf8Arguments::Utf8Arguments(int argc, char** argv) : strings_(argv, argv + argc) {
    for (std::string& argument : strings_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

void useBinaryStandardStreams() {}

void keepSecretsOutOfDumps() {
    // An undumpable process writes no core, wherever the system sends cores; the limit is for a
    // core file should the flag ever be set back (a change of credentials does that).
    const struct rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

std::filesystem::path programDirectory() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace p2pdetect::program
