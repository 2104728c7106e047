// The detection database of --database: a file written by p2pdb that takes the place of the
// machine's own database, beside the core library where the module reads it, on any machine
// (a description's, or the live one). The layer lies right over the machine's primitives, so a
// snapshot keeps the database that the module read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TALVO/Platform.h"

namespace p2phost {

class DatabaseFile final : public TALVO::PlatformWrapper {
  public:
    using Outcome = TALVO::Outcome;

    // `bytes` are the encrypted database; `databasePath` the path that the module opens it by
    // (the folder of the core library, and the database's file name).
    DatabaseFile(std::shared_ptr<TALVO::Platform> target, std::wstring databasePath,
                 std::string bytes);

    Outcome openFile(const std::wstring& path, int32_t& descriptor) override;
    // A process's image is never the database: the target's, under a descriptor of this layer.
    Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                             TALVO::ImageSource& source) override;
    Outcome readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                   uint32_t& read) override;
    Outcome closeFile(int32_t descriptor) override;
    Outcome fileStamp(int32_t descriptor, TALVO::FileStamp& stamp) override;
    Outcome readWholeFile(const std::wstring& path, std::string& content) override;

  private:
    // What one of this layer's descriptors stands for: a descriptor of the target, or the
    // database (kDatabase).
    static constexpr int32_t kDatabase = -1;
    static constexpr int32_t kFree = -2;

    bool isDatabase(const std::wstring& path) const;
    // A descriptor of this layer for `opened` (a target's descriptor, or kDatabase).
    Outcome adopt(int32_t opened, int32_t& descriptor);
    // The target's descriptor of one of ours; kFree when ours is not open.
    int32_t lookUp(int32_t descriptor);

    std::wstring databasePath_;
    std::string bytes_;
    std::mutex mutex_;
    std::vector<int32_t> descriptors_;  // ours, by index: the target's, kDatabase or kFree
};

// The layer over `platform` with the database file `file` (exit code 3 when it cannot be read,
// is larger than a database can be or is no encrypted database; 2 when the machine has no core
// library, beside which the module looks for the database).
std::shared_ptr<TALVO::Platform> replaceDatabase(std::shared_ptr<TALVO::Platform> platform,
                                                 const std::filesystem::path& file);

}  // namespace p2phost
