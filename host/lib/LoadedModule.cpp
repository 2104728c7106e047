/*
 * Binds a module's functions at run time in one pass over the export table, all or nothing. load
 * opens the library, looks up each name of the table and hands out a LoadedModule only when none
 * is missing; find and method then search the bound list. The bound functions live in the library
 * that the module owns, so they may be called only while the LoadedModule exists.
 */
#include "LoadedModule.h"

#include <algorithm>

#include "program/Utf8Path.h"

namespace p2phost {

LoadedModule::LoadResult LoadedModule::load(const std::filesystem::path& file) {
    const std::string path = p2pdetect::program::utf8Text(file);
    DynamicLibrary::OpenResult opened = DynamicLibrary::open(file);
    if (!opened.library) {
        return {nullptr, "cannot load the module " + path + ": " + opened.error};
    }
    std::unique_ptr<LoadedModule> module(new LoadedModule(std::move(opened.library)));
    // Misses are gathered instead of ending the loop, so that one message can name them all.
    std::string missing;
    for (const ExportInfo& info : exportTable()) {
        const std::string name(info.name);
        void* symbol = module->library_->symbol(name);
        if (symbol == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += name;
            continue;
        }
        // The alternative held by info.type supplies the function pointer type for the cast, so fn
        // holds the same kind of function that the table declares.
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
    // An export of another function type yields null here instead of being called with the wrong
    // signature.
    const auto* fn = std::get_if<p2pdetect::MethodFn>(&bound->fn);
    return fn != nullptr ? *fn : nullptr;
}

}  // namespace p2phost
