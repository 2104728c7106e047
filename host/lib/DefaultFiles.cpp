#include "DefaultFiles.h"

#include <system_error>

#include "program/ProgramEnvironment.h"
#include "program/Utf8Path.h"

namespace p2phost {

const char* const kModuleFileName = P2PDETECT_MODULE_FILE_NAME;

namespace {

// Where the installed layout keeps the module and the catalog, relative to the program's own
// folder (bin): the build compiles them in where the layout differs from the build folder's,
// which keeps everything beside the program.
#if defined(P2PDETECT_INSTALLED_MODULE_DIR)
const char* const kInstalledModuleDir = P2PDETECT_INSTALLED_MODULE_DIR;
#else
const char* const kInstalledModuleDir = nullptr;
#endif
#if defined(P2PDETECT_INSTALLED_DATA_DIR)
const char* const kInstalledDataDir = P2PDETECT_INSTALLED_DATA_DIR;
#else
const char* const kInstalledDataDir = nullptr;
#endif

std::string installedPlace(const char* directory) {
    return directory == nullptr ? std::string() : std::string(", else in ") + directory;
}

std::filesystem::path defaultFile(const char* installedDirectory, const std::string& name) {
    const std::filesystem::path program = programDirectory();
    const std::filesystem::path beside = program / name;
    if (installedDirectory == nullptr) {
        return beside;
    }
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    const std::filesystem::path installed =
        (program / p2pdetect::program::pathFromUtf8(installedDirectory) / name).lexically_normal();
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

}  // namespace

std::filesystem::path programDirectory() {
    return p2pdetect::program::programDirectory();
}

std::filesystem::path defaultCatalogFile() {
    return defaultFile(kInstalledDataDir, "products.json");
}

std::filesystem::path defaultModuleFile() {
    return defaultFile(kInstalledModuleDir, kModuleFileName);
}

std::string installedCatalogPlace() {
    return installedPlace(kInstalledDataDir);
}

std::string installedModulePlace() {
    return installedPlace(kInstalledModuleDir);
}

}  // namespace p2phost
