// The version resource of a PE file, read from its bytes: the headers, the section table (to
// find the file offsets of relative virtual addresses), three levels of the resource directory,
// then the version block and its children.
#include "TALVO/PeVersionResource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace TALVO {

ByteSource::~ByteSource() = default;

bool MemoryBytes::read(uint64_t offset, void* buffer, std::size_t count) {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
        return false;
    }
    if (count != 0) {
        std::memcpy(buffer, bytes_.data() + offset, count);
    }
    return true;
}

namespace {

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedFileInfoSize = 13 * 4;

// Headers.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Where the optional header keeps the count of data directories and the directories.
constexpr std::size_t kPe32DirectoryCountAt = 92;
constexpr std::size_t kPe32PlusDirectoryCountAt = 108;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::size_t kDataDirectorySize = 8;

// The resource directory.
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionInfoName = 1;
constexpr uint32_t kLanguageNeutral = 0x0000;
constexpr uint32_t kLanguageUsEnglish = 0x0409;

// The version block: wLength, wValueLength, wType, then the key.
constexpr std::size_t kBlockHeaderSize = 6;
constexpr uint16_t kTextValue = 1;

uint16_t u16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

uint32_t u32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// `count` bytes at `offset`: NotFound when they are not all in the file, Other when they cannot
// be read.
Outcome readExactly(ByteSource& file, uint64_t offset, void* buffer, std::size_t count) {
    const uint64_t size = file.size();
    if (offset > size || count > size - offset) {
        return Outcome::NotFound;
    }
    return file.read(offset, buffer, count) ? Outcome::Ok : Outcome::Other;
}

// The same, where the bytes must be there: their absence is damage.
Outcome readRequired(ByteSource& file, uint64_t offset, void* buffer, std::size_t count) {
    const Outcome outcome = readExactly(file, offset, buffer, count);
    return outcome == Outcome::NotFound ? Outcome::Other : outcome;
}

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t fileBacked = 0;  // the bytes of the section that come from the file
    uint32_t rawPointer = 0;
};

// Where a relative virtual address lies in the file.
struct FileRange {
    uint64_t offset = 0;
    uint64_t available = 0;  // bytes of its section from there that are in the file
};

class Image {
  public:
    explicit Image(ByteSource& file) : file_(file) {}

    // The headers and the section table; `resources` is the resource directory's RVA, 0 when
    // there is none.
    Outcome open(uint32_t& resources) {
        std::array<unsigned char, kDosHeaderSize> dos{};
        if (const Outcome read = readExactly(file_, 0, dos.data(), dos.size());
            read != Outcome::Ok) {
            return read;
        }
        if (dos[0] != 'M' || dos[1] != 'Z') {
            return Outcome::NotFound;
        }
        const uint64_t pe = u32(dos.data() + kNewHeaderOffsetAt);
        std::array<unsigned char, 4> signature{};
        if (const Outcome read = readExactly(file_, pe, signature.data(), signature.size());
            read != Outcome::Ok) {
            return read;
        }
        if (std::memcmp(signature.data(), "PE\0\0", 4) != 0) {
            return Outcome::NotFound;
        }
        // From here on the file says it is a PE image: what is missing is damage.
        std::array<unsigned char, kCoffHeaderSize> coff{};
        if (const Outcome read = readRequired(file_, pe + 4, coff.data(), coff.size());
            read != Outcome::Ok) {
            return read;
        }
        const uint16_t sectionCount = u16(coff.data() + 2);
        const uint16_t optionalSize = u16(coff.data() + 16);
        const uint64_t optional = pe + 4 + kCoffHeaderSize;

        std::array<unsigned char, 2> magic{};
        if (optionalSize < magic.size()) {
            return Outcome::Other;
        }
        if (const Outcome read = readRequired(file_, optional, magic.data(), magic.size());
            read != Outcome::Ok) {
            return read;
        }
        std::size_t countAt = 0;
        switch (u16(magic.data())) {
            case kPe32Magic:
                countAt = kPe32DirectoryCountAt;
                break;
            case kPe32PlusMagic:
                countAt = kPe32PlusDirectoryCountAt;
                break;
            default:
                return Outcome::Other;
        }
        resources = 0;
        uint32_t resourceSize = 0;
        if (optionalSize < countAt + 4) {
            return Outcome::Other;
        }
        std::array<unsigned char, 4> count{};
        if (const Outcome read = readRequired(file_, optional + countAt, count.data(), 4);
            read != Outcome::Ok) {
            return read;
        }
        if (u32(count.data()) > kResourceDirectoryIndex) {
            const std::size_t at = countAt + 4 + kResourceDirectoryIndex * kDataDirectorySize;
            if (optionalSize < at + kDataDirectorySize) {
                return Outcome::Other;
            }
            std::array<unsigned char, kDataDirectorySize> directory{};
            if (const Outcome read =
                    readRequired(file_, optional + at, directory.data(), directory.size());
                read != Outcome::Ok) {
                return read;
            }
            resources = u32(directory.data());
            resourceSize = u32(directory.data() + 4);
        }
        if (resourceSize == 0) {
            resources = 0;
        }

        // The section table, read whole: at most 65535 headers, and only when they are there.
        const uint64_t table = optional + optionalSize;
        const std::size_t tableSize = std::size_t{sectionCount} * kSectionHeaderSize;
        if (table > file_.size() || tableSize > file_.size() - table) {
            return Outcome::Other;
        }
        std::vector<unsigned char> sections(tableSize);
        if (const Outcome read = readRequired(file_, table, sections.data(), tableSize);
            read != Outcome::Ok) {
            return read;
        }
        sections_.reserve(sectionCount);
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const unsigned char* header = sections.data() + i * kSectionHeaderSize;
            const uint32_t virtualSize = u32(header + 8);
            const uint32_t rawSize = u32(header + 16);
            // The system maps the smaller of the two sizes from the file (the raw size when the
            // virtual size is not given), and zeros after it.
            sections_.push_back(Section{u32(header + 12),
                                        virtualSize == 0 ? rawSize : std::min(virtualSize, rawSize),
                                        u32(header + 20)});
        }
        return Outcome::Ok;
    }

    // The file bytes at an RVA, in the first section that holds it; false when none does or
    // they are not in the file.
    bool locate(uint32_t rva, FileRange& range) const {
        const uint64_t size = file_.size();
        for (const Section& section : sections_) {
            if (rva < section.virtualAddress ||
                rva - section.virtualAddress >= section.fileBacked) {
                continue;
            }
            const uint64_t into = rva - section.virtualAddress;
            const uint64_t offset = uint64_t{section.rawPointer} + into;
            if (offset >= size) {
                return false;
            }
            range.offset = offset;
            range.available = std::min<uint64_t>(section.fileBacked - into, size - offset);
            return true;
        }
        return false;
    }

  private:
    ByteSource& file_;
    std::vector<Section> sections_;
};

struct DirectoryEntry {
    uint32_t name = 0;  // an id, or (flag set) the offset of a name
    uint32_t target = 0;
};

// The resource directory: offsets relative to its root, all within the root's section.
class ResourceTree {
  public:
    ResourceTree(ByteSource& file, FileRange root) : file_(file), root_(root) {}

    Outcome entries(uint32_t directory, std::vector<DirectoryEntry>& entries) const {
        std::array<unsigned char, kDirectoryHeaderSize> header{};
        if (!inside(directory, header.size())) {
            return Outcome::Other;
        }
        if (const Outcome read =
                readRequired(file_, root_.offset + directory, header.data(), header.size());
            read != Outcome::Ok) {
            return read;
        }
        const std::size_t count = std::size_t{u16(header.data() + 12)} + u16(header.data() + 14);
        const uint64_t first = uint64_t{directory} + kDirectoryHeaderSize;
        if (!inside(first, count * kDirectoryEntrySize)) {
            return Outcome::Other;
        }
        std::vector<unsigned char> bytes(count * kDirectoryEntrySize);
        if (const Outcome read =
                readRequired(file_, root_.offset + first, bytes.data(), bytes.size());
            read != Outcome::Ok) {
            return read;
        }
        entries.clear();
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* entry = bytes.data() + i * kDirectoryEntrySize;
            entries.push_back(DirectoryEntry{u32(entry), u32(entry + 4)});
        }
        return Outcome::Ok;
    }

    // The data entry at `at`: the RVA and size of a resource.
    Outcome dataEntry(uint32_t at, uint32_t& rva, uint32_t& size) const {
        std::array<unsigned char, kDataEntrySize> entry{};
        if (!inside(at, entry.size())) {
            return Outcome::Other;
        }
        if (const Outcome read = readRequired(file_, root_.offset + at, entry.data(), entry.size());
            read != Outcome::Ok) {
            return read;
        }
        rva = u32(entry.data());
        size = u32(entry.data() + 4);
        return Outcome::Ok;
    }

  private:
    bool inside(uint64_t offset, uint64_t count) const {
        return offset <= root_.available && count <= root_.available - offset;
    }

    ByteSource& file_;
    FileRange root_;
};

const DirectoryEntry* entryNamed(const std::vector<DirectoryEntry>& entries, uint32_t id) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [id](const DirectoryEntry& entry) { return entry.name == id; });
    return found == entries.end() ? nullptr : &*found;
}

// The subdirectory an entry leads to; an entry that leads to data here is damage.
Outcome subdirectory(const DirectoryEntry& entry, uint32_t& directory) {
    if ((entry.target & kSubdirectoryFlag) == 0) {
        return Outcome::Other;
    }
    directory = entry.target & ~kSubdirectoryFlag;
    return Outcome::Ok;
}

// The bytes of the version block: type RT_VERSION, name 1, the chosen language.
Outcome readVersionBlock(ByteSource& file, std::vector<unsigned char>& block) {
    Image image(file);
    uint32_t resources = 0;
    if (const Outcome opened = image.open(resources); opened != Outcome::Ok) {
        return opened;
    }
    if (resources == 0) {
        return Outcome::NotFound;
    }
    FileRange root;
    if (!image.locate(resources, root)) {
        return Outcome::Other;
    }
    const ResourceTree tree(file, root);

    // Three levels, each one a fixed step down: offsets that point back at a directory above
    // are read as what this level expects, and end at the data entry or as damage.
    std::vector<DirectoryEntry> entries;
    if (const Outcome read = tree.entries(0, entries); read != Outcome::Ok) {
        return read;
    }
    const DirectoryEntry* type = entryNamed(entries, kRtVersion);
    if (type == nullptr) {
        return Outcome::NotFound;
    }
    uint32_t directory = 0;
    if (const Outcome sub = subdirectory(*type, directory); sub != Outcome::Ok) {
        return sub;
    }
    if (const Outcome read = tree.entries(directory, entries); read != Outcome::Ok) {
        return read;
    }
    const DirectoryEntry* name = entryNamed(entries, kVersionInfoName);
    if (name == nullptr) {
        return Outcome::NotFound;
    }
    if (const Outcome sub = subdirectory(*name, directory); sub != Outcome::Ok) {
        return sub;
    }
    if (const Outcome read = tree.entries(directory, entries); read != Outcome::Ok) {
        return read;
    }
    if (entries.empty()) {
        return Outcome::NotFound;
    }
    const DirectoryEntry* language = entryNamed(entries, kLanguageNeutral);
    if (language == nullptr) {
        language = entryNamed(entries, kLanguageUsEnglish);
    }
    if (language == nullptr) {
        language = &entries.front();
    }
    if ((language->target & kSubdirectoryFlag) != 0) {
        return Outcome::Other;
    }
    uint32_t rva = 0;
    uint32_t size = 0;
    if (const Outcome read = tree.dataEntry(language->target, rva, size); read != Outcome::Ok) {
        return read;
    }

    FileRange data;
    if (size < kBlockHeaderSize || !image.locate(rva, data) || size > data.available) {
        return Outcome::Other;
    }
    std::array<unsigned char, 2> length{};
    if (const Outcome read = readRequired(file, data.offset, length.data(), length.size());
        read != Outcome::Ok) {
        return read;
    }
    const uint16_t blockLength = u16(length.data());
    if (blockLength < kBlockHeaderSize || blockLength > size) {
        return Outcome::Other;
    }
    block.resize(blockLength);
    return readRequired(file, data.offset, block.data(), block.size());
}

std::size_t alignUp4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// One block of the version resource: a header, a NUL-terminated UTF-16 key, a value, children.
struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;  // begin + wLength
    std::size_t keyBegin = 0;
    std::size_t keyEnd = 0;  // where the key's NUL is
    std::size_t valueBegin = 0;
    std::size_t valueLength = 0;  // in bytes
    std::size_t childrenBegin = 0;
};

enum class ValueUnit : uint8_t { Bytes, ByType };

// The block at `at`, within `limit`; false when it does not fit or has no key.
bool readBlock(std::span<const unsigned char> bytes, std::size_t at, std::size_t limit,
               ValueUnit unit, Block& block) {
    if (at > limit || limit - at < kBlockHeaderSize) {
        return false;
    }
    const std::size_t length = u16(bytes.data() + at);
    const std::size_t declared = u16(bytes.data() + at + 2);
    const uint16_t type = u16(bytes.data() + at + 4);
    if (length < kBlockHeaderSize || length > limit - at) {
        return false;
    }
    block.begin = at;
    block.end = at + length;
    block.keyBegin = at + kBlockHeaderSize;
    std::size_t key = block.keyBegin;
    while (key + 2 <= block.end && u16(bytes.data() + key) != 0) {
        key += 2;
    }
    if (key + 2 > block.end) {
        return false;
    }
    block.keyEnd = key;
    // Offsets inside the resource are aligned on 32 bits from its start, where the block
    // bytes start.
    block.valueBegin = std::min(alignUp4(key + 2), block.end);
    const std::size_t room = block.end - block.valueBegin;
    // A text value's length counts UTF-16 units; some tools write the bytes instead.
    std::size_t valueLength = declared;
    if (unit == ValueUnit::ByType && type == kTextValue && declared * 2 <= room) {
        valueLength = declared * 2;
    }
    if (valueLength > room) {
        return false;
    }
    block.valueLength = valueLength;
    block.childrenBegin = std::min(alignUp4(block.valueBegin + valueLength), block.end);
    return true;
}

// Whether the key of a block is `name`, ignoring ASCII case, as the version functions match.
bool keyIs(std::span<const unsigned char> bytes, const Block& block, std::string_view name) {
    if (block.keyEnd - block.keyBegin != name.size() * 2) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const uint16_t unit = u16(bytes.data() + block.keyBegin + 2 * i);
        const auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (lower(unit) != lower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// UTF-16LE text from `begin` up to its NUL or `end`, as a wide string of either width.
std::wstring utf16Text(std::span<const unsigned char> bytes, std::size_t begin, std::size_t end) {
    std::wstring text;
    for (std::size_t at = begin; at + 2 <= end; at += 2) {
        const uint32_t unit = u16(bytes.data() + at);
        if (unit == 0) {
            break;
        }
        if constexpr (sizeof(wchar_t) >= 4) {
            if (unit >= 0xD800 && unit < 0xDC00 && at + 4 <= end) {
                const uint32_t low = u16(bytes.data() + at + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    text.push_back(
                        static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                    at += 2;
                    continue;
                }
            }
        }
        // A lone surrogate stays as it is stored.
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// Calls `visit(child)` for each child of `parent` in order; false when a child is damaged or
// `visit` says so. A zero length ends the children (the padding some tools leave).
template <typename Visit>
bool forEachChild(std::span<const unsigned char> bytes, const Block& parent, ValueUnit unit,
                  Visit&& visit) {
    std::size_t at = parent.childrenBegin;
    while (at < parent.end && parent.end - at >= kBlockHeaderSize) {
        if (u16(bytes.data() + at) == 0) {
            break;
        }
        Block child;
        if (!readBlock(bytes, at, parent.end, unit, child) || !visit(child)) {
            return false;
        }
        at = alignUp4(child.end);  // each child is at least a header long: the walk advances
    }
    return true;
}

// The root block: key "VS_VERSION_INFO", the fixed record as its value.
bool readRoot(std::span<const unsigned char> bytes, Block& root,
              std::optional<FixedFileInfo>& fixed) {
    if (!readBlock(bytes, 0, bytes.size(), ValueUnit::Bytes, root) ||
        !keyIs(bytes, root, "VS_VERSION_INFO")) {
        return false;
    }
    fixed.reset();
    if (root.valueLength >= kFixedFileInfoSize) {
        std::array<uint32_t, 13> fields{};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i] = u32(bytes.data() + root.valueBegin + 4 * i);
        }
        fixed = FixedFileInfo{fields[0],  fields[1],  fields[2], fields[3], fields[4],
                              fields[5],  fields[6],  fields[7], fields[8], fields[9],
                              fields[10], fields[11], fields[12]};
    }
    return true;
}

bool readStringTable(std::span<const unsigned char> bytes, const Block& table,
                     VersionStringTable& strings) {
    strings.key = utf16Text(bytes, table.keyBegin, table.keyEnd);
    return forEachChild(bytes, table, ValueUnit::ByType, [&](const Block& entry) {
        std::optional<std::wstring>* slot = nullptr;
        if (keyIs(bytes, entry, "ProductVersion")) {
            slot = &strings.productVersion;
        } else if (keyIs(bytes, entry, "FileVersion")) {
            slot = &strings.fileVersion;
        }
        if (slot != nullptr && !slot->has_value()) {
            *slot = entry.valueLength == 0 ? std::wstring()
                                           : utf16Text(bytes, entry.valueBegin, entry.end);
        }
        return true;
    });
}

std::wstring versionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return std::to_wstring(mostSignificant >> 16) + L'.' +
           std::to_wstring(mostSignificant & 0xFFFFu) + L'.' +
           std::to_wstring(leastSignificant >> 16) + L'.' +
           std::to_wstring(leastSignificant & 0xFFFFu);
}

}  // namespace

Outcome parseVersionResource(ByteSource& file, VersionResource& resource) {
    std::vector<unsigned char> block;
    if (const Outcome read = readVersionBlock(file, block); read != Outcome::Ok) {
        return read;
    }
    Block root;
    std::optional<FixedFileInfo> fixed;
    if (!readRoot(block, root, fixed)) {
        return Outcome::Other;
    }
    VersionResource read;
    if (fixed && fixed->dwSignature == kFixedFileInfoSignature) {
        read.fixed = *fixed;
        read.productVersion = versionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
        read.fileVersion = versionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    }
    resource = std::move(read);
    return Outcome::Ok;
}

Outcome parseVersionInfo(ByteSource& file, VersionInfo& info) {
    std::vector<unsigned char> block;
    if (const Outcome read = readVersionBlock(file, block); read != Outcome::Ok) {
        return read;
    }
    const std::span<const unsigned char> bytes(block);
    Block root;
    VersionInfo read;
    if (!readRoot(bytes, root, read.fixed)) {
        return Outcome::Other;
    }
    const bool whole = forEachChild(bytes, root, ValueUnit::ByType, [&](const Block& child) {
        if (!keyIs(bytes, child, "StringFileInfo")) {
            return true;  // VarFileInfo, and blocks of other names
        }
        return forEachChild(bytes, child, ValueUnit::ByType, [&](const Block& table) {
            VersionStringTable strings;
            if (!readStringTable(bytes, table, strings)) {
                return false;
            }
            read.stringTables.push_back(std::move(strings));
            return true;
        });
    });
    if (!whole) {
        return Outcome::Other;
    }
    info = std::move(read);
    return Outcome::Ok;
}

}  // namespace TALVO
