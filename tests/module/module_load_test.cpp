// The built module, loaded at run time and bound by export name, as a host does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "p2pdetect/Exports.h"

namespace {

class LoadedModule {
  public:
    LoadedModule() : handle_(dlopen(P2P_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedModule() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    void* handle() const { return handle_; }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

  private:
    void* handle_;
};

TEST(ModuleLoadTest, EveryExportResolvesByItsPlainName) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    for (const char* name : {"IP2P_GetModuleVersion",
                             "GenericP2p_IsProcessRunning",
                             "P2PUtil_IsRunning",
                             "P2P_IsRunningAdvancedDetection",
                             "P2P_TerminateAdvancedDetection",
                             "P2P_CheckRunningProcess",
                             "P2P_ParseXMLData",
                             "GenericP2p_IsRunning",
                             "GenericP2p_Terminate",
                             "GenericP2p_ProductVersion",
                             "GenericP2p_ProductVersion_DisplayVersion",
                             "GenericP2p_ProductVersion_RunningProcess",
                             "GenericP2p_ProductVersion_Return_0",
                             "GenericP2p_ProductVersionMethod1",
                             "GenericP2p_ProductVersion_DisplayNameOnly",
                             "GenericP2p_ProductVersion_VersionStringFinder",
                             "GenericP2p_ProductVersion_Return_0_NoSubstring",
                             "AnyP2P_IsRunning",
                             "AnyP2P_TerminateProcess",
                             "AnyP2P_GetProductVersion",
                             "GenericP2p_ProcessIdsByArguments",
                             "GenericP2p_IsRunningByArguments",
                             "GenericP2p_TerminateByArguments",
                             "GenericP2p_GetSupportedNetworks",
                             "AzureusAndVuzep2p_ISoftwareProduct_ProductVersion",
                             "BitTorrentP2p_ISoftwareProduct_ProductVersion",
                             "DeepnetExplorerP2p_ISoftwareProduct_ProductVersion",
                             "FlashGetClassicP2p_ISoftwareProduct_ProductVersion",
                             "FlashGetP2p_ISoftwareProduct_ProductVersion",
                             "NeoNapsterP2p_ISoftwareProduct_ProductVersion",
                             "PhexP2p_ProductVersion",
                             "SkypeP2p_ISoftwareProduct_ProductVersion"}) {
        EXPECT_NE(module.symbol(name), nullptr) << name;
    }
}

// The framework's class members that the module defines, one or two per class, by their
// mangled names: the module is built with hidden visibility, so each must be marked for export.
TEST(ModuleLoadTest, FrameworkInlineMembersAreExported) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    for (const char* name : {
             "_ZN5TALVO10typeObjectC2ERKS0_",        // typeObject(const typeObject&)
             "_ZNK5TALVO8typeTime7getTypeEv",        // typeTime::getType
             "_ZTVN5TALVO8typeTimeE",                // typeTime's vtable
             "_ZN5TALVO16CFileVersionInfoC1ERKS0_",  // CFileVersionInfo copy
             "_ZNK5TALVO16CFileVersionInfo19GetFileVersionMajorEv",
             "_ZNK5TALVO16CFileVersionInfo9GetCurLIDEv",
             "_ZN5TALVO7CRegKeyaSERKS0_",             // CRegKey assignment
             "_ZN5TALVO16CSoftwareVersionD1Ev",       // ~CSoftwareVersion
             "_ZN5TALVO21CSoftwareVersionRangeD1Ev",  // ~CSoftwareVersionRange
             "_ZN5TALVO12CCommonUtilsaSERKS0_",       // the five assignments
             "_ZN5TALVO8CDbUtilsaSERKS0_",
             "_ZN5TALVO10CFileUtilsaSERKS0_",
             "_ZN5TALVO13CProcessUtilsaSERKS0_",
             "_ZN5TALVO12CStringUtilsaSERKS0_",
         }) {
        EXPECT_NE(module.symbol(name), nullptr) << name;
    }
}

TEST(ModuleLoadTest, InternalsStayHidden) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    // p2pdetect::detectionCache(), by its mangled name.
    EXPECT_EQ(module.symbol("_ZN9p2pdetect14detectionCacheEv"), nullptr);
}

TEST(ModuleLoadTest, ModuleVersionAnswersThroughTheBoundExport) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    auto method = reinterpret_cast<p2pdetect::MethodFn>(module.symbol("IP2P_GetModuleVersion"));
    ASSERT_NE(method, nullptr);
    TALVO::typeProperty result;
    EXPECT_EQ(method(0, 0, 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.stringAnswer(), L"3.4.13.1");
}

}  // namespace
