// The Win32 platform's state, and the live platform of a Windows build.
#include "Win32.h"

namespace TALVO {

Win32Platform::Win32Platform() : state_(std::make_unique<State>()) {
    win32::systemFunctions();  // looked up once, before any primitive runs
}

Win32Platform::~Win32Platform() = default;

std::shared_ptr<Platform> openLivePlatform(std::string& error) {
    try {
        return std::make_shared<Win32Platform>();
    } catch (const std::exception& failure) {
        error = std::string("the Windows platform could not be set up: ") + failure.what();
        return nullptr;
    }
}

std::shared_ptr<Platform> openInstallationPlatform(const std::filesystem::path&, std::string& error,
                                                   bool& unsupported) {
    error =
        "the Windows build scans the machine it runs on; a Wine prefix or a Windows volume "
        "is read by the Linux build";
    unsupported = true;
    return nullptr;
}

}  // namespace TALVO
