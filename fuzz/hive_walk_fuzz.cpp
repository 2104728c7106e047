// libFuzzer target: registry hives read through the project's own code (Hive.cpp under
// WindowsVolume.cpp), over a volume whose SOFTWARE hive and whose one user's NTUSER.DAT are the
// fuzzer's bytes. The volume is opened, then the uninstall keys of every view of both roots are
// walked as the core's searches walk them: their subkeys listed, each opened and its values
// read; then every key below the local machine, breadth first, up to a bound. Besides the
// sanitizers' findings: a key that a listing names (a name without a separator, not empty) opens,
// unless the hive is damaged there (Other), and nothing is NotFound that was just listed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TALVO/LinuxPlatform.h"

namespace TALVO {
// The installation's own members live with the whole Linux platform (LinuxPlatform.cpp), which
// the target does not take in; the walk needs only these.
WindowsInstallation::~WindowsInstallation() = default;
bool WindowsInstallation::windowsPathOf(const std::string&, const std::string&,
                                        std::wstring&) const {
    return false;
}
}  // namespace TALVO

namespace {

using TALVO::Outcome;
using TALVO::RegistryKey;
using TALVO::RegistryRootKey;
using TALVO::RegistryView;

constexpr std::size_t kMostKeys = 256;
const wchar_t* const kValues[] = {L"DisplayName", L"DisplayVersion", L"InstallLocation",
                                  L"UninstallString", L""};

void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// A scratch volume, made once: its two hive files are rewritten for every input.
struct Volume {
    std::filesystem::path root;
    std::filesystem::path software;
    std::filesystem::path user;

    Volume() {
        char folder[] = "/tmp/p2pdetect-hive-fuzz-XXXXXX";
        check(::mkdtemp(folder) != nullptr);
        root = folder;
        software = root / "Windows" / "System32" / "config" / "SOFTWARE";
        user = root / "Users" / "fuzz" / "NTUSER.DAT";
        std::filesystem::create_directories(software.parent_path());
        std::filesystem::create_directories(user.parent_path());
    }
    ~Volume() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

void write(const std::filesystem::path& file, const uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(out.good());
}

// Lists `path` and opens each subkey it names, reading its values; returns the subkeys' paths.
std::vector<std::wstring> walkKey(TALVO::WindowsInstallation& windows, RegistryRootKey root,
                                  RegistryView view, const std::wstring& path) {
    std::vector<std::wstring> below;
    std::unique_ptr<RegistryKey> key;
    if (windows.openKey(root, view, path, key) != Outcome::Ok) {
        return below;
    }
    std::vector<std::wstring> names;
    if (key->subkeyNames(names) != Outcome::Ok) {
        check(names.empty());
        return below;
    }
    for (const std::wstring& name : names) {
        if (name.empty() || name.find(L'\\') != std::wstring::npos) {
            continue;
        }
        const std::wstring child = path.empty() ? name : path + L"\\" + name;
        std::unique_ptr<RegistryKey> opened;
        const Outcome outcome = windows.openKey(root, view, child, opened);
        check(outcome != Outcome::NotFound);
        if (outcome != Outcome::Ok) {
            continue;
        }
        for (const wchar_t* value : kValues) {
            std::wstring text;
            (void)opened->readString(value, text);
        }
        (void)opened->owner();
        below.push_back(child);
    }
    return below;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Volume volume;
    write(volume.software, data, size);
    write(volume.user, data, size);
    std::string error;
    const std::shared_ptr<TALVO::WindowsInstallation> windows =
        TALVO::openWindowsVolume(volume.root, error);
    if (!windows) {
        check(!error.empty());
        return 0;
    }
    (void)windows->description();
    const RegistryView views[] = {RegistryView::Default, RegistryView::Bits64,
                                  RegistryView::Bits32};
    for (const RegistryView view : views) {
        walkKey(*windows, RegistryRootKey::LocalMachine, view,
                L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        walkKey(*windows, RegistryRootKey::CurrentUser, view,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    }
    std::vector<std::wstring> pending{L"SOFTWARE"};
    for (std::size_t next = 0; next < pending.size() && next < kMostKeys; ++next) {
        for (std::wstring& child : walkKey(*windows, RegistryRootKey::LocalMachine,
                                           RegistryView::Bits64, pending[next])) {
            pending.push_back(std::move(child));
        }
    }
    return 0;
}
