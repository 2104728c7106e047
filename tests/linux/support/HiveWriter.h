// Writing registry hive files for the tests of the Windows volume: the smallest empty hive,
// written byte by byte (libhivex cannot make one from nothing), then filled through libhivex's
// writing functions.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace p2ptest {

// The bytes of a hive holding only its root key: a base block, and one bin with the root key,
// its security cell, and a free cell.
std::string emptyHiveBytes();

// The bytes of a string value as Windows stores it: UTF-16LE with a terminating NUL.
std::string utf16Bytes(const std::wstring& text, bool terminated = true);

// A hive file being written: made empty at construction, filled through libhivex, and written
// by commit(). Failures are reported as test failures (ADD_FAILURE), and the calls after one do
// nothing.
class HiveWriter {
  public:
    explicit HiveWriter(std::filesystem::path file);
    ~HiveWriter();
    HiveWriter(const HiveWriter&) = delete;
    HiveWriter& operator=(const HiveWriter&) = delete;

    // Adds the keys of `path` ("A\B\C", below the root) that are missing.
    HiveWriter& key(const std::wstring& path);
    // Sets a value of the key `path` (added when missing): the bytes as they are.
    HiveWriter& value(const std::wstring& path, const std::wstring& name, hive_type type,
                      const std::string& bytes);
    // A REG_SZ (or REG_EXPAND_SZ) value, stored with its terminator.
    HiveWriter& string(const std::wstring& path, const std::wstring& name, const std::wstring& text,
                       hive_type type = hive_t_REG_SZ);
    HiveWriter& dword(const std::wstring& path, const std::wstring& name, uint32_t number);
    // Writes the hive to its file; true when it was written.
    bool commit();

    // The file offset of a key's cell (libhivex's node handle), for tests that damage it.
    std::size_t nodeOffset(const std::wstring& path);
    // The file offset of a value's cell.
    std::size_t valueOffset(const std::wstring& path, const std::wstring& name);

  private:
    hive_node_h node(const std::wstring& path, bool add);

    std::filesystem::path file_;
    hive_h* hive_ = nullptr;
    // Every key added, by its path (ASCII letters in upper case).
    std::unordered_map<std::string, hive_node_h> nodes_;
};

}  // namespace p2ptest
