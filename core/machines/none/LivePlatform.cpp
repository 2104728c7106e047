// The live platform of a system for which the core has none yet. It reads no Windows
// installation from outside either: the core's default openInstallationPlatform says so.
#include "TALVO/Platform.h"

namespace TALVO {

std::shared_ptr<Platform> openLivePlatform(std::string& error) {
    error = "no live machine on this platform yet";
    return nullptr;
}

}  // namespace TALVO
