// A host built against the installed headers and core library: it uses a class of the core,
// loads the installed module at run time as hosts do (it never links it), binds the version
// export by its plain name and prints the answers.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <TALVO/TALVOCore.h>
#include <p2pdetect/Exports.h>

#ifndef P2PDETECT_MODULE_FILE
#error "P2PDETECT_MODULE_FILE: the path of the installed module"
#endif

int main() {
    TALVO::typeProperty answer;
    answer.setVal(8700);
    int32_t value = 0;
    if (answer.getVal(value) != 0) {
        std::fprintf(stderr, "consumer: the core's typeProperty holds no integer\n");
        return 1;
    }
    std::wstring upper = L"Skype.exe";
    TALVO::CStringUtils::ToUpper(upper);
    std::printf("core: %d %s\n", static_cast<int>(value),
                TALVO::CStringUtils::WStringToString(upper).c_str());

    void* module = dlopen(P2PDETECT_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "consumer: %s\n", dlerror());
        return 1;
    }
    const auto version =
        reinterpret_cast<p2pdetect::MethodFn>(dlsym(module, "IP2P_GetModuleVersion"));
    if (version == nullptr) {
        std::fprintf(stderr, "consumer: no IP2P_GetModuleVersion in %s\n", P2PDETECT_MODULE_FILE);
        dlclose(module);
        return 1;
    }
    TALVO::typeProperty result;
    const int32_t status = version(0, 0, 0, nullptr, nullptr, &result);
    std::printf("module: %d %s\n", static_cast<int>(status),
                TALVO::CStringUtils::WStringToString(result.stringAnswer()).c_str());
    dlclose(module);
    return status == 0 ? 0 : 1;
}
