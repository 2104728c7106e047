/*
 * Ties a dlopen handle to an object's lifetime: open wraps the handle, symbol looks names up in it
 * and the destructor closes it, so addresses from symbol must not outlive the object.
 */
#include <dlfcn.h>

#include "DynamicLibrary.h"

namespace p2phost {

DynamicLibrary::OpenResult DynamicLibrary::open(const std::filesystem::path& file) {
    // dlopen searches the library path for a name without a slash.
    const std::filesystem::path openPath = file.has_parent_path() ? file : "." / file;
    void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once, since dlerror clears the error it returns; a null here must not reach
        // std::string.
        const char* reason = dlerror();
        return {nullptr, reason != nullptr ? reason : "unknown reason"};
    }
    return {std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle)), {}};
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

void* DynamicLibrary::symbol(const std::string& name) const {
    dlerror();
    return dlsym(handle_, name.c_str());
}

}  // namespace p2phost
