// Paths given as UTF-8 text, as the programs' arguments are (ProgramEnvironment.h), and paths
// shown as UTF-8 text in messages. A std::filesystem::path made from a plain std::string, and its
// string(), use the narrow encoding of the system: UTF-8 on Linux, the ANSI code page on Windows,
// where names outside it would be lost. These go through UTF-8 on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace p2pdetect::program {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace p2pdetect::program
