/*
 * Turns a tree of HiveKey into the bytes of a registry hive in one pass over a growing buffer.
 * compactHiveBytes allocates the shared security cell first, then writeKey goes down the tree
 * depth first, writing each key's own cell, its values, its subkeys and last the list that points
 * at them. All of them allocate through one Writer, which hands out file offsets; the links stored
 * inside cells count from the end of the base block instead, and Writer::relative converts. finish
 * has to come last, because it records the final size and a checksum and moves the buffer out.
 */
#include "CompactHive.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace p2pbench {

namespace {

constexpr std::size_t kBase = 0x1000;  // the base block; offsets in the hive count from its end
constexpr std::size_t kBin = 0x1000;
constexpr std::size_t kBinHeader = 0x20;
constexpr std::size_t kListMost = 512;  // names in one lh list
constexpr uint32_t kNone = 0xFFFFFFFFu;

void put16(std::string& bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads back what put32 wrote, low byte first. The cast to unsigned char keeps a byte of 0x80 or
// more from being sign-extended over the bytes already gathered.
uint32_t get32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperName(const std::string& name) {
    std::string text = name;
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

// The hash of a name in an lh list: its upper-case characters, base 37.
uint32_t nameHash(const std::string& name) {
    // Unsigned arithmetic wraps at 32 bits, as the hash needs. For "ab" it gives 65 * 37 + 66 =
    // 2471, the same as for "AB".
    uint32_t hash = 0;
    for (const char c : name) {
        hash = hash * 37 + static_cast<unsigned char>(upper(c));
    }
    return hash;
}

std::string utf16z(const std::wstring& text) {
    std::string bytes;
    const auto unit = [&](uint32_t value) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            // A character above 0xFFFF becomes a surrogate pair: 0x1F600 leaves 0xF600 after the
            // subtraction, giving 0xD83D and then 0xDE00.
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    unit(0);
    return bytes;
}

// The hive's bytes as they are written: cells allocated one after another in bins.
class Writer {
  public:
    Writer() : bytes_(kBase, '\0') {}

    // A used cell of `content` bytes after its size field; its file offset.
    std::size_t cell(std::size_t content) {
        // The 4-byte size field is counted in and the sum rounded up to a multiple of 8: 40 bytes
        // of content take 44, so 48.
        const std::size_t size = (4 + content + 7) / 8 * 8;
        if (at_ + size > binEnd_) {
            closeBin();
            // The bin grows in whole 4 KiB steps until header and cell fit: a cell of 5000 bytes
            // needs 5032 and gets a bin of 8192.
            const std::size_t binSize =
                std::max(kBin, (size + kBinHeader + kBin - 1) / kBin * kBin);
            // Growing the buffer can move its storage, which is why cells are known by offset and
            // not by pointer.
            const std::size_t begin = bytes_.size();
            bytes_.resize(begin + binSize, '\0');
            bytes_.replace(begin, 4, "hbin");
            put32(bytes_, begin + 4, static_cast<uint32_t>(begin - kBase));
            put32(bytes_, begin + 8, static_cast<uint32_t>(binSize));
            at_ = begin + kBinHeader;
            binEnd_ = begin + binSize;
        }
        const std::size_t found = at_;
        // A negative size marks the cell as used, so 48 is stored as -48; closeBin stores a
        // positive size for free space.
        put32(bytes_, found, static_cast<uint32_t>(-static_cast<int32_t>(size)));
        at_ += size;
        return found;
    }

    std::string& bytes() { return bytes_; }

    // The rest of the last bin made one free cell, and the base block written.
    std::string finish(std::size_t root) {
        closeBin();
        bytes_.replace(0, 4, "regf");
        put32(bytes_, 0x04, 1);  // sequence numbers equal: written completely
        put32(bytes_, 0x08, 1);
        put32(bytes_, 0x14, 1);  // version 1.5
        put32(bytes_, 0x18, 5);
        put32(bytes_, 0x20, 1);  // direct memory load
        put32(bytes_, 0x24, relative(root));
        put32(bytes_, 0x28, static_cast<uint32_t>(bytes_.size() - kBase));
        put32(bytes_, 0x2C, 1);
        // The XOR of the 127 words before offset 0x1FC, so every field of the base block must be
        // set before this loop.
        uint32_t checksum = 0;
        for (std::size_t at = 0; at < 0x1FC; at += 4) {
            checksum ^= get32(bytes_, at);
        }
        put32(bytes_, 0x1FC, checksum);
        return std::move(bytes_);
    }

    static uint32_t relative(std::size_t offset) { return static_cast<uint32_t>(offset - kBase); }

  private:
    void closeBin() {
        // Nothing is left when a cell filled the bin exactly or no bin exists yet; a size written
        // then would land past the bin's end. Otherwise the rest is a multiple of 8, with room for
        // the size field.
        if (binEnd_ > at_) {
            put32(bytes_, at_, static_cast<uint32_t>(binEnd_ - at_));
        }
        at_ = binEnd_;
    }

    std::string bytes_;
    // at_ is the next free offset and never passes binEnd_. Both start equal, so the first cell
    // opens a bin.
    std::size_t at_ = kBase;
    std::size_t binEnd_ = kBase;
};

std::size_t keyCount(const HiveKey& key) {
    std::size_t count = 1;
    for (const HiveKey& child : key.children) {
        count += keyCount(child);
    }
    return count;
}

// A value's cells: its data (in the offset field when it is 4 bytes or less) and its vk record.
uint32_t writeValue(Writer& out, const std::string& name, const std::wstring& text) {
    const std::string data = utf16z(text);
    uint32_t length = static_cast<uint32_t>(data.size());
    uint32_t where = 0;
    if (data.size() <= 4) {
        // The top bit of the length says that the offset field holds the data itself. "A" with its
        // terminator is 41 00 00 00, so the length becomes 0x80000004 and the field 0x41; "AB"
        // takes 6 bytes and gets a cell.
        length |= 0x80000000u;
        std::string inline_(4, '\0');
        inline_.replace(0, data.size(), data);
        where = get32(inline_, 0);
    } else {
        const std::size_t cell = out.cell(data.size());
        out.bytes().replace(cell + 4, data.size(), data);
        where = Writer::relative(cell);
    }
    const std::size_t vk = out.cell(0x14 + name.size());
    std::string& bytes = out.bytes();
    bytes.replace(vk + 0x04, 2, "vk");
    put16(bytes, vk + 0x06, static_cast<uint32_t>(name.size()));
    put32(bytes, vk + 0x08, length);
    put32(bytes, vk + 0x0C, where);
    put32(bytes, vk + 0x10, 1);  // REG_SZ
    put16(bytes, vk + 0x14, 1);  // an ASCII name
    bytes.replace(vk + 0x18, name.size(), name);
    return Writer::relative(vk);
}

// Lists the children from `begin` up to but not including `end`, 8 bytes each: cell offset, then
// name hash. `offsets` must run parallel to the sorted `children`, whose cells are already
// written.
uint32_t writeList(Writer& out, const std::vector<const HiveKey*>& children,
                   const std::vector<uint32_t>& offsets, std::size_t begin, std::size_t end) {
    const std::size_t lh = out.cell(4 + 8 * (end - begin));
    std::string& bytes = out.bytes();
    bytes.replace(lh + 4, 2, "lh");
    put16(bytes, lh + 6, static_cast<uint32_t>(end - begin));
    for (std::size_t i = begin; i < end; ++i) {
        put32(bytes, lh + 8 + 8 * (i - begin), offsets[i]);
        put32(bytes, lh + 12 + 8 * (i - begin), nameHash(children[i]->name));
    }
    return Writer::relative(lh);
}

// The key's cell is allocated before anything below it, because its subkeys store its offset as
// their parent. Counts and list offsets are known only afterwards and are filled in at the end.
uint32_t writeKey(Writer& out, const HiveKey& key, uint32_t parent, uint32_t security, bool root) {
    const std::size_t nk = out.cell(0x4C + key.name.size());
    {
        std::string& bytes = out.bytes();
        bytes.replace(nk + 0x04, 2, "nk");
        put16(bytes, nk + 0x06, root ? 0x2C : 0x20);  // the hive's entry; an ASCII name
        put32(bytes, nk + 0x14, parent);
        put32(bytes, nk + 0x24, kNone);
        put32(bytes, nk + 0x30, security);
        put32(bytes, nk + 0x34, kNone);  // no class name
        put16(bytes, nk + 0x4C, static_cast<uint32_t>(key.name.size()));
        bytes.replace(nk + 0x50, key.name.size(), key.name);
    }
    const uint32_t self = Writer::relative(nk);

    uint32_t valueList = kNone;
    std::size_t longestValueName = 0;
    std::size_t longestData = 0;
    if (!key.strings.empty()) {
        std::vector<uint32_t> values;
        for (const auto& [name, text] : key.strings) {
            values.push_back(writeValue(out, name, text));
            longestValueName = std::max(longestValueName, name.size());
            longestData = std::max(longestData, utf16z(text).size());
        }
        const std::size_t list = out.cell(4 * values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            put32(out.bytes(), list + 4 + 4 * i, values[i]);
        }
        valueList = Writer::relative(list);
    }

    std::vector<const HiveKey*> children;
    for (const HiveKey& child : key.children) {
        // Pointers are sorted instead of the keys, so the caller's tree stays unchanged and no
        // subtree is copied.
        children.push_back(&child);
    }
    std::stable_sort(children.begin(), children.end(), [](const HiveKey* a, const HiveKey* b) {
        return upperName(a->name) < upperName(b->name);
    });
    std::vector<uint32_t> offsets;
    std::size_t longestName = 0;
    for (const HiveKey* child : children) {
        // Writes the child's whole subtree before the next child; pushing in sorted order keeps
        // offsets[i] matched to children[i].
        offsets.push_back(writeKey(out, *child, self, security, false));
        longestName = std::max(longestName, child->name.size());
    }
    uint32_t subkeys = kNone;
    if (children.size() > kListMost) {
        std::vector<uint32_t> lists;
        // With 1200 subkeys this makes lists of 512, 512 and 176 names, and the ri cell then
        // points at the three in order.
        for (std::size_t begin = 0; begin < children.size(); begin += kListMost) {
            lists.push_back(writeList(out, children, offsets, begin,
                                      std::min(children.size(), begin + kListMost)));
        }
        const std::size_t ri = out.cell(4 + 4 * lists.size());
        out.bytes().replace(ri + 4, 2, "ri");
        put16(out.bytes(), ri + 6, static_cast<uint32_t>(lists.size()));
        for (std::size_t i = 0; i < lists.size(); ++i) {
            put32(out.bytes(), ri + 8 + 4 * i, lists[i]);
        }
        subkeys = Writer::relative(ri);
    } else if (!children.empty()) {
        subkeys = writeList(out, children, offsets, 0, children.size());
    }

    // nk is still valid here although the buffer may have grown many times since, as it is an
    // offset.
    std::string& bytes = out.bytes();
    put32(bytes, nk + 0x18, static_cast<uint32_t>(children.size()));
    put32(bytes, nk + 0x20, subkeys);
    put32(bytes, nk + 0x28, static_cast<uint32_t>(key.strings.size()));
    put32(bytes, nk + 0x2C, valueList);
    put32(bytes, nk + 0x38, static_cast<uint32_t>(2 * longestName));  // in UTF-16 bytes
    put32(bytes, nk + 0x40, static_cast<uint32_t>(2 * longestValueName));
    put32(bytes, nk + 0x44, static_cast<uint32_t>(longestData));
    return self;
}

}  // namespace

HiveKey& HiveKey::child(const std::string& childName) {
    for (HiveKey& key : children) {
        if (upperName(key.name) == upperName(childName)) {
            return key;
        }
    }
    // Adding a child can move its siblings, so a reference returned earlier for the same parent
    // may no longer be valid.
    children.push_back({childName, {}, {}});
    return children.back();
}

std::string compactHiveBytes(const HiveKey& root) {
    Writer out;
    // One security cell that every key refers to: a list of itself, with a self-relative
    // descriptor that has no owner, group or access lists.
    const std::size_t sk = out.cell(0x14 + 20);
    {
        std::string& bytes = out.bytes();
        bytes.replace(sk + 4, 2, "sk");
        put32(bytes, sk + 0x08, Writer::relative(sk));
        put32(bytes, sk + 0x0C, Writer::relative(sk));
        // The security cell's reference count: one for each key in the tree, the root included.
        put32(bytes, sk + 0x10, static_cast<uint32_t>(keyCount(root)));
        put32(bytes, sk + 0x14, 20);
        bytes[sk + 0x18] = 1;             // revision
        put16(bytes, sk + 0x1A, 0x8000);  // self-relative
    }
    const uint32_t rootCell = writeKey(out, root, kNone, Writer::relative(sk), true);
    // writeKey returns an offset counted from the base block's end, while finish expects a file
    // offset.
    return out.finish(kBase + rootCell);
}

bool writeCompactHive(const std::filesystem::path& file, const HiveKey& root) {
    // Replaces an existing file. If the file cannot be opened, the stream is in a failed state and
    // the function returns false.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << compactHiveBytes(root);
    return out.good();
}

}  // namespace p2pbench
