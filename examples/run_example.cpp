// p2pdetect_example MACHINE.json PRODUCT_ID...
//
// Loads the module beside this program as a host framework does, binds its exports by name,
// puts the described machine in use and asks, for each product id, whether it is running.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"
#include "p2pdetect/Exports.h"

namespace {

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

}  // namespace

int main(int argc, char** argv) {
    // At least one id is required, so argc is 3 or more. Exit status 2 means bad arguments, 3 an
    // unusable machine description and 4 a module that could not be loaded or bound.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MACHINE.json PRODUCT_ID...\n", argv[0]);
        return 2;
    }
    const TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(argv[1]);
    if (!loaded.machine) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 3;
    }
    TALVO::useMachine(loaded.machine);

    // The link resolves to the running executable, so the module is found beside it whatever the
    // working directory.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::string modulePath = (self.parent_path() / "p2pdetect.so").string();
    // RTLD_NOW makes an unresolved symbol fail here instead of during a later call.
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
        return 4;
    }
    auto moduleVersion =
        reinterpret_cast<p2pdetect::MethodFn>(dlsym(module, "IP2P_GetModuleVersion"));
    // dlsym returns an untyped address, so the cast must match the export's real signature;
    // nothing checks it.
    auto isRunning = reinterpret_cast<p2pdetect::MethodFn>(dlsym(module, "GenericP2p_IsRunning"));
    if (moduleVersion == nullptr || isRunning == nullptr) {
        std::fprintf(stderr, "the module lacks an export: %s\n", dlerror());
        dlclose(module);
        return 4;
    }

    TALVO::typeProperty version;
    moduleVersion(0, 0, 0, nullptr, nullptr, &version);
    std::printf("module version %s\n\n", narrow(version.stringAnswer()).c_str());

    std::printf("%-10s  %-12s  %s\n", "product", "running", "status");
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long productId = std::strtol(argv[i], &end, 10);
        // The first test refuses text without a number, the second trailing characters: "12x"
        // stops at x. Rows already printed for earlier ids remain.
        if (end == argv[i] || *end != '\0') {
            std::fprintf(stderr, "not a product id: %s\n", argv[i]);
            dlclose(module);
            return 2;
        }
        // A new property for each id keeps one product's answer from showing up in the next row.
        TALVO::typeProperty result;
        const int32_t status =
            isRunning(static_cast<int32_t>(productId), 0, 0, nullptr, nullptr, &result);
        int32_t running = 0;
        // A negative status settles the row before getVal is tried; a non-integer result also
        // counts as no answer. Status 0 with integer 1 prints "yes".
        const char* answer = status < 0                   ? "(no answer)"
                             : result.getVal(running) < 0 ? "(no answer)"
                             : running != 0               ? "yes"
                                                          : "no";
        std::printf("%-10ld  %-12s  %d\n", productId, answer, status);
    }
    dlclose(module);
    return 0;
}
