// The names of processes' images and arguments, and their conversion to wide text.
#include "ProcessNames.h"

#include "TALVO/Text.h"

namespace TALVO::procfs {

namespace {

// What /proc/PID/exe shows after the image's path when the file was removed or replaced.
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

void assignWide(std::wstring& out, std::string_view bytes) {
    out.clear();
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = wideFromUnixName(bytes);
            return;
        }
    }
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out.push_back(static_cast<wchar_t>(c));
    }
}

std::string_view withoutDeletedSuffix(std::string_view image) {
    if (image.size() > kDeletedSuffix.size() && image.ends_with(kDeletedSuffix)) {
        image.remove_suffix(kDeletedSuffix.size());
    }
    return image;
}

std::string_view unixFileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view anyFileName(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isWineLoader(std::string_view fileName) {
    return fileName == "wine" || fileName == "wine64" || fileName == "wine-preloader" ||
           fileName == "wine64-preloader";
}

std::string_view firstArgument(std::string_view commandLine) {
    return commandLine.substr(0, commandLine.find('\0'));
}

}  // namespace TALVO::procfs
