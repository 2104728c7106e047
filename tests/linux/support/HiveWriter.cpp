#include "support/HiveWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "TALVO/TALVOCore.h"

namespace p2ptest {

namespace {

void put16(std::string& bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

uint32_t get32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::vector<std::string> components(const std::wstring& path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(L'\\', begin);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        if (end > begin) {
            parts.push_back(TALVO::CStringUtils::WStringToString(path.substr(begin, end - begin)));
        }
        begin = end + 1;
    }
    return parts;
}

std::string errorText() {
    return std::strerror(errno);
}

}  // namespace

std::string emptyHiveBytes() {
    constexpr std::size_t kBin = 0x1000;        // the first bin follows the base block
    constexpr std::size_t kRoot = kBin + 0x20;  // the root key, after the bin's header
    constexpr std::size_t kRootCell = 0x58;     // 0x50 of fields, the name "ROOT", aligned
    constexpr std::size_t kSecurity = kRoot + kRootCell;
    constexpr std::size_t kSecurityCell = 0x30;  // 0x18 of fields, a 20-byte descriptor
    constexpr std::size_t kFree = kSecurity + kSecurityCell;
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::string hive(2 * 0x1000, '\0');

    // Base block: sequence numbers equal (the hive was written completely), version 1.5, a
    // primary file in direct memory load format, the root cell and the size of the bins.
    hive.replace(0, 4, "regf");
    put32(hive, 0x04, 1);
    put32(hive, 0x08, 1);
    put32(hive, 0x14, 1);
    put32(hive, 0x18, 5);
    put32(hive, 0x1C, 0);
    put32(hive, 0x20, 1);
    put32(hive, 0x24, static_cast<uint32_t>(kRoot - kBin));
    put32(hive, 0x28, 0x1000);
    put32(hive, 0x2C, 1);
    uint32_t checksum = 0;
    for (std::size_t at = 0; at < 0x1FC; at += 4) {
        checksum ^= get32(hive, at);
    }
    put32(hive, 0x1FC, checksum);

    hive.replace(kBin, 4, "hbin");
    put32(hive, kBin + 0x04, 0);       // its offset from the first bin
    put32(hive, kBin + 0x08, 0x1000);  // its size

    // The root key: no subkeys, no values, no class, its security cell below. Cell sizes are
    // negative for cells in use.
    put32(hive, kRoot, static_cast<uint32_t>(-static_cast<int32_t>(kRootCell)));
    hive.replace(kRoot + 0x04, 2, "nk");
    put16(hive, kRoot + 0x06, 0x0004 | 0x0020);  // the hive's entry, an ASCII name
    put32(hive, kRoot + 0x20, kNone);            // subkey lists
    put32(hive, kRoot + 0x24, kNone);
    put32(hive, kRoot + 0x2C, kNone);  // value list
    put32(hive, kRoot + 0x30, static_cast<uint32_t>(kSecurity - kBin));
    put32(hive, kRoot + 0x34, kNone);  // class name
    put16(hive, kRoot + 0x4C, 4);
    hive.replace(kRoot + 0x50, 4, "ROOT");

    // The security cell: a list of one, used once, with a self-relative descriptor that has no
    // owner, group or access lists.
    put32(hive, kSecurity, static_cast<uint32_t>(-static_cast<int32_t>(kSecurityCell)));
    hive.replace(kSecurity + 0x04, 2, "sk");
    put32(hive, kSecurity + 0x08, static_cast<uint32_t>(kSecurity - kBin));
    put32(hive, kSecurity + 0x0C, static_cast<uint32_t>(kSecurity - kBin));
    put32(hive, kSecurity + 0x10, 1);
    put32(hive, kSecurity + 0x14, 20);
    hive[kSecurity + 0x18] = 1;             // revision
    put16(hive, kSecurity + 0x1A, 0x8000);  // self-relative

    // The rest of the bin is one free cell (a positive size).
    put32(hive, kFree, static_cast<uint32_t>(2 * 0x1000 - kFree));
    return hive;
}

std::string utf16Bytes(const std::wstring& text, bool terminated) {
    std::string bytes;
    const auto unit = [&](uint32_t value) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    if (terminated) {
        unit(0);
    }
    return bytes;
}

HiveWriter::HiveWriter(std::filesystem::path file) : file_(std::move(file)) {
    {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out << emptyHiveBytes();
        if (!out.good()) {
            ADD_FAILURE() << "cannot write " << file_;
            return;
        }
    }
    hive_ = hivex_open(file_.c_str(), HIVEX_OPEN_WRITE);
    if (hive_ == nullptr) {
        ADD_FAILURE() << "libhivex refuses the empty hive " << file_ << ": " << errorText();
    }
}

HiveWriter::~HiveWriter() {
    if (hive_ != nullptr) {
        hivex_close(hive_);
    }
}

hive_node_h HiveWriter::node(const std::wstring& path, bool add) {
    if (hive_ == nullptr) {
        return 0;
    }
    hive_node_h at = hivex_root(hive_);
    std::string known;  // the path so far, its ASCII letters in upper case, as libhivex compares
    for (const std::string& name : components(path)) {
        known += '\\';
        for (const char c : name) {
            known += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        // Every key of the hive was added here, so the keys made so far tell which exist: a
        // writer of many keys under one parent does not look through its children each time.
        if (const auto made = nodes_.find(known); made != nodes_.end()) {
            at = made->second;
            continue;
        }
        const hive_node_h child = add ? hivex_node_add_child(hive_, at, name.c_str()) : 0;
        if (child == 0) {
            ADD_FAILURE() << "no key " << name << " in " << file_ << ": " << errorText();
            return 0;
        }
        nodes_.emplace(known, child);
        at = child;
    }
    return at;
}

HiveWriter& HiveWriter::key(const std::wstring& path) {
    node(path, true);
    return *this;
}

HiveWriter& HiveWriter::value(const std::wstring& path, const std::wstring& name, hive_type type,
                              const std::string& bytes) {
    const hive_node_h at = node(path, true);
    if (at == 0) {
        return *this;
    }
    std::string key = TALVO::CStringUtils::WStringToString(name);
    std::string data = bytes;
    const hive_set_value set{key.data(), type, data.size(), data.data()};
    if (hivex_node_set_value(hive_, at, &set, 0) != 0) {
        ADD_FAILURE() << "cannot set " << key << " in " << file_ << ": " << errorText();
    }
    return *this;
}

HiveWriter& HiveWriter::string(const std::wstring& path, const std::wstring& name,
                               const std::wstring& text, hive_type type) {
    return value(path, name, type, utf16Bytes(text));
}

HiveWriter& HiveWriter::dword(const std::wstring& path, const std::wstring& name, uint32_t number) {
    std::string bytes(4, '\0');
    put32(bytes, 0, number);
    return value(path, name, hive_t_REG_DWORD, bytes);
}

bool HiveWriter::commit() {
    if (hive_ == nullptr) {
        return false;
    }
    if (hivex_commit(hive_, nullptr, 0) != 0) {
        ADD_FAILURE() << "cannot write " << file_ << ": " << errorText();
        return false;
    }
    return true;
}

std::size_t HiveWriter::nodeOffset(const std::wstring& path) {
    return node(path, false);
}

std::size_t HiveWriter::valueOffset(const std::wstring& path, const std::wstring& name) {
    const hive_node_h at = node(path, false);
    if (at == 0) {
        return 0;
    }
    const hive_value_h value =
        hivex_node_get_value(hive_, at, TALVO::CStringUtils::WStringToString(name).c_str());
    if (value == 0) {
        ADD_FAILURE() << "no value of that name in " << file_;
    }
    return value;
}

}  // namespace p2ptest
