/*
 * Turns the text of a Wine registry file into a hive of keys and values that can be looked up by
 * name in any case. readRegistryText checks the first line, then HiveReader takes the rest line by
 * line from Lines, which it shares with readHexBytes because hex data may run over several lines.
 * Escaped text is first decoded to UTF-16 units and from there becomes names (appendUtf16) or
 * little-endian value bytes (stringBytes). Damage costs the line or section it is in and reading
 * goes on; a wrong header is what makes the whole read fail.
 */
#include "OracleRegistryFile.h"

#include <algorithm>

#include "TALVO/HexDigit.h"
#include "TALVO/Text.h"

namespace TALVO::wine::oracle {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kRelativeTo = "All keys relative to ";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void skipBlanks(std::string_view line, std::size_t& at) {
    while (at < line.size() && isBlank(line[at])) {
        ++at;
    }
}

// Takes `at` by value, so the caller's position stays where it was. The end of the line itself
// counts as only blanks.
bool onlyBlanksFrom(std::string_view line, std::size_t at) {
    skipBlanks(line, at);
    return at == line.size();
}

// `at` may equal line.size(), which compares an empty rest, but must not exceed it: substr throws
// then. A rest shorter than `word` compares unequal.
bool startsWith(std::string_view line, std::size_t at, std::string_view word) {
    return line.substr(at, word.size()) == word;
}

// `point` must be at most 0x10FFFF, or the high surrogate leaves its range. Above 0xFFFF it
// becomes a pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and whose low
// ten bits 0x200 give 0xDE00.
void appendCodePoint(std::u16string& units, char32_t point) {
    if (point < 0x10000) {
        units.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

// The character of the UTF-8 sequence at line[at] (a byte of 0x80 or more); `at` goes past it.
// A byte that starts no valid sequence is U+FFFD and is passed alone.
char32_t decodeUtf8(std::string_view line, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(line[at]);
    std::size_t length = 0;
    char32_t point = 0;
    // The smallest code point that needs a sequence of this length. The check after the loop
    // refuses longer spellings of smaller ones: C0 80 would give 0, which is below 0x80.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
        least = 0x10000;
    }
    // A length of 0 is a continuation byte or a lead byte of no known form. The second test also
    // keeps the loop below from reading past the end when the sequence is cut off.
    if (length == 0 || line.size() - at < length) {
        ++at;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(line[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: D0 9A starts as 0x10 and becomes 0x10 * 64 + 0x1A
        // = 0x41A.
        point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += length;
    return point;
}

enum class Unescaped : uint8_t { Ok, Unterminated, BadEscape };

// Reads the escaped text that starts at line[at] and ends at the first unescaped `end`, into
// UTF-16 code units; `at` goes past `end`.
Unescaped readEscaped(std::string_view line, std::size_t& at, char end, std::u16string& units) {
    // Clears `units` first, so nothing of an earlier text remains. On a result other than Ok they
    // hold what was decoded up to that point; the callers for names, keys and strings drop it,
    // while readHeaderComment uses it.
    units.clear();
    while (at < line.size()) {
        const char c = line[at];
        // Tested before the backslash, yet an escaped `end` does not stop the text: the escape
        // branch below consumes the backslash and the character after it together.
        if (c == end) {
            ++at;
            return Unescaped::Ok;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            appendCodePoint(units, decodeUtf8(line, at));
            continue;
        }
        if (c != '\\') {
            // A run of plain ASCII, taken at once.
            std::size_t stop = at + 1;
            while (stop < line.size() && line[stop] != end && line[stop] != '\\' &&
                   static_cast<unsigned char>(line[stop]) < 0x80) {
                ++stop;
            }
            const std::size_t old = units.size();
            units.resize(old + (stop - at));
            for (std::size_t i = at; i < stop; ++i) {
                units[old + (i - at)] = static_cast<char16_t>(line[i]);
            }
            at = stop;
            continue;
        }
        ++at;
        if (at == line.size()) {
            return Unescaped::Unterminated;
        }
        const char escaped = line[at++];
        switch (escaped) {
            case 'a':
                units.push_back(0x07);
                break;
            case 'b':
                units.push_back(0x08);
                break;
            case 'e':
                units.push_back(0x1B);
                break;
            case 'f':
                units.push_back(0x0C);
                break;
            case 'n':
                units.push_back(0x0A);
                break;
            case 'r':
                units.push_back(0x0D);
                break;
            case 't':
                units.push_back(0x09);
                break;
            case 'v':
                units.push_back(0x0B);
                break;
            case 'x': {
                unsigned unit = 0;
                int digits = 0;
                // One to four hex digits make one UTF-16 unit, so \x4e is 'N' and a longer run of
                // digits leaves its fifth as plain text. A character beyond 0xFFFF takes two
                // escapes, \xd83d\xde00, whose halves appendUtf16 may join later.
                while (digits < 4 && at < line.size() && hexValue(line[at]) >= 0) {
                    unit = unit * 16 + static_cast<unsigned>(hexValue(line[at]));
                    ++at;
                    ++digits;
                }
                if (digits == 0) {
                    return Unescaped::BadEscape;
                }
                units.push_back(static_cast<char16_t>(unit));
                break;
            }
            default:
                if (escaped >= '0' && escaped <= '7') {
                    unsigned unit = static_cast<unsigned>(escaped - '0');
                    // Up to three octal digits, the first already read: \101 is (1 * 8 + 0) * 8 +
                    // 1 = 65, 'A'. The largest, \777, is 511 and fits a unit.
                    for (int digits = 1;
                         digits < 3 && at < line.size() && line[at] >= '0' && line[at] <= '7';
                         ++digits) {
                        unit = unit * 8 + static_cast<unsigned>(line[at] - '0');
                        ++at;
                    }
                    units.push_back(static_cast<char16_t>(unit));
                } else if (static_cast<unsigned char>(escaped) >= 0x80) {
                    // Back onto the byte after the backslash, since decodeUtf8 must start at the
                    // lead byte to see the whole sequence.
                    --at;
                    appendCodePoint(units, decodeUtf8(line, at));
                } else {
                    units.push_back(static_cast<char16_t>(escaped));  // \\ \" \[ \] and others
                }
                break;
        }
    }
    return Unescaped::Unterminated;
}

// The text's lines, without their line ends ("\n" or "\r\n").
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) {
        if (!peek(line)) {
            return false;
        }
        // One more than the length passes the '\n'. The last line may have none, so the position
        // is held at the end of the text, where peek reports that no line is left.
        pos_ = std::min(text_.size(), pos_ + lineLength_ + 1);
        return true;
    }
    // Gives the next line without taking it, so that readHexBytes can look at a line and leave it
    // for HiveReader::read.
    bool peek(std::string_view& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        // Measured before the '\r' is taken off: next() advances by this length and must count
        // that byte too.
        lineLength_ = end - pos_;
        line = text_.substr(pos_, lineLength_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lineLength_ = 0;
};

// Reads comma-separated hex bytes from line[at] to the end of the value, taking the lines that
// continue it from `lines`. False when the data is damaged: then no line after the last one
// that continued it has been taken.
bool readHexBytes(Lines& lines, std::string_view line, std::size_t at, std::string& bytes) {
    bytes.clear();
    for (;;) {
        skipBlanks(line, at);
        // The end of the line ends the value, also right after "hex:" (no bytes) or after a last
        // comma.
        if (at == line.size()) {
            return true;
        }
        if (line[at] == '\\') {
            // '\' last on its line: the data goes on in the next line, after its blanks, which
            // must begin with a hex digit; anything else there is a line of its own.
            if (!onlyBlanksFrom(line, at + 1)) {
                return false;
            }
            std::string_view next;
            if (!lines.peek(next)) {
                return false;
            }
            std::size_t start = 0;
            skipBlanks(next, start);
            if (start == next.size() || hexValue(next[start]) < 0) {
                return false;
            }
            // Taken now that its first digit is known to be data. With "hex:01,\" before "[C]" the
            // function has returned above, so the key line is still there for HiveReader::read and
            // opens its section.
            lines.next(line);
            at = start;
            continue;
        }
        const int high = hexValue(line[at]);
        if (high < 0) {
            return false;
        }
        ++at;
        unsigned byte = static_cast<unsigned>(high);
        // A byte may have a single digit: "a," is 0x0A. A third digit is not part of it and fails
        // the comma test below, so "123" is damaged data.
        if (at < line.size() && hexValue(line[at]) >= 0) {
            byte = byte * 16 + static_cast<unsigned>(hexValue(line[at]));
            ++at;
        }
        bytes.push_back(static_cast<char>(byte));
        skipBlanks(line, at);
        if (at < line.size()) {
            if (line[at] == ',') {
                // A comma is passed over; a backslash is left in place for the next round, so a
                // line may be continued with or without a comma before it.
                ++at;
            } else if (line[at] != '\\') {
                return false;
            }
        }
    }
}

// "N)" in hex at line[at] (the type of "hex(N):" and "str(N):"); `at` goes past ')'.
bool readType(std::string_view line, std::size_t& at, uint32_t& type) {
    type = 0;
    int digits = 0;
    while (at < line.size() && hexValue(line[at]) >= 0) {
        // Eight digits fill the 32 bits of `type`. A ninth, even after leading zeros, makes the
        // type damaged instead of letting it overflow.
        if (++digits > 8) {
            return false;
        }
        type = type * 16 + static_cast<uint32_t>(hexValue(line[at]));
        ++at;
    }
    if (digits == 0 || at == line.size() || line[at] != ')') {
        return false;
    }
    ++at;
    return true;
}

// Writes each unit with its low byte first: "text" gives 4 * 2 + 2 = 10 bytes. Zero units inside
// the text are kept, so a list of strings separated by \0 stays whole.
void stringBytes(const std::u16string& units, std::string& bytes) {
    // With the terminator, as Windows stores a string.
    bytes.assign(units.size() * 2 + 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
}

}  // namespace

// Where wchar_t has four bytes, a surrogate pair becomes one character: 0xD83D 0xDE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is copied as it is.
// With a two-byte wchar_t the units are copied one by one.
void appendUtf16(std::wstring& text, const char16_t* units, std::size_t count) {
    text.reserve(text.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if constexpr (sizeof(wchar_t) >= 4) {
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                const char32_t point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                       (units[i + 1] - 0xDC00);
                text.push_back(static_cast<wchar_t>(point));
                ++i;
                continue;
            }
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
}

// The way back from stringBytes: pairs of bytes, low byte first, become text. An odd last byte is
// left out, and an empty input gives empty text.
std::wstring storedText(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Through unsigned char, since a plain char may be signed and a byte of 0x80 or more would
        // then spread its sign bits over the unit.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    // Takes off the terminator and any further zeros at the end; zeros between other characters
    // stay.
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    std::wstring text;
    appendUtf16(text, units.data(), units.size());
    return text;
}

// The name is hashed without regard to case because NameRefEqual compares it so, and equal entries
// must have equal hashes. The owner is mixed in to spread names that many keys share, such as
// DisplayName.
std::size_t RegistryHive::NameRefHash::operator()(const NameRef& ref) const noexcept {
    const std::size_t name = IgnoreCaseHash{}(ref.name);
    return name ^ (static_cast<std::size_t>(ref.owner) * std::size_t{0x9E3779B9u} + (name << 6) +
                   (name >> 2));
}

bool RegistryHive::NameRefEqual::operator()(const NameRef& a, const NameRef& b) const noexcept {
    return a.owner == b.owner && equalsIgnoreCase(a.name, b.name);
}

RegistryHive::RegistryHive() {
    // A key's id is its position in keys_, so the root must be made before any other key; each
    // path starts from it.
    keys_.emplace_back();  // the root
}

// Gives kNoKey when there is no such subkey. That result can be passed on as `key` to subkey or
// value, which then find nothing, because subkeyMade gives no key that id.
RegistryHive::KeyId RegistryHive::subkey(KeyId key, std::wstring_view name) const {
    const auto found = subkeyIndex_.find(NameRef{key, name});
    return found == subkeyIndex_.end() ? kNoKey : found->second;
}

// The result points into the hive's own values; null means that the key has no value of that name.
const RegistryValue* RegistryHive::value(KeyId key, std::wstring_view name) const {
    const auto found = valueIndex_.find(NameRef{key, name});
    return found == valueIndex_.end() ? nullptr : &values_[found->second];
}

// Builds a hive from the lines of its file.
class HiveReader {
  public:
    using KeyId = RegistryHive::KeyId;

    explicit HiveReader(RegistryHive& hive) : hive_(hive) {}

    void read(Lines& lines, std::size_t size) {
        // Room for the keys and values of a file of that size as Wine writes them (a key's
        // section holds some 190 bytes, a value's line some 60): no rehashing while reading.
        hive_.subkeyIndex_.reserve(size / 190);
        hive_.valueIndex_.reserve(size / 60);
        KeyId key = RegistryHive::kNoKey;  // the key whose section this is; none when damaged
        bool header = true;                // before the first key line
        std::string_view line;
        while (lines.next(line)) {
            std::size_t at = 0;
            skipBlanks(line, at);
            if (at == line.size()) {
                continue;
            }
            switch (line[at]) {
                case '[':
                    // Set even when the key line turns out damaged: '#' and ';' lines after it
                    // belong to a section and must not change the hive's options.
                    header = false;
                    // A damaged key line gives kNoKey, which replaces the previous key. Without
                    // that, the values below it would be added to the section before.
                    key = readKeyLine(line, at + 1);
                    break;
                case '"':
                case '@':
                    if (key != RegistryHive::kNoKey) {
                        // Gets `lines` as well, since hex data may take the lines after this one.
                        // When a value is skipped or damaged, its remaining data lines come back
                        // here, begin with a hex digit and fall to the default case.
                        readValueLine(lines, line, at, key);
                    }
                    break;
                case '#':
                    if (header) {
                        readHeaderOption(line.substr(at));
                    } else if (key != RegistryHive::kNoKey && startsWith(line, at, "#link") &&
                               onlyBlanksFrom(line, at + 5)) {
                        hive_.keys_[key].link = true;
                    }
                    break;  // #time=, #class= and others tell nothing the platform reads
                case ';':
                    if (header) {
                        readHeaderComment(line, at);
                    }
                    break;
                default:
                    break;  // no line of a known form: skipped
            }
        }
    }

  private:
    void readHeaderOption(std::string_view option) {
        while (!option.empty() && isBlank(option.back())) {
            option.remove_suffix(1);
        }
        if (option == "#arch=win32") {
            hive_.arch_ = HiveArch::Win32;
        } else if (option == "#arch=win64") {
            hive_.arch_ = HiveArch::Win64;
        }
    }

    // ";; All keys relative to REGISTRY\\Machine"
    void readHeaderComment(std::string_view line, std::size_t at) {
        while (at < line.size() && (line[at] == ';' || isBlank(line[at]))) {
            ++at;
        }
        if (!startsWith(line, at, kRelativeTo)) {
            return;
        }
        at += kRelativeTo.size();
        // Up to the end of the line: '\n' ends no line.
        readEscaped(line, at, '\n', units_);
        // The units were read to the end of the line, so blanks there are part of them and are cut
        // off here.
        while (!units_.empty() && (units_.back() == u' ' || units_.back() == u'\t')) {
            units_.pop_back();
        }
        // Replaces what an earlier comment of this form gave, so the last one before the first key
        // line counts.
        hive_.relativeTo_.clear();
        appendUtf16(hive_.relativeTo_, units_.data(), units_.size());
    }

    // "[path] time": the key, made with its parents where the file has not named them yet;
    // kNoKey when the line does not parse. What follows ']' (the time) is not read.
    KeyId readKeyLine(std::string_view line, std::size_t at) {
        // The whole path is decoded before any key is made, so a damaged line leaves no parents
        // behind. The file doubles the separators: Software\\App\x41 decodes to Software\AppA and
        // gives the keys Software and, under it, AppA. An empty path gives the root.
        if (readEscaped(line, at, ']', units_) != Unescaped::Ok) {
            return RegistryHive::kNoKey;
        }
        KeyId key = RegistryHive::root();
        std::size_t begin = 0;
        while (begin <= units_.size()) {
            std::size_t end = begin;
            while (end < units_.size() && units_[end] != u'\\') {
                ++end;
            }
            if (end > begin) {  // empty components ("a\\\\b") are passed over
                name_.clear();
                appendUtf16(name_, units_.data() + begin, end - begin);
                key = subkeyMade(key, name_);
                if (key == RegistryHive::kNoKey) {
                    return key;
                }
            }
            begin = end + 1;
        }
        return key;
    }

    // Finds the subkey in any case or makes it, so a later [a] adds to the section of [A] and the
    // first spelling remains as the name. New ids are appended to the parent's list, which keeps
    // the order in which the file first names them.
    KeyId subkeyMade(KeyId parent, const std::wstring& name) {
        if (const KeyId found = hive_.subkey(parent, name); found != RegistryHive::kNoKey) {
            return found;
        }
        // The next id would be kNoKey itself and could not be told from a failure.
        if (hive_.keys_.size() >= RegistryHive::kNoKey) {
            return RegistryHive::kNoKey;
        }
        const auto id = static_cast<KeyId>(hive_.keys_.size());
        RegistryHive::Key& made = hive_.keys_.emplace_back();
        made.name = name;
        hive_.keys_[parent].subkeys.push_back(id);
        // The index entry is made from the key's own copy of the name: `name` is the reader's
        // scratch buffer, which the next component of the path overwrites.
        hive_.subkeyIndex_.emplace(RegistryHive::NameRef{parent, made.name}, id);
        return id;
    }

    // `"name"=data` or `@=data`; a line that does not parse sets nothing.
    void readValueLine(Lines& lines, std::string_view line, std::size_t at, KeyId key) {
        std::wstring name;
        // '@' leaves the name empty, and the value is found under that empty name.
        if (line[at] == '@') {
            ++at;
        } else {
            ++at;
            if (readEscaped(line, at, '"', units_) != Unescaped::Ok) {
                return;
            }
            // Copied out of units_ now, because readString decodes the data into the same buffer.
            appendUtf16(name, units_.data(), units_.size());
        }
        skipBlanks(line, at);
        if (at == line.size() || line[at] != '=') {
            return;
        }
        ++at;
        skipBlanks(line, at);

        // Type and data are gathered here and reach the hive in setValue at the end. Each early
        // return thus leaves a value that an earlier line gave under this name as it was.
        uint32_t type = kRegString;
        std::string data;
        if (at < line.size() && line[at] == '"') {
            if (!readString(line, at + 1, data)) {
                return;
            }
        } else if (startsWith(line, at, "str(")) {
            at += 4;
            // The order of the tests matters: readType moves `at` past ')', and the two after it
            // read from there.
            if (!readType(line, at, type) || !startsWith(line, at, ":\"") ||
                !readString(line, at + 2, data)) {
                return;
            }
        } else if (startsWith(line, at, "dword:")) {
            at += 6;
            uint32_t number = 0;
            int digits = 0;
            // Stops after eight digits, the most that 32 bits hold; a ninth is then found by
            // onlyBlanksFrom and the line sets nothing.
            while (at < line.size() && hexValue(line[at]) >= 0 && digits < 8) {
                number = number * 16 + static_cast<uint32_t>(hexValue(line[at]));
                ++at;
                ++digits;
            }
            if (digits == 0 || !onlyBlanksFrom(line, at)) {
                return;
            }
            type = kRegDword;
            // Low byte first, whatever the byte order of the machine: 000004d2 is stored as D2 04
            // 00 00.
            for (int i = 0; i < 4; ++i) {
                data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
            }
        } else if (startsWith(line, at, "hex:")) {
            type = kRegBinary;
            if (!readHexBytes(lines, line, at + 4, data)) {
                return;
            }
        } else if (startsWith(line, at, "hex(")) {
            at += 4;
            if (!readType(line, at, type) || at == line.size() || line[at] != ':' ||
                !readHexBytes(lines, line, at + 1, data)) {
                return;
            }
        } else {
            return;
        }
        setValue(key, std::move(name), type, std::move(data));
    }

    // A quoted string from just past its opening quote, up to the end of the line.
    bool readString(std::string_view line, std::size_t at, std::string& data) {
        if (readEscaped(line, at, '"', units_) != Unescaped::Ok || !onlyBlanksFrom(line, at)) {
            return false;
        }
        stringBytes(units_, data);
        return true;
    }

    // A name given again in the same key, in any case, replaces type and data, while the value
    // keeps its place and first spelling.
    void setValue(KeyId key, std::wstring name, uint32_t type, std::string data) {
        if (const auto found = hive_.valueIndex_.find(RegistryHive::NameRef{key, name});
            found != hive_.valueIndex_.end()) {
            RegistryValue& value = hive_.values_[found->second];
            value.type = type;
            value.data = std::move(data);
            return;
        }
        RegistryValue& value = hive_.values_.emplace_back();
        value.name = std::move(name);
        value.type = type;
        value.data = std::move(data);
        // From value.name, as `name` has been moved from. The position is that of the value just
        // appended.
        hive_.valueIndex_.emplace(RegistryHive::NameRef{key, value.name}, hive_.values_.size() - 1);
    }

    RegistryHive& hive_;
    std::u16string units_;  // scratch buffers, reused line after line
    std::wstring name_;
};

// How many bytes from the start of a file checkRegistryHeader needs to decide: the header and the
// longest line end after it, 23 + 2 = 25.
std::size_t registryHeaderProbe() {
    return kHeader.size() + 2;  // "\r\n"
}

// `whole` says that `start` is all of the file. It matters when the bytes stop right after the
// header or after a '\r': at the end of the file that ends the line, otherwise more may follow and
// the header is refused. "Version 20" fails as well, since '0' ends no line. `error` is set on
// failure and otherwise left alone.
bool checkRegistryHeader(std::string_view start, bool whole, const std::string& fileName,
                         std::string& error) {
    // The first line is the header when the bytes begin with it and its line ends there (a
    // '\n', or the end of the file), a '\r' before the '\n' taken off as Lines does.
    std::string_view rest = start.substr(0, registryHeaderProbe());
    bool ends = false;
    if (rest.substr(0, kHeader.size()) == kHeader) {
        rest.remove_prefix(kHeader.size());
        ends = (rest.empty() && whole) || rest.substr(0, 1) == "\n" ||
               rest.substr(0, 2) == "\r\n" || (rest == "\r" && whole);
    }
    if (!ends) {
        error = fileName + ":1: no Wine registry file (its first line is not '" +
                std::string(kHeader) + "')";
    }
    return ends;
}

bool readRegistryText(std::string_view text, const std::string& fileName, RegistryHive& hive,
                      std::string& error) {
    // Up to 25 bytes the probe covers the entire text; beyond that its two bytes after the header
    // settle the question. The hive is untouched when this fails. When it succeeds, reading adds
    // to what the hive holds, without clearing it first.
    if (!checkRegistryHeader(text, text.size() <= registryHeaderProbe(), fileName, error)) {
        return false;
    }
    Lines lines(text);
    std::string_view first;
    lines.next(first);
    HiveReader(hive).read(lines, text.size());
    return true;
}

}  // namespace TALVO::wine::oracle
