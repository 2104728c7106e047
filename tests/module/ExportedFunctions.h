// The functions that a built shared library exports, read from its file as a loader reads them:
// the dynamic symbol table of an ELF library, the export table of a Windows DLL. One source file
// per format (ExportedFunctionsElf.cpp, ExportedFunctionsPe.cpp), chosen by CMake.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace p2ptest {

// A value of type T at `offset` of a file's bytes; none when it would reach past their end.
template <class T>
std::optional<T> readAt(const std::string& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// What exportedFunctions reads, for messages ("a 64-bit ELF shared library").
extern const char* const kSharedLibraryFormat;

// The names under which the library at `path` exports functions (not data), as a host looks
// them up; null when the file cannot be read as such a library.
std::optional<std::set<std::string>> exportedFunctions(const std::string& path);

}  // namespace p2ptest
