/*
 * Reads the whole library into memory and takes the exported names from its section headers: the
 * first SHT_DYNSYM section holds the symbols, and the string table it links to holds their names.
 * Null means that the file is no 64-bit ELF file, has no such section or has an entry that cannot
 * be read. An empty set means a table in which no symbol qualifies.
 */
#include <elf.h>

#include <cstring>

#include "module/ExportedFunctions.h"
#include "support/ProgramRun.h"

namespace p2ptest {

const char* const kSharedLibraryFormat = "a 64-bit ELF shared library";

// The defined global and weak function symbols of the dynamic symbol table that other objects
// can bind.
std::optional<std::set<std::string>> exportedFunctions(const std::string& path) {
    const std::string bytes = readFileBytes(path);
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
        // Only whole entries are read: with 24-byte symbols and a size of 50, those at 0 and 24,
        // as 48 + 24 passes the end.
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols->sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = readAt<Elf64_Sym>(bytes, symbols->sh_offset + at);
            if (!symbol || symbol->st_name >= names->sh_size) {
                return std::nullopt;
            }
            const unsigned bind = ELF64_ST_BIND(symbol->st_info);
            const unsigned type = ELF64_ST_TYPE(symbol->st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol->st_other);
            // An undefined symbol is one the library imports, and hidden or internal ones cannot
            // be bound from outside.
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

}  // namespace p2ptest
