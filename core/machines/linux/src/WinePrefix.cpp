// Not written yet: no Wine prefix can be opened.
#include "TALVO/LinuxPlatform.h"

namespace TALVO {

std::shared_ptr<WindowsInstallation> openWinePrefix(const std::filesystem::path& prefix,
                                                    std::string& error) {
    error = "reading the Wine prefix '" + prefix.string() + "' is not written yet";
    return nullptr;
}

}  // namespace TALVO
