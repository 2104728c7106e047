/*
 * Follows the headers of a DLL's file, which is read as plain bytes and never loaded, to its
 * export table, and from each exported name through its ordinal to the function's address. The
 * table gives addresses relative to the loaded image, so each one passes through the section list
 * to become a file offset. Null means a file that is no DLL or a table that cannot be followed; an
 * empty set means a DLL that exports no function by name.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "module/ExportedFunctions.h"
#include "support/ProgramRun.h"

namespace p2ptest {
namespace {

// The sections of the image, to find where an address of the loaded image lies in the file and
// whether it is code.
class Sections {
  public:
    // A header that would reach past the end of the file is left out, so addresses in its section
    // are then found in none.
    Sections(const std::string& bytes, uint64_t tableOffset, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const auto section =
                readAt<IMAGE_SECTION_HEADER>(bytes, tableOffset + i * sizeof(IMAGE_SECTION_HEADER));
            if (section) {
                list_.push_back(*section);
            }
        }
    }
    const IMAGE_SECTION_HEADER* containing(uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& section : list_) {
            // The size in memory is the larger one when a section ends in zero-filled data, the
            // size in the file when it is padded there; the larger covers both.
            const uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            // The first test keeps the unsigned subtraction from wrapping around for an address
            // below the section.
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                return &section;
            }
        }
        return nullptr;
    }
    // The file offset of an address; null when no section holds it in the file.
    std::optional<uint64_t> fileOffset(uint32_t rva) const {
        const IMAGE_SECTION_HEADER* section = containing(rva);
        // The zero-filled tail of a section has no bytes in the file. For a section at address
        // 0x1000 with 0x200 bytes stored at offset 0x400, address 0x1010 gives 0x410 and 0x1200
        // gives null.
        if (section == nullptr || rva - section->VirtualAddress >= section->SizeOfRawData) {
            return std::nullopt;
        }
        return uint64_t{section->PointerToRawData} + (rva - section->VirtualAddress);
    }

  private:
    std::vector<IMAGE_SECTION_HEADER> list_;
};

}  // namespace

const char* const kSharedLibraryFormat = "a Windows DLL";

// The names of the export table whose address lies in an executable section (data exports, such
// as vtables, lie elsewhere), or that forward to a function of another DLL.
std::optional<std::set<std::string>> exportedFunctions(const std::string& path) {
    const std::string bytes = readFileBytes(p2pdetect::program::pathFromUtf8(path));
    const auto dos = readAt<IMAGE_DOS_HEADER>(bytes, 0);
    // e_lfanew is signed; a negative one would become a huge offset in the cast below.
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) {
        return std::nullopt;
    }
    const uint64_t ntOffset = static_cast<uint64_t>(dos->e_lfanew);
    const auto signature = readAt<DWORD>(bytes, ntOffset);
    const auto file = readAt<IMAGE_FILE_HEADER>(bytes, ntOffset + sizeof(DWORD));
    if (!signature || *signature != IMAGE_NT_SIGNATURE || !file ||
        (file->Characteristics & IMAGE_FILE_DLL) == 0) {
        return std::nullopt;
    }
    const uint64_t optionalOffset = ntOffset + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    // The 32-bit and 64-bit optional headers place the data directories at different offsets, so
    // the file's own magic picks the layout, whatever this program was built for.
    const auto magic = readAt<WORD>(bytes, optionalOffset);
    std::optional<IMAGE_DATA_DIRECTORY> exportsAt;
    if (magic && *magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        const auto header = readAt<IMAGE_OPTIONAL_HEADER32>(bytes, optionalOffset);
        if (header && header->NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
            exportsAt = header->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        }
    } else if (magic && *magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto header = readAt<IMAGE_OPTIONAL_HEADER64>(bytes, optionalOffset);
        if (header && header->NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
            exportsAt = header->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        }
    }
    if (!exportsAt) {
        return std::nullopt;
    }
    std::set<std::string> exported;
    // No export table is a valid answer, unlike a table that cannot be read: the set is empty, not
    // null.
    if (exportsAt->VirtualAddress == 0) {
        return exported;
    }
    // The section table follows the optional header, whose length the file header states.
    const Sections sections(bytes, optionalOffset + file->SizeOfOptionalHeader,
                            file->NumberOfSections);
    const auto directoryOffset = sections.fileOffset(exportsAt->VirtualAddress);
    const auto directory =
        directoryOffset ? readAt<IMAGE_EXPORT_DIRECTORY>(bytes, *directoryOffset) : std::nullopt;
    if (!directory) {
        return std::nullopt;
    }
    const auto names = sections.fileOffset(directory->AddressOfNames);
    const auto ordinals = sections.fileOffset(directory->AddressOfNameOrdinals);
    const auto functions = sections.fileOffset(directory->AddressOfFunctions);
    // Without names the loop never uses these offsets, so a DLL that exports by ordinal alone
    // gives an empty set.
    if (directory->NumberOfNames > 0 && (!names || !ordinals || !functions)) {
        return std::nullopt;
    }
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        // Names and ordinals are parallel arrays, and the ordinal is an index into the functions,
        // without the directory's Base added. For i = 3 the name's address is at names + 12 and
        // the ordinal at ordinals + 6; an ordinal of 7 leads to functions + 28.
        const auto nameRva = readAt<DWORD>(bytes, *names + 4 * uint64_t{i});
        const auto ordinal = readAt<WORD>(bytes, *ordinals + 2 * uint64_t{i});
        if (!nameRva || !ordinal || *ordinal >= directory->NumberOfFunctions) {
            return std::nullopt;
        }
        const auto functionRva = readAt<DWORD>(bytes, *functions + 4 * uint64_t{*ordinal});
        const auto nameOffset = sections.fileOffset(*nameRva);
        if (!functionRva || !nameOffset) {
            return std::nullopt;
        }
        const std::size_t end = bytes.find('\0', *nameOffset);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        // The address of a forwarded export points to a string inside the export table that names
        // the other DLL's function, so the test for code alone could miss it.
        const bool forwarded = *functionRva >= exportsAt->VirtualAddress &&
                               *functionRva - exportsAt->VirtualAddress < exportsAt->Size;
        const IMAGE_SECTION_HEADER* section = sections.containing(*functionRva);
        const bool code =
            section != nullptr && (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
        if (forwarded || code) {
            exported.insert(bytes.substr(*nameOffset, end - *nameOffset));
        }
    }
    return exported;
}

}  // namespace p2ptest
