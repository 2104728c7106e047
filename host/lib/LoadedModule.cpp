#include "LoadedModule.h"

#include <dlfcn.h>

#include <algorithm>

namespace p2phost {

LoadedModule::LoadResult LoadedModule::load(const std::filesystem::path& file) {
    const std::string path = file.string();
    // dlopen searches the library path for a bare name; a file given on the command line is
    // meant as a path.
    const std::string openPath = file.has_parent_path() ? path : "./" + path;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return {nullptr, "cannot load the module " + path + ": " +
                             (reason != nullptr ? reason : "unknown reason")};
    }
    std::unique_ptr<LoadedModule> module(new LoadedModule(handle));
    std::string missing;
    for (const ExportInfo& info : exportTable()) {
        const std::string name(info.name);
        dlerror();
        void* symbol = dlsym(handle, name.c_str());
        if (symbol == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += name;
            continue;
        }
        ExportFn fn = std::visit(
            [symbol](auto typed) -> ExportFn { return reinterpret_cast<decltype(typed)>(symbol); },
            info.type);
        module->exports_.push_back(BoundExport{&info, fn});
    }
    if (!missing.empty()) {
        const bool several = missing.find(',') != std::string::npos;
        return {nullptr,
                "the module " + path + " lacks the export" + (several ? "s " : " ") + missing};
    }
    return {std::move(module), {}};
}

LoadedModule::~LoadedModule() {
    dlclose(handle_);
}

const BoundExport* LoadedModule::find(std::string_view name) const {
    const auto it = std::find_if(exports_.begin(), exports_.end(),
                                 [name](const BoundExport& e) { return e.info->name == name; });
    return it == exports_.end() ? nullptr : &*it;
}

p2pdetect::MethodFn LoadedModule::method(std::string_view name) const {
    const BoundExport* bound = find(name);
    if (bound == nullptr) {
        return nullptr;
    }
    const auto* fn = std::get_if<p2pdetect::MethodFn>(&bound->fn);
    return fn != nullptr ? *fn : nullptr;
}

}  // namespace p2phost
