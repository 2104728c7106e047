// Not written yet: no Windows volume can be opened.
#include "TALVO/LinuxPlatform.h"

namespace TALVO {

std::shared_ptr<WindowsInstallation> openWindowsVolume(const std::filesystem::path& mountPoint,
                                                       std::string& error) {
    error = "reading the Windows volume '" + mountPoint.string() + "' is not written yet";
    return nullptr;
}

}  // namespace TALVO
