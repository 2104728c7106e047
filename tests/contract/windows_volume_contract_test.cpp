// The contract of the platform primitives on the Linux platform over a Windows volume that the
// test writes: the registry facts in the SOFTWARE hive of a 64-bit Windows and in one user's
// NTUSER.DAT (written with libhivex), the fact files on the volume, which is drive C:. Nothing
// runs on an offline volume: the platform lists no process.
#include <memory>
#include <string>

#include "contract/LinuxContract.h"
#include "linux/support/HiveWriter.h"

namespace TALVO::contract {
namespace windows_volume_contract_test {

class VolumeEnvironment final : public linux_contract::InstallationEnvironment {
  public:
    VolumeEnvironment()
        : InstallationEnvironment("volume/contract", "nothing runs on an offline Windows volume",
                                  "a volume's hives are read once, when it is opened") {
        const std::filesystem::path root = scratch_.path() / "volume";
        const std::filesystem::path software = root / "Windows/System32/config/SOFTWARE";
        const std::filesystem::path user = root / "Users/ann/NTUSER.DAT";
        std::filesystem::create_directories(software.parent_path());
        std::filesystem::create_directories(user.parent_path());
        {
            p2ptest::HiveWriter machine(software);
            p2ptest::HiveWriter users(user);
            for (const KeyFact& key : registryFacts(tag())) {
                // The SOFTWARE hive's root is HKEY_LOCAL_MACHINE\SOFTWARE; its 32-bit view of a
                // 64-bit Windows is the hive's Wow6432Node.
                std::wstring path = key.path;
                if (key.place != KeyPlace::User) {
                    path = path.substr(path.find(L'\\') + 1);
                    if (key.place == KeyPlace::Machine32) {
                        path = L"Wow6432Node\\" + path;
                    }
                }
                p2ptest::HiveWriter& hive = key.place == KeyPlace::User ? users : machine;
                hive.key(path);
                for (const ValueFact& value : key.values) {
                    hive.value(path, value.name, static_cast<hive_type>(value.type()),
                               value.stored());
                }
            }
            EXPECT_TRUE(machine.commit());
            EXPECT_TRUE(users.commit());
        }

        std::string error;
        bool unsupported = false;
        platform_ = std::dynamic_pointer_cast<LinuxPlatform>(
            openInstallationPlatform(root, error, unsupported));
        EXPECT_NE(platform_, nullptr) << error;
    }
};

std::unique_ptr<Environment> openVolume() {
    return std::make_unique<VolumeEnvironment>();
}

P2P_PLATFORM_CONTRACT(WindowsVolume, openVolume);

}  // namespace windows_volume_contract_test
}  // namespace TALVO::contract
