#include "program/ProgramEnvironment.h"

namespace p2pdetect::program {

Utf8Arguments::Utf8Arguments(int argc, char** argv) : strings_(argv, argv + argc) {
    for (std::string& argument : strings_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

void useBinaryStandardStreams() {}

std::filesystem::path programDirectory() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace p2pdetect::program
