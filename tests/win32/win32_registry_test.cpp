// The Win32 platform's registry against the real system, beyond the contract that every
// platform keeps (tests/contract): whether the local machine keeps a 32-bit view apart.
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

}  // namespace win32_registry_test
}  // namespace TALVO
