/*
 * Turns the JSON text of a machine description into a SimulatedMachine, or into one message that
 * names the source, the place in the text and what is wrong there. loadMachineDescription reads a
 * file and hands its text and folder to parseMachineDescription, which parses it and calls build;
 * build gives each known section to its own load function. A failed check calls refuse, and the
 * Refusal unwinds to parseMachineDescription, so a half-filled machine is dropped and not
 * returned. The order of the sections is fixed in build, because some need what earlier ones
 * return: the registry needs the uninstall keys, and the database needs the library's path and the
 * file paths.
 */
#include "TALVO/MachineDescription.h"

#include "Faults.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/HexDigit.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "input/BoundedInput.h"
#include "json/ObjectReader.h"
#include "json/StrictJson.h"
#include "program/Utf8Path.h"

namespace TALVO {

namespace {

using p2pdetect::json::describeJson;
using p2pdetect::json::entryPlace;
using p2pdetect::json::itemPlace;
using p2pdetect::json::Json;
using p2pdetect::json::jsonQuoted;
using p2pdetect::json::memberPlace;

using p2pdetect::json::expectArray;
using p2pdetect::json::expectObject;
using p2pdetect::json::ObjectReader;
using p2pdetect::json::readInt32;
using p2pdetect::json::readText;
using p2pdetect::json::Refusal;
using p2pdetect::json::refuse;

// --- Values.

std::wstring wide(const std::string& utf8) {
    return CStringUtils::StringToWString(utf8);
}

std::wstring wideText(const Json& value, const std::string& place) {
    return wide(readText(value, place));
}

// Accepts whatever fits int64_t. The parser holds a non-negative number as unsigned, so
// 9223372036854775808 arrives as a uint64_t and must be refused here; converting it directly would
// give a negative number.
int64_t integer(const Json& value, const std::string& place) {
    if (!value.is_number_integer()) {
        refuse(place, "must be an integer, not " + describeJson(value));
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            refuse(place, std::to_string(u) + " is too large");
        }
        return static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
}

// For sizes: takes the full range of uint64_t, beyond what integer() accepts.
uint64_t count(const Json& value, const std::string& place) {
    if (!value.is_number_integer()) {
        refuse(place, "must be an integer, not " + describeJson(value));
    }
    // An integer that the parser did not hold as unsigned is negative, so it fits int64_t for the
    // message.
    if (!value.is_number_unsigned()) {
        refuse(place, "must not be negative, not " + std::to_string(value.get<int64_t>()));
    }
    return value.get<uint64_t>();
}

std::vector<std::wstring> wideList(const Json& value, const std::string& place) {
    expectArray(value, place);
    std::vector<std::wstring> list;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Each item is read with its own place, so that a refusal points at the item and not just
        // at the list.
        list.push_back(wideText(value[i], itemPlace(place, i)));
    }
    return list;
}

// The value names of one key: strings, each name given once (names ignore case).
// `placeOf` gives the place of the object, written only for a refusal.
SimValues valueMap(const Json& value, const std::function<std::string()>& placeOf) {
    // expectObject refuses anything but an object, so the get_ref below can count on one.
    if (!value.is_object()) {
        expectObject(value, placeOf());
    }
    // Each member that passes adds one value, so values[i] belongs to the i-th member. The refusal
    // below uses this to quote the earlier name as it was written.
    const Json::object_t& members = value.get_ref<const Json::object_t&>();
    SimValues values;
    // Reserved, so that the names the index below views stay where they are.
    values.reserve(members.size());
    // Names up to this many are compared one by one; past it, found through an index of them.
    constexpr std::size_t kScanned = 8;
    // Stays empty for objects of up to eight members. Its keys are views of the names in `values`,
    // so those strings must not move or change while the index is in use.
    std::unordered_map<std::wstring_view, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> index;
    for (const auto& [key, given] : members) {
        std::wstring name = wide(key);
        // values.size() stands for "not given before"; a match is a smaller index.
        std::size_t previous = values.size();
        if (values.size() < kScanned) {
            for (std::size_t i = 0; i < values.size() && previous == values.size(); ++i) {
                if (equalsIgnoreCase(values[i].first, name)) {
                    previous = i;
                }
            }
        } else {
            // The ninth member is the first to come here, with eight values stored. They enter the
            // index together, and each later name joins it once its value is stored.
            if (index.empty()) {
                index.reserve(2 * members.size());
                for (std::size_t i = 0; i < values.size(); ++i) {
                    index.emplace(values[i].first, i);
                }
            }
            if (const auto found = index.find(std::wstring_view(name)); found != index.end()) {
                previous = found->second;
            }
        }
        if (previous != values.size()) {
            refuse(
                entryPlace(placeOf(), key),
                "the same value name as " +
                    jsonQuoted((members.begin() + static_cast<std::ptrdiff_t>(previous))->first) +
                    " (value names ignore case)");
        }
        // A string is converted directly, which saves building its place; anything else goes to
        // wideText to be refused.
        values.emplace_back(std::move(name), given.is_string()
                                                 ? wide(given.get_ref<const std::string&>())
                                                 : wideText(given, entryPlace(placeOf(), key)));
        // The view is taken from the stored name, since `name` itself has been moved from.
        if (!index.empty()) {
            index.emplace(values.back().first, values.size() - 1);
        }
    }
    return values;
}

// Two digits for each byte of the cipher's key. loadDetectionDatabase relies on there being just
// these two ways to fail, length and characters, when it words its refusal.
bool isDatabaseKey(const std::string& key) {
    return key.size() == 2 * DatabaseCipher::kKeyBytes &&
           std::all_of(key.begin(), key.end(), isHexDigit);
}

// --- Places of duplicate keys, such as processes[2].terminate or files["C:\\x.exe"].bytes["12"].

using p2pdetect::json::PathElement;

// Whether the object at `path` is one whose keys the format fixes (written .key in places).
bool hasFixedKeys(std::span<const PathElement> path) {
    // The root object, whose keys are the section names.
    if (path.empty()) {
        return true;
    }
    // A path element is a text for an object's member and an index for an array's item. A first
    // element that is an index means the root is an array, which has no sections.
    const auto* section = std::get_if<std::string>(&path[0]);
    if (section == nullptr) {
        return false;
    }
    // These two sections are themselves one object with fixed fields. Others, such as "registry"
    // and "settings", have keys that the description chooses.
    if (path.size() == 1) {
        return *section == "detection_database" || *section == "registry_lag";
    }
    // One level down, files["C:\\x.exe"] and processes[2] are objects with fixed fields. The type
    // of the second element is checked as well, so an array under "files" or an object under
    // "processes" does not count.
    if (path.size() == 2) {
        if (*section == "files") {
            return std::holds_alternative<std::string>(path[1]);
        }
        return std::holds_alternative<std::size_t>(path[1]) &&
               (*section == "processes" || *section == "uninstall" || *section == "inputs" ||
                *section == "faults" || *section == "unreadable_sources");
    }
    // Deeper objects have free keys: the offsets in "bytes", the value names in "values" and the
    // names in a record of "inputs".
    return false;
}
// --- Sections, in the order of the format.

std::wstring loadCoreLibrary(const Json& value, SimulatedMachine& machine) {
    const std::string place = "core_library";
    const std::string path = readText(value, place);
    // A backslash, or a slash for the library of a host that names its files so (the module
    // finds the database after either).
    const auto slash = path.find_last_of("\\/");
    // Refuses a bare file name and a path that ends in a separator. loadDetectionDatabase later
    // cuts the path after its last separator and relies on there being one.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        refuse(place,
               "must be a full path ending in the library's file name, not " + jsonQuoted(path));
    }
    std::wstring library = wide(path);
    machine.setCoreLibrary(library);
    return library;
}

// false: a machine on which no process runs, whose table is empty by nature (a Windows volume
// read from outside, as a snapshot of one gives it).
void loadRunsProcesses(const Json& value, const Json* processes, SimulatedMachine& machine) {
    if (!value.is_boolean()) {
        refuse("runs_processes", "must be true or false");
    }
    const bool runs = value.get<bool>();
    // An empty list agrees with false; only a list with entries contradicts it. The section is
    // passed as JSON, null when absent, so this check does not depend on what loadProcesses has
    // done.
    if (!runs && processes != nullptr && !processes->empty()) {
        refuse("runs_processes", "is false, but \"processes\" lists processes");
    }
    machine.setRunsProcesses(runs);
}

// Checks one item at a time and gives the machine a process once its fields agree. Across items, a
// pid may appear once. Within an item, "path" and "path_error" exclude each other, and a file name
// must come from "name" or from the end of "path".
void loadProcesses(const Json& list, SimulatedMachine& machine) {
    const std::string section = "processes";
    expectArray(list, section);
    std::unordered_map<int32_t, std::size_t> pids;  // pid -> index of the process that has it
    pids.reserve(list.size());
    machine.reserveProcesses(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ObjectReader fields(
            list[i], section, i,
            {"pid", "path", "path_error", "name", "cmdline", "terminate", "user"});

        SimProcess process;
        process.pid = fields.int32("pid");
        if (process.pid <= 0) {
            refuse(fields.placeOf("pid"), "must be positive, not " + std::to_string(process.pid));
        }
        // When the pid is known, emplace keeps the first entry, so `previous` leads to the item
        // that had it: if items 0 and 3 both give 40, item 3 is refused with a pointer to item 0.
        if (const auto [previous, fresh] = pids.emplace(process.pid, i); !fresh) {
            refuse(fields.placeOf("pid"), std::to_string(process.pid) + " is already the pid of " +
                                              itemPlace(section, previous->second));
        }
        if (const std::string* path = fields.optionalTextIn("path")) {
            if (path->empty()) {
                refuse(fields.placeOf("path"), "must not be empty");
            }
            process.path = wide(*path);
        }
        if (const std::string* error = fields.optionalTextIn("path_error")) {
            // "path" was read just above, so process.path tells whether both fields were given.
            if (process.path) {
                refuse(fields.placeOf("path_error"),
                       "says that the path could not be read, which \"path\" gives: give one of "
                       "them");
            }
            if (*error == "access_denied") {
                process.pathOutcome = Outcome::AccessDenied;
            } else if (*error == "other") {
                process.pathOutcome = Outcome::Other;
            } else {
                refuse(fields.placeOf("path_error"),
                       "must be \"access_denied\" or \"other\", not " + jsonQuoted(*error));
            }
        }
        if (const std::string* name = fields.optionalTextIn("name")) {
            if (name->empty()) {
                refuse(fields.placeOf("name"), "must not be empty");
            }
            if (name->find('\\') != std::string::npos) {
                refuse(fields.placeOf("name"),
                       "is an executable's name and has no backslash; the full "
                       "path goes in \"path\"");
            }
            process.name = wide(*name);
        } else if (!process.path) {
            refuse(fields.place(), "needs a \"name\" or a \"path\"");
        } else if (process.path->back() == L'\\') {
            refuse(fields.placeOf("path"),
                   "has no file name after its last backslash, so \"name\" must be given");
        }
        // Left out, "cmdline", "terminate" and "user" keep what SimProcess starts with.
        if (const std::string* cmdline = fields.optionalTextIn("cmdline")) {
            process.commandLine = wide(*cmdline);
        }
        if (const std::string* mode = fields.optionalTextIn("terminate")) {
            if (*mode == "ok") {
                process.termination = SimProcess::Termination::Ok;
            } else if (*mode == "survive") {
                process.termination = SimProcess::Termination::Survive;
            } else if (*mode == "fail") {
                process.termination = SimProcess::Termination::Fail;
            } else if (*mode == "deny") {
                process.termination = SimProcess::Termination::Deny;
            } else {
                refuse(
                    fields.placeOf("terminate"),
                    "must be \"ok\", \"survive\", \"fail\" or \"deny\", not " + jsonQuoted(*mode));
            }
        }
        if (const std::string* user = fields.optionalTextIn("user")) {
            if (user->empty()) {
                refuse(fields.placeOf("user"),
                       "must not be empty; leave it out where the "
                       "machine cannot tell the process's user");
            }
            process.user = wide(*user);
        }
        // addProcess answers with an error text, empty on success. The error may concern more than
        // one field, so it is reported at the item as a whole.
        if (std::string error = machine.addProcess(std::move(process)); !error.empty()) {
            refuse(fields.place(), error);
        }
    }
}

constexpr std::string_view kUninstallKeyFullPath =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Full registry paths of the uninstall entries -> their place (paths ignore case).
using UninstallKeys =
    std::unordered_map<std::wstring, std::string, IgnoreCaseHash, IgnoreCaseEqual>;

// Fills the uninstall entries and returns the full registry path of each with its place, so that
// loadRegistry can refuse a key described in both sections.
UninstallKeys loadUninstall(const Json& list, SimulatedMachine& machine) {
    const std::string section = "uninstall";
    expectArray(list, section);
    UninstallKeys keys;
    std::unordered_map<std::wstring, std::size_t> seen;  // upper-cased key -> index
    seen.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string place = itemPlace(section, i);
        const ObjectReader fields(list[i], place, {"key", "values"});

        SimUninstallEntry uninstallEntry;
        // Where and how a duplicate is reported: at the item, as "its key", when the name is made
        // up below, or at the "key" field, as "the key", when the description gives it.
        std::string keyPlace = place;
        std::string given = "its key ";
        if (const std::optional<std::string> key = fields.optionalText("key")) {
            keyPlace = fields.placeOf("key");
            given = "the key ";
            if (key->empty()) {
                refuse(keyPlace, "must not be empty");
            }
            // The name is appended to the Uninstall path as one component; a backslash would make
            // it a key further down.
            if (key->find('\\') != std::string::npos) {
                refuse(keyPlace,
                       "must be one key name, without a backslash, not " + jsonQuoted(*key));
            }
            uninstallEntry.key = wide(*key);
        } else {
            // Numbered from 1 by position, so list[0] without a key becomes entry1. A given key
            // "ENTRY1" elsewhere in the list collides with it and is refused below.
            uninstallEntry.key = L"entry" + std::to_wstring(i + 1);
        }
        const std::wstring upper = upperCopy(uninstallEntry.key);
        if (const auto [previous, fresh] = seen.emplace(upper, i); !fresh) {
            refuse(keyPlace, given + jsonQuoted(CStringUtils::WStringToString(uninstallEntry.key)) +
                                 " is already the key of " + itemPlace(section, previous->second) +
                                 " (keys ignore case)");
        }
        // The whole path is upper-cased, so entry1 is stored as
        // HKEY_LOCAL_MACHINE\SOFTWARE\MICROSOFT\WINDOWS\CURRENTVERSION\UNINSTALL\ENTRY1. The
        // duplicate check above makes sure that this adds a new path.
        keys.emplace(upperCopy(wide(std::string(kUninstallKeyFullPath))) + upper, place);
        if (const Json* values = fields.find("values")) {
            uninstallEntry.values = valueMap(*values, [&] { return fields.placeOf("values"); });
        }
        machine.addUninstallEntry(std::move(uninstallEntry));
    }
    return keys;
}

// The path must be longer than the root with its backslash, so "HKEY_CURRENT_USER\" alone is
// refused and std::equal cannot read past the path's end. Folding ASCII letters is enough, as the
// two root names have no others.
bool hasRegistryRoot(const std::string& path) {
    for (std::string_view root : {"HKEY_LOCAL_MACHINE\\", "HKEY_CURRENT_USER\\"}) {
        if (path.size() > root.size() &&
            std::equal(root.begin(), root.end(), path.begin(), [](char a, char b) {
                const auto upper = [](char c) {
                    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
                };
                return upper(a) == upper(b);
            })) {
            return true;
        }
    }
    return false;
}

// Takes a flat object whose keys are full registry paths. The form of a path, a second spelling of
// it and a clash with the uninstall entries are all checked before the machine is given the key.
void loadRegistry(const Json& object, const UninstallKeys& uninstallKeys,
                  SimulatedMachine& machine) {
    const std::string section = "registry";
    expectObject(object, section);
    // Path -> the path as written, a key of `object` (paths ignore case).
    std::unordered_map<std::wstring, const std::string*, IgnoreCaseHash, IgnoreCaseEqual> seen;
    seen.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& path = it.key();
        // Written only for a refusal.
        const auto place = [&] { return entryPlace(section, path); };
        if (!hasRegistryRoot(path)) {
            refuse(place(),
                   "the key must begin with HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ "
                   "and name a key below it");
        }
        // A backslash at the end, or two in a row, leaves a component without a name.
        if (path.back() == '\\' || path.find("\\\\") != std::string::npos) {
            refuse(place(), "has an empty key name between backslashes");
        }
        // The map points at the key inside `object`, which outlives it, so the message can quote
        // the first spelling: after "HKEY_CURRENT_USER\A", the path "hkey_current_user\a" is
        // refused with a pointer to the former.
        const auto [previous, fresh] = seen.try_emplace(wide(path), &path);
        if (!fresh) {
            refuse(place(), "the same key as " + entryPlace(section, *previous->second) +
                                " (keys ignore case)");
        }
        // A reference to the map's own key; it stays valid if the map rehashes.
        const std::wstring& widePath = previous->first;
        // The lookup ignores case, so the upper-cased paths from loadUninstall match any spelling
        // here.
        if (!uninstallKeys.empty()) {
            if (const auto found = uninstallKeys.find(widePath); found != uninstallKeys.end()) {
                refuse(place(), "is the key of " + found->second + "; give its values there");
            }
        }
        // valueMap gets `place` as a callable, so the text is built only if one of the values is
        // refused.
        if (std::string error = machine.addRegistryKey(widePath, valueMap(it.value(), place));
            !error.empty()) {
            refuse(place(), error);
        }
    }
}

// Upper-cased file paths -> the place of their entry.
using FilePaths = std::unordered_map<std::wstring, std::string>;

// Turns pairs of digits into bytes: "4D5a" gives 4 * 16 + 13 = 77 and 5 * 16 + 10 = 90. The result
// has at least one byte, and the overlap check in loadFileBytes relies on that.
std::string hexBytes(const std::string& hex, const std::string& place) {
    if (hex.empty()) {
        refuse(place, "gives no bytes");
    }
    if (hex.size() % 2 != 0) {
        refuse(place, "has an odd number of hexadecimal digits (" + std::to_string(hex.size()) +
                          "); each byte takes two");
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        for (std::size_t j = i; j < i + 2; ++j) {
            // Both digits are checked before hexValue is asked for their values. The position in
            // the message counts from 1, so the G in "4G" is character 2.
            if (!isHexDigit(hex[j])) {
                refuse(place, "is not hexadecimal: character " + std::to_string(j + 1) + " is " +
                                  jsonQuoted(hex.substr(j, 1)));
            }
        }
        bytes.push_back(static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    }
    return bytes;
}

// Accepts digits alone, with no sign or space. Leading zeros are allowed, so "12" and "012" are
// two JSON keys for one offset; loadFileBytes refuses such a pair as overlapping.
uint64_t decimalOffset(const std::string& key, const std::string& place) {
    if (key.empty() ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        refuse(place, "the offset must be a decimal number of bytes, not " + jsonQuoted(key));
    }
    uint64_t offset = 0;
    for (char c : key) {
        const auto digit = static_cast<uint64_t>(c - '0');
        // offset * 10 + digit stays in range exactly when offset is at most (max - digit) / 10.
        // With 1844674407370955161 read so far, a 5 still fits and gives the largest uint64_t; for
        // a 6 the bound is one lower, and the offset is refused.
        if (offset > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            refuse(place, "the offset is too large");
        }
        offset = offset * 10 + digit;
    }
    return offset;
}

// Adds the runs to the file in the order of the description and checks their ranges separately in
// `runs`, which keeps for each its first offset, the offset after its last byte and its place for
// messages.
void loadFileBytes(const Json& object, const std::string& place, SimFile& file) {
    expectObject(object, place);
    struct Run {
        uint64_t offset;
        uint64_t end;
        std::string place;
    };
    std::vector<Run> runs;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string runPlace = entryPlace(place, it.key());
        const uint64_t offset = decimalOffset(it.key(), runPlace);
        std::string bytes = hexBytes(readText(it.value(), runPlace), runPlace);
        // Written as a subtraction so that the test itself cannot overflow. It also keeps offset +
        // size in range for the sums below and in loadFiles.
        if (bytes.size() > std::numeric_limits<uint64_t>::max() - offset) {
            refuse(runPlace, "the bytes end past the largest possible offset");
        }
        // The end is worked out here, before the next line moves the bytes away.
        runs.push_back(Run{offset, offset + bytes.size(), runPlace});
        file.bytes.emplace_back(offset, std::move(bytes));
    }
    // Pointers into `runs` are taken only now that it has stopped growing; a push_back could move
    // its elements.
    std::vector<const Run*> sorted;
    for (const Run& run : runs) {
        sorted.push_back(&run);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Run* a, const Run* b) { return a->offset < b->offset; });
    // Once sorted, neighbours are enough: as long as none overlap, the previous end is the largest
    // so far. Four bytes at offset 10 end at 14, so a run at 14 is accepted and one at 13 refused.
    // Equal offsets are caught too, because no run is empty.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i]->offset < sorted[i - 1]->end) {
            refuse(sorted[i]->place, "overlaps the bytes of " + sorted[i - 1]->place);
        }
    }
}

// The bytes of a file on disk, as one run from offset 0: `given` is relative to `folder` (or
// absolute). Read with the limit of a description, of which it is a part; a regular file only,
// and not through a link at its last component, since the path comes from the description.
void loadBytesFromFile(const std::string& given, const std::string& place,
                       const std::optional<std::filesystem::path>& folder, SimFile& file) {
    if (!folder) {
        refuse(place,
               "a description given as text has no folder to find the file in; load it from "
               "a file");
    }
    if (given.empty()) {
        refuse(place, "the path must not be empty");
    }
    // The / operator drops the folder when the given path is absolute.
    const std::filesystem::path path = *folder / p2pdetect::program::pathFromUtf8(given);
    std::string bytes;
    const p2pdetect::input::ReadResult read = p2pdetect::input::readFile(
        path, p2pdetect::input::kMachineDescriptionLimit, bytes, p2pdetect::input::Content::Bytes,
        p2pdetect::input::FinalLink::Refuse);
    if (read.status != p2pdetect::input::ReadStatus::Ok) {
        // Thrown on so that parseMachineDescription reports a lack of memory, instead of a refusal
        // that blames this field.
        if (read.status == p2pdetect::input::ReadStatus::OutOfMemory) {
            throw std::bad_alloc();
        }
        refuse(place, p2pdetect::input::readFailure(p2pdetect::program::utf8Text(path), read,
                                                    "a file's bytes",
                                                    p2pdetect::input::kMachineDescriptionLimit));
    }
    // An empty file adds no run, which keeps the rule that a run has at least one byte.
    if (!bytes.empty()) {
        file.bytes.emplace_back(0, std::move(bytes));
    }
}

// Returns the upper-cased paths with their places, in which loadDetectionDatabase looks for the
// database's own file. Within an entry the bytes are read before the size, because the size is
// checked against where they end.
FilePaths loadFiles(const Json& object, SimulatedMachine& machine,
                    const std::optional<std::filesystem::path>& folder) {
    const std::string section = "files";
    expectObject(object, section);
    FilePaths paths;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string place = entryPlace(section, it.key());
        if (it.key().empty()) {
            refuse(place, "the path must not be empty");
        }
        const std::wstring path = wide(it.key());
        // This map compares its keys exactly, so upper-casing the path is what makes two spellings
        // of one file meet.
        if (const auto [previous, fresh] = paths.emplace(upperCopy(path), place); !fresh) {
            refuse(place, "the same file as " + previous->second + " (paths ignore case)");
        }
        const ObjectReader fields(
            it.value(), place,
            {"product_version", "file_version", "bytes", "from_file", "size", "open"});

        SimFile file;
        if (const std::optional<std::string> version = fields.optionalText("product_version")) {
            file.productVersion = wide(*version);
        }
        if (const std::optional<std::string> version = fields.optionalText("file_version")) {
            file.fileVersion = wide(*version);
        }
        if (const Json* bytes = fields.find("bytes")) {
            loadFileBytes(*bytes, fields.placeOf("bytes"), file);
        }
        if (const std::optional<std::string> from = fields.optionalText("from_file")) {
            const std::string fromPlace = fields.placeOf("from_file");
            // Both fields fill file.bytes, and a run from offset 0 could overlap those already
            // there. The check comes before the file on disk is opened.
            if (fields.find("bytes") != nullptr) {
                refuse(fromPlace, "gives the bytes that \"bytes\" gives already: give one of them");
            }
            loadBytesFromFile(*from, fromPlace, folder, file);
        }
        if (const Json* size = fields.find("size")) {
            const std::string sizePlace = fields.placeOf("size");
            const uint64_t value = count(*size, sizePlace);
            // The end of the furthest run, or 0 without bytes, when any size is accepted. Two
            // bytes at 0 and four at 100 give 104: a size of 103 is refused, while 104 and more
            // are accepted.
            uint64_t end = 0;
            for (const auto& [offset, run] : file.bytes) {
                end = std::max<uint64_t>(end, offset + run.size());
            }
            if (value < end) {
                refuse(sizePlace, std::to_string(value) +
                                      " is smaller than the bytes given, which end at " +
                                      std::to_string(end));
            }
            file.size = value;
        }
        if (const std::optional<bool> open = fields.optionalBool("open")) {
            file.canOpen = *open;
        }
        machine.addFile(path, std::move(file));
    }
    return paths;
}

// The database has no path of its own in the description: it goes into the core library's
// directory under a fixed file name. That is why the library must be known, and why "files" must
// not describe the same path.
void loadDetectionDatabase(const Json& object, const std::optional<std::wstring>& coreLibrary,
                           const FilePaths& files, SimulatedMachine& machine) {
    const std::string place = "detection_database";
    if (!coreLibrary) {
        refuse(place, "needs \"core_library\": the database file is stored in its directory");
    }
    const ObjectReader fields(object, place, {"key", "text"});
    const std::string keyPlace = fields.placeOf("key");
    const std::string key = fields.text("key");
    if (!isDatabaseKey(key)) {
        const std::string expected =
            "must be " + std::to_string(2 * DatabaseCipher::kKeyBytes) + " hexadecimal digits";
        // Tells the two ways to fail apart. A wrong length is reported first, by the number of
        // characters; with the right length there must be a character that is no hexadecimal
        // digit, and its position is counted from 1.
        const auto bad = std::find_if_not(key.begin(), key.end(), isHexDigit);
        if (key.size() != 2 * DatabaseCipher::kKeyBytes || bad == key.end()) {
            refuse(keyPlace, expected + ", not " + std::to_string(key.size()) + " characters");
        }
        refuse(keyPlace, expected + "; character " + std::to_string(bad - key.begin() + 1) +
                             " is " + jsonQuoted(std::string(1, *bad)));
    }
    const std::string plain = fields.text("text");

    // loadCoreLibrary accepts no path without a separator, so one is found here, and the + 1 keeps
    // it: D:\app\core.dll gives D:\app\.
    std::wstring databasePath = coreLibrary->substr(0, coreLibrary->find_last_of(L"\\/") + 1);
    databasePath += SimulatedMachine::kDatabaseFileName;
    // `files` holds upper-cased paths, so this one must be converted in the same way to be found.
    if (const auto found = files.find(upperCopy(databasePath)); found != files.end()) {
        refuse(place, "its file " + jsonQuoted(CStringUtils::WStringToString(databasePath)) +
                          " is also given as " + found->second);
    }
    if (std::string error = machine.setDetectionDatabase(key, plain); !error.empty()) {
        refuse(place, error);
    }
}

// The names are free, so a misspelt setting is passed on like any other and not refused.
void loadSettings(const Json& object, SimulatedMachine& machine) {
    const std::string section = "settings";
    expectObject(object, section);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string place = memberPlace(section, it.key());
        machine.setSetting(wide(it.key()), wideText(it.value(), place));
    }
}

// Each item describes the answer to one lookup, identified by product, key2 and key3 together:
// either records, or a negative status for a lookup that fails.
void loadInputs(const Json& list, SimulatedMachine& machine) {
    const std::string section = "inputs";
    expectArray(list, section);
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::size_t> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string place = itemPlace(section, i);
        const ObjectReader fields(list[i], place, {"product", "key2", "key3", "records", "status"});

        const int32_t product = fields.int32("product");
        // A key left out counts as 0, so product 5 alone and product 5 with key2 0 and key3 0 are
        // the same lookup, and the second of them is refused.
        const int32_t k2 = fields.optionalInt32("key2").value_or(0);
        const int32_t k3 = fields.optionalInt32("key3").value_or(0);
        if (const auto [previous, fresh] = seen.emplace(std::tuple{product, k2, k3}, i); !fresh) {
            refuse(place, "product " + std::to_string(product) + " with key2 " +
                              std::to_string(k2) + " and key3 " + std::to_string(k3) +
                              " is already given by " + itemPlace(section, previous->second));
        }

        std::vector<typeProperty> records;
        // Without "records" the list stays empty, and the item still describes a lookup that works
        // and finds nothing. DescriptionServices::lookUpInputs tells that apart from a lookup with
        // no item at all.
        if (const Json* recordList = fields.find("records")) {
            const std::string recordsPlace = fields.placeOf("records");
            expectArray(*recordList, recordsPlace);
            for (std::size_t r = 0; r < recordList->size(); ++r) {
                const std::string recordPlace = itemPlace(recordsPlace, r);
                const Json& values = (*recordList)[r];
                expectObject(values, recordPlace);
                typeProperty record;
                for (auto it = values.begin(); it != values.end(); ++it) {
                    record.setMapVal(wide(it.key()),
                                     wideText(it.value(), entryPlace(recordPlace, it.key())));
                }
                records.push_back(std::move(record));
            }
        }
        int32_t status = 0;
        // A successful lookup is described by leaving the field out; even a written 0 is refused.
        // When the stored status is negative, lookUpInputs returns it without any records.
        if (const std::optional<int32_t> given = fields.optionalInt32("status")) {
            status = *given;
            if (status >= 0) {
                refuse(fields.placeOf("status"),
                       "must be negative (a failing lookup), not " + std::to_string(status));
            }
        }
        machine.setInputs(product, k2, k3, std::move(records), status);
    }
}

// Joins the names with commas for the refusal of an unknown "op". They come without their classes,
// which the message mentions separately.
std::string operationList() {
    std::string names;
    for (const std::string& name : simulatedOperationNames()) {
        names += names.empty() ? "" : ", ";
        names += name;
    }
    return names;
}

// The order of the checks counts: "op" decides what kind "arg" must be and which out-values fit,
// and "status" decides whether out-values may be given at all.
void loadFaults(const Json& list, SimulatedMachine& machine) {
    const std::string section = "faults";
    expectArray(list, section);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string place = itemPlace(section, i);
        const ObjectReader fields(
            list[i], place,
            {"op", "arg", "status", "pid", "pids", "paths", "names", "text", "terminated"});

        SimFault fault;
        const std::string opPlace = fields.placeOf("op");
        fault.op = fields.text("op");
        // Uses the same name lookup as FaultList::add, which silently drops a fault whose name it
        // does not find; an unknown name has to be reported here.
        const int argKind = sim_internal::faultArgumentKind(fault.op);
        if (argKind < 0) {
            refuse(opPlace, "unknown operation " + jsonQuoted(fault.op) +
                                "; expected one of: " + operationList() +
                                " (optionally with its class, as in CRegKey::Open)");
        }
        // Without "arg" the fault matches the operation whatever its first argument is.
        if (const Json* arg = fields.find("arg")) {
            const std::string argPlace = fields.placeOf("arg");
            if (argKind == 0) {
                refuse(argPlace, fault.op + " takes no argument");
            }
            if (argKind == 1) {
                // The type is tested here and not left to wideText, so that the message can name
                // the operation.
                if (!arg->is_string()) {
                    refuse(argPlace, "the first argument of " + fault.op +
                                         " is a text, so this must be a string, not " +
                                         describeJson(*arg));
                }
                fault.arg = wide(arg->get<std::string>());
            } else {
                if (!arg->is_number_integer()) {
                    refuse(argPlace, "the first argument of " + fault.op +
                                         " is a number, so this must be an integer, not " +
                                         describeJson(*arg));
                }
                // The type is known to be right by now; integer() still refuses numbers too large
                // for int64_t.
                fault.arg = integer(*arg, argPlace);
            }
        }
        fault.status = fields.int32("status");

        // One loop puts the same two rules before each field is read: the operation must have this
        // out-value, and the status must not be negative.
        for (const char* field : {"pid", "pids", "paths", "names", "text", "terminated"}) {
            const Json* value = fields.find(field);
            if (value == nullptr) {
                continue;
            }
            const std::string fieldPlace = fields.placeOf(field);
            if (!sim_internal::faultOutValueFits(fault.op, field)) {
                refuse(fieldPlace, std::string("is not an out-value of ") + fault.op);
            }
            // The fault layer copies given values only with a non-negative status, so with a
            // negative one they would have no effect; the description is refused instead.
            if (fault.status < 0) {
                refuse(fieldPlace,
                       "out-values come only with a non-negative status, and the "
                       "status is " +
                           std::to_string(fault.status));
            }
            // As a string_view, == compares the characters; `field` itself is a pointer.
            const std::string_view name = field;
            if (name == "pid") {
                fault.pid = readInt32(*value, fieldPlace);
            } else if (name == "terminated") {
                fault.terminated = readInt32(*value, fieldPlace);
            } else if (name == "text") {
                fault.text = wideText(*value, fieldPlace);
            } else if (name == "pids") {
                expectArray(*value, fieldPlace);
                std::vector<int32_t> pids;
                for (std::size_t p = 0; p < value->size(); ++p) {
                    pids.push_back(readInt32((*value)[p], itemPlace(fieldPlace, p)));
                }
                fault.pids = std::move(pids);
            } else if (name == "paths") {
                fault.paths = wideList(*value, fieldPlace);
            } else {
                // The one name left is "names". A field added to the loop needs a branch of its
                // own above, or its value would be stored here.
                fault.names = wideList(*value, fieldPlace);
            }
        }
        machine.addFault(std::move(fault));
    }
}

// Why the registry may lag behind the machine's: a reason, and the server's pid or null.
void loadRegistryLag(const Json& value, SimulatedMachine& machine) {
    const std::string place = "registry_lag";
    const ObjectReader fields(value, place, {"reason", "server_pid"});
    RegistryLag lag;
    lag.reason = fields.text("reason");
    if (lag.reason.empty()) {
        refuse(fields.placeOf("reason"), "must not be empty");
    }
    // Leaving the field out and giving null have the same effect: serverPid stays unset.
    if (const Json* pid = fields.find("server_pid"); pid != nullptr && !pid->is_null()) {
        lag.serverPid = readInt32(*pid, fields.placeOf("server_pid"));
        if (*lag.serverPid <= 0) {
            refuse(fields.placeOf("server_pid"),
                   "must be positive or null, not " + std::to_string(*lag.serverPid));
        }
    }
    machine.setRegistryLag(std::move(lag));
}

// The parts of the registry that could not be read, each a source and a reason.
void loadUnreadableSources(const Json& list, SimulatedMachine& machine) {
    const std::string section = "unreadable_sources";
    expectArray(list, section);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ObjectReader fields(list[i], section, i, {"source", "reason"});
        // Values in braces are evaluated from left to right, so "source" is read, and refused if
        // need be, before "reason".
        UnreadableSource source{fields.text("source"), fields.text("reason")};
        if (source.source.empty()) {
            refuse(fields.placeOf("source"), "must not be empty");
        }
        if (source.reason.empty()) {
            refuse(fields.placeOf("reason"), "must not be empty");
        }
        machine.addUnreadableSource(std::move(source));
    }
}

// Goes through the sections in the order given here, whatever their order in the text, so with
// several mistakes the one in the earliest of these sections is reported. `folder` is where
// "from_file" paths start; it is unset for a description given as text.
std::shared_ptr<SimulatedMachine> build(const Json& root,
                                        const std::optional<std::filesystem::path>& folder) {
    const ObjectReader sections(root, "",
                                {"core_library", "processes", "runs_processes", "uninstall",
                                 "registry", "files", "detection_database", "settings", "inputs",
                                 "faults", "registry_lag", "unreadable_sources"});
    auto machine = std::make_shared<SimulatedMachine>();
    // Stays unset without the section, in which case loadDetectionDatabase refuses to place the
    // database.
    std::optional<std::wstring> coreLibrary;
    if (const Json* value = sections.find("core_library")) {
        coreLibrary = loadCoreLibrary(*value, *machine);
    }
    if (const Json* value = sections.find("processes")) {
        loadProcesses(*value, *machine);
    }
    if (const Json* value = sections.find("runs_processes")) {
        loadRunsProcesses(*value, sections.find("processes"), *machine);
    }
    // Empty without an "uninstall" section; loadRegistry then skips its check against these keys.
    UninstallKeys uninstallKeys;
    if (const Json* value = sections.find("uninstall")) {
        uninstallKeys = loadUninstall(*value, *machine);
    }
    if (const Json* value = sections.find("registry")) {
        loadRegistry(*value, uninstallKeys, *machine);
    }
    // Must be filled before the detection database is loaded, which looks for its own path in it.
    FilePaths files;
    if (const Json* value = sections.find("files")) {
        files = loadFiles(*value, *machine, folder);
    }
    if (const Json* value = sections.find("detection_database")) {
        loadDetectionDatabase(*value, coreLibrary, files, *machine);
    }
    if (const Json* value = sections.find("settings")) {
        loadSettings(*value, *machine);
    }
    if (const Json* value = sections.find("inputs")) {
        loadInputs(*value, *machine);
    }
    if (const Json* value = sections.find("faults")) {
        loadFaults(*value, *machine);
    }
    if (const Json* value = sections.find("registry_lag")) {
        loadRegistryLag(*value, *machine);
    }
    if (const Json* value = sections.find("unreadable_sources")) {
        loadUnreadableSources(*value, *machine);
    }
    return machine;
}

// u8string gives UTF-8 on every platform, but in char8_t, so the units are copied into a plain
// string for the messages.
std::string pathText(const std::filesystem::path& file) {
    const std::u8string utf8 = file.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

// Gives either a machine and an empty message, or a null machine and a message. Errors of the
// parser and refusals from build take the same form, source, place and reason, as in "m.json:
// processes[2].pid: must be positive, not 0".
MachineLoadResult parseMachineDescription(std::string_view json, const std::string& sourceName,
                                          const std::optional<std::filesystem::path>& folder) {
    const auto failure = [&](const std::string& place, const std::string& what) {
        return MachineLoadResult{nullptr, sourceName + ": " + place + ": " + what};
    };
    try {
        // The parser meets duplicate keys before any section is loaded, so it is given
        // hasFixedKeys to write their places in the manner of this format.
        p2pdetect::json::ParseResult parsed =
            p2pdetect::json::parseStrict(json, {hasFixedKeys, p2pdetect::input::kJsonNestingLimit});
        if (!parsed.value) {
            return failure(parsed.place, parsed.what);
        }
        return MachineLoadResult{build(*parsed.value, folder), {}};
    } catch (const Refusal& refusal) {
        return failure(refusal.place, refusal.what);
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, which would catch
        // std::bad_alloc as well. It names no place, since memory can run out anywhere in the
        // text.
        return MachineLoadResult{nullptr, sourceName + ": does not fit in memory"};
    } catch (const std::exception& error) {
        // For errors that no check foresaw; where they arose is not known, so the top level is
        // named.
        return failure("top level", std::string("cannot be loaded: ") + error.what());
    } catch (...) {
        return failure("top level", "cannot be loaded");
    }
}

// Reads the whole file, within the limit set for descriptions, and passes its folder on, so that
// "from_file" paths start where the description lies.
MachineLoadResult loadMachineDescription(const std::filesystem::path& file) {
    // Declared outside the try so that the handlers can begin their messages with it. It is still
    // empty if pathText itself throws.
    std::string name;
    try {
        name = pathText(file);
        std::string content;
        const p2pdetect::input::ReadResult read =
            p2pdetect::input::readFile(file, p2pdetect::input::kMachineDescriptionLimit, content,
                                       p2pdetect::input::Content::Text);
        // readFailure is given the name and the limit and words the whole message, so no prefix is
        // added here.
        if (read.status != p2pdetect::input::ReadStatus::Ok) {
            return MachineLoadResult{
                nullptr, p2pdetect::input::readFailure(name, read, "a machine description",
                                                       p2pdetect::input::kMachineDescriptionLimit)};
        }
        // parseMachineDescription turns the exceptions of parsing and building into results
        // itself, so the handlers below serve mainly the steps before it: naming and reading the
        // file.
        return parseMachineDescription(content, name, file.parent_path());
    } catch (const std::bad_alloc&) {
        return MachineLoadResult{nullptr, name + ": does not fit in memory"};
    } catch (const std::exception& error) {
        return MachineLoadResult{nullptr, name + ": cannot be loaded: " + error.what()};
    } catch (...) {
        return MachineLoadResult{nullptr, name + ": cannot be loaded"};
    }
}

}  // namespace TALVO
