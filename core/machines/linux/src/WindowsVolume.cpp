// A Windows system volume mounted on this machine, read offline: its registry hives and its
// files. Nothing of it runs here.
//
// The local machine is the SOFTWARE hive (Windows\System32\config\SOFTWARE, found ignoring
// case): HKEY_LOCAL_MACHINE\SOFTWARE is the hive's root key, and the local machine's root key
// lists SOFTWARE only (every other top-level key is NotFound). A hive with a Wow6432Node key
// under its root is a 64-bit Windows: its 64-bit view is the keys as they are, and its 32-bit
// view takes SOFTWARE and every key under it from SOFTWARE\Wow6432Node (the keys that 64-bit
// Windows shares between the views are not told apart). The default view is the 32-bit one,
// the view a 32-bit process sees. On a 32-bit Windows the default and the 64-bit views are the
// one view, and the 32-bit view is NotFound, so that a search over both views sees each key once.
//
// The current user: an offline volume has no current user, and an audit of it must see the
// per-user installations of every user. So the current user is every user's hive read as one:
// the NTUSER.DAT of each folder under Users (and under Documents and Settings, for Windows
// before Vista), in name order, folders that are symbolic links (the junctions "All Users",
// "Default User", and Documents and Settings itself on later Windows) skipped. A key exists when
// it exists in any user's hive; its subkeys are the union of theirs, each name once (ignoring
// case), in user order and each user's enumeration order; a value is the one of the first user
// whose key has a value of that name (also when it is no string). A user's part that cannot be
// read is passed over while another user's hive answers; Other only when none does. Every view
// of the current user is the same, but for the 32-bit view of a 32-bit Windows (NotFound). A user
// hive that cannot be opened (also an NTUSER.DAT that is a link, a FIFO or no file) fails every
// key of the current user, and description() and unreadableSources() name it and why. A current
// user's key is owned by the user (the profile folder's name) of the first hive that holds it,
// whose values come first.
//
// The hives are opened when the volume is opened, read-only (Hive.h), and each is closed when the
// installation and the last key opened in it are gone. The SOFTWARE hive stays open; of the user
// hives at most kOpenUserHives are open at once (each holds a descriptor), the others opened
// again on use, so that a volume of many users does not exhaust the descriptors. A scan of a
// volume of no more users reads each hive file once, however many keys it opens. Changes still
// in a hive's transaction logs (a Windows that was not shut down cleanly) are not seen.
//
// Its registry version (registryVersion) folds the stamps of the hive files it reads, so that the
// core keeps one reading of the uninstall entries across questions while no hive changes.
//
// Drive C: is the mount point; every other drive letter is NotFound.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "CaseInsensitivePath.h"
#include "Hive.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace TALVO {

namespace {

constexpr std::wstring_view kSoftware = L"SOFTWARE";
constexpr std::wstring_view kWow64Key = L"Wow6432Node";
constexpr std::size_t kOpenUserHives = 8;

// Where a key is in one hive, and the user whose hive it is (null: the local machine's).
struct KeyPart {
    std::shared_ptr<Hive> hive;
    Hive::Node node;
    std::shared_ptr<const std::wstring> user;
};

// A user hive that could not be opened, and why.
struct UnreadHive {
    std::filesystem::path file;
    std::string why;
};

// A user's hive and the name of the profile folder that holds it.
struct UserHive {
    std::shared_ptr<Hive> hive;
    std::shared_ptr<const std::wstring> user;
};

// A key of one hive, or of several read as one (the users' hives): the parts where it exists,
// in order.
class VolumeKey final : public RegistryKey {
  public:
    explicit VolumeKey(std::vector<KeyPart> parts) : parts_(std::move(parts)) {}

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        names.clear();
        if (parts_.size() == 1) {
            return parts_.front().hive->childNames(parts_.front().node, names);
        }
        // The names of every user's key: a part that cannot be listed fails the list, which
        // would otherwise miss that user's subkeys.
        std::unordered_set<std::wstring, IgnoreCaseHash, IgnoreCaseEqual> seen;
        std::vector<std::wstring> partNames;
        for (const KeyPart& part : parts_) {
            const Outcome listed = part.hive->childNames(part.node, partNames);
            if (listed != Outcome::Ok) {
                names.clear();
                return listed;
            }
            for (std::wstring& name : partNames) {
                if (seen.insert(name).second) {
                    names.push_back(std::move(name));
                }
            }
        }
        return Outcome::Ok;
    }

    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        if (valueName.find(L'\0') != std::wstring::npos) {
            return Outcome::NotFound;
        }
        // The first user's value that exists; a part that cannot be read before it fails the
        // read, as its value would come first.
        for (const KeyPart& part : parts_) {
            bool exists = false;
            std::wstring text;
            const Outcome read = part.hive->readString(part.node, valueName, text, exists);
            if (exists || read != Outcome::NotFound) {
                if (read == Outcome::Ok) {
                    value = std::move(text);
                }
                return read;
            }
        }
        return Outcome::NotFound;
    }

    std::optional<std::wstring> owner() const override {
        const std::shared_ptr<const std::wstring>& user = parts_.front().user;
        return user ? std::optional<std::wstring>(*user) : std::nullopt;
    }

  private:
    std::vector<KeyPart> parts_;  // never empty
};

// The local machine's root key: SOFTWARE, the one hive of it that is read, and no values.
class MachineRootKey final : public RegistryKey {
  public:
    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        names.assign(1, std::wstring(kSoftware));
        return Outcome::Ok;
    }
    Outcome readString(const std::wstring&, std::wstring&) override { return Outcome::NotFound; }
};

// The components of a key path; false for a path that can name no key (a NUL, an empty
// component). Trailing backslashes are ignored.
bool splitKeyPath(const std::wstring& path, std::vector<std::wstring_view>& components) {
    components.clear();
    std::wstring_view rest(path);
    while (!rest.empty() && rest.back() == L'\\') {
        rest.remove_suffix(1);
    }
    if (rest.find(L'\0') != std::wstring_view::npos) {
        return false;
    }
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(L'\\'), rest.size());
        if (end == 0) {
            return false;
        }
        components.push_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return true;
}

// Follows `components` from `node` down one hive.
Outcome walk(Hive& hive, Hive::Node node, const std::vector<std::wstring_view>& components,
             std::size_t first, Hive::Node& found) {
    for (std::size_t i = first; i < components.size(); ++i) {
        if (const Outcome step = hive.child(node, components[i], node); step != Outcome::Ok) {
            return step;
        }
    }
    found = node;
    return Outcome::Ok;
}

// Folds the stamp of the file at `file` (the link itself where it is one) into `version`.
bool foldStamp(const std::filesystem::path& file, uint64_t& version) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        return false;
    }
    for (const uint64_t part :
         {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<uint64_t>(info.st_size), static_cast<uint64_t>(info.st_ctim.tv_sec),
          static_cast<uint64_t>(info.st_ctim.tv_nsec), static_cast<uint64_t>(info.st_mtim.tv_sec),
          static_cast<uint64_t>(info.st_mtim.tv_nsec)}) {
        // splitmix64's finaliser over the running value and the part.
        uint64_t z = version + part + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        version = z ^ (z >> 31);
    }
    return true;
}

bool isSymlink(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// The users' hive files: each profile folder's NTUSER.DAT, folders in name order (ignoring
// case), Users before Documents and Settings.
std::vector<std::filesystem::path> userHiveFiles(const std::filesystem::path& mountPoint) {
    std::vector<std::filesystem::path> files;
    for (const std::wstring_view top : {L"Users", L"Documents and Settings"}) {
        std::filesystem::path folder;
        std::error_code error;
        if (resolveIgnoringCase(mountPoint, top, folder) != Outcome::Ok || isSymlink(folder) ||
            !std::filesystem::is_directory(folder, error)) {
            continue;
        }
        struct Profile {
            std::wstring key;  // the name in upper case, then as it is
            std::filesystem::path path;
        };
        std::vector<Profile> profiles;
        std::filesystem::directory_iterator it(folder, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            const std::filesystem::path& entry = it->path();
            std::error_code ignored;
            if (isSymlink(entry) || !std::filesystem::is_directory(entry, ignored)) {
                continue;
            }
            const std::wstring name = CStringUtils::StringToWString(entry.filename().string());
            profiles.push_back({upperCopy(name) + L'\0' + name, entry});
        }
        std::sort(profiles.begin(), profiles.end(),
                  [](const Profile& a, const Profile& b) { return a.key < b.key; });
        for (const Profile& profile : profiles) {
            // Whatever is there by that name: one that is no file is refused when it is opened,
            // and so named, rather than taken for a user without a hive.
            std::filesystem::path hive;
            if (resolveIgnoringCase(profile.path, L"NTUSER.DAT", hive) == Outcome::Ok) {
                files.push_back(std::move(hive));
            }
        }
    }
    return files;
}

class WindowsVolume final : public WindowsInstallation {
  public:
    WindowsVolume(std::filesystem::path mountPoint, std::shared_ptr<Hive> software,
                  std::optional<Hive::Node> wow64, std::vector<UserHive> users,
                  std::vector<UnreadHive> unreadUsers)
        : mountPoint_(std::move(mountPoint)),
          software_(std::move(software)),
          wow64_(wow64),
          users_(std::move(users)),
          unreadUsers_(std::move(unreadUsers)) {}

    Outcome openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                    std::unique_ptr<RegistryKey>& key) override {
        if (view == RegistryView::Bits32 && !wow64_) {
            return Outcome::NotFound;  // a 32-bit Windows: the one view is the 64-bit one
        }
        std::vector<std::wstring_view> components;
        components.reserve(8);  // an uninstall entry's path has 6: one allocation, not four
        if (!splitKeyPath(path, components)) {
            return Outcome::NotFound;
        }
        std::vector<KeyPart> parts;
        if (root == RegistryRootKey::LocalMachine) {
            if (components.empty()) {
                key = std::make_unique<MachineRootKey>();
                return Outcome::Ok;
            }
            if (!equalsIgnoreCase(components.front(), kSoftware)) {
                return Outcome::NotFound;
            }
            const bool bits32 = view != RegistryView::Bits64 && wow64_;
            Hive::Node node = 0;
            const Outcome found =
                walk(*software_, bits32 ? *wow64_ : software_->root(), components, 1, node);
            if (found != Outcome::Ok) {
                return found;
            }
            parts.push_back({software_, node, nullptr});
        } else {
            // The current user is every user of the volume at once: a key of theirs can be read
            // only when every user's hive can, or a key held by one that cannot would be missed.
            if (!unreadUsers_.empty()) {
                return Outcome::Other;
            }
            Outcome failure = Outcome::NotFound;
            for (const UserHive& user : users_) {
                Hive::Node node = 0;
                const Outcome found = walk(*user.hive, user.hive->root(), components, 0, node);
                if (found == Outcome::Ok) {
                    parts.push_back({user.hive, node, user.user});
                } else if (found != Outcome::NotFound) {
                    failure = found;
                }
            }
            // A walk that failed in one user's hive fails the whole key, as an unread hive does.
            if (failure != Outcome::NotFound || parts.empty()) {
                return failure;
            }
        }
        key = std::make_unique<VolumeKey>(std::move(parts));
        return Outcome::Ok;
    }

    Outcome resolvePath(const std::wstring& windowsPath, std::filesystem::path& file) override {
        wchar_t drive = 0;
        std::wstring_view rest;
        if (!splitDrivePath(windowsPath, drive, rest)) {
            return Outcome::Other;
        }
        if (drive != L'c') {
            return Outcome::NotFound;
        }
        return resolveIgnoringCase(mountPoint_, rest, file);
    }

    bool runsHere() const override { return false; }

    // The stamps of the hive files it reads (device, inode, size, time of change), folded into
    // one number: a hive written, replaced or removed since changes it. None when a stamp cannot
    // be read.
    std::optional<uint64_t> registryVersion() const override {
        uint64_t version = 0;
        if (!foldStamp(software_->file(), version)) {
            return std::nullopt;
        }
        for (const UserHive& user : users_) {
            if (!foldStamp(user.hive->file(), version)) {
                return std::nullopt;
            }
        }
        return version;
    }

    std::string description() const override {
        std::string text = "Windows volume " + mountPoint_.string();
        const std::vector<UnreadableSource> unread = unreadableSources();
        if (!unread.empty()) {
            text += " (user hives not read:";
            for (std::size_t i = 0; i < unread.size(); ++i) {
                text += (i == 0 ? " " : "; ") + unread[i].reason;
            }
            text += ")";
        }
        return text;
    }

    std::vector<UnreadableSource> unreadableSources() const override {
        std::vector<UnreadableSource> unread;
        for (const UnreadHive& hive : unreadUsers_) {
            unread.push_back({hive.file.string(), hive.why});
        }
        // A hive that was read, closed for another, and then could not be opened again.
        for (const UserHive& user : users_) {
            if (std::string why = user.hive->lastFailure(); !why.empty()) {
                unread.push_back({user.hive->file().string(), std::move(why)});
            }
        }
        return unread;
    }

  private:
    const std::filesystem::path mountPoint_;
    const std::shared_ptr<Hive> software_;
    const std::optional<Hive::Node> wow64_;  // SOFTWARE\Wow6432Node on a 64-bit Windows
    const std::vector<UserHive> users_;
    const std::vector<UnreadHive> unreadUsers_;
};

}  // namespace

std::shared_ptr<WindowsInstallation> openWindowsVolume(const std::filesystem::path& mountPoint,
                                                       std::string& error) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(mountPoint, ignored)) {
        error = "'" + mountPoint.string() + "' is no folder";
        return nullptr;
    }
    std::filesystem::path softwareFile;
    if (resolveIgnoringCase(mountPoint, L"Windows\\System32\\config\\SOFTWARE", softwareFile) !=
        Outcome::Ok) {
        error = "'" + mountPoint.string() +
                "' is no Windows volume: it has no Windows\\System32\\config\\SOFTWARE";
        return nullptr;
    }
    std::shared_ptr<Hive> software = Hive::open(softwareFile, error);
    if (!software) {
        return nullptr;
    }
    std::optional<Hive::Node> wow64;
    Hive::Node node = 0;
    switch (software->child(software->root(), kWow64Key, node)) {
        case Outcome::Ok:
            wow64 = node;
            break;
        case Outcome::NotFound:
            break;
        default:
            error = "the registry hive '" + softwareFile.string() +
                    "' is damaged: its keys "
                    "cannot be listed";
            return nullptr;
    }
    std::vector<UserHive> users;
    std::vector<UnreadHive> unreadUsers;
    const auto userPool = std::make_shared<HivePool>(kOpenUserHives);
    for (const std::filesystem::path& file : userHiveFiles(mountPoint)) {
        std::string why;
        if (std::shared_ptr<Hive> user = Hive::open(file, why, userPool)) {
            users.push_back({std::move(user),
                             std::make_shared<const std::wstring>(CStringUtils::StringToWString(
                                 file.parent_path().filename().string()))});
        } else {
            unreadUsers.push_back({file, std::move(why)});
        }
    }
    error.clear();
    return std::make_shared<WindowsVolume>(mountPoint, std::move(software), wow64, std::move(users),
                                           std::move(unreadUsers));
}

}  // namespace TALVO
