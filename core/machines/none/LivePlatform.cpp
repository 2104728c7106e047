// The live platform of a system for which the core has none yet.
#include "TALVO/Platform.h"

namespace TALVO {

std::shared_ptr<Platform> openLivePlatform(std::string& error) {
    error = "no live machine on this platform yet";
    return nullptr;
}

std::shared_ptr<Platform> openInstallationPlatform(const std::filesystem::path&, std::string& error,
                                                   bool& unsupported) {
    error = "this build reads no Windows installation from outside";
    unsupported = true;
    return nullptr;
}

}  // namespace TALVO
