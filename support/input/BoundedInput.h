// Inputs read up to a limit: every file and line that the programs and the machine loader take
// from outside is refused, without being read further, once it is longer than its limit. Each
// limit is far above any real input of its kind; a larger input is a mistake (a wrong path such
// as /dev/zero, a runaway generator), and reading it whole would only exhaust memory.
//
// The environment variable P2PDETECT_TEST_INPUT_LIMIT (a byte count) lowers every limit to at
// most that count. It exists for the tests, which show each refusal on small inputs; it never
// raises a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

#include "input/RegularFile.h"

namespace p2pdetect::input {

// The limits, in bytes.
inline constexpr std::size_t kMachineDescriptionLimit = std::size_t{256} << 20;
inline constexpr std::size_t kCatalogLimit = std::size_t{64} << 20;
inline constexpr std::size_t kKeyFileLimit = 4096;
// p2pdb's databases, plaintext or encrypted: the module reads databases of up to 1 GiB, but a real
// one is some hundred KiB.
inline constexpr std::size_t kDatabaseInputLimit = std::size_t{64} << 20;
// The programs that p2pdb sign reads.
inline constexpr std::size_t kProgramInputLimit = std::size_t{256} << 20;
inline constexpr std::size_t kRequestLineLimit = std::size_t{4} << 20;  // a call request
// The Linux machine's registry: a Wine prefix's system.reg or user.reg (some MiB in a prefix with
// many programs; read whole into a tree some times its size), and a Windows volume's hive (a
// SOFTWARE hive of some hundred MiB; mapped by its reader, not copied).
inline constexpr std::size_t kWineRegistryFileLimit = std::size_t{64} << 20;
inline constexpr std::size_t kHiveLimit = std::size_t{1} << 30;

// One nesting limit for every JSON input: far deeper than any of the formats goes.
inline constexpr int kJsonNestingLimit = 64;

// `limit`, or the test setting when that is lower.
std::size_t effectiveLimit(std::size_t limit);

// "4 KiB", "256 MiB", or a byte count ("100 bytes") when it is no whole number of either.
std::string sizeText(std::size_t bytes);

enum class ReadStatus : uint8_t {
    Ok,
    IsDirectory,
    NotRegular,  // a FIFO, a device, a socket: refused unread
    IsLink,      // a symbolic link where none is followed
    CannotOpen,
    CannotRead,
    TooLarge,     // longer than the limit: at most limit + 1 bytes were read
    OutOfMemory,  // the content within the limit did not fit in memory
};

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    std::string reason;  // the system's reason, for CannotOpen and CannotRead; what it is, for
                         // NotRegular ("a FIFO")
};

// What an input holds. A text (JSON) holds no NUL byte: its reading stops after the first one,
// which the content then ends with, for the parser to refuse at its place. A secret (a key) is
// read without a stream buffer, straight into buffers that are wiped; the caller wipes `content`.
enum class Content : uint8_t { Bytes, Text, Secret };

// Reads the whole of `file` into `content` (emptied first) up to `limit` bytes (effectiveLimit is
// applied here), through one descriptor opened without waiting (RegularFile.h): anything but a
// regular file is refused unread, and so is a file larger than the limit, from its size. With
// FinalLink::Refuse, a path whose last component is a symbolic link is refused too.
ReadResult readFile(const std::filesystem::path& file, std::size_t limit, std::string& content,
                    Content kind = Content::Bytes, FinalLink link = FinalLink::Follow);

// The message of a failed read, naming the input: "NAME: is a directory, not WHAT", "NAME: is a
// FIFO, not WHAT", "NAME: cannot be opened for reading: REASON", "NAME: is larger than the limit
// of 256 MiB for WHAT", ...; `what` names the kind of input ("a machine description").
std::string readFailure(const std::string& name, const ReadResult& result, std::string_view what,
                        std::size_t limit);

// Reads one line (without its '\n') of at most `limit` bytes (effectiveLimit applied). Returns
// false at the end of the input with nothing read. A longer line is consumed to its end, in pieces,
// and `tooLong` is set; `line` then holds nothing.
bool readLine(std::istream& in, std::size_t limit, std::string& line, bool& tooLong);

}  // namespace p2pdetect::input
