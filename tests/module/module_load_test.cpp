// The built module, loaded at run time and bound by export name, as a host does.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "p2pdetect/Exports.h"
#include "support/ProgramRun.h"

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

TEST(ModuleLoadTest, EveryListedExportResolvesByItsPlainName) {
    LoadedModule module;
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    for (const p2pdetect::ExportFacts& facts : p2pdetect::kExportList) {
        EXPECT_NE(module.symbol(std::string(facts.name).c_str()), nullptr) << facts.name;
    }
}

template <class T>
std::optional<T> readAt(const std::string& bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The functions that a 64-bit ELF shared library exports: the defined global and weak function
// symbols of its dynamic symbol table that other objects can bind. Null when the file cannot be
// read as such a library.
std::optional<std::set<std::string>> exportedFunctions(const std::string& path) {
    const std::string bytes = p2ptest::readFileBytes(path);
    const auto header = readAt<Elf64_Ehdr>(bytes, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64) {
        return std::nullopt;
    }
    auto sectionHeader = [&](uint64_t index) {
        return readAt<Elf64_Shdr>(bytes, header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    for (uint64_t index = 0; index < header->e_shnum; ++index) {
        const auto symbols = sectionHeader(index);
        if (!symbols || symbols->sh_type != SHT_DYNSYM) {
            continue;
        }
        const auto names = sectionHeader(symbols->sh_link);
        if (!names || names->sh_offset > bytes.size()) {
            return std::nullopt;
        }
        std::set<std::string> exported;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols->sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = readAt<Elf64_Sym>(bytes, symbols->sh_offset + at);
            if (!symbol || symbol->st_name >= names->sh_size) {
                return std::nullopt;
            }
            const unsigned bind = ELF64_ST_BIND(symbol->st_info);
            const unsigned type = ELF64_ST_TYPE(symbol->st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol->st_other);
            if ((bind == STB_GLOBAL || bind == STB_WEAK) &&
                (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol->st_shndx != SHN_UNDEF &&
                (visibility == STV_DEFAULT || visibility == STV_PROTECTED)) {
                exported.insert(bytes.c_str() + names->sh_offset + symbol->st_name);
            }
        }
        return exported;
    }
    return std::nullopt;
}

// Under names of its own (C++ names are mangled, and names with a leading underscore belong to
// the toolchain), the module exports exactly the functions of its list: a host can bind an
// export only when it is listed, and refuses a module that lacks a listed one.
TEST(ModuleLoadTest, ExportsExactlyTheListedFunctions) {
    const std::optional<std::set<std::string>> exported = exportedFunctions(P2P_MODULE_PATH);
    ASSERT_TRUE(exported.has_value()) << P2P_MODULE_PATH << " is not a 64-bit ELF shared library";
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
