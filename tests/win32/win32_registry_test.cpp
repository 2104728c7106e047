// The Win32 platform's registry against the real system, beyond the contract that every
// platform keeps (tests/contract): whether the local machine keeps a 32-bit view apart.
#include <memory>
#include <optional>
#include <string>

#include "TALVO/Win32Platform.h"
#include "Win32TestSupport.h"

namespace TALVO {
namespace win32_registry_test {

// The 32-bit view stands apart exactly where the system has a WoW64 folder.
TEST(Win32RegistryTest, ASeparateThirtyTwoBitViewWhereTheSystemRunsWow64) {
    wchar_t folder[MAX_PATH + 1];
    const bool wow64System = GetSystemWow64DirectoryW(folder, MAX_PATH + 1) != 0;
    Win32Platform platform;
    EXPECT_EQ(platform.hasSeparate32BitView(), wow64System);
}

// A current user's key is the account's that this process runs as; the local machine's keys are
// no user's.
TEST(Win32RegistryTest, ACurrentUsersKeyNamesTheAccountThisProcessRunsAs) {
    wchar_t name[257] = {};
    DWORD length = 257;
    ASSERT_NE(GetUserNameW(name, &length), 0);
    ASSERT_GT(length, 1u);
    Win32Platform platform;
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(
        platform.openKey(RegistryRootKey::CurrentUser, RegistryView::Default, L"Software", key),
        Outcome::Ok);
    EXPECT_EQ(key->owner(), std::optional<std::wstring>(std::wstring(name, length - 1)));
    ASSERT_EQ(
        platform.openKey(RegistryRootKey::LocalMachine, RegistryView::Default, L"SOFTWARE", key),
        Outcome::Ok);
    EXPECT_EQ(key->owner(), std::nullopt);
}

}  // namespace win32_registry_test
}  // namespace TALVO
