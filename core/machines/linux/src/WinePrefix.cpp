// A Wine prefix: the local machine's registry from system.reg, the current user's from user.reg
// (both read once, when the prefix is opened; WineRegistryFile.h), and the drive letters of
// dosdevices.
//
// Views of the local machine. On a 64-bit prefix ("#arch=win64" in system.reg) the 64-bit view
// is the keys as the file holds them, and the 32-bit view is the one Wine gives a 32-bit
// program: walking a path from the root, at every key that has a subkey Wow6432Node the walk
// goes on in that subkey (unless the path names Wow6432Node itself there), the key opened
// included; so Software\X of the 32-bit view is Software\Wow6432Node\X, and Software itself
// lists the 32-bit keys. The keys that both views share are the links that Wine writes for them
// (Software\Wow6432Node\Microsoft\Windows\CurrentVersion\App Paths is a link to the 64-bit one):
// every link on a path is followed, to a target in the same file, in its 64-bit form, at most
// 16 links per opening (a link that leads to itself or out of the file is NotFound). The
// default view is the 32-bit one: the view the Win32 platform shows our 32-bit module under
// Wine. On a 32-bit prefix the one view is the default and the 64-bit one, and the 32-bit view
// is NotFound, as the Win32 platform answers on a 32-bit Windows, for both roots.
//
// The current user: every view of a 64-bit prefix is the keys as user.reg holds them (links
// followed). A missing user.reg is a current user without keys; one that cannot be read, or is
// no registry file, refuses the prefix, as a system.reg that is missing or unreadable does. The
// current user's keys are owned by the account that owns user.reg (its name, or its number
// where it has none), the user Wine runs as.
// What the files hold is what Wine last wrote out: the volatile keys that its server keeps only
// in memory, and changes it has not written yet, are not seen; whether the server ran when the
// files were read is told (WineServer.h).
//
// Prefixes without "#arch" (made by an old Wine) are 64-bit when drive_c/windows/syswow64 exists.
//
// Drive letters: the entries "a:" ... "z:" of dosdevices (WineDrives.h), read when the prefix is
// opened; an entry that leads to no folder is a drive whose paths all fail.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "MachineFile.h"
#include "Posix.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "WineDrives.h"
#include "WineRegistryFile.h"
#include "WineRegistryWalk.h"
#include "WineServer.h"
#include "input/BoundedInput.h"
#include "machine/Guarded.h"

namespace TALVO {

namespace input = p2pdetect::input;

namespace {

using wine::RegistryHive;
using KeyId = RegistryHive::KeyId;

// Where each file's keys lie when its header does not say.
constexpr std::wstring_view kMachineHive = L"REGISTRY\\Machine";

enum class FileRead : uint8_t { Ok, Missing, Failed };

// Reads a registry file whole, through the descriptor that was checked to be a regular file no
// larger than the limit, its header line first; `owner` is the account that owns it.
FileRead readRegistryFile(const std::filesystem::path& file, std::string& text, uid_t& owner,
                          std::string& error) {
    const std::string name = "'" + file.string() + "'";
    int descriptor = -1;
    struct stat info {};
    std::string why;
    const machinefile::Opened opened = machinefile::openRegular(file, descriptor, info, why);
    const posix::Fd fd(descriptor);
    if (opened != machinefile::Opened::Ok) {
        error = "cannot read " + name + ": " + why;
        return opened == machinefile::Opened::Missing ? FileRead::Missing : FileRead::Failed;
    }
    const std::size_t limit = input::effectiveLimit(input::kWineRegistryFileLimit);
    const auto tooLarge = [&] {
        error = "cannot read " + name + ": it is larger than the limit of " +
                input::sizeText(limit) + " for a Wine registry file";
        return FileRead::Failed;
    };
    if (static_cast<uintmax_t>(info.st_size) > limit) {
        return tooLarge();
    }
    owner = info.st_uid;
    text.assign(wine::registryHeaderProbe(), '\0');
    std::size_t got = 0;
    if (!machinefile::readAt(fd.get(), 0, text.data(), text.size(), got, why)) {
        error = "cannot read " + name + ": " + why;
        return FileRead::Failed;
    }
    text.resize(got);
    if (!wine::checkRegistryHeader(text, got < wine::registryHeaderProbe(), file.string(), error)) {
        return FileRead::Failed;
    }
    // The rest, to the end of the file or one byte past the limit: a file that grew after its
    // fstat is still bounded.
    std::size_t room = std::min(limit, std::max(static_cast<std::size_t>(info.st_size), got)) + 1;
    for (;;) {
        text.resize(room);
        std::size_t more = 0;
        if (!machinefile::readAt(fd.get(), got, text.data() + got, room - got, more, why)) {
            error = "cannot read " + name + ": " + why;
            return FileRead::Failed;
        }
        got += more;
        if (got < room) {
            break;  // the end of the file
        }
        if (got > limit) {
            return tooLarge();
        }
        room = std::min(limit, 2 * room) + 1;
    }
    text.resize(got);
    return FileRead::Ok;
}

// The name of an account, or its number where it has none.
std::wstring accountName(uid_t uid) {
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return CStringUtils::StringToWString(found->pw_name);
    }
    return std::to_wstring(uid);
}

// A registry file's keys, where they lie, and whose they are.
struct Hive : wine::PlacedHive {
    std::shared_ptr<const std::wstring> owner;  // whose keys they are; null: no user's
};

class PrefixKey final : public RegistryKey {
  public:
    PrefixKey(std::shared_ptr<const RegistryHive> tree, KeyId key,
              std::shared_ptr<const std::wstring> owner)
        : tree_(std::move(tree)), key_(key), owner_(std::move(owner)) {}

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        return guarded([&] {
            names.clear();
            const std::vector<KeyId>& subkeys = tree_->subkeys(key_);
            names.reserve(subkeys.size());
            for (const KeyId subkey : subkeys) {
                names.push_back(tree_->name(subkey));
            }
            return Outcome::Ok;
        });
    }

    // REG_SZ and REG_EXPAND_SZ as the Win32 platform reads them: the stored text unexpanded,
    // NULs within it kept, those at its end (the terminator) dropped, and an odd last byte
    // left out.
    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        return guarded([&] {
            if (valueName.find(L'\0') != std::wstring::npos) {
                return Outcome::NotFound;
            }
            const wine::RegistryValue* stored = tree_->value(key_, valueName);
            if (stored == nullptr ||
                (stored->type != wine::kRegString && stored->type != wine::kRegExpandString)) {
                return Outcome::NotFound;
            }
            value = wine::storedText(stored->data);
            return Outcome::Ok;
        });
    }

    std::optional<std::wstring> owner() const override {
        return owner_ ? std::optional<std::wstring>(*owner_) : std::nullopt;
    }

  private:
    std::shared_ptr<const RegistryHive> tree_;
    KeyId key_;
    std::shared_ptr<const std::wstring> owner_;
};

class WinePrefix final : public WindowsInstallation {
  public:
    WinePrefix(std::filesystem::path prefix, Hive machine, Hive user, bool win64,
               std::shared_ptr<const WineDrives> drives, std::optional<RegistryLag> lag)
        : prefix_(std::move(prefix)),
          machine_(std::move(machine)),
          user_(std::move(user)),
          win64_(win64),
          drives_(std::move(drives)),
          lag_(std::move(lag)) {}

    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override {
        return guarded([&] {
            if (view == RegistryView::Bits32 && !win64_) {
                return Outcome::NotFound;  // the one view is the 64-bit one: seen once
            }
            if (path.find(L'\0') != std::wstring::npos) {
                return Outcome::NotFound;
            }
            const bool machine = root == RegistryRootKey::LocalMachine;
            const Hive& hive = machine ? machine_ : user_;
            const bool view32 = machine && win64_ && view != RegistryView::Bits64;
            const KeyId found = hive.open(path, view32);
            if (found == RegistryHive::kNoKey) {
                return Outcome::NotFound;
            }
            key = std::make_unique<PrefixKey>(hive.tree, found, hive.owner);
            return Outcome::Ok;
        });
    }

    Outcome resolvePath(const std::wstring& windowsPath, std::filesystem::path& file) override {
        return guarded([&] { return drives_->resolve(windowsPath, file); });
    }

    std::shared_ptr<const WineDrives> wineDrives() const override { return drives_; }
    bool runsHere() const override { return true; }
    std::string description() const override { return "Wine prefix " + prefix_.string(); }
    std::optional<RegistryLag> registryLag() const override { return lag_; }
    // The files were read once, when the prefix was opened: what its keys answer never changes.
    std::optional<uint64_t> registryVersion() const override { return 0; }

  private:
    std::filesystem::path prefix_;
    Hive machine_;
    Hive user_;
    bool win64_;
    std::shared_ptr<const WineDrives> drives_;
    std::optional<RegistryLag> lag_;
};

// Reads one registry file into a hive; a missing file is an empty hive when `optional`. With
// `owned`, the hive's keys are owned by the file's owner.
bool readHive(const std::filesystem::path& file, bool optional, bool owned,
              std::wstring_view defaultPlace, Hive& hive, std::string& error) {
    auto tree = std::make_shared<RegistryHive>();
    std::string text;
    uid_t owner = 0;
    switch (readRegistryFile(file, text, owner, error)) {
        case FileRead::Ok:
            if (!wine::readRegistryText(std::move(text), file.string(), *tree, error)) {
                return false;
            }
            if (owned) {
                hive.owner = std::make_shared<const std::wstring>(accountName(owner));
            }
            break;
        case FileRead::Missing:
            if (!optional) {
                return false;
            }
            error.clear();
            break;
        case FileRead::Failed:
            return false;
    }
    hive.place = tree->relativeTo().empty() ? std::wstring(defaultPlace) : tree->relativeTo();
    hive.tree = std::move(tree);
    return true;
}

}  // namespace

std::shared_ptr<WindowsInstallation> openWinePrefix(const std::filesystem::path& prefix,
                                                    std::string& error) {
    try {
        // Before the files are read: a server that runs now may not have written them out.
        std::optional<RegistryLag> lag =
            wine::registryLagOf(wine::findWineServer(prefix, wine::defaultServerSearch()), prefix);
        Hive machine;
        if (!readHive(prefix / "system.reg", false, false, kMachineHive, machine, error)) {
            error = "'" + prefix.string() + "' is no readable Wine prefix: " + error;
            return nullptr;
        }
        Hive user;
        if (!readHive(prefix / "user.reg", true, true, {}, user, error)) {
            error = "'" + prefix.string() + "' is no readable Wine prefix: " + error;
            return nullptr;
        }
        bool win64 = machine.tree->arch() == wine::HiveArch::Win64;
        if (machine.tree->arch() == wine::HiveArch::Unknown) {
            std::error_code ignored;
            win64 =
                std::filesystem::is_directory(prefix / "drive_c" / "windows" / "syswow64", ignored);
        }
        error.clear();
        return std::make_shared<WinePrefix>(prefix, std::move(machine), std::move(user), win64,
                                            std::make_shared<const WineDrives>(prefix),
                                            std::move(lag));
    } catch (const std::bad_alloc&) {
        error = "'" + prefix.string() + "' is no readable Wine prefix: out of memory";
    } catch (const std::exception& failure) {
        error = "'" + prefix.string() + "' is no readable Wine prefix: " + failure.what();
    }
    return nullptr;
}

}  // namespace TALVO
