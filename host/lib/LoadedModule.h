// The detection module, loaded at run time by path and bound by export name, as a host framework
// binds it. The host never links the module: every export of the export table is looked up
// under its plain name (DynamicLibrary.h) and kept with its function type.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DynamicLibrary.h"
#include "ExportTable.h"

namespace p2phost {

struct BoundExport {
    const ExportInfo* info;
    ExportFn fn;  // the export's function, never null
};

class LoadedModule {
  public:
    struct LoadResult {
        std::unique_ptr<LoadedModule> module;  // null on failure
        std::string error;                     // what went wrong, naming the file or the exports
    };

    // Loads the module and binds every export of the table; a module that lacks one is refused,
    // naming every missing export.
    static LoadResult load(const std::filesystem::path& file);

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::vector<BoundExport>& exports() const { return exports_; }
    const BoundExport* find(std::string_view name) const;
    // The method of that name; null when there is none or the export is not a method.
    p2pdetect::MethodFn method(std::string_view name) const;

  private:
    explicit LoadedModule(std::unique_ptr<DynamicLibrary> library) : library_(std::move(library)) {}

    std::unique_ptr<DynamicLibrary> library_;
    std::vector<BoundExport> exports_;
};

}  // namespace p2phost
