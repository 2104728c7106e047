// The built module, loaded at run time and bound by export name, as a host does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "DynamicLibrary.h"
#include "module/ExportedFunctions.h"
#include "p2pdetect/Exports.h"

namespace module_load_test {

class LoadedModule {
  public:
    LoadedModule() : opened_(p2phost::DynamicLibrary::open(P2P_MODULE_PATH)) {}

    bool loaded() const { return opened_.library != nullptr; }
    const std::string& error() const { return opened_.error; }
    void* symbol(const char* name) const { return opened_.library->symbol(name); }

  private:
    p2phost::DynamicLibrary::OpenResult opened_;
};

TEST(ModuleLoadTest, EveryListedExportResolvesByItsPlainName) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << module.error();
    for (const p2pdetect::ExportFacts& facts : p2pdetect::kExportList) {
        EXPECT_NE(module.symbol(std::string(facts.name).c_str()), nullptr) << facts.name;
    }
}

// Under names of its own (C++ names are mangled, and names with a leading underscore belong to
// the toolchain), the module exports exactly the functions of its list: a host can bind an
// export only when it is listed, and refuses a module that lacks a listed one.
TEST(ModuleLoadTest, ExportsExactlyTheListedFunctions) {
    const std::optional<std::set<std::string>> exported =
        p2ptest::exportedFunctions(P2P_MODULE_PATH);
    ASSERT_TRUE(exported.has_value())
        << P2P_MODULE_PATH << " cannot be read as " << p2ptest::kSharedLibraryFormat;
    std::set<std::string> ownNames;
    for (const std::string& name : *exported) {
        if (!name.starts_with('_')) {
            ownNames.insert(name);
        }
    }
    std::set<std::string> listed;
    for (const p2pdetect::ExportFacts& facts : p2pdetect::kExportList) {
        listed.emplace(facts.name);
    }
    EXPECT_EQ(ownNames, listed);
    // The framework members that the module defines are exported as well, so the filter above
    // leaves out names that are there.
    EXPECT_TRUE(exported->contains("_ZNK5TALVO8typeTime7getTypeEv"));
}

// The framework's class members that the module defines, one or two per class, by their
// mangled names: the module is built with hidden visibility, so each must be marked for export.
TEST(ModuleLoadTest, FrameworkInlineMembersAreExported) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << module.error();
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
    ASSERT_TRUE(module.loaded()) << module.error();
    // p2pdetect::detectionCache(), by its mangled name.
    EXPECT_EQ(module.symbol("_ZN9p2pdetect14detectionCacheEv"), nullptr);
}

TEST(ModuleLoadTest, ModuleVersionAnswersThroughTheBoundExport) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << module.error();
    auto method = reinterpret_cast<p2pdetect::MethodFn>(module.symbol("IP2P_GetModuleVersion"));
    ASSERT_NE(method, nullptr);
    TALVO::typeProperty result;
    EXPECT_EQ(method(0, 0, 0, nullptr, nullptr, &result), 0);
    EXPECT_EQ(result.stringAnswer(), L"3.4.13.1");
}

}  // namespace module_load_test
