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
    for (const char* name :
         {"IP2P_GetModuleVersion", "GenericP2p_IsProcessRunning", "P2PUtil_IsRunning",
          "P2P_IsRunningAdvancedDetection", "P2P_TerminateAdvancedDetection",
          "GenericP2p_IsRunning", "GenericP2p_Terminate", "P2P_CheckRunningProcess",
          "P2P_ParseXMLData"}) {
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
