// A shared library loaded at run time by its path, and its exports looked up by name: dlopen and
// dlsym on POSIX systems, LoadLibraryW and GetProcAddress on Windows. One source file per
// platform implements it (DynamicLibraryPosix.cpp, DynamicLibraryWindows.cpp), chosen by CMake.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace p2phost {

class DynamicLibrary {
  public:
    struct OpenResult {
        std::unique_ptr<DynamicLibrary> library;  // null on failure
        std::string error;                        // the system's reason, when it failed
    };

    // Loads the library at `file`, resolving all of its own imports at once. A bare file name is
    // taken as a file of the current directory, never searched for on the library path.
    static OpenResult open(const std::filesystem::path& file);

    // Unloads it.
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of the export of that plain (undecorated) name; null when there is none.
    void* symbol(const std::string& name) const;

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}

    void* handle_;
};

}  // namespace p2phost
