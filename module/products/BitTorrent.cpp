// Version method of the BitTorrent client: three registry sources, each of which may find the
// installation on its own, and the running client as the last resort.
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"
#include "frame/RegistryRoots.h"
#include "p2pdetect/Exports.h"

namespace {

constexpr const char* kSourceFile = "BitTorrent";

constexpr const wchar_t* kProductName = L"BitTorrent";
constexpr const wchar_t* kDisplayName = L"DisplayName";
constexpr const wchar_t* kPluginKey = L"SOFTWARE\\BitTorrent\\Plugin\\";
constexpr const wchar_t* kRootPath = L"rootpath";
constexpr const wchar_t* kExeAfterRootPath = L"\\bittorrent.exe";
constexpr const wchar_t* kExeInInstallLocation = L"bittorrent.exe";
constexpr const wchar_t* kProcessName = L"BitTorrent.exe";

constexpr uint32_t kKeyQueryValue = 1;

}  // namespace

extern "C" int32_t BitTorrentP2p_ISoftwareProduct_ProductVersion(int32_t, int32_t, int32_t,
                                                                 const TALVO::CSoftwareVersion*,
                                                                 const TALVO::typeProperty*,
                                                                 TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::wstring versionText;

    // Source 1: the uninstall entry counts only when its display name carries a version number.
    // An entry without one is no evidence, so it must not stop the process check below.
    std::wstring displayName;
    int32_t status = TALVO::CRegKey::RegUtil_GetProductValueFromSubString(
        kProductName, kDisplayName, displayName);
    if (status >= 0) {
        if (TALVO::CStringUtils::GetVersionFromString(displayName, versionText) >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            status = 0;
        } else {
            status = -1;
        }
    }

    // Source 2: the plug-in key names the install directory. Its failures only mean that it
    // gave nothing.
    std::wstring path;
    TALVO::CRegKey pluginKey;
    if (pluginKey.Open(p2pdetect::registryRootHandle(TALVO::kRegistryRootLocalMachine), kPluginKey,
                       kKeyQueryValue, false) == 0 &&
        pluginKey.QueryValue(kRootPath, path) == 0) {
        path += kExeAfterRootPath;
        if (TALVO::CFileVersionInfo::VersionUtil_GetFileVersion(path, versionText) >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            status = 0;
        }
    }

    // Source 3: the install location of the uninstall entry.
    if (TALVO::CRegKey::RegUtil_GetProductInstallLocation(kProductName, path) == 0) {
        TALVO::CStringUtils::ensurePathFormat(path);
        path += kExeInInstallLocation;
        if (TALVO::CFileVersionInfo::VersionUtil_GetFileVersion(path, versionText) >= 0) {
            result->addVecVal(p2pdetect::kFoundVersion);
            return p2pdetect::record(0, kSourceFile);
        }
    }
    if (status >= 0) {
        return p2pdetect::record(status, kSourceFile);
    }

    if (GenericP2p_IsProcessRunning(result, true, kProcessName, false) >= 0) {
        status = 0;
    }
    return p2pdetect::record(status, kSourceFile);
}
