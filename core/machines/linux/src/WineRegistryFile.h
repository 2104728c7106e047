// The text files in which Wine keeps a registry hive (a prefix's system.reg and user.reg), read
// into a tree of keys.
//
// The file: a first line "WINE REGISTRY Version 2"; comment lines (';'); header options before the
// first key ("#arch=win32" or "#arch=win64"); then one section per key:
//
//   [Software\\Wine\\Ports] 1798134412      the key's path below the hive's root (see below)
//   #time=1dd93cec2577246                   options of the key: #time, #class, #link (the key is
//                                           a link: its SymbolicLinkValue names the target)
//   @="text"                                the default value
//   "Name"="text"                           REG_SZ
//   "Name"=str(2):"%SystemRoot%\\x"         a string of another type: REG_EXPAND_SZ (2),
//                                           REG_MULTI_SZ (7, its strings separated by \0)
//   "Name"=dword:000004d2                   REG_DWORD
//   "Name"=hex:01,02,\                      REG_BINARY; a line that ends in '\' goes on in the
//     03,04                                 next, after its leading blanks
//   "Name"=hex(2):25,00,41,00,00,00         bytes of any type (here an expand string in UTF-16LE)
//
// Names and strings are escaped: \\ \" \[ \] (any other character after '\' is itself), \a \b
// \e \f \n \r \t \v, \ and 1 to 3 octal digits, \x and 1 to 4 hex digits (one UTF-16 code unit;
// two units of a surrogate pair make one character). Wine writes only ASCII; bytes above it are
// read as UTF-8, a byte that is no UTF-8 as U+FFFD.
//
// A key's parent keys need no section of their own. Subkeys are kept in the order in which the
// file first names them; a key named twice is one key, and a value given twice keeps the last.
//
// Damage: a file whose first line is not the header is refused. Every other line that cannot be
// read is skipped, as Wine's own server skips it when it loads the file: a value line that does
// not parse (an unterminated string, a bad escape such as \x without a digit, bad hex data, a
// hex continuation that ends the file or is followed by no hex data), a key line that does not
// parse (then the values up to the next key line are skipped too, rather than given to the key
// before), and any line of no known form. The rest of the file is read.
//
// Reading is one pass over the text that indexes its key lines: the keys are made, and each
// key keeps where its sections lie in the text; a key's values are read from there the first
// time one of them is asked for, and kept. The hive holds the file's text, read once. Hives
// never change what they answer once read and are safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TALVO/Text.h"

namespace TALVO::wine {

// The value types the platform tells apart.
inline constexpr uint32_t kRegString = 1;
inline constexpr uint32_t kRegExpandString = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegMultiString = 7;

struct RegistryValue {
    std::wstring name;  // empty: the default value
    uint32_t type = 0;
    std::string data;  // the bytes as the registry holds them: strings in UTF-16LE with their
                       // terminator, as Windows stores them
};

enum class HiveArch : uint8_t { Unknown, Win32, Win64 };

class RegistryHive {
  public:
    using KeyId = uint32_t;
    static constexpr KeyId kNoKey = 0xffffffffu;

    RegistryHive();
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    static constexpr KeyId root() { return 0; }
    // The subkey of that name (ignoring case); kNoKey when none.
    KeyId subkey(KeyId key, std::wstring_view name) const;
    // The subkeys, in the order the file first names them.
    const std::vector<KeyId>& subkeys(KeyId key) const { return keys_[key].subkeys; }
    const std::wstring& name(KeyId key) const { return keys_[key].name; }
    bool isLink(KeyId key) const { return keys_[key].link; }
    // The subkey Wow6432Node (ignoring case); kNoKey when none. Kept with the key, as the walks
    // of the 32-bit view ask for it at every key they pass.
    KeyId wow64Node(KeyId key) const { return keys_[key].wow64Node; }
    // The value of that name (ignoring case); null when none. It is read from the key's
    // sections in the text on the first call for it.
    const RegistryValue* value(KeyId key, std::wstring_view name) const;
    std::size_t keyCount() const { return keys_.size(); }

    // Where the file's keys lie in the registry's namespace, from its comment "All keys
    // relative to REGISTRY\\Machine" ("REGISTRY\Machine"); empty when the file does not say.
    const std::wstring& relativeTo() const { return relativeTo_; }
    HiveArch arch() const { return arch_; }

  private:
    friend class HiveReader;
    friend class ValueReader;

    // Where one section of a key lies in text_: the lines after its key line, up to the next
    // key line.
    struct Section {
        std::size_t begin;
        std::size_t end;
    };
    // A value asked for, as the key's sections give it; kept, so that it is read once.
    struct Asked {
        std::wstring name;
        bool found = false;
        RegistryValue value;
    };
    struct Key {
        std::wstring name;
        std::vector<KeyId> subkeys;
        std::vector<Section> sections;
        KeyId wow64Node = kNoKey;
        bool link = false;
        mutable std::vector<std::unique_ptr<Asked>> asked;  // under askedMutex_
    };
    // A name below one key, with its hash: the key of the subkey index. The views point into
    // keys_, whose elements never move (a deque that only grows). The hash is kept, so that a
    // lookup hashes its name once and passes over the other names of its bucket by their hashes.
    struct NameRef {
        NameRef(uint32_t owner, std::wstring_view name);
        uint32_t owner;
        std::wstring_view name;
        std::size_t hash;
    };
    struct NameRefHash {
        std::size_t operator()(const NameRef& ref) const noexcept { return ref.hash; }
    };
    struct NameRefEqual {
        bool operator()(const NameRef& a, const NameRef& b) const noexcept;
    };

    // Reads the value of that name from a key's sections into `asked`.
    void readValue(const Key& key, Asked& asked) const;

    std::string text_;
    std::deque<Key> keys_;
    std::unordered_map<NameRef, KeyId, NameRefHash, NameRefEqual> subkeyIndex_;
    mutable std::mutex askedMutex_;
    std::wstring relativeTo_;
    HiveArch arch_ = HiveArch::Unknown;
};

// How many of a file's first bytes checkRegistryHeader needs: its header line and line end.
std::size_t registryHeaderProbe();

// Whether `start`, the first registryHeaderProbe() bytes of a file (fewer when `whole`: the file
// is no longer), begins with the header line. False, with `error` naming `fileName`, when not:
// a file can be refused from its first bytes, before the rest is read.
bool checkRegistryHeader(std::string_view start, bool whole, const std::string& fileName,
                         std::string& error);

// Reads the text of a registry file into `hive`, which must be fresh. False, with `error`
// naming `fileName` and the line, when the text is no Wine registry file; damaged lines are
// skipped (see above).
bool readRegistryText(std::string_view text, const std::string& fileName, RegistryHive& hive,
                      std::string& error);
// The same, the hive taking the text over rather than a copy of it.
bool readRegistryText(std::string&& text, const std::string& fileName, RegistryHive& hive,
                      std::string& error);

// Appends UTF-16 code units to a wide string: on a system whose wchar_t holds 32 bits, a
// surrogate pair becomes one character and a lone surrogate stays as it is.
void appendUtf16(std::wstring& text, const char16_t* units, std::size_t count);

// The text of a string as the registry stores it (UTF-16LE bytes), as Windows hands it out
// without its terminator: the NULs at its end dropped (those within it kept), and an odd last
// byte left out.
std::wstring storedText(std::string_view bytes);

}  // namespace TALVO::wine
