// Version resources read from PE files on Linux (PeVersionResource.h): the test PE files built
// with known fields (pe/*.rc, pe/PeTestVersions.h) read back field by field, also through the
// Linux platform by path; damaged copies of them (cut short, headers, directories and blocks
// changed, random bytes changed) answered cleanly; and the DLLs and programs of Wine, which
// nobody here wrote.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PeTestVersions.h"
#include "TALVO/LinuxPlatform.h"
#include "TALVO/Machine.h"
#include "TALVO/PeVersionResource.h"
#include "TALVO/TALVOCore.h"

namespace TALVO {
namespace pe_version_test {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

// The tests keep paths and texts narrow, while the platform and the core take wide ones.
std::wstring wide(const std::string& text) {
    return CStringUtils::StringToWString(text);
}

// An absent text stays absent instead of becoming an empty one, so a table without a
// ProductVersion never compares equal to a table whose ProductVersion is empty.
std::optional<std::string> narrow(const std::optional<std::wstring>& text) {
    return text ? std::optional<std::string>(narrow(*text)) : std::nullopt;
}

// A file that cannot be opened gives no bytes and no error, so a test that expects a parse to find
// nothing has to check for emptiness itself.
Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path kPeDir = P2P_PE_DIR;

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in: in a
// helper it would leave only the helper, and the test would go on without its files. The loop that
// runs once makes the expansion a single statement.
#define REQUIRE_BUILT_PE_FILES()                                                               \
    do {                                                                                       \
        if (!P2P_PE_BUILT) {                                                                   \
            GTEST_SKIP() << "no mingw-w64 (i686-w64-mingw32-gcc, -windres): no test PE files"; \
        }                                                                                      \
    } while (false)

// The built test files that there are: the 64-bit one only where clang and lld-link are.
std::vector<std::string> builtFiles(std::initializer_list<const char*> names) {
    std::vector<std::string> files;
    for (const char* name : names) {
        // Compared as a std::string, since comparing the two character pointers would compare
        // addresses, not texts.
        if (std::string(name) == "full64.exe" && !P2P_PE64_BUILT) {
            continue;
        }
        files.emplace_back(name);
    }
    return files;
}

// Packs two 16-bit version parts as the fixed record stores them: halves(7, 65535) is 0x0007FFFF.
// The low part is not masked, so a value above 65535 would spill into the high one.
uint32_t halves(uint32_t high, uint32_t low) {
    return (high << 16) | low;
}

// The reverse of halves, applied to a pair of fields: 0x0007FFFF and 0x00050400 give
// "7.65535.5.1024".
std::string versionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) +
           "." + std::to_string(leastSignificant >> 16) + "." +
           std::to_string(leastSignificant & 0xFFFF);
}

// The order is that of the record in the file: element i lies at byte 4 * i of it, 13 fields in 52
// bytes. EveryFieldOfTheFixedRecordIsReadFromItsOwnPlace depends on this order, both when it
// writes the fields and when it picks elements 2 to 5 as the versions.
std::vector<uint32_t> fixedFields(const FixedFileInfo& f) {
    return {f.dwSignature,        f.dwStrucVersion,     f.dwFileVersionMS, f.dwFileVersionLS,
            f.dwProductVersionMS, f.dwProductVersionLS, f.dwFileFlagsMask, f.dwFileFlags,
            f.dwFileOS,           f.dwFileType,         f.dwFileSubtype,   f.dwFileDateMS,
            f.dwFileDateLS};
}

// --- Little-endian fields, and where a PE file keeps its structures, found the plain way (the
// resource of type 16, name 1, first language), so that the tests can change them.

uint16_t get16(const Bytes& bytes, std::size_t at) {
    // at() throws when the offset is past the end, so a walk that goes wrong ends the test instead
    // of reading other memory. The same holds for the three helpers below.
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

uint32_t get32(const Bytes& bytes, std::size_t at) {
    // The high half is widened before the shift: a 16-bit value would be promoted to a signed int,
    // and a half of 0x8000 or more would be shifted into its sign bit.
    return get16(bytes, at) | (static_cast<uint32_t>(get16(bytes, at + 2)) << 16);
}

void put16(Bytes& bytes, std::size_t at, uint32_t value) {
    // Only the low 16 bits are stored. A caller that adds to a length must keep the sum below
    // 65536, or a small length is written instead of a large one.
    bytes.at(at) = static_cast<unsigned char>(value);
    bytes.at(at + 1) = static_cast<unsigned char>(value >> 8);
}

void put32(Bytes& bytes, std::size_t at, uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// Where the UTF-16 text `key` first occurs at or after `from`; npos when nowhere.
std::size_t findKey(const Bytes& bytes, const std::string& key, std::size_t from = 0) {
    // Each letter is followed by a zero byte, so the key must be ASCII. The closing NUL keeps a
    // key from matching the beginning of a longer one. The result is the place of the first
    // letter: the block that owns the key starts 6 bytes before it (length, value length and type,
    // 2 bytes each), so callers subtract 6 for the length and 4 for the value length.
    Bytes pattern;
    for (char c : key) {
        pattern.push_back(static_cast<unsigned char>(c));
        pattern.push_back(0);
    }
    pattern.push_back(0);
    pattern.push_back(0);
    // `from` may be at most the size of the bytes, as it is added to the begin iterator unchecked.
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                   pattern.begin(), pattern.end());
    return found == bytes.end() ? std::string::npos
                                : static_cast<std::size_t>(found - bytes.begin());
}

// The places of a PE file's structures as offsets in the file, not as RVAs, so that they go
// straight into get32 and put32. They are taken from the undamaged bytes and stay usable on a copy
// in which single fields were changed, since the copy has the same arrangement.
struct Layout {
    std::size_t pe = 0;  // e_lfanew
    // The start of the optional header: 4 bytes of signature and 20 bytes of file header after
    // `pe`.
    std::size_t optional = 0;
    // Whether this is the 64-bit form (PE32+), whose data directories start 16 bytes later.
    bool plus = false;
    std::size_t directoryCount = 0;     // NumberOfRvaAndSizes
    std::size_t resourceDirectory = 0;  // the resource data directory (RVA, size)
    std::size_t sectionTable = 0;
    std::size_t sectionTableEnd = 0;
    std::size_t resourceSection = 0;  // the section header holding the resource root
    // The offsets stored in the resource directories count from here; only the data entry holds an
    // RVA.
    std::size_t root = 0;
    std::size_t rootEnd = 0;  // the end of the resource section's bytes in the file
    // Found when the file has a version resource:
    std::size_t typeEntry = 0;
    // A directory is a 16-byte header, with its two entry counts at +12 and +14, followed by
    // entries of 8 bytes: an id, then where the entry leads.
    std::size_t nameDirectory = 0;
    std::size_t nameEntry = 0;
    std::size_t languageDirectory = 0;
    std::size_t languageEntry = 0;
    std::size_t dataEntry = 0;
    // The version block: its length at +0, the value length at +2, the key at +6 and the fixed
    // record at +40.
    std::size_t block = 0;
    std::size_t dataSize = 0;
    // The end of the last byte a parse needs.
    std::size_t needed = 0;
};

// The headers, section table and resource root of a PE file; false when it is none.
bool findHeaders(const Bytes& bytes, Layout& l) {
    // 64 bytes are the whole DOS header, whose last field is the 4-byte e_lfanew at 0x3C, so the
    // next read stays inside.
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    l.pe = get32(bytes, 0x3C);
    // The signature and the file header must both be there, as the section count at +6 and the
    // size of the optional header at +20 are read below.
    if (l.pe + 24 > bytes.size() || get32(bytes, l.pe) != 0x00004550) {
        return false;
    }
    l.optional = l.pe + 24;
    l.plus = get16(bytes, l.optional) == 0x20B;
    // The 64-bit form drops one 4-byte field and widens five others by 4 bytes each, which moves
    // the count of data directories from 92 to 108.
    l.directoryCount = l.optional + (l.plus ? 108 : 92);
    // Past the 4-byte count and the export and import directories of 8 bytes each. In a 32-bit
    // file this is 112 bytes into the optional header, in a 64-bit one 128.
    l.resourceDirectory = l.directoryCount + 4 + 2 * 8;
    // The section table follows the optional header by the size stored in the file header, not by
    // a fixed one, so changing that size also moves where the table is looked for.
    l.sectionTable = l.optional + get16(bytes, l.pe + 20);
    l.sectionTableEnd = l.sectionTable + std::size_t{40} * get16(bytes, l.pe + 6);
    // Checked before the loop, which reads every section header up to this end.
    if (l.sectionTableEnd > bytes.size()) {
        return false;
    }
    const uint32_t rva = get32(bytes, l.resourceDirectory);
    for (std::size_t s = l.sectionTable; s < l.sectionTableEnd; s += 40) {
        const uint32_t va = get32(bytes, s + 12);
        // The distance is compared instead of `va` plus the size, because that sum could wrap in
        // 32 bits. The fields are the section's address at +12, its size in the file at +16 and
        // its place in the file at +20.
        if (rva >= va && rva - va < get32(bytes, s + 16)) {
            l.resourceSection = s;
            // The same distance, counted from the section's place in the file. With a section at
            // RVA 0x4000 stored at 0x800, an RVA of 0x4010 is at 0x810.
            l.root = get32(bytes, s + 20) + (rva - va);
            l.rootEnd =
                std::min<std::size_t>(get32(bytes, s + 20) + get32(bytes, s + 16), bytes.size());
            // An RVA of 0 means that there is no resource directory, even when a section happens
            // to cover address 0.
            return rva != 0;
        }
    }
    return false;
}

// The file offset of any RVA, by the same walk through the sections as in findHeaders; npos when
// no section's stored bytes hold it. Needed for the data entry, the one link in the resource tree
// that is not relative to the root.
std::size_t fileOffsetOf(const Bytes& bytes, const Layout& l, uint32_t rva) {
    for (std::size_t s = l.sectionTable; s < l.sectionTableEnd; s += 40) {
        const uint32_t va = get32(bytes, s + 12);
        if (rva >= va && rva - va < get32(bytes, s + 16)) {
            return get32(bytes, s + 20) + (rva - va);
        }
    }
    return std::string::npos;
}

// The entry of id `id` in the directory at `directory`; npos when none.
std::size_t entryOf(const Bytes& bytes, std::size_t directory, uint32_t id) {
    // Entries with a name come first and those with a number after them, each kind with its own
    // count; the walk takes both as one run.
    const std::size_t count =
        std::size_t{get16(bytes, directory + 12)} + get16(bytes, directory + 14);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 16 + 8 * i;
        // A named entry has the high bit set in this field, so it cannot be mistaken for a small
        // id such as 16 or 1.
        if (get32(bytes, entry) == id) {
            return entry;
        }
    }
    return std::string::npos;
}

// Walks type 16, name 1 and then the first language down to the version block. The expectations
// here do not stop a test; a broken walk shows as a failure and, mostly, as an exception from
// at(). A file with resources but no version type comes back with typeEntry at npos and the fields
// after it unset.
Layout layoutOf(const Bytes& bytes) {
    Layout l;
    EXPECT_TRUE(findHeaders(bytes, l)) << "no PE file with resources";
    // Even a file without a version resource must be whole up to here before its lack of one can
    // be told.
    l.needed = l.sectionTableEnd;
    l.typeEntry = entryOf(bytes, l.root, 16);
    if (l.typeEntry == std::string::npos) {
        return l;
    }
    // The high bit says that the entry leads to another directory; the other 31 bits are the
    // offset from the root.
    l.nameDirectory = l.root + (get32(bytes, l.typeEntry + 4) & 0x7FFFFFFF);
    l.nameEntry = entryOf(bytes, l.nameDirectory, 1);
    EXPECT_NE(l.nameEntry, std::string::npos);
    l.languageDirectory = l.root + (get32(bytes, l.nameEntry + 4) & 0x7FFFFFFF);
    // The first entry, right after the directory's 16-byte header, whatever its language. In a
    // file of several languages this need not be the block that the parser chooses.
    l.languageEntry = l.languageDirectory + 16;
    // No mask here: a language leads to a data entry, so the high bit is clear.
    l.dataEntry = l.root + get32(bytes, l.languageEntry + 4);
    l.block = fileOffsetOf(bytes, l, get32(bytes, l.dataEntry));
    l.dataSize = get32(bytes, l.dataEntry + 4);
    // The key found by a plain search must lie 6 bytes into the block found by the walk. This ties
    // the two ways of finding places together, as the damaged copies use both.
    EXPECT_EQ(l.block, findKey(bytes, "VS_VERSION_INFO") - 6) << "the test's walk went astray";
    // The largest end of all, since the resource section may hold its data before or after its
    // directories. A data entry has 16 bytes and a directory entry 8.
    l.needed = std::max({l.needed, l.block + l.dataSize, l.dataEntry + 16, l.languageEntry + 8});
    return l;
}

// Both readings of a file's bytes.
struct Reading {
    // Both outcomes begin as a failure, so a reading that was not made is not taken for Ok.
    Outcome resourceOutcome = Outcome::Other;
    VersionResource resource;
    Outcome infoOutcome = Outcome::Other;
    VersionInfo info;
};

// Runs the short reading (record and its two version texts) and the full one (record and string
// tables) over one source, one after the other, so that a test can hold them against each other on
// identical bytes.
Reading readBoth(const Bytes& bytes) {
    Reading r;
    MemoryBytes source(bytes);
    r.resourceOutcome = parseVersionResource(source, r.resource);
    r.infoOutcome = parseVersionInfo(source, r.info);
    return r;
}

// Reports differences without stopping the caller. Compared with VersionResource{}, it checks that
// nothing was reported: a record of zeros and no texts.
void expectSameResource(const VersionResource& a, const VersionResource& b) {
    EXPECT_EQ(fixedFields(a.fixed), fixedFields(b.fixed));
    EXPECT_EQ(narrow(a.productVersion), narrow(b.productVersion));
    EXPECT_EQ(narrow(a.fileVersion), narrow(b.fileVersion));
}

struct TableTexts {
    std::string key;
    std::optional<std::string> product;
    std::optional<std::string> file;
    // Compares the key and both texts, telling an absent text from an empty one. Vectors of these
    // are compared in order, so the order of the tables is checked too.
    bool operator==(const TableTexts&) const = default;
};

// Keeps the order in which the parser reports the tables, as the expected lists are written in the
// order of the resource scripts.
std::vector<TableTexts> tablesOf(const VersionInfo& info) {
    std::vector<TableTexts> tables;
    for (const VersionStringTable& t : info.stringTables) {
        tables.push_back({narrow(t.key), narrow(t.productVersion), narrow(t.fileVersion)});
    }
    return tables;
}

// GoogleTest finds this through the type's namespace, so it has to stay beside TableTexts; without
// it a failed comparison would print the bytes of the objects.
void PrintTo(const TableTexts& t, std::ostream* out) {
    *out << "{" << t.key << ", product " << (t.product ? *t.product : "(none)") << ", file "
         << (t.file ? *t.file : "(none)") << "}";
}

// The record of a file that uses COMMON_FIXED. The values are given by position: signature,
// structure version 1.0, the four version fields, then flags mask, flags, system and type; the
// subtype and the two date fields are 0.
FixedFileInfo commonFixed(uint32_t fileMS, uint32_t fileLS, uint32_t productMS,
                          uint32_t productLS) {
    return FixedFileInfo{
        0xFEEF04BD,   0x00010000, fileMS,      fileLS, productMS, productLS, COMMON_FLAGS_MASK,
        COMMON_FLAGS, COMMON_OS,  COMMON_TYPE, 0,      0,         0};
}

// Used for the long text: 64 characters 13 times make 832, which is 1664 bytes as UTF-16.
std::string repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// --- The built files, field by field.

TEST(PeVersionBuiltFiles, EachReportsTheFieldsItWasBuiltWith) {
    REQUIRE_BUILT_PE_FILES();
    // Built from the same macros as the resource script, so both change together. The minor file
    // version of 65535 fills its half, which shows a reader that extends a sign or swaps the
    // halves.
    const FixedFileInfo full{0xFEEF04BD,
                             0x00010000,
                             halves(FULL_FILE_MAJOR, FULL_FILE_MINOR),
                             halves(FULL_FILE_BUILD, FULL_FILE_REVISION),
                             halves(FULL_PRODUCT_MAJOR, FULL_PRODUCT_MINOR),
                             halves(FULL_PRODUCT_BUILD, FULL_PRODUCT_REVISION),
                             FULL_FLAGS_MASK,
                             FULL_FLAGS,
                             FULL_OS,
                             FULL_TYPE,
                             FULL_SUBTYPE,
                             0,
                             0};
    // The key is language 0409 (US English) and code page 04B0 (1200, Unicode). The texts differ
    // from the record's 3.10.200.4000 and 7.65535.5.1024, so a mix-up of the two sources shows.
    const std::vector<TableTexts> fullTables = {{"040904B0", FULL_PRODUCT_TEXT, FULL_FILE_TEXT}};
    const FixedFileInfo tables =
        commonFixed(halves(1, 2), halves(3, 4), halves(1, 2), halves(3, 4));
    const FixedFileInfo noProduct =
        commonFixed(halves(2, 0), halves(0, 1), halves(2, 0), halves(0, 1));
    const FixedFileInfo text = commonFixed(halves(4, 3), halves(2, 1), halves(4, 3), halves(2, 1));
    // A lone surrogate stays as stored; a pair is one character.
    const std::wstring loneSurrogate = {L'a', static_cast<wchar_t>(0xD800), L'z'};

    // For outcomes other than Ok the record and the tables are not looked at, so those cases leave
    // them empty.
    struct Case {
        std::string file;
        Outcome outcome;
        FixedFileInfo fixed;
        std::vector<TableTexts> tables;
    };
    std::vector<Case> cases = {
        {"full.exe", Outcome::Ok, full, fullTables},
        {"tables.exe",
         Outcome::Ok,
         tables,
         {{"040704B0", TABLES_DE_PRODUCT_TEXT, TABLES_DE_FILE_TEXT},
          {"040904B0", TABLES_EN_PRODUCT_TEXT, TABLES_EN_FILE_TEXT},
          {"041104B0", TABLES_JA_PRODUCT_TEXT, std::nullopt}}},
        // Of two languages, US English; of others the first in the directory (which windres
        // sorts: German before French); the neutral one before US English.
        {"languages.exe", Outcome::Ok, commonFixed(halves(1, 0), halves(0, 9), 0, 0), {}},
        {"languages_first.exe", Outcome::Ok, commonFixed(halves(1, 0), halves(0, 7), 0, 0), {}},
        {"languages_neutral.exe", Outcome::Ok, commonFixed(halves(1, 0), halves(0, 0), 0, 0), {}},
        {"noproduct.exe",
         Outcome::Ok,
         noProduct,
         {{"040904E4", std::nullopt, NOPRODUCT_FILE_TEXT}}},
        {"text.exe",
         Outcome::Ok,
         text,
         {{"000004B0", repeated(TEXT_LONG_PART, 13), "1.2 caf\u00e9 \u7248\u672c \U0001F600 end"},
          {"041104B0", std::nullopt, narrow(loneSurrogate)}}},
        {"named.exe", Outcome::NotFound, {}, {}},
        {"other.exe", Outcome::NotFound, {}, {}},
        {"none.exe", Outcome::NotFound, {}, {}},
    };
    // The 64-bit file is built from the same fields, so its expected values are the same; only the
    // way through the headers differs.
    if (P2P_PE64_BUILT) {
        cases.push_back({"full64.exe", Outcome::Ok, full, fullTables});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = readFile(kPeDir / c.file);
        // A missing file reads as no bytes, and no bytes parse as NotFound. Without this check the
        // last three files could be absent and their cases would still pass.
        ASSERT_FALSE(bytes.empty());
        const Reading r = readBoth(bytes);
        ASSERT_EQ(r.resourceOutcome, c.outcome);
        ASSERT_EQ(r.infoOutcome, c.outcome);
        if (c.outcome != Outcome::Ok) {
            continue;
        }
        EXPECT_EQ(fixedFields(r.resource.fixed), fixedFields(c.fixed));
        // The record is optional in the full reading, so it must be known to be there before the
        // next line takes it.
        ASSERT_TRUE(r.info.fixed.has_value());
        EXPECT_EQ(fixedFields(*r.info.fixed), fixedFields(c.fixed));
        // The texts reported are the fixed record's versions, as the Win32 platform reports
        // them, not the string tables'.
        EXPECT_EQ(narrow(r.resource.productVersion),
                  versionText(c.fixed.dwProductVersionMS, c.fixed.dwProductVersionLS));
        EXPECT_EQ(narrow(r.resource.fileVersion),
                  versionText(c.fixed.dwFileVersionMS, c.fixed.dwFileVersionLS));
        EXPECT_EQ(tablesOf(r.info), c.tables);
    }
    // The lone surrogate, compared as stored (no conversion in between).
    const Reading r = readBoth(readFile(kPeDir / "text.exe"));
    // Stops before the second table is indexed if it is not there. The comparison in the loop goes
    // through narrow on both sides, where a conversion could hide a changed unit.
    ASSERT_EQ(r.info.stringTables.size(), 2u);
    EXPECT_EQ(r.info.stringTables[1].fileVersion, loneSurrogate);
}

TEST(PeVersionBuiltFiles, EveryFieldOfTheFixedRecordIsReadFromItsOwnPlace) {
    REQUIRE_BUILT_PE_FILES();
    for (const std::string& file : builtFiles({"full.exe", "full64.exe"})) {
        SCOPED_TRACE(file);
        Bytes bytes = readFile(kPeDir / file);
        // After the header (6), the key with its NUL (32) and the padding to 32 bits (2).
        const std::size_t record = findKey(bytes, "VS_VERSION_INFO") - 6 + 40;
        // Confirms that the computed place is the record before it is overwritten; if it is off,
        // the writes below would damage something else.
        ASSERT_EQ(get32(bytes, record), 0xFEEF04BDu);
        // The signature is kept, because a record with another one is not reported in the short
        // reading.
        std::vector<uint32_t> written = {0xFEEF04BD};
        for (uint32_t i = 1; i < 13; ++i) {
            // Field i becomes i times 0x01110101: 0x01110101, 0x02220202, up to 0x0CCC0C0C. No
            // byte overflows into the next, no two fields are alike and the halves of each field
            // differ, so a read from the wrong field or half cannot pass.
            written.push_back(0x01010101u * i + 0x00100000u * i);
            put32(bytes, record + 4 * i, written.back());
        }
        const Reading r = readBoth(bytes);
        ASSERT_EQ(r.resourceOutcome, Outcome::Ok);
        EXPECT_EQ(fixedFields(r.resource.fixed), written);
        // Elements 4 and 5 are the product version: 0x04440404 and 0x05550505 must give
        // "1092.1028.1365.1285". Elements 2 and 3, below, are the file version.
        EXPECT_EQ(narrow(r.resource.productVersion), versionText(written[4], written[5]));
        EXPECT_EQ(narrow(r.resource.fileVersion), versionText(written[2], written[3]));
        ASSERT_EQ(r.infoOutcome, Outcome::Ok);
        EXPECT_EQ(fixedFields(*r.info.fixed), written);
    }
}

TEST(PeVersionBuiltFiles, TheLinuxPlatformReadsThemByPath) {
    REQUIRE_BUILT_PE_FILES();
    auto platform = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{nullptr, false});
    CoreMachine core(platform);
    for (const std::string& file : builtFiles({"full.exe", "full64.exe", "tables.exe"})) {
        SCOPED_TRACE(file);
        const fs::path path = kPeDir / file;
        // The in-memory reading is the measure here. Its fields are checked against the built
        // values by the first test, so this one is about opening by path and passing the result
        // through the core.
        const Reading expected = readBoth(readFile(path));
        ASSERT_EQ(expected.resourceOutcome, Outcome::Ok);
        VersionResource resource;
        ASSERT_EQ(platform->readVersionResource(wide(path.string()), resource), Outcome::Ok);
        expectSameResource(resource, expected.resource);
        std::wstring version;
        EXPECT_EQ(core.VersionUtil_GetProductVersion(wide(path.string()), version), 0);
        // The text may be taken without a check because these files carry a record with the right
        // signature; an Ok outcome alone does not promise that a text is there.
        EXPECT_EQ(narrow(version), narrow(*expected.resource.productVersion));
        EXPECT_EQ(core.VersionUtil_GetFileVersion(wide(path.string()), version), 0);
        EXPECT_EQ(narrow(version), narrow(*expected.resource.fileVersion));
    }
    // No version resource, no PE file at all and no file at all give one and the same answer, so a
    // caller cannot tell these apart by the outcome.
    const std::string noVersion[] = {
        (kPeDir / "none.exe").string(),
        (kPeDir / "named.exe").string(),
        P2P_SOURCE_DIR "/tests/linux/pe/program.c",  // no PE file
        (kPeDir / "absent.exe").string(),
    };
    for (const std::string& path : noVersion) {
        SCOPED_TRACE(path);
        VersionResource resource;
        EXPECT_EQ(platform->readVersionResource(wide(path), resource), Outcome::NotFound);
        // Filled beforehand to show that a failing call returns -1 and leaves the caller's text as
        // it was.
        std::wstring version = L"unchanged";
        EXPECT_EQ(core.VersionUtil_GetProductVersion(wide(path), version), -1);
        EXPECT_EQ(core.VersionUtil_GetFileVersion(wide(path), version), -1);
        EXPECT_EQ(version, L"unchanged");
    }
}

// --- Damaged copies.

TEST(PeVersionDamage, CopiesCutShortAnswerOkOnlyWithAllTheyNeed) {
    REQUIRE_BUILT_PE_FILES();
    for (const std::string& file :
         builtFiles({"full.exe", "full64.exe", "tables.exe", "text.exe", "none.exe"})) {
        SCOPED_TRACE(file);
        const Bytes whole = readFile(kPeDir / file);
        const Reading full = readBoth(whole);
        Layout l;
        // layoutOf expects resources and would report a failure for this file. Only the two fields
        // that the loop uses are set: `needed` is the end of the section table, from the sizes of
        // the optional header and the section count.
        if (file == "none.exe") {
            l.pe = get32(whole, 0x3C);
            l.needed = l.pe + 24 + get16(whole, l.pe + 20) + 40 * get16(whole, l.pe + 6);
        } else {
            l = layoutOf(whole);
        }
        // At least one cut must fall between the end of what is needed and the end of the file;
        // otherwise the loop would never show that missing unneeded bytes do no harm.
        ASSERT_LT(l.needed, whole.size());
        // Every length is tried, from no bytes to the whole file, so each boundary between two
        // fields is cut once.
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // A copy of exactly this length, so that a read past the cut is past the vector's end
            // and a sanitizer build can catch it.
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const Reading r = readBoth(bytes);
            // No signature there: no PE file; signature but not all the rest: damaged.
            const Outcome expected = cut < l.pe + 4   ? Outcome::NotFound
                                     : cut < l.needed ? Outcome::Other
                                                      : full.resourceOutcome;
            // ASSERT stops at the first wrong cut instead of reporting thousands. If e_lfanew were
            // 128, cuts 0 to 131 would expect NotFound, 132 up to `needed` - 1 Other, and the rest
            // the whole file's outcome, which for none.exe is NotFound again.
            ASSERT_EQ(r.resourceOutcome, expected);
            ASSERT_EQ(r.infoOutcome, expected);
            if (expected == Outcome::Ok) {
                expectSameResource(r.resource, full.resource);
                EXPECT_EQ(tablesOf(r.info), tablesOf(full.info));
            }
        }
    }
}

TEST(PeVersionDamage, DamagedHeadersDirectoriesAndBlocksAnswerCleanly) {
    REQUIRE_BUILT_PE_FILES();
    using Change = void (*)(Bytes&, const Layout&);
    // The changes are plain function pointers, so the lambdas capture nothing; all they know about
    // the file comes through the Layout.
    struct Case {
        const char* what;
        Change change;
        Outcome resource;  // parseVersionResource
        Outcome info;      // parseVersionInfo
    };
    constexpr Outcome Ok = Outcome::Ok;
    constexpr Outcome NotFound = Outcome::NotFound;
    constexpr Outcome Other = Outcome::Other;
    const Case cases[] = {
        // Headers.
        {"no MZ", [](Bytes& b, const Layout&) { b[1] = 'X'; }, NotFound, NotFound},
        {"e_lfanew far out", [](Bytes& b, const Layout&) { put32(b, 0x3C, 0xFFFFFFF0); }, NotFound,
         NotFound},
        {"e_lfanew at the end",
         [](Bytes& b, const Layout&) { put32(b, 0x3C, static_cast<uint32_t>(b.size())); }, NotFound,
         NotFound},
        {"e_lfanew 2 before the end",
         [](Bytes& b, const Layout&) { put32(b, 0x3C, static_cast<uint32_t>(b.size() - 2)); },
         NotFound, NotFound},
        {"e_lfanew 0", [](Bytes& b, const Layout&) { put32(b, 0x3C, 0); }, NotFound, NotFound},
        {"no PE signature", [](Bytes& b, const Layout& l) { b[l.pe + 3] = 1; }, NotFound, NotFound},
        {"65535 sections, past the end",
         [](Bytes& b, const Layout& l) { put16(b, l.pe + 6, 0xFFFF); }, Other, Other},
        {"no sections", [](Bytes& b, const Layout& l) { put16(b, l.pe + 6, 0); }, Other, Other},
        {"optional header of 65535 bytes",
         [](Bytes& b, const Layout& l) { put16(b, l.pe + 20, 0xFFFF); }, Other, Other},
        {"optional header of 1 byte", [](Bytes& b, const Layout& l) { put16(b, l.pe + 20, 1); },
         Other, Other},
        {"optional header short of the resource directory",
         [](Bytes& b, const Layout& l) {
             // The optional header then ends between the RVA and the size of the resource
             // directory: after 116 bytes in a 32-bit file, 132 in a 64-bit one.
             put16(b, l.pe + 20, static_cast<uint32_t>(l.resourceDirectory - l.optional + 4));
         },
         Other, Other},
        {"optional header of another kind",
         [](Bytes& b, const Layout& l) { put16(b, l.optional, 0x107); }, Other, Other},
        {"two data directories", [](Bytes& b, const Layout& l) { put32(b, l.directoryCount, 2); },
         NotFound, NotFound},
        {"resource directory at 0",
         [](Bytes& b, const Layout& l) { put32(b, l.resourceDirectory, 0); }, NotFound, NotFound},
        {"resource directory of size 0",
         [](Bytes& b, const Layout& l) { put32(b, l.resourceDirectory + 4, 0); }, NotFound,
         NotFound},
        {"resource directory in no section",
         [](Bytes& b, const Layout& l) { put32(b, l.resourceDirectory, 0xFFFFFF00); }, Other,
         Other},
        {"resource section's bytes past the end",
         [](Bytes& b, const Layout& l) { put32(b, l.resourceSection + 20, 0xFFFFFE00); }, Other,
         Other},
        {"resource section of 8 bytes",
         [](Bytes& b, const Layout& l) {
             // Both the size in memory and the size in the file are set, so neither can lend the
             // section more than 8 bytes, half of a directory's header.
             put32(b, l.resourceSection + 8, 8);
             put32(b, l.resourceSection + 16, 8);
         },
         Other, Other},
        // Only the bytes that are there are read, whatever the section says it has.
        {"resource section's raw size past the end",
         [](Bytes& b, const Layout& l) {
             // This size added to the section's place in the file exceeds 32 bits as well as the
             // file, so the outcome is Ok only if the end is worked out without wrapping and held
             // to the bytes present.
             put32(b, l.resourceSection + 8, 0);
             put32(b, l.resourceSection + 16, 0xFFFFFFFF);
         },
         Ok, Ok},
        // The resource directory.
        {"root with 65535 + 65535 entries",
         [](Bytes& b, const Layout& l) {
             // Together 131070 entries of 8 bytes, a claim of 1048560 bytes. The two counts are
             // added, so the sum must not be held in 16 bits either.
             put16(b, l.root + 12, 0xFFFF);
             put16(b, l.root + 14, 0xFFFF);
         },
         Other, Other},
        {"no RT_VERSION", [](Bytes& b, const Layout& l) { put32(b, l.typeEntry, 17); }, NotFound,
         NotFound},
        {"RT_VERSION leading to data",
         [](Bytes& b, const Layout& l) { put32(b, l.typeEntry + 4, 0x10); }, Other, Other},
        {"RT_VERSION's directory outside",
         [](Bytes& b, const Layout& l) { put32(b, l.typeEntry + 4, 0xFFFFFFF0); }, Other, Other},
        // Back at the root: its entries read as names; none is 1.
        {"RT_VERSION's directory the root",
         [](Bytes& b, const Layout& l) { put32(b, l.typeEntry + 4, 0x80000000); }, NotFound,
         NotFound},
        // Back at the root: its entries read as languages, the first leading to a directory.
        {"name 1's directory the root",
         [](Bytes& b, const Layout& l) { put32(b, l.nameEntry + 4, 0x80000000); }, Other, Other},
        {"name 1's directory itself",
         [](Bytes& b, const Layout& l) {
             // The high bit keeps it a link to a directory. The directory's entry is then read a
             // second time, as a language, and leads to a directory where a data entry has to be.
             put32(b, l.nameEntry + 4,
                   0x80000000u | static_cast<uint32_t>(l.nameDirectory - l.root));
         },
         Other, Other},
        {"no name 1", [](Bytes& b, const Layout& l) { put32(b, l.nameEntry, 2); }, NotFound,
         NotFound},
        {"no languages", [](Bytes& b, const Layout& l) { put16(b, l.languageDirectory + 14, 0); },
         NotFound, NotFound},
        // The root's header read as a data entry: size 0.
        {"the data entry at the root",
         [](Bytes& b, const Layout& l) { put32(b, l.languageEntry + 4, 0); }, Other, Other},
        {"the data entry outside",
         [](Bytes& b, const Layout& l) { put32(b, l.languageEntry + 4, 0x7FFFFFF8); }, Other,
         Other},
        {"the data in no section",
         [](Bytes& b, const Layout& l) { put32(b, l.dataEntry, 0xFFFFFF00); }, Other, Other},
        {"the data past its section",
         [](Bytes& b, const Layout& l) { put32(b, l.dataEntry + 4, 0xFFFFFF00); }, Other, Other},
        {"the data shorter than a block header",
         [](Bytes& b, const Layout& l) { put32(b, l.dataEntry + 4, 4); }, Other, Other},
        // The version block.
        {"block longer than the data",
         [](Bytes& b, const Layout& l) {
             // Two bytes too many is the smallest overrun that keeps the length even.
             put16(b, l.block, static_cast<uint32_t>(l.dataSize + 2));
         },
         Other, Other},
        {"block of 5 bytes", [](Bytes& b, const Layout& l) { put16(b, l.block, 5); }, Other, Other},
        // An odd length that cuts the last child short: the record is still whole.
        {"block of an odd length, short of its children",
         [](Bytes& b, const Layout& l) { put16(b, l.block, get16(b, l.block) - 1u); }, Ok, Other},
        {"block of another key", [](Bytes& b, const Layout& l) { b[l.block + 6 + 28] = 'X'; },
         Other, Other},
        {"block key without its NUL, up to the end",
         [](Bytes& b, const Layout& l) {
             // Overwrites the key, the record and all children with the same letter, so a search
             // for the key's NUL finds none before the data ends. The block's three leading fields
             // stay as they are.
             for (std::size_t at = l.block + 6; at < l.block + l.dataSize; at += 2) {
                 put16(b, at, 'V');
             }
         },
         Other, Other},
        {"record longer than the block",
         [](Bytes& b, const Layout& l) { put16(b, l.block + 2, 0xFFFF); }, Other, Other},
        // No record: nothing, as Windows reports it; the record's bytes read as children.
        {"no record", [](Bytes& b, const Layout& l) { put16(b, l.block + 2, 0); }, Ok, Other},
        {"record a byte short", [](Bytes& b, const Layout& l) { put16(b, l.block + 2, 51); }, Ok,
         Ok},
        {"record of another signature", [](Bytes& b, const Layout& l) { b[l.block + 40] ^= 0x01; },
         Ok, Ok},
        {"StringFileInfo longer than the block",
         [](Bytes& b, const Layout&) { put16(b, findKey(b, "StringFileInfo") - 6, 0xFFF0); }, Ok,
         Other},
        {"StringFileInfo of 3 bytes",
         [](Bytes& b, const Layout&) { put16(b, findKey(b, "StringFileInfo") - 6, 3); }, Ok, Other},
        {"the string table longer than StringFileInfo",
         [](Bytes& b, const Layout&) {
             // The table lies inside StringFileInfo, so a length greater than that of
             // StringFileInfo itself cannot fit. This asks for a check against the enclosing
             // block, not only against the end of the data.
             const std::size_t info = findKey(b, "StringFileInfo") - 6;
             put16(b, findKey(b, "040904B0") - 6, get16(b, info) + 2u);
         },
         Ok, Other},
        {"FileVersion's value longer than its block",
         [](Bytes& b, const Layout&) { put16(b, findKey(b, "FileVersion") - 4, 0x7FFF); }, Ok,
         Other},
        // Some tools count a text value's bytes, not its characters.
        {"FileVersion's length in bytes",
         [](Bytes& b, const Layout&) {
             // The value length is 4 bytes before the key. For "9.8.7 beta" with its NUL, a count
             // of 11 characters becomes 22 bytes.
             const std::size_t at = findKey(b, "FileVersion") - 4;
             put16(b, at, get16(b, at) * 2u);
         },
         Ok, Ok},
        {"FileVersion key without its NUL",
         [](Bytes& b, const Layout&) {
             // The loop starts after the entry's own length field, so the bound read from it on
             // each round does not change while the key and the value are overwritten.
             const std::size_t entry = findKey(b, "FileVersion") - 6;
             for (std::size_t at = entry + 6; at < entry + get16(b, entry); at += 2) {
                 put16(b, at, 'F');
             }
         },
         Ok, Other},
        // A child of length 0 ends the children, as padding does.
        {"first child of length 0",
         [](Bytes& b, const Layout&) { put16(b, findKey(b, "StringFileInfo") - 6, 0); }, Ok, Ok},
    };
    for (const std::string& file : builtFiles({"full.exe", "full64.exe"})) {
        SCOPED_TRACE(file);
        const Bytes original = readFile(kPeDir / file);
        // Taken once from the undamaged bytes, because a walk through a damaged copy could go
        // astray before the change is even judged.
        const Layout layout = layoutOf(original);
        const Reading unchanged = readBoth(original);
        ASSERT_EQ(unchanged.resourceOutcome, Outcome::Ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // A fresh copy for every case, so that the changes do not add up.
            Bytes bytes = original;
            c.change(bytes, layout);
            // A change that wrote the value already there would test nothing, and the cases that
            // expect Ok would pass without cause.
            ASSERT_NE(bytes, original);
            const Reading r = readBoth(bytes);
            EXPECT_EQ(r.resourceOutcome, c.resource);
            EXPECT_EQ(r.infoOutcome, c.info);
        }
    }

    // What the Ok ones report.
    const Bytes original = readFile(kPeDir / "full.exe");
    const Layout l = layoutOf(original);
    const Reading unchanged = readBoth(original);
    {
        SCOPED_TRACE("no record: a zeroed record, no texts");
        Bytes bytes = original;
        put16(bytes, l.block + 2, 0);
        const Reading r = readBoth(bytes);
        ASSERT_EQ(r.resourceOutcome, Outcome::Ok);
        // The outcome is Ok although there is nothing to report, so callers have to look at the
        // texts, not only at the outcome.
        expectSameResource(r.resource, VersionResource{});
    }
    {
        SCOPED_TRACE("a record a byte short: none, the tables still read");
        Bytes bytes = original;
        // 51 is one less than the record's 52 bytes.
        put16(bytes, l.block + 2, 51);
        const Reading r = readBoth(bytes);
        expectSameResource(r.resource, VersionResource{});
        // The full reading leaves the record out altogether, while the short one gives a record of
        // zeros.
        EXPECT_FALSE(r.info.fixed.has_value());
        EXPECT_EQ(tablesOf(r.info), tablesOf(unchanged.info));
    }
    {
        SCOPED_TRACE("a record of another signature: none reported, but kept as stored");
        Bytes bytes = original;
        // Flips the lowest bit of the signature's first byte, which turns BD into BC.
        bytes[l.block + 40] ^= 0x01;
        const Reading r = readBoth(bytes);
        ASSERT_EQ(r.resourceOutcome, Outcome::Ok);
        expectSameResource(r.resource, VersionResource{});
        ASSERT_TRUE(r.info.fixed.has_value());
        EXPECT_EQ(r.info.fixed->dwSignature, 0xFEEF04BCu);
        // The fields after the signature are still read in the full reading, so whoever uses them
        // has to check the signature first.
        EXPECT_EQ(r.info.fixed->dwFileVersionMS, unchanged.resource.fixed.dwFileVersionMS);
    }
    {
        SCOPED_TRACE("a text's length in bytes: the same text");
        Bytes bytes = original;
        const std::size_t at = findKey(bytes, "FileVersion") - 4;
        put16(bytes, at, get16(bytes, at) * 2u);
        EXPECT_EQ(tablesOf(readBoth(bytes).info), tablesOf(unchanged.info));
    }
    {
        SCOPED_TRACE("a child of length 0: no tables");
        Bytes bytes = original;
        put16(bytes, findKey(bytes, "StringFileInfo") - 6, 0);
        const Reading r = readBoth(bytes);
        EXPECT_TRUE(r.info.stringTables.empty());
        // The record stands before the children, so ending the children early does not touch it.
        expectSameResource(r.resource, unchanged.resource);
    }
}

// Bytes changed at random in the parts a parse reads: whatever comes out, both readings agree
// with each other, and nothing is read outside the bytes (the sanitizer build checks that).
TEST(PeVersionDamage, RandomChangesAnswerCleanlyAndBothReadingsAgree) {
    REQUIRE_BUILT_PE_FILES();
    // The fixed seed makes a failing round repeatable with the same standard library. Another
    // library may draw other changes, since the standard fixes the generator's numbers but not
    // those of the distributions.
    std::mt19937 random(20261224);
    // Counted over all files together; a single file need not reach every outcome.
    std::map<Outcome, int> seen;
    for (const std::string& file :
         builtFiles({"full.exe", "full64.exe", "tables.exe", "text.exe", "languages.exe"})) {
        SCOPED_TRACE(file);
        const Bytes original = readFile(kPeDir / file);
        const Layout l = layoutOf(original);
        // Mostly the version block, where most of the decisions are; the rest in the headers
        // and the directory.
        std::uniform_int_distribution<std::size_t> inBlock(l.block, l.block + l.dataSize - 1);
        // Both ends of a distribution are included, hence the - 1.
        std::uniform_int_distribution<std::size_t> anywhere(0, l.needed - 1);
        // Places may repeat and a byte may be given the value it had, so a round now and then has
        // fewer real changes than drawn.
        std::uniform_int_distribution<int> changes(1, 6);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 3000; ++round) {
            Bytes bytes = original;
            for (int i = changes(random); i > 0; --i) {
                // Every fourth round, 750 of 3000, draws its places from all that a parse needs;
                // the others stay in the version block.
                const std::size_t at = round % 4 == 0 ? anywhere(random) : inBlock(random);
                // Every third round writes only 0x00 or 0xFF, which drives lengths and offsets to
                // their extremes; the others write any value. Rounds divisible by 12 combine this
                // with places from anywhere.
                bytes[at] = static_cast<unsigned char>(round % 3 == 0 ? 0xFF * (byte(random) & 1)
                                                                      : byte(random));
            }
            const Reading r = readBoth(bytes);
            ++seen[r.resourceOutcome];
            ASSERT_TRUE(r.resourceOutcome == Outcome::Ok ||
                        r.resourceOutcome == Outcome::NotFound ||
                        r.resourceOutcome == Outcome::Other);
            // The full reading fails where the short one does, and otherwise reads the same
            // record.
            if (r.resourceOutcome != Outcome::Ok) {
                ASSERT_EQ(r.infoOutcome, r.resourceOutcome) << "round " << round;
                continue;
            }
            // The full reading also walks the string tables, so it may find damage where the short
            // one is done. It may not answer NotFound, as the resource is known to be there.
            ASSERT_TRUE(r.infoOutcome == Outcome::Ok || r.infoOutcome == Outcome::Other);
            if (r.infoOutcome == Outcome::Ok) {
                const bool signed_ = r.info.fixed && r.info.fixed->dwSignature == 0xFEEF04BD;
                // The short reading gives version texts exactly when the record is there with the
                // right signature.
                ASSERT_EQ(signed_, r.resource.fileVersion.has_value()) << "round " << round;
                if (signed_) {
                    // Compared only with the right signature: otherwise the short reading reports
                    // zeros and the full one the fields as stored.
                    ASSERT_EQ(fixedFields(*r.info.fixed), fixedFields(r.resource.fixed));
                }
            }
        }
    }
    // The changes reach every outcome, so the checks above saw each kind of answer.
    EXPECT_GT(seen[Outcome::Ok], 0);
    // The map gives 0 for an outcome that was not counted, so a missing one fails here.
    EXPECT_GT(seen[Outcome::NotFound], 0);
    EXPECT_GT(seen[Outcome::Other], 0);
}

TEST(PeVersionMemoryBytes, ReadsOnlyWhatIsThere) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryBytes source(bytes);
    struct Case {
        uint64_t offset;
        std::size_t count;
        bool ok;
    };
    // An empty read is granted at the very end (8, 0) but refused past it (9, 0). In the last two
    // cases the sum of offset and count wraps round to 1, so a check that adds them would let them
    // through.
    const Case cases[] = {
        {0, 8, true},
        {7, 1, true},
        {8, 0, true},
        {8, 1, false},
        {9, 0, false},
        {0, 9, false},
        {4, 5, false},
        {~uint64_t{0}, 2, false},
        {2, ~std::size_t{0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        // A refused read writes nothing, so the buffer need only hold what is there.
        unsigned char buffer[8] = {};
        EXPECT_EQ(source.read(c.offset, buffer, c.count), c.ok);
        // With offset 8 and count 0 there is no byte to compare: bytes[8] is past the end.
        if (c.ok && c.count != 0) {
            EXPECT_EQ(buffer[0], bytes[c.offset]);
        }
    }
}

// --- Wine's DLLs and programs.

// A file's bytes, mapped read-only.
class MappedFile {
  public:
    // Does not throw when something fails: data() is then null and size() 0, which the user has to
    // check. The object is complete in each of these cases, so the destructor still closes a file
    // that was opened.
    explicit MappedFile(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // An empty file is left unmapped, since mmap refuses a length of 0.
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size <= 0) {
            return;
        }
        size_ = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        // mmap reports failure as MAP_FAILED, which is not a null pointer; it is turned into one
        // so that the rest of the class has a single test to make.
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(mapped);
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<unsigned char*>(data_), size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would unmap the same bytes and close the same descriptor a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return data_ != nullptr ? size_ : 0; }
    // The descriptor stays open beside the mapping for RecordedReads, but remains this object's to
    // close.
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::size_t size_ = 0;
    const unsigned char* data_ = nullptr;
};

// A file read with pread, every read recorded.
class RecordedReads final : public ByteSource {
  public:
    // Borrows the descriptor and does not close it, so the MappedFile it comes from must live
    // longer.
    RecordedReads(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* buffer, std::size_t count) override {
        // Noted before the range check, so a refused read is listed too and counts as one outside
        // the allowed parts.
        reads.emplace_back(offset, count);
        // The offset is tested first, so the subtraction cannot go below 0, and no sum is made
        // that could wrap.
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        // A short read counts as a failure, as the caller would otherwise use bytes that were
        // never filled in.
        return ::pread(fd_, buffer, count, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(count);
    }
    std::vector<std::pair<uint64_t, std::size_t>> reads;

  private:
    int fd_;
    uint64_t size_;
};

// Looks in wine/ under each library folder and under each of its subfolders, such as one per
// architecture. Folders are collected without asking whether they exist: the iterators are given
// an error code, so a missing one simply yields no entries.
std::vector<fs::path> wineFiles() {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::error_code error;
    for (const char* lib : {"/usr/lib", "/usr/lib64", "/usr/lib32"}) {
        folders.push_back(fs::path(lib) / "wine");
        for (const fs::directory_entry& entry : fs::directory_iterator(lib, error)) {
            folders.push_back(entry.path() / "wine");
        }
    }
    for (const fs::path& wine : folders) {
        for (const char* kind : {"i386-windows", "x86_64-windows"}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(wine / kind, error)) {
                // is_regular_file follows a link to its target, so links have to be excluded by
                // the second test.
                if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
                    files.push_back(entry.path());
                }
            }
        }
    }
    // Sorted first because unique drops only equal neighbours, and because directories are listed
    // in no fixed order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// The leading numbers of a version text ("6.1.7601.17514 (win7sp1...)", "5, 1, 2600, 0"): up
// to four, after blanks, separated by dots or commas.
std::vector<uint32_t> leadingNumbers(const std::wstring& text) {
    std::vector<uint32_t> numbers;
    // A text that is empty or all blanks gives npos, which is not below the size, so the loop does
    // not run and no numbers come back.
    std::size_t at = text.find_first_not_of(L' ');
    while (at < text.size() && numbers.size() < 4 && text[at] >= L'0' && text[at] <= L'9') {
        uint64_t value = 0;
        // Stops adding digits once the value has passed 32 bits, so the 64-bit value cannot
        // overflow however long the run of digits is.
        while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && value <= 0xFFFFFFFF) {
            value = value * 10 + static_cast<uint64_t>(text[at] - L'0');
            ++at;
        }
        // A number too large is held at 0xFFFFFFFF, which no 16-bit version part can equal, so the
        // text counts as disagreeing.
        numbers.push_back(static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)));
        while (at < text.size() && text[at] == L' ') {
            ++at;
        }
        // Anything but a separator ends the version, also the digits left over from a number that
        // was too long. "6.1.7601.17514 (win7sp1...)" gives 6, 1, 7601 and 17514.
        if (at >= text.size() || (text[at] != L'.' && text[at] != L',')) {
            break;
        }
        ++at;
        while (at < text.size() && text[at] == L' ') {
            ++at;
        }
    }
    return numbers;
}

TEST(PeVersionWineFiles, ParseAndAgreeWithTheirOwnTexts) {
    const std::vector<fs::path> files = wineFiles();
    if (files.empty()) {
        GTEST_SKIP() << "no Wine DLLs here (Debian's wine, /usr/lib/*/wine/*-windows)";
    }
    auto platform = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{nullptr, false});
    int withVersion = 0;
    int withoutVersion = 0;
    int compared = 0;
    // Findings are collected and judged after the loop, so one odd file does not keep the others
    // from being read and named.
    std::vector<std::string> keyButNoVersion;
    std::vector<std::string> disagreeing;
    std::vector<std::string> readOutside;
    // "VS_VERSION_INFO" in UTF-16 with its NUL, 32 bytes, as findKey would build it; written out
    // because memmem searches the mapping directly, without a copy of each file.
    const Bytes key = {'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S', 0, 'I', 0,
                       'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0, 0,   0};
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const MappedFile mapped(file);
        ASSERT_NE(mapped.data(), nullptr);
        RecordedReads source(mapped.fd(), mapped.size());
        VersionInfo info;
        const Outcome outcome = parseVersionInfo(source, info);
        // Other would mean damage, which none of these files is expected to have.
        ASSERT_TRUE(outcome == Outcome::Ok || outcome == Outcome::NotFound) << outcomeName(outcome);

        // The platform, by path, says the same as the short reading.
        VersionResource resource;
        ASSERT_EQ(platform->readVersionResource(wide(file.string()), resource), outcome);
        if (outcome != Outcome::Ok) {
            ++withoutVersion;
            // A file whose bytes hold the block's key anywhere is expected to have one.
            if (memmem(mapped.data(), mapped.size(), key.data(), key.size()) != nullptr) {
                keyButNoVersion.push_back(file.filename().string());
            }
            continue;
        }
        ++withVersion;
        // Every version resource here must hold a record; the lines below take it without asking
        // again.
        ASSERT_TRUE(info.fixed.has_value());
        if (info.fixed->dwSignature == 0xFEEF04BD) {
            EXPECT_EQ(fixedFields(resource.fixed), fixedFields(*info.fixed));
        }

        // Only the headers and the resource section are read.
        const Bytes head(mapped.data(),
                         mapped.data() + std::min<std::size_t>(mapped.size(), 65536));
        Layout l;
        // The first 64 KB are enough for the headers and the section table. The resource root
        // itself may lie beyond them, as only its section header is used from here on.
        ASSERT_TRUE(findHeaders(head, l));
        const std::size_t raw = get32(head, l.resourceSection + 20);
        for (const auto& [offset, count] : source.reads) {
            // A read must lie wholly in one of the two parts; one that starts in the headers and
            // runs on past the section table counts as outside.
            const bool inHeaders = offset + count <= l.sectionTableEnd;
            const bool inResources =
                offset >= raw && offset + count <= raw + get32(head, l.resourceSection + 16);
            if (!inHeaders && !inResources) {
                readOutside.push_back(file.filename().string());
                // One such read is enough, and the file is listed once.
                break;
            }
        }

        // The record's file version against the leading numbers of the first FileVersion text.
        if (info.stringTables.empty() || !info.stringTables.front().fileVersion) {
            continue;
        }
        ++compared;
        const std::vector<uint32_t> numbers =
            leadingNumbers(*info.stringTables.front().fileVersion);
        // In the order in which a version is written. leadingNumbers gives at most four numbers,
        // so the index below stays inside.
        const uint32_t parts[] = {
            info.fixed->dwFileVersionMS >> 16, info.fixed->dwFileVersionMS & 0xFFFF,
            info.fixed->dwFileVersionLS >> 16, info.fixed->dwFileVersionLS & 0xFFFF};
        // A text that does not start with a number counts as disagreeing.
        bool agree = !numbers.empty();
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // Only the parts that the text names are compared: "5.1" agrees with 5.1.2600.0.
            agree = agree && numbers[i] == parts[i];
        }
        if (!agree) {
            disagreeing.push_back(
                file.parent_path().filename().string() + "/" + file.filename().string() + " (" +
                versionText(info.fixed->dwFileVersionMS, info.fixed->dwFileVersionLS) + " vs \"" +
                narrow(*info.stringTables.front().fileVersion) + "\")");
        }
    }
    // Names at most 12 files, each on its own line, and adds dots when there are more.
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size() && i < 12; ++i) {
            text += "\n  " + names[i];
        }
        return names.size() > 12 ? text + "\n  ..." : text;
    };
    // Printed also when the test passes, as some disagreement is tolerated below and would
    // otherwise go unnoticed.
    std::cout << files.size() << " Wine files: " << withVersion << " with a version resource, "
              << withoutVersion << " without; " << compared << " with a FileVersion text, of which "
              << disagreeing.size()
              << " do not begin with the record's file version:" << list(disagreeing) << "\n";
    // If no file had a version resource, the checks made per version would never have run.
    EXPECT_GT(withVersion, 0);
    EXPECT_TRUE(keyButNoVersion.empty())
        << keyButNoVersion.size()
        << " files hold a version block's key but read as having none:" << list(keyButNoVersion);
    EXPECT_TRUE(readOutside.empty())
        << readOutside.size()
        << " files were read outside their headers and resources:" << list(readOutside);
    // The texts are written by hand beside the numbers; a few say other things ("5.00" for 5.0,
    // dates). Most must agree, or the record or the texts are read from the wrong place.
    EXPECT_LE(disagreeing.size() * 10, static_cast<std::size_t>(compared));
}

}  // namespace pe_version_test
}  // namespace TALVO
