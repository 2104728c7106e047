/*
 * Answers machine operations on processes, registry keys, uninstall entries, files and settings
 * from tables held in memory, so that a described machine can stand in for a real one. The
 * building methods fill the shared State, and the Machine operations read or change it, all under
 * one mutex. Each operation first looks for an injected fault that matches its name and first
 * argument, and falls back to the tables when there is none. One operation table turns fault names
 * into Op values, for addFault as well as for the checks offered to the description loader. The
 * core library has to be set before the detection database, because the database file is placed
 * beside it.
 */
#include "TALVO/SimulatedMachine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "machines/simulated/FaultOperations.h"

namespace TALVO {

namespace {

// An enumerator's value is also its bit position in the fault mask, from GetInputsForMethod at bit
// 0 to GetSetting at bit 24. Count has to stay last, since the size check on the mask relies on
// it.
enum class Op : uint8_t {
    GetInputsForMethod,
    GetProcessIdByEXE,
    GetProcessIdListByEXE,
    GetProcessCommandLine,
    GetExeFullPathFromProcessName,
    GetProcessListOfNames,
    GetProcessPidByEXEAndPath,
    TerminateAllProcessesByEXE,
    TerminateProcessByProcessID,
    GetProductValueFromSubString,
    GetProductValue,
    GetProductKeysFromSubStr,
    GetProductInstallLocation,
    RegOpenKey,
    RegQueryValue,
    ReadStringFromRegistry,
    GetProductVersion,
    GetFileVersion,
    OpenFileReadOnly,
    CloseFile,
    ReadBinarySubstringFromFile,
    ReadWholeFile,
    CryptFromFileToData,
    GetModulePathFromName,
    GetSetting,
    Count,
};

// This has to agree with the State::fault overload that the operation calls. A fault whose
// argument is of the other type does not match there, because the variant lookup yields null.
enum class ArgKind : uint8_t { None, Text, Number };

// The values are separate bits so that OpInfo::outValues can hold a set of them. The enum is
// unscoped, which lets the values convert to uint8_t without a cast.
enum OutValue : uint8_t {
    kOutNone = 0,
    kOutPid = 1,
    kOutPids = 2,
    kOutPaths = 4,
    kOutNames = 8,
    kOutText = 16,
    kOutTerminated = 32,
};

// One row per accepted name, not per operation: "Open" and "RegOpenKey" are two rows with the same
// Op, so a fault given under either name affects the same calls.
struct OpInfo {
    std::string_view name;
    std::string_view owner;  // the core class whose static operation forwards here, or empty
    Op op;
    ArgKind arg;
    // The out-values that the operation's fault branch really copies to the caller. With kOutNone,
    // a fault of the operation supplies a status and no value.
    uint8_t outValues;
};

// Every name a fault may use. "Open"/"QueryValue" are the names that CRegKey gives the two
// registry key operations; the machine's own names are accepted as well.
constexpr std::array kOperations{
    OpInfo{"getInputsForMethod", "CDbUtils", Op::GetInputsForMethod, ArgKind::Number, kOutNone},
    OpInfo{"GetProcessIdByEXE", "CProcessUtils", Op::GetProcessIdByEXE, ArgKind::Text, kOutPid},
    OpInfo{"GetProcessIdListByEXE", "CProcessUtils", Op::GetProcessIdListByEXE, ArgKind::Text,
           kOutPids},
    OpInfo{"GetProcessCommandLine", "CProcessUtils", Op::GetProcessCommandLine, ArgKind::Number,
           kOutText},
    OpInfo{"GetExeFullPathFromProcessName", "CProcessUtils", Op::GetExeFullPathFromProcessName,
           ArgKind::Text, kOutPaths},
    OpInfo{"GetProcessListOfNames", "CProcessUtils", Op::GetProcessListOfNames, ArgKind::None,
           kOutNames},
    OpInfo{"GetProcessPidByEXEAndPath", "CProcessUtils", Op::GetProcessPidByEXEAndPath,
           ArgKind::Text, kOutPid},
    OpInfo{"TerminateAllProcessesByEXE", "CProcessUtils", Op::TerminateAllProcessesByEXE,
           ArgKind::Text, kOutTerminated},
    OpInfo{"TerminateProcessByProcessID", "CProcessUtils", Op::TerminateProcessByProcessID,
           ArgKind::Number, kOutTerminated},
    OpInfo{"RegUtil_GetProductValueFromSubString", "CRegKey", Op::GetProductValueFromSubString,
           ArgKind::Text, kOutText},
    OpInfo{"RegUtil_GetProductValue", "CRegKey", Op::GetProductValue, ArgKind::Text, kOutText},
    OpInfo{"RegUtil_GetProductKeysFromSubStr", "CRegKey", Op::GetProductKeysFromSubStr,
           ArgKind::Text, kOutNames},
    OpInfo{"RegUtil_GetProductInstallLocation", "CRegKey", Op::GetProductInstallLocation,
           ArgKind::Text, kOutText},
    OpInfo{"Open", "CRegKey", Op::RegOpenKey, ArgKind::Number, kOutNone},
    OpInfo{"RegOpenKey", "", Op::RegOpenKey, ArgKind::Number, kOutNone},
    OpInfo{"QueryValue", "CRegKey", Op::RegQueryValue, ArgKind::Number, kOutText},
    OpInfo{"RegQueryValue", "", Op::RegQueryValue, ArgKind::Number, kOutText},
    OpInfo{"RegUtil_ReadStringFromRegistry", "CRegKey", Op::ReadStringFromRegistry, ArgKind::Number,
           kOutText},
    OpInfo{"VersionUtil_GetProductVersion", "CFileVersionInfo", Op::GetProductVersion,
           ArgKind::Text, kOutText},
    OpInfo{"VersionUtil_GetFileVersion", "CFileVersionInfo", Op::GetFileVersion, ArgKind::Text,
           kOutText},
    OpInfo{"OpenFileReadOnly", "CFileUtils", Op::OpenFileReadOnly, ArgKind::Text, kOutNone},
    OpInfo{"CloseFile", "CFileUtils", Op::CloseFile, ArgKind::Number, kOutNone},
    OpInfo{"ReadBinarySubstringFromFile", "CFileUtils", Op::ReadBinarySubstringFromFile,
           ArgKind::Number, kOutNone},
    OpInfo{"ReadWholeFile", "", Op::ReadWholeFile, ArgKind::Text, kOutText},
    OpInfo{"Crypt_From_File_To_Data", "CryptoDES", Op::CryptFromFileToData, ArgKind::Text,
           kOutText},
    OpInfo{"rtLdrGetModulePathFromName", "", Op::GetModulePathFromName, ArgKind::Text, kOutText},
    OpInfo{"GetSetting", "", Op::GetSetting, ArgKind::Text, kOutText},
};

// Count is 25 at present, so bits 0 to 24 are in use. An operation numbered 32 or more would shift
// a 32-bit value out of range in opBit, which is undefined.
static_assert(static_cast<std::size_t>(Op::Count) <= 32, "the fault mask holds 32 operations");

// Accepts "Name" and "Owner::Name" (the owner must be the class that really has the operation).
const OpInfo* findOperation(std::string_view op) {
    // An empty owner stands for an unqualified name from here on.
    std::string_view owner;
    std::string_view name = op;
    // The last separator splits the name: "CRegKey::Open" gives owner "CRegKey" and name "Open".
    // An owner that itself contains "::" is kept whole and then equals no owner in the table.
    if (const auto sep = op.rfind("::"); sep != std::string_view::npos) {
        owner = op.substr(0, sep);
        name = op.substr(sep + 2);
        // "::Open" has a separator but nothing before it. It is refused here, because an empty
        // owner would otherwise be taken for an unqualified name.
        if (owner.empty()) {
            return nullptr;
        }
    }
    for (const OpInfo& info : kOperations) {
        if (info.name == name) {
            // Names are unique in the table, so a wrong owner can end the search at once. Rows
            // with an empty owner accept the bare name only: "CRegKey::RegOpenKey" is refused.
            if (!owner.empty() && owner != info.owner) {
                return nullptr;
            }
            // The row lives in a constant table with static lifetime, so callers may keep the
            // pointer.
            return &info;
        }
    }
    return nullptr;
}

// For example, GetProcessCommandLine has the value 3 and yields 8. Count is not an operation and
// is not meant to be passed.
uint32_t opBit(Op op) {
    return uint32_t{1} << static_cast<unsigned>(op);
}

// The largest size_t can't be a position in `files`, so the range check in fileOfDescriptor
// rejects a free slot without a separate test.
constexpr std::size_t kFreeDescriptor = std::numeric_limits<std::size_t>::max();

// The backslash belongs to the prefix, so a longer first component that merely starts with the
// root's name does not match.
constexpr std::wstring_view kLocalMachinePrefix = L"HKEY_LOCAL_MACHINE\\";
constexpr std::wstring_view kCurrentUserPrefix = L"HKEY_CURRENT_USER\\";
// Relative to the local machine root and without a backslash at either end; uninstallEntryAt
// computes the position of the separator from this length.
constexpr std::wstring_view kUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::wstring_view kCoreModuleName = L"TALVOCore";
// GetSetting answers this name from the stored database key when no explicit setting has the same
// name.
constexpr std::wstring_view kDatabaseKeySetting = L"detectionDatabaseKey";

// ReadWholeFile materialises a sparse file; a description may give any size, and holding a
// multi-gigabyte zero-filled string would only exhaust memory. Such reads fail instead.
constexpr uint64_t kMaxWholeFileBytes = uint64_t{256} * 1024 * 1024;

// Whether `ancestor` names a proper ancestor of the key `path` (both relative to one root).
bool isAncestorKey(std::wstring_view ancestor, std::wstring_view path) {
    // An empty path is the root itself, which is an ancestor of any key below it but not of
    // itself.
    if (ancestor.empty()) {
        return !path.empty();
    }
    // The longer size makes the index valid, and the backslash test keeps whole components apart.
    // With ancestor "A\B", position 3 of "A\B\C" is a backslash and matches, while "A\BC" has a
    // letter there and does not.
    return path.size() > ancestor.size() && path[ancestor.size()] == L'\\' &&
           equalsIgnoreCase(path.substr(0, ancestor.size()), ancestor);
}

// Returns the first value whose name matches without regard to case. The pointer refers into
// `values`, so callers copy the text while they still hold the lock.
const std::wstring* findValue(const SimValues& values, std::wstring_view name) {
    for (const auto& [valueName, value] : values) {
        if (equalsIgnoreCase(valueName, name)) {
            return &value;
        }
    }
    return nullptr;
}

// "C:\dir\app.exe" gives "app.exe", and a path without a backslash is returned whole. A path that
// ends in a backslash gives an empty name, which addProcess refuses.
std::wstring fileNameOf(const std::wstring& path) {
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The size of a file that declares none is the furthest end of a run, not the sum of the runs,
// because gaps count as content. Runs of 4 bytes at 0 and 10 bytes at 100 give 110; no runs give
// 0.
uint64_t endOfRuns(const SimFile& file) {
    uint64_t end = 0;
    for (const auto& [offset, run] : file.bytes) {
        end = std::max(end, offset + run.size());
    }
    return end;
}

// Copies the bytes of `file` that fall in [offset, offset + count) into `out` (already zeroed).
void copyRuns(const SimFile& file, uint64_t offset, uint64_t count, unsigned char* out) {
    const uint64_t end = offset + count;
    // Runs are copied in their stored order, so where two overlap the later one wins.
    for (const auto& [runOffset, run] : file.bytes) {
        const uint64_t runEnd = runOffset + run.size();
        // The two ranges are intersected in file offsets. Reading 20 bytes from 104 over a run of
        // 10 bytes at 100 gives from = 104 and to = 110: six bytes, taken from position 4 of the
        // run and written at position 0 of `out`.
        const uint64_t from = std::max(runOffset, offset);
        const uint64_t to = std::min(runEnd, end);
        // A run outside the range gives from >= to. Without this test the unsigned difference
        // would wrap to a huge length.
        if (from < to) {
            std::memcpy(out + (from - offset), run.data() + (from - runOffset),
                        static_cast<std::size_t>(to - from));
        }
    }
}

}  // namespace

namespace sim_internal {

int faultArgumentKind(std::string_view op) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return -1;
    }
    switch (info->arg) {
        case ArgKind::None:
            return 0;
        case ArgKind::Text:
            return 1;
        case ArgKind::Number:
            return 2;
    }
    return -1;
}

// An unknown operation and an unknown field both give false, so the loader gets one answer for
// either mistake.
bool faultOutValueFits(std::string_view op, std::string_view field) {
    const OpInfo* info = findOperation(op);
    if (info == nullptr) {
        return false;
    }
    uint8_t bit = kOutNone;
    if (field == "pid") {
        bit = kOutPid;
    } else if (field == "pids") {
        bit = kOutPids;
    } else if (field == "paths") {
        bit = kOutPaths;
    } else if (field == "names") {
        bit = kOutNames;
    } else if (field == "text") {
        bit = kOutText;
    } else if (field == "terminated") {
        bit = kOutTerminated;
    }
    // "pid" is bit 1 and fits GetProcessIdByEXE, whose mask is 1. "pids" is bit 2, and 2 & 1 is 0,
    // so it is refused for that operation.
    return bit != kOutNone && (info->outValues & bit) != 0;
}

}  // namespace sim_internal

// The list is built on the first call, and the initialisation of a local static is thread-safe. It
// holds the unqualified names in table order, including both names of the registry key operations.
const std::vector<std::string>& simulatedOperationNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        all.reserve(kOperations.size());
        for (const OpInfo& info : kOperations) {
            all.emplace_back(info.name);
        }
        return all;
    }();
    return names;
}

// Nothing in here takes the lock; callers hold mutex_ around each use. The pointers and references
// that its helpers return lead into the containers, so they are good only until the lock is
// released or the table behind them changes.
struct SimulatedMachine::State {
    struct Process {
        int32_t pid = 0;
        // Without a path the process can still be found by name, but it adds nothing to a list of
        // full paths and can't match a lookup by name and path.
        std::optional<std::wstring> path;
        std::wstring name;  // resolved: never empty
        // When absent, GetProcessCommandLine builds one from the path. A value that is present but
        // empty is returned as it is.
        std::optional<std::wstring> commandLine;
        // Ok removes the process, Survive leaves it running while the call still succeeds, and
        // Fail makes the terminating call return -1.
        SimProcess::Termination termination = SimProcess::Termination::Ok;
    };
    // Only keys that were added are stored. Their parents have no entry here; keyExists infers
    // them from the paths.
    struct RegistryKey {
        uint32_t root = 0;
        std::wstring path;  // relative to the root
        SimValues values;
    };
    struct File {
        std::wstring path;
        SimFile content;
        // Fixed when the file is stored: the declared size if there is one, else the end of the
        // last run. Reads are bounded by this value and not by the runs.
        uint64_t size = 0;
    };
    struct Inputs {
        std::vector<typeProperty> records;
        // A negative status is returned instead of the records. Otherwise the records are
        // delivered and the call returns 0.
        int32_t status = 0;
    };
    // The operation name is resolved once, when the fault is added, so that matching compares enum
    // values and not strings.
    struct Fault {
        Op op;
        SimFault fault;
    };

    // The order is the order of adding, and it shows: lookups by name return the first match, and
    // termination by name works from the front.
    std::vector<Process> processes;
    // Positions in `processes` by executable name, in table order, so that a lookup by name does
    // not walk the whole table. Kept up to date as processes are added; a removal shifts the
    // positions, so it only marks the index stale and the next lookup rebuilds it.
    std::unordered_map<std::wstring, std::vector<std::size_t>, IgnoreCaseHash, IgnoreCaseEqual>
        processesByName;
    bool processesByNameStale = false;
    // addProcess and removeProcessAt have to change this together with `processes`. It also makes
    // the pid of a terminated process available again.
    std::unordered_set<int32_t> pids;  // of `processes`, so that building stays linear
    std::vector<int32_t> terminatedPids;
    std::vector<SimUninstallEntry> uninstall;  // keys resolved
    // Holds at most one entry per root and path, because both methods that add a key search for it
    // first.
    std::vector<RegistryKey> registry;
    // Files are replaced in place or appended, never removed, so the positions kept in fileIndex
    // and in open descriptors stay valid.
    std::vector<File> files;
    // Position in `files` by path, so that a lookup does not walk every file.
    std::unordered_map<std::wstring, std::size_t, IgnoreCaseHash, IgnoreCaseEqual> fileIndex;
    // Index into `files` per descriptor, kFreeDescriptor for one not in use.
    std::vector<std::size_t> descriptors;
    std::optional<std::wstring> coreLibrary;
    std::optional<std::string> databaseKey;
    // Unlike registry values, setting names are compared exactly, including case.
    SimValues settings;
    std::map<std::tuple<int32_t, int32_t, int32_t>, Inputs> inputs;
    // Searched in the order of adding, and the first match wins. A fault without an argument
    // therefore hides a more specific one for the same operation that was added after it.
    std::vector<Fault> faults;
    uint32_t faultMask = 0;  // one bit per Op that has at least one fault

    // --- Faults. Each returns the first matching fault or null; with no fault for the operation
    // the check is one mask test.
    const SimFault* fault(Op op) const {
        if ((faultMask & opBit(op)) == 0) {
            return nullptr;
        }
        for (const Fault& f : faults) {
            if (f.op == op && !f.fault.arg) {
                return &f.fault;
            }
        }
        return nullptr;
    }
    const SimFault* fault(Op op, std::wstring_view arg) const {
        if ((faultMask & opBit(op)) == 0) {
            return nullptr;
        }
        for (const Fault& f : faults) {
            if (f.op != op) {
                continue;
            }
            // A fault without an argument applies to each call of its operation.
            if (!f.fault.arg) {
                return &f.fault;
            }
            // Yields null when the fault holds a number, so a numeric argument is never compared
            // with text.
            const auto* text = std::get_if<std::wstring>(&*f.fault.arg);
            if (text != nullptr && equalsIgnoreCase(*text, arg)) {
                return &f.fault;
            }
        }
        return nullptr;
    }
    // 64 bits hold both the signed pids and descriptors and the unsigned registry roots without
    // changing their value; a root above INT32_MAX stays positive. Callers write int64_t{...} so
    // that this overload is chosen.
    const SimFault* fault(Op op, int64_t arg) const {
        if ((faultMask & opBit(op)) == 0) {
            return nullptr;
        }
        for (const Fault& f : faults) {
            if (f.op != op) {
                continue;
            }
            if (!f.fault.arg) {
                return &f.fault;
            }
            const auto* number = std::get_if<int64_t>(&*f.fault.arg);
            if (number != nullptr && *number == arg) {
                return &f.fault;
            }
        }
        return nullptr;
    }

    // --- Processes.
    const Process* processByPid(int32_t pid) const {
        // addProcess refuses a pid that is in use, so the first match is the only one.
        for (const Process& p : processes) {
            if (p.pid == pid) {
                return &p;
            }
        }
        return nullptr;
    }
    // The pid is recorded before the erase, while the element still exists. Later processes move
    // down by one, so references into the table are no longer valid and a caller that loops by
    // index has to look at the same index again.
    void removeProcessAt(std::size_t index) {
        terminatedPids.push_back(processes[index].pid);
        pids.erase(processes[index].pid);
        processes.erase(processes.begin() + static_cast<std::ptrdiff_t>(index));
        processesByNameStale = true;
    }
    // Appends to the list of the name, so positions have to be added in ascending order for the
    // list to stay in table order. Names that differ only in case share one list.
    void indexProcessAt(std::size_t index) {
        processesByName[processes[index].name].push_back(index);
    }
    // The positions of the processes of an executable name, in table order.
    const std::vector<std::size_t>& processesNamed(std::wstring_view exe) {
        // Gives an unknown name an empty list to refer to, without adding an entry for it to the
        // index.
        static const std::vector<std::size_t> none;
        // A removal shifts positions of possibly many names, so everything is rebuilt. With names
        // A, B, A the index is A: 0, 2 and B: 1; after position 0 is removed it has to become B: 0
        // and A: 1.
        if (processesByNameStale) {
            processesByName.clear();
            for (std::size_t i = 0; i < processes.size(); ++i) {
                indexProcessAt(i);
            }
            processesByNameStale = false;
        }
        const auto it = processesByName.find(exe);
        return it == processesByName.end() ? none : it->second;
    }

    // --- Registry.
    // A key path names the same key with or without trailing backslashes, as in the registry's
    // own key lookups.
    static std::wstring_view keyPathOf(std::wstring_view path) {
        // "Software\X\" becomes "Software\X". A path of nothing but backslashes becomes empty and
        // then means the root itself.
        while (!path.empty() && path.back() == L'\\') {
            path.remove_suffix(1);
        }
        return path;
    }
    const SimUninstallEntry* uninstallEntryAt(uint32_t root, std::wstring_view path) const {
        // The length test comes first, since it makes the following index valid and guarantees at
        // least one character after the separator. The Uninstall key itself is therefore not an
        // entry.
        if (root != kRegistryRootLocalMachine || path.size() <= kUninstallKey.size() + 1 ||
            path[kUninstallKey.size()] != L'\\' ||
            !equalsIgnoreCase(path.substr(0, kUninstallKey.size()), kUninstallKey)) {
            return nullptr;
        }
        // The whole remainder is compared with the entry's key, so a path that goes deeper than an
        // entry does not find that entry.
        const std::wstring_view key = path.substr(kUninstallKey.size() + 1);
        for (const SimUninstallEntry& entry : uninstall) {
            if (equalsIgnoreCase(entry.key, key)) {
                return &entry;
            }
        }
        return nullptr;
    }
    // The values of a key that exists with values of its own; null for an absent key and for a
    // key that exists only as the parent of others.
    const SimValues* keyValues(uint32_t root, std::wstring_view path) const {
        path = keyPathOf(path);
        // An uninstall entry takes precedence: if a registry key was also added at the same path,
        // its values are not seen here. The product lookups, in turn, read `uninstall` and not
        // `registry`.
        if (const SimUninstallEntry* entry = uninstallEntryAt(root, path)) {
            return &entry->values;
        }
        for (const RegistryKey& key : registry) {
            if (key.root == root && equalsIgnoreCase(key.path, path)) {
                return &key.values;
            }
        }
        return nullptr;
    }
    bool keyExists(uint32_t root, std::wstring_view path) const {
        path = keyPathOf(path);
        // Keys are modelled under these two roots only; under any other root even the empty path
        // does not exist.
        if (root != kRegistryRootLocalMachine && root != kRegistryRootCurrentUser) {
            return false;
        }
        // An empty path is the root, which exists even when nothing has been added below it.
        if (path.empty() || keyValues(root, path) != nullptr) {
            return true;
        }
        // The parents of a key exist as well, as in a real registry.
        if (root == kRegistryRootLocalMachine && !uninstall.empty() &&
            (equalsIgnoreCase(path, kUninstallKey) || isAncestorKey(path, kUninstallKey))) {
            return true;
        }
        // With "Software\Vendor\App" stored, "Software\Vendor" exists as well. Opening it
        // succeeds, while a query for a value in it finds nothing, because keyValues has no entry
        // for it.
        for (const RegistryKey& key : registry) {
            if (key.root == root && isAncestorKey(path, key.path)) {
                return true;
            }
        }
        return false;
    }
    // Null when the entry has no display name; the product lookups skip such an entry.
    const std::wstring* displayNameOf(const SimUninstallEntry& entry) const {
        return findValue(entry.values, L"DisplayName");
    }

    // --- Files.
    const File* fileAt(std::wstring_view path) const {
        const auto it = fileIndex.find(path);
        return it == fileIndex.end() ? nullptr : &files[it->second];
    }
    void putFile(const std::wstring& path, SimFile content) {
        // Computed before `content` is moved from, because the move may leave its runs empty.
        const uint64_t size = content.size.value_or(endOfRuns(content));
        // Replacing the content in place keeps the file's position, so a descriptor that is
        // already open reads the new content from then on.
        if (const auto it = fileIndex.find(std::wstring_view(path)); it != fileIndex.end()) {
            files[it->second].content = std::move(content);
            files[it->second].size = size;
            return;
        }
        // The current size is the position that the next line fills, so the index entry has to be
        // made before the file is appended.
        fileIndex.emplace(path, files.size());
        files.push_back(File{path, std::move(content), size});
    }
    const File* fileOfDescriptor(int32_t descriptor) const {
        // The sign is tested before the cast, which would turn a negative descriptor into a large
        // index.
        if (descriptor < 0 || static_cast<std::size_t>(descriptor) >= descriptors.size()) {
            return nullptr;
        }
        const std::size_t index = descriptors[static_cast<std::size_t>(descriptor)];
        // A free slot holds the largest size_t, so it fails this comparison and gives null like an
        // unknown descriptor.
        return index < files.size() ? &files[index] : nullptr;
    }
};

namespace {

// Out-values of a fault: lists are emptied whatever the status; the given values come only with
// a non-negative status.
void applyText(const SimFault& f, std::wstring& text) {
    // A failing fault, or one that gives no text, leaves the caller's string as it was.
    if (f.status >= 0 && f.text) {
        text = *f.text;
    }
}
void applyPid(const SimFault& f, int32_t& pid) {
    if (f.status >= 0 && f.pid) {
        pid = *f.pid;
    }
}
void applyTerminated(const SimFault& f, int32_t& terminated) {
    if (f.status >= 0 && f.terminated) {
        terminated = *f.terminated;
    }
}
// The list is passed separately because a fault has two of this type, `paths` and `names`, and the
// operation decides which one it delivers.
void applyList(const SimFault& f, const std::optional<std::vector<std::wstring>>& given,
               std::vector<std::wstring>& list) {
    list.clear();
    if (f.status >= 0 && given) {
        list = *given;
    }
}

}  // namespace

// Constructor and destructor are defined here, where State is complete, because destroying the
// unique_ptr needs the full type.
SimulatedMachine::SimulatedMachine() : state_(std::make_unique<State>()) {}
SimulatedMachine::~SimulatedMachine() = default;

// --- Building.

std::string SimulatedMachine::addProcess(SimProcess process) {
    std::lock_guard lock(mutex_);
    // All checks come before the first insertion, so a refused process leaves the tables
    // unchanged. The returned text is the reason for the refusal, and an empty one means success.
    if (process.pid <= 0) {
        return "the pid must be positive, not " + std::to_string(process.pid);
    }
    if (state_->pids.count(process.pid) != 0) {
        return "the pid " + std::to_string(process.pid) + " is already in use";
    }
    if (process.name.empty()) {
        if (!process.path) {
            return "a process needs a name or a path";
        }
        process.name = fileNameOf(*process.path);
        if (process.name.empty()) {
            return "the path has no file name after its last backslash";
        }
    }
    state_->pids.insert(process.pid);
    state_->processes.push_back(
        State::Process{process.pid, std::move(process.path), std::move(process.name),
                       std::move(process.commandLine), process.termination});
    // A stale index is left alone: the rebuild at the next lookup picks up the new process,
    // whereas adding it now would mix its position with outdated ones.
    if (!state_->processesByNameStale) {
        state_->indexProcessAt(state_->processes.size() - 1);
    }
    return {};
}

void SimulatedMachine::addUninstallEntry(SimUninstallEntry entry) {
    std::lock_guard lock(mutex_);
    if (entry.key.empty()) {
        // The number counts all entries, not just those without a key: an unnamed entry added
        // after two others becomes "entry3".
        entry.key = L"entry" + std::to_wstring(state_->uninstall.size() + 1);
    }
    state_->uninstall.push_back(std::move(entry));
}

namespace {

// Splits a full key path into its root value and the path below the root.
bool splitRegistryPath(const std::wstring& keyPath, uint32_t& root, std::wstring& relative) {
    const std::wstring_view path = keyPath;
    for (const auto& [prefix, value] : {std::pair{kLocalMachinePrefix, kRegistryRootLocalMachine},
                                        std::pair{kCurrentUserPrefix, kRegistryRootCurrentUser}}) {
        // The path has to be longer than the prefix, so a bare root is refused. On failure `root`
        // and `relative` are left untouched.
        if (path.size() > prefix.size() &&
            equalsIgnoreCase(path.substr(0, prefix.size()), prefix)) {
            std::wstring_view below = path.substr(prefix.size());
            // Stored paths get the same form that keyPathOf gives to looked-up paths. If the
            // backslashes stayed, the key could not be found again.
            while (!below.empty() && below.back() == L'\\') {
                below.remove_suffix(1);
            }
            // Only backslashes followed the root, so no key below it was named.
            if (below.empty()) {
                return false;
            }
            root = value;
            relative.assign(below);
            return true;
        }
    }
    return false;
}

constexpr const char* kBadRegistryRoot =
    "the key must begin with HKEY_LOCAL_MACHINE\\ or HKEY_CURRENT_USER\\ and name a key below it";

}  // namespace

std::string SimulatedMachine::setRegistryValue(const std::wstring& keyPath,
                                               const std::wstring& valueName,
                                               const std::wstring& value) {
    uint32_t root = 0;
    std::wstring relative;
    // The path is parsed before the lock is taken, since that touches nothing but the arguments
    // and locals.
    if (!splitRegistryPath(keyPath, root, relative)) {
        return kBadRegistryRoot;
    }
    std::lock_guard lock(mutex_);
    for (State::RegistryKey& key : state_->registry) {
        if (key.root == root && equalsIgnoreCase(key.path, relative)) {
            for (auto& [name, existing] : key.values) {
                // Overwriting keeps the value's place and the spelling of its name from when it
                // was first set.
                if (equalsIgnoreCase(name, valueName)) {
                    existing = value;
                    return {};
                }
            }
            key.values.emplace_back(valueName, value);
            return {};
        }
    }
    state_->registry.push_back(State::RegistryKey{root, std::move(relative), {{valueName, value}}});
    return {};
}

// Adds a key without values: it can be opened, but a query for a value in it reports that nothing
// was found. A key that exists already keeps its values.
std::string SimulatedMachine::addRegistryKey(const std::wstring& keyPath) {
    uint32_t root = 0;
    std::wstring relative;
    if (!splitRegistryPath(keyPath, root, relative)) {
        return kBadRegistryRoot;
    }
    std::lock_guard lock(mutex_);
    for (const State::RegistryKey& key : state_->registry) {
        if (key.root == root && equalsIgnoreCase(key.path, relative)) {
            return {};
        }
    }
    state_->registry.push_back(State::RegistryKey{root, std::move(relative), {}});
    return {};
}

void SimulatedMachine::addFile(const std::wstring& path, SimFile file) {
    std::lock_guard lock(mutex_);
    state_->putFile(path, std::move(file));
}

// A database file that was stored earlier stays at its old path; it does not move with the
// library.
void SimulatedMachine::setCoreLibrary(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    state_->coreLibrary = path;
}

std::string SimulatedMachine::setDetectionDatabase(const std::string& hexKey,
                                                   const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!state_->coreLibrary) {
        return "the core library must be set first: the database file is stored beside it";
    }
    std::string encrypted;
    // Encryption comes before any change to the state, so a bad key or another failure leaves both
    // the file and the stored key as they were.
    const int32_t status = DatabaseCipher::encrypt(text, hexKey, encrypted);
    if (status == cipher_status::kBadKey) {
        return "the key must be 48 hexadecimal digits";
    }
    if (status != cipher_status::kOk) {
        return "encrypting the database failed with status " + std::to_string(status);
    }
    const std::wstring& library = *state_->coreLibrary;
    const auto slash = library.rfind(L'\\');
    // The backslash is kept, so a library at "C:\app\core.dll" puts the database in "C:\app\". A
    // library path without a backslash gives the bare file name.
    std::wstring path = slash == std::wstring::npos ? std::wstring() : library.substr(0, slash + 1);
    path += kDatabaseFileName;
    SimFile file;
    // A single run at offset 0 with no declared size makes the file exactly as long as the
    // encrypted data.
    file.bytes.emplace_back(0, std::move(encrypted));
    state_->putFile(path, std::move(file));
    state_->databaseKey = hexKey;
    return {};
}

void SimulatedMachine::setSetting(const std::wstring& name, const std::wstring& value) {
    std::lock_guard lock(mutex_);
    for (auto& [existingName, existingValue] : state_->settings) {
        if (existingName == name) {
            existingValue = value;
            return;
        }
    }
    state_->settings.emplace_back(name, value);
}

void SimulatedMachine::setInputs(int32_t productId, int32_t key2, int32_t key3,
                                 std::vector<typeProperty> records, int32_t status) {
    std::lock_guard lock(mutex_);
    // Setting the same three keys again replaces both the records and the status.
    state_->inputs[{productId, key2, key3}] = State::Inputs{std::move(records), status};
}

void SimulatedMachine::addFault(SimFault fault) {
    const OpInfo* info = findOperation(fault.op);
    if (info == nullptr) {
        return;  // names no operation, so it could never match
    }
    std::lock_guard lock(mutex_);
    // The mask bit and the list entry have to be set together: with the bit missing, the quick
    // test in State::fault would skip the fault.
    state_->faultMask |= opBit(info->op);
    state_->faults.push_back(State::Fault{info->op, std::move(fault)});
}

// --- Observing.

std::vector<int32_t> SimulatedMachine::takeTerminatedPids() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> taken;
    // The swap leaves the stored list empty, so each terminated pid is reported once.
    taken.swap(state_->terminatedPids);
    return taken;
}

std::vector<SimProcess> SimulatedMachine::processes() const {
    std::lock_guard lock(mutex_);
    std::vector<SimProcess> out;
    out.reserve(state_->processes.size());
    for (const State::Process& p : state_->processes) {
        // The copy carries the resolved name, which is filled in even when the process was added
        // with a path alone.
        out.push_back(SimProcess{p.pid, p.path, p.name, p.commandLine, p.termination});
    }
    return out;
}

std::size_t SimulatedMachine::openDescriptorCount() const {
    std::lock_guard lock(mutex_);
    // The table can hold free slots between open descriptors, so its size is not the answer.
    return static_cast<std::size_t>(
        std::count_if(state_->descriptors.begin(), state_->descriptors.end(),
                      [](std::size_t index) { return index != kFreeDescriptor; }));
}

// --- Machine: the host's product database.

bool SimulatedMachine::answersInputs(int32_t productId, int32_t key2, int32_t key3) const {
    std::lock_guard lock(mutex_);
    // Also true when the configured answer is a failure: what counts is that an entry or a fault
    // exists, not its status. The fault is matched by productId alone.
    return state_->fault(Op::GetInputsForMethod, int64_t{productId}) != nullptr ||
           state_->inputs.contains({productId, key2, key3});
}

int32_t SimulatedMachine::getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                                             typeProperty& inputs) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetInputsForMethod, int64_t{productId})) {
        // The caller's object is reset on this branch too, so it does not keep records from an
        // earlier call.
        inputs = typeProperty();
        return f->status;
    }
    inputs = typeProperty();
    const auto it = state_->inputs.find({productId, key2, key3});
    if (it == state_->inputs.end()) {
        return -1;
    }
    // A negative stored status is returned with `inputs` empty. A positive one is not passed on:
    // the records are delivered with 0.
    if (it->second.status < 0) {
        return it->second.status;
    }
    for (const typeProperty& record : it->second.records) {
        inputs.addVecRecord(record);
    }
    return 0;
}

// --- Machine: processes.

int32_t SimulatedMachine::GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProcessIdByEXE, exe)) {
        applyPid(*f, pid);
        return f->status;
    }
    const auto& named = state_->processesNamed(exe);
    if (!named.empty()) {
        // Of several processes with this name, the one added first is reported.
        pid = state_->processes[named.front()].pid;
        return 0;
    }
    pid = 0;
    return kStatusNoSuchProcess;
}

int32_t SimulatedMachine::GetProcessIdListByEXE(const std::wstring& exe,
                                                std::vector<int32_t>& pids) {
    std::lock_guard lock(mutex_);
    // Cleared before the fault check, so a failing fault also leaves an empty list.
    pids.clear();
    if (const SimFault* f = state_->fault(Op::GetProcessIdListByEXE, exe)) {
        if (f->status >= 0 && f->pids) {
            pids = *f->pids;
        }
        return f->status;
    }
    for (std::size_t index : state_->processesNamed(exe)) {
        pids.push_back(state_->processes[index].pid);
    }
    return pids.empty() ? kStatusNoSuchProcess : 0;
}

int32_t SimulatedMachine::GetProcessCommandLine(int32_t pid, std::wstring& commandLine) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProcessCommandLine, int64_t{pid})) {
        applyText(*f, commandLine);
        return f->status;
    }
    const State::Process* p = state_->processByPid(pid);
    if (p == nullptr) {
        return kStatusNoSuchProcess;
    }
    if (p->commandLine) {
        commandLine = *p->commandLine;
    } else if (p->path) {
        // Without a stored command line, the path in double quotes stands in for it; the quotes
        // keep a path with spaces together as one argument.
        commandLine.assign(1, L'"');
        commandLine += *p->path;
        commandLine += L'"';
    } else {
        commandLine.clear();  // no image path to start it from: the command line is empty
    }
    return 0;
}

int32_t SimulatedMachine::GetExeFullPathFromProcessName(const std::wstring& exe,
                                                        std::vector<std::wstring>& paths) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetExeFullPathFromProcessName, exe)) {
        applyList(*f, f->paths, paths);
        return f->status;
    }
    paths.clear();
    for (std::size_t index : state_->processesNamed(exe)) {
        if (const auto& path = state_->processes[index].path) {
            paths.push_back(*path);
        }
    }
    // Processes that have the name but no path add nothing, so if there are no others the result
    // is the same as for an unknown name.
    return paths.empty() ? kStatusNoSuchProcess : 0;
}

int32_t SimulatedMachine::GetProcessListOfNames(std::vector<std::wstring>& names) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProcessListOfNames)) {
        applyList(*f, f->names, names);
        return f->status;
    }
    names.clear();
    names.reserve(state_->processes.size());
    for (const State::Process& p : state_->processes) {
        names.push_back(p.name);
    }
    return 0;
}

int32_t SimulatedMachine::GetProcessPidByEXEAndPath(const std::wstring& exe,
                                                    const std::wstring& path, int32_t& pid) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProcessPidByEXEAndPath, exe)) {
        applyPid(*f, pid);
        return f->status;
    }
    for (std::size_t index : state_->processesNamed(exe)) {
        const State::Process& p = state_->processes[index];
        if (p.path && equalsIgnoreCase(*p.path, path)) {
            pid = p.pid;
            return 0;
        }
    }
    // No match is reported as success with pid 0, unlike GetProcessIdByEXE, which returns
    // kStatusNoSuchProcess. Callers have to look at the pid.
    pid = 0;
    return 0;
}

int32_t SimulatedMachine::TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::TerminateAllProcessesByEXE, exe)) {
        applyTerminated(*f, terminated);
        return f->status;
    }
    terminated = 0;
    // The loop walks the table itself rather than the positions from processesNamed, because each
    // removal shifts the positions that such a list would hold.
    auto& table = state_->processes;
    std::size_t i = 0;
    while (i < table.size()) {
        State::Process& p = table[i];
        if (!equalsIgnoreCase(p.name, exe)) {
            ++i;
            continue;
        }
        switch (p.termination) {
            case SimProcess::Termination::Ok:
                // The index stays put, since the next process has moved into this position;
                // advancing would skip it. The reference `p` is not valid after this call.
                state_->removeProcessAt(i);
                ++terminated;
                break;
            case SimProcess::Termination::Survive:
                ++i;
                break;
            case SimProcess::Termination::Fail:
                // With three matching processes set to Ok, Fail and Ok, the result is -1 with
                // `terminated` at 1, and the third is not tried.
                return -1;  // those already ended stay ended
        }
    }
    return 0;
}

int32_t SimulatedMachine::TerminateProcessByProcessID(int32_t pid, int32_t& terminated) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::TerminateProcessByProcessID, int64_t{pid})) {
        applyTerminated(*f, terminated);
        return f->status;
    }
    terminated = 0;
    auto& table = state_->processes;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].pid != pid) {
            continue;
        }
        switch (table[i].termination) {
            case SimProcess::Termination::Ok:
                state_->removeProcessAt(i);
                terminated = 1;
                return 0;
            // Success with `terminated` at 0 tells the caller that the call went through but the
            // process is still there.
            case SimProcess::Termination::Survive:
                return 0;
            case SimProcess::Termination::Fail:
                return -1;
        }
    }
    return kStatusNoSuchProcess;
}

// --- Machine: uninstall entries.

int32_t SimulatedMachine::RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                               const std::wstring& valueName,
                                                               std::wstring& value) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProductValueFromSubString, displayNamePart)) {
        applyText(*f, value);
        return f->status;
    }
    for (const SimUninstallEntry& entry : state_->uninstall) {
        const std::wstring* displayName = state_->displayNameOf(entry);
        // The substring test is case-sensitive, unlike the lookup of value names. An empty part
        // matches any entry that has a display name.
        if (displayName == nullptr || displayName->find(displayNamePart) == std::wstring::npos) {
            continue;
        }
        // A matching entry without the wanted value does not end the search; a later entry may
        // still supply it. If none does, `value` keeps its old content.
        if (const std::wstring* found = findValue(entry.values, valueName)) {
            value = *found;
            return 0;
        }
    }
    return -1;
}

int32_t SimulatedMachine::RegUtil_GetProductValue(const std::wstring& displayName,
                                                  const std::wstring& valueName,
                                                  std::wstring& value) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProductValue, displayName)) {
        applyText(*f, value);
        return f->status;
    }
    for (const SimUninstallEntry& entry : state_->uninstall) {
        const std::wstring* name = state_->displayNameOf(entry);
        // The whole display name has to be equal, including case.
        if (name == nullptr || *name != displayName) {
            continue;
        }
        if (const std::wstring* found = findValue(entry.values, valueName)) {
            value = *found;
            return 0;
        }
    }
    return -1;
}

int32_t SimulatedMachine::RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                           std::vector<std::wstring>& keys) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProductKeysFromSubStr, displayNamePart)) {
        applyList(*f, f->names, keys);
        return f->status;
    }
    keys.clear();
    for (const SimUninstallEntry& entry : state_->uninstall) {
        const std::wstring* displayName = state_->displayNameOf(entry);
        if (displayName != nullptr && displayName->find(displayNamePart) != std::wstring::npos) {
            keys.push_back(entry.key);
        }
    }
    // No match is a success with an empty list, whereas the lookups of a single value report a
    // failure.
    return 0;
}

int32_t SimulatedMachine::RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                            std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProductInstallLocation, displayNamePart)) {
        applyText(*f, path);
        return f->status;
    }
    for (const SimUninstallEntry& entry : state_->uninstall) {
        const std::wstring* displayName = state_->displayNameOf(entry);
        if (displayName == nullptr || displayName->find(displayNamePart) == std::wstring::npos) {
            continue;
        }
        if (const std::wstring* location = findValue(entry.values, L"InstallLocation")) {
            path = *location;
            return 0;
        }
    }
    // A missing location has its own status here, not the -1 of the product value lookups.
    return kStatusRegistryNotFound;
}

// --- Machine: registry keys.

int32_t SimulatedMachine::RegOpenKey(uint32_t root, const std::wstring& keyPath) {
    std::lock_guard lock(mutex_);
    // Faults of the registry operations are matched by root and not by key path, so one with an
    // argument affects all keys under that root.
    if (const SimFault* f = state_->fault(Op::RegOpenKey, int64_t{root})) {
        return f->status;
    }
    return state_->keyExists(root, keyPath) ? 0 : kStatusRegistryNotFound;
}

int32_t SimulatedMachine::RegQueryValue(uint32_t root, const std::wstring& keyPath,
                                        const std::wstring& valueName, std::wstring& value) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::RegQueryValue, int64_t{root})) {
        applyText(*f, value);
        return f->status;
    }
    // Null covers both an absent key and one that exists only as a parent; either way the value is
    // reported as not found and the caller's string is left alone.
    const SimValues* values = state_->keyValues(root, keyPath);
    const std::wstring* found = values != nullptr ? findValue(*values, valueName) : nullptr;
    if (found == nullptr) {
        return kStatusRegistryNotFound;
    }
    value = *found;
    return 0;
}

int32_t SimulatedMachine::RegUtil_ReadStringFromRegistry(uint32_t root, const std::wstring& keyPath,
                                                         const std::wstring& valueName,
                                                         std::wstring& value) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::ReadStringFromRegistry, int64_t{root})) {
        applyText(*f, value);
        return f->status;
    }
    const SimValues* values = state_->keyValues(root, keyPath);
    const std::wstring* found = values != nullptr ? findValue(*values, valueName) : nullptr;
    if (found == nullptr) {
        // The lookup is the same as in RegQueryValue, but a missing key or value gives -1 here and
        // not kStatusRegistryNotFound.
        return -1;
    }
    value = *found;
    return 0;
}

// --- Machine: version resources.

int32_t SimulatedMachine::VersionUtil_GetProductVersion(const std::wstring& path,
                                                        std::wstring& version) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetProductVersion, path)) {
        applyText(*f, version);
        return f->status;
    }
    const State::File* file = state_->fileAt(path);
    // canOpen is not consulted, so a file that refuses to be opened can still report its version.
    if (file == nullptr || !file->content.productVersion) {
        return -1;
    }
    version = *file->content.productVersion;
    return 0;
}

int32_t SimulatedMachine::VersionUtil_GetFileVersion(const std::wstring& path,
                                                     std::wstring& version) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetFileVersion, path)) {
        applyText(*f, version);
        return f->status;
    }
    const State::File* file = state_->fileAt(path);
    if (file == nullptr || !file->content.fileVersion) {
        return -1;
    }
    version = *file->content.fileVersion;
    return 0;
}

// --- Machine: files.

int32_t SimulatedMachine::OpenFileReadOnly(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::OpenFileReadOnly, path)) {
        return f->status;
    }
    const State::File* file = state_->fileAt(path);
    if (file == nullptr || !file->content.canOpen) {
        return -1;
    }
    // The descriptor stores a position and not a pointer, because adding files later may move the
    // vector's elements.
    const auto index = static_cast<std::size_t>(file - state_->files.data());
    auto& table = state_->descriptors;
    // The lowest free descriptor, as a C runtime hands them out.
    for (std::size_t d = 0; d < table.size(); ++d) {
        if (table[d] == kFreeDescriptor) {
            table[d] = index;
            return static_cast<int32_t>(d);
        }
    }
    // The new descriptor would equal the table's size and is returned as an int32_t, so the table
    // may not grow beyond that range.
    if (table.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    table.push_back(index);
    return static_cast<int32_t>(table.size() - 1);
}

int32_t SimulatedMachine::CloseFile(int32_t descriptor) {
    std::lock_guard lock(mutex_);
    // A matching fault returns before the slot is freed, so the descriptor stays open even if the
    // fault's status reports success.
    if (const SimFault* f = state_->fault(Op::CloseFile, int64_t{descriptor})) {
        return f->status;
    }
    // Closing a descriptor that is already free or was never handed out fails.
    if (state_->fileOfDescriptor(descriptor) == nullptr) {
        return -1;
    }
    state_->descriptors[static_cast<std::size_t>(descriptor)] = kFreeDescriptor;
    // Trims free slots from the end. Closing descriptor 2 in a table of [5, free, 7] leaves [5],
    // while a free slot below an open descriptor stays and is reused by the next open.
    while (!state_->descriptors.empty() && state_->descriptors.back() == kFreeDescriptor) {
        state_->descriptors.pop_back();
    }
    return 0;
}

int32_t SimulatedMachine::ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                      unsigned char* buffer, uint32_t count) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::ReadBinarySubstringFromFile, int64_t{descriptor})) {
        return f->status;
    }
    const State::File* file = state_->fileOfDescriptor(descriptor);
    if (file == nullptr || (buffer == nullptr && count > 0)) {
        return -1;
    }
    // Reading at or beyond the end is not an error: it returns 0 bytes. The test also keeps the
    // subtraction that follows from wrapping.
    if (offset >= file->size) {
        return 0;
    }
    // The status carries the count, so one read returns at most INT32_MAX bytes.
    const uint64_t available = file->size - offset;
    // In a file of 110 bytes, asking for 20 bytes at offset 104 gives min(20, 6, INT32_MAX) = 6.
    const uint64_t n = std::min<uint64_t>(
        {uint64_t{count}, available, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())});
    // The bytes between runs read as zero. This has to come before copyRuns, which writes only the
    // bytes that runs cover.
    std::memset(buffer, 0, static_cast<std::size_t>(n));
    copyRuns(file->content, offset, n, buffer);
    return static_cast<int32_t>(n);
}

int32_t SimulatedMachine::ReadWholeFile(const std::wstring& path, std::string& content) {
    std::lock_guard lock(mutex_);
    content.clear();
    if (const SimFault* f = state_->fault(Op::ReadWholeFile, path)) {
        if (f->status >= 0 && f->text) {
            content = CStringUtils::WStringToString(*f->text);
        }
        return f->status;
    }
    const State::File* file = state_->fileAt(path);
    // The size limit is tested before any memory is reserved, so a sparse file with a huge
    // declared size fails cheaply.
    if (file == nullptr || !file->content.canOpen || file->size > kMaxWholeFileBytes) {
        return -1;
    }
    try {
        // Fills the whole size with zeros first, so that gaps are right once the runs are copied
        // over it. A failed allocation is turned into -1 with empty content.
        content.assign(static_cast<std::size_t>(file->size), '\0');
    } catch (const std::exception&) {
        content.clear();
        return -1;
    }
    copyRuns(file->content, 0, file->size, reinterpret_cast<unsigned char*>(content.data()));
    return 0;
}

int32_t SimulatedMachine::Crypt_From_File_To_Data(const std::string& fileName,
                                                  const std::string& key, std::string& data) {
    {
        std::lock_guard lock(mutex_);
        // The mask is tested here first so that the file name is converted to a wide string only
        // when some fault for this operation exists.
        if ((state_->faultMask & opBit(Op::CryptFromFileToData)) != 0) {
            if (const SimFault* f = state_->fault(Op::CryptFromFileToData,
                                                  CStringUtils::StringToWString(fileName))) {
                data.clear();
                if (f->status >= 0 && f->text) {
                    data = CStringUtils::WStringToString(*f->text);
                }
                return f->status;
            }
        }
    }
    // Unlocked: the default reads the file through ReadWholeFile, which takes the lock itself.
    return Machine::Crypt_From_File_To_Data(fileName, key, data);
}

// --- Machine: loaded modules and settings.

int32_t SimulatedMachine::rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetModulePathFromName, name)) {
        applyText(*f, path);
        return f->status;
    }
    // The core library is the only module known, and its name is matched without regard to case.
    if (!state_->coreLibrary || !equalsIgnoreCase(name, kCoreModuleName)) {
        return -1;
    }
    path = *state_->coreLibrary;
    return 0;
}

int32_t SimulatedMachine::GetSetting(const std::wstring& name, std::wstring& value) {
    std::lock_guard lock(mutex_);
    if (const SimFault* f = state_->fault(Op::GetSetting, name)) {
        applyText(*f, value);
        return f->status;
    }
    // Explicit settings are searched first, so one named like the database key overrides the key
    // stored with the database.
    for (const auto& [settingName, settingValue] : state_->settings) {
        if (settingName == name) {
            value = settingValue;
            return 0;
        }
    }
    if (name == kDatabaseKeySetting && state_->databaseKey) {
        // The key is hexadecimal digits only, so widening is a plain copy.
        value.assign(state_->databaseKey->begin(), state_->databaseKey->end());
        return 0;
    }
    return -1;
}

}  // namespace TALVO
