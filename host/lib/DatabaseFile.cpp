/*
 * Serves one path from bytes held in memory and passes the other paths to the wrapped platform.
 * Opens go through adopt, which files the target's descriptor, or the database's marker, in a
 * table and hands out the index; reads, stamps and closes turn that index back through lookUp. The
 * mutex guards that table, while the path and the bytes do not change after construction and are
 * read without it. replaceDatabase builds the layer once the file and the machine have passed its
 * checks.
 */
#include "DatabaseFile.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "ExitCodes.h"
#include "TALVO/DatabaseCipher.h"
#include "TALVO/Text.h"
#include "input/BoundedInput.h"
#include "p2pdetect/DetectionDatabase.h"
#include "program/Utf8Path.h"

namespace p2phost {

DatabaseFile::DatabaseFile(std::shared_ptr<TALVO::Platform> target, std::wstring databasePath,
                           std::string bytes)
    : PlatformWrapper(std::move(target)),
      databasePath_(std::move(databasePath)),
      bytes_(std::move(bytes)) {}

bool DatabaseFile::isDatabase(const std::wstring& path) const {
    // The whole path is compared, so a file of the same name in another folder still goes to the
    // target.
    return TALVO::equalsIgnoreCase(path, databasePath_);
}

// The caller must hold mutex_, since adopt and closeFile resize the table. A negative or too large
// descriptor gives the same kFree as a closed one, so callers test one value.
int32_t DatabaseFile::lookUp(int32_t descriptor) {
    if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= descriptors_.size()) {
        return kFree;
    }
    return descriptors_[static_cast<std::size_t>(descriptor)];
}

TALVO::Outcome DatabaseFile::openFile(const std::wstring& path, int32_t& descriptor) {
    // The marker stays when the path is the database's: the target is not asked, so the open works
    // even where the machine has no such file.
    int32_t opened = kDatabase;
    if (!isDatabase(path)) {
        const Outcome outcome = target().openFile(path, opened);
        if (outcome != Outcome::Ok) {
            return outcome;
        }
    }
    return adopt(opened, descriptor);
}

TALVO::Outcome DatabaseFile::openProcessImage(int32_t pid, const std::wstring& path,
                                              int32_t& descriptor, TALVO::ImageSource& source) {
    int32_t opened = kFree;
    const Outcome outcome = target().openProcessImage(pid, path, opened, source);
    if (outcome != Outcome::Ok) {
        return outcome;
    }
    return adopt(opened, descriptor);
}

// Example: a table of 5, kDatabase, kFree, 9 gives index 2 to the next open; without the gap the
// table would grow by one.
TALVO::Outcome DatabaseFile::adopt(int32_t opened, int32_t& descriptor) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The lowest free descriptor, as the machines below hand them out.
    const auto free = std::find(descriptors_.begin(), descriptors_.end(), kFree);
    if (free != descriptors_.end()) {
        *free = opened;
        descriptor = static_cast<int32_t>(free - descriptors_.begin());
        return Outcome::Ok;
    }
    if (descriptors_.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        // The caller gets no descriptor from a failed open and could not close the target's, so it
        // is closed here. The marker has nothing below it to close.
        if (opened != kDatabase) {
            target().closeFile(opened);
        }
        return Outcome::Other;
    }
    descriptors_.push_back(opened);
    descriptor = static_cast<int32_t>(descriptors_.size() - 1);
    return Outcome::Ok;
}

TALVO::Outcome DatabaseFile::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer,
                                    uint32_t count, uint32_t& read) {
    // Copied out under the lock and used after it, so a slow read of the target does not hold up
    // other threads' opens and closes.
    int32_t below = kFree;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        below = lookUp(descriptor);
    }
    if (below == kFree) {
        read = 0;
        return Outcome::NotFound;
    }
    if (below != kDatabase) {
        return target().readAt(below, offset, buffer, count, read);
    }
    read = 0;
    // Testing the offset first keeps the subtraction from wrapping. Of 100 bytes, a read of 64 at
    // offset 90 gives 10; at offset 100 or beyond it gives 0 with Ok, the end of the file.
    if (offset < bytes_.size()) {
        read = static_cast<uint32_t>(
            std::min<uint64_t>(count, bytes_.size() - static_cast<std::size_t>(offset)));
        std::copy_n(bytes_.data() + offset, read, buffer);
    }
    return Outcome::Ok;
}

TALVO::Outcome DatabaseFile::closeFile(int32_t descriptor) {
    int32_t below = kFree;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        below = lookUp(descriptor);
        if (below == kFree) {
            return Outcome::NotFound;
        }
        // Freed before the target closes its own, so a second close of the same descriptor gives
        // NotFound and never reaches the target.
        descriptors_[static_cast<std::size_t>(descriptor)] = kFree;
        // Only free slots at the end can go, as removing one in the middle would renumber open
        // descriptors. Closing index 2 of 4, kFree, 6 leaves just 4.
        while (!descriptors_.empty() && descriptors_.back() == kFree) {
            descriptors_.pop_back();
        }
    }
    return below == kDatabase ? Outcome::Ok : target().closeFile(below);
}

TALVO::Outcome DatabaseFile::fileStamp(int32_t descriptor, TALVO::FileStamp& stamp) {
    int32_t below = kFree;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        below = lookUp(descriptor);
    }
    if (below == kFree) {
        return Outcome::NotFound;
    }
    if (below != kDatabase) {
        return target().fileStamp(below, stamp);
    }
    // The bytes stay as they were read for the whole run: one state, settled from the start.
    stamp = TALVO::FileStamp{};
    stamp.volume = std::numeric_limits<uint64_t>::max();
    stamp.size = bytes_.size();
    stamp.settled = true;
    return Outcome::Ok;
}

TALVO::Outcome DatabaseFile::readWholeFile(const std::wstring& path, std::string& content) {
    if (!isDatabase(path)) {
        return target().readWholeFile(path, content);
    }
    content.assign(bytes_);
    return Outcome::Ok;
}

std::shared_ptr<TALVO::Platform> replaceDatabase(std::shared_ptr<TALVO::Platform> platform,
                                                 const std::filesystem::path& file) {
    namespace input = p2pdetect::input;
    const std::string name = p2pdetect::program::utf8Text(file);
    std::string bytes;
    const input::ReadResult read = input::readFile(file, input::kDatabaseInputLimit, bytes);
    if (read.status != input::ReadStatus::Ok) {
        throw ExitError{kExitBadInput, input::readFailure(name, read, "a detection database",
                                                          input::kDatabaseInputLimit)};
    }
    // A file shorter than the magic compares unequal and is refused too. Only the start is looked
    // at: whether the rest decrypts is not tested here.
    if (bytes.compare(0, TALVO::DatabaseCipher::kMagic.size(), TALVO::DatabaseCipher::kMagic) !=
        0) {
        throw ExitError{kExitBadInput,
                        name +
                            ": is not an encrypted detection database (p2pdb encrypt writes "
                            "one)"};
    }
    std::wstring core;
    if (platform->loadedLibraryPath(L"TALVOCore", core) != TALVO::Outcome::Ok) {
        throw ExitError{kExitUsage,
                        "--database: the machine has no core library (a description's "
                        "core_library), beside which the module reads the database"};
    }
    // For /opt/x/core.so the last separator is at 6, so the first 7 characters, /opt/x/, are kept.
    // Without a separator npos + 1 wraps to 0 and the folder is empty.
    std::wstring path = core.substr(0, core.find_last_of(L"\\/") + 1);
    path += p2pdetect::database::kFileName;
    return std::make_shared<DatabaseFile>(std::move(platform), std::move(path), std::move(bytes));
}

}  // namespace p2phost
