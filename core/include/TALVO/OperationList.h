// Every operation of the machine in use (Machine.h), each stated once, in the order of the
// Machine interface.
//
// This file is a list, not an ordinary header: define TALVO_LISTED_OPERATION, include it, and
// undefine the macro again; each row below becomes one expansion. Machine.h declares the
// operations from it, Operations.h states the rows as constant data (TALVO::kOperations) and
// gives layers over the machine one place to see every call (OperationLayer); the core's static
// operations that only forward are made from it as well (CoreForwarders.cpp).
//
//   TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults,
//                          parameters, arguments, roles)
//
//   name        the operation, as Machine names it
//   owner       the core class whose static operation reaches it (TALVOCore.h), or None
//   ownerName   that static operation's name in its class
//   forwarder   Forwards: the static operation has the same parameters and only forwards, and is
//               made from this list; Written: it is written by hand (CoreForwarders.cpp)
//   notFound    which failing status is the operation's answer "it is not there" rather than a
//               failure to look (TALVO::NotFound): NoSuchProcess (-6), Absent (-1),
//               RegistryNotFound (the registry codes: 0 and 2 are answers, any other status a
//               failure), None (every negative status is a failure)
//   faults      Faults when a simulated machine's faults may name it, else NoFaults
//   parameters  the parameter list, with types and names
//   arguments   the same names, as the call passes them on
//   roles       what each parameter is (TALVO::Role), in order: in-values Text, Number, Root,
//               Buffer; out-values OutPid, OutPids, OutPaths, OutNames, OutText, OutTerminated,
//               OutContent, OutStamp, OutListing
//
// Each operation has the status convention of the core operation that forwards to it: 0 or more
// on success, negative on failure, except where its comment names another convention.
//
// No include guard: the list is meant to be expanded more than once.

#ifndef TALVO_LISTED_OPERATION
#error "define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, ...)"
#endif

// clang-format off

// --- Processes. Names compare ignoring case; "table order" is the platform's listing. The
// lookups by name need no image path: a process whose path could not be read (its row's
// pathOutcome, Platform.h) is found by its name as any other. The lookups that answer from paths
// say below what such a process does to their answer.

// 0 and the pid of the first process of that executable name; -6 and pid 0 when none runs.
TALVO_LISTED_OPERATION(GetProcessIdByEXE, CProcessUtils, GetProcessIdByEXE, Forwards,
                       NoSuchProcess, Faults,
                       (const std::wstring& exe, int32_t& pid), (exe, pid), (Text, OutPid))

// Empties `pids`, then 0 and every pid of that name in table order; -6 when none runs.
TALVO_LISTED_OPERATION(GetProcessIdListByEXE, CProcessUtils, GetProcessIdListByEXE, Forwards,
                       NoSuchProcess, Faults,
                       (const std::wstring& exe, std::vector<int32_t>& pids), (exe, pids),
                       (Text, OutPids))

// 0 and the command line; -6 for a pid that is not (or no longer) running.
TALVO_LISTED_OPERATION(GetProcessCommandLine, CProcessUtils, GetProcessCommandLine, Forwards,
                       NoSuchProcess, Faults,
                       (int32_t pid, std::wstring& commandLine), (pid, commandLine),
                       (Number, OutText))

// Empties `paths`, then 0 and the full path of every process of that name that has one, in table
// order; -6 when there is none. -2 (kStatusIncomplete), with the paths that could be read, when
// the image path of a process of that name could not be read: the list may lack the path asked
// for, so it is no answer even where other paths were found.
TALVO_LISTED_OPERATION(GetExeFullPathFromProcessName, CProcessUtils,
                       GetExeFullPathFromProcessName, Forwards, NoSuchProcess, Faults,
                       (const std::wstring& exe, std::vector<std::wstring>& paths), (exe, paths),
                       (Text, OutPaths))

// Empties `names`, then 0 and one executable name per process, in table order.
TALVO_LISTED_OPERATION(GetProcessListOfNames, CProcessUtils, GetProcessListOfNames, Forwards,
                       None, Faults,
                       (std::vector<std::wstring>& names), (names), (OutNames))

// 0 and the pid of the first process with that name and full path (both ignoring case); 0 and
// pid 0 when none. -2 (kStatusIncomplete) and pid 0 when none was found and the image path of a
// process of that name could not be read (it may run that image); a process found answers 0
// whatever the paths of the others.
TALVO_LISTED_OPERATION(GetProcessPidByEXEAndPath, CProcessUtils, GetProcessPidByEXEAndPath,
                       Forwards, None, Faults,
                       (const std::wstring& exe, const std::wstring& path, int32_t& pid),
                       (exe, path, pid), (Text, Text, OutPid))

// Empties `pids` and `paths`, then 0 and the pid and full path of every process of that name that
// has a path, in table order: the process pids[i] runs the image of paths[i]. -6 when there is
// none; -2 (kStatusIncomplete), with those that could be read, as GetExeFullPathFromProcessName.
TALVO_LISTED_OPERATION(GetProcessImagesByEXE, CProcessUtils, GetProcessImagesByEXE, Forwards,
                       NoSuchProcess, Faults,
                       (const std::wstring& exe, std::vector<int32_t>& pids,
                        std::vector<std::wstring>& paths),
                       (exe, pids, paths), (Text, OutPids, OutPaths))

// Within a question (Machine.h): 0 and the number of the question's listing of the process table,
// listing the table when the question has none yet: the same number for as long as every lookup
// answers from that listing, another after each new listing (a termination); -1 when the table
// cannot be listed. Outside a question: 0 and a new number at every call, as the lookups then
// answer from a listing kept only while the table's version stands, which says nothing of the
// files its processes run. No two listings of the process share a number, whichever machine made
// them.
TALVO_LISTED_OPERATION(GetProcessListingNumber, CProcessUtils, GetProcessListingNumber, Forwards,
                       None, NoFaults, (uint64_t& number), (number), (OutListing))

// Terminates the processes of that name in table order; `terminated` counts those ended. A
// process that cannot be ended stops the call with -1 (those already ended stay ended).
TALVO_LISTED_OPERATION(TerminateAllProcessesByEXE, CProcessUtils, TerminateAllProcessesByEXE,
                       Forwards, None, Faults,
                       (const std::wstring& exe, int32_t& terminated), (exe, terminated),
                       (Text, OutTerminated))

// `terminated`: 1 when the process was ended, else 0. -6 for an unknown pid (it may have ended by
// itself before it could be ended), -1 on failure.
TALVO_LISTED_OPERATION(TerminateProcessByProcessID, CProcessUtils, TerminateProcessByProcessID,
                       Forwards, NoSuchProcess, Faults,
                       (int32_t pid, int32_t& terminated), (pid, terminated),
                       (Number, OutTerminated))

// --- Registry: the uninstall entries, located by their DisplayName (compared exactly), searched
// under the local machine's 64-bit view, its 32-bit view, then the current user. Value names
// compare ignoring case. Roots and entries that are not there are passed over; where one could
// not be read (its list, the entry, its DisplayName or the value asked for), a search that found
// nothing in the rest answers that it is incomplete (-2, kStatusIncomplete), not "not found".

// 0 and the value `valueName` of the first entry whose DisplayName contains `displayNamePart`
// and that has that value; -1 when there is none, -2 when the search was incomplete.
TALVO_LISTED_OPERATION(RegUtil_GetProductValueFromSubString, CRegKey,
                       RegUtil_GetProductValueFromSubString, Forwards, Absent, Faults,
                       (const std::wstring& displayNamePart, const std::wstring& valueName,
                        std::wstring& value),
                       (displayNamePart, valueName, value), (Text, Text, OutText))

// The same for the first entry whose DisplayName equals `displayName`.
TALVO_LISTED_OPERATION(RegUtil_GetProductValue, CRegKey, RegUtil_GetProductValue, Forwards,
                       Absent, Faults,
                       (const std::wstring& displayName, const std::wstring& valueName,
                        std::wstring& value),
                       (displayName, valueName, value), (Text, Text, OutText))

// Empties `keys`, then 0 and the key name of every entry whose DisplayName contains the text; -2
// with the names of those it could read when the search was incomplete.
TALVO_LISTED_OPERATION(RegUtil_GetProductKeysFromSubStr, CRegKey,
                       RegUtil_GetProductKeysFromSubStr, Forwards, None, Faults,
                       (const std::wstring& displayNamePart, std::vector<std::wstring>& keys),
                       (displayNamePart, keys), (Text, OutNames))

// 0 and the InstallLocation of the first entry whose DisplayName contains the text and that has
// one; 2 (not found) when there is none, 1 (failed) when the search was incomplete.
TALVO_LISTED_OPERATION(RegUtil_GetProductInstallLocation, CRegKey,
                       RegUtil_GetProductInstallLocation, Forwards, RegistryNotFound, Faults,
                       (const std::wstring& displayNamePart, std::wstring& path),
                       (displayNamePart, path), (Text, OutText))

// --- Registry: any key by root value and path, in the system's default view.

// 0 when the key exists; 2 not found, 5 access denied, 1 another failure.
TALVO_LISTED_OPERATION(RegOpenKey, CRegKey, Open, Written, RegistryNotFound, Faults,
                       (uint32_t root, const std::wstring& keyPath), (root, keyPath),
                       (Root, Text))

// 0 and the string value; 2, 5 or 1 as for RegOpenKey.
TALVO_LISTED_OPERATION(RegQueryValue, CRegKey, QueryValue, Written, RegistryNotFound, Faults,
                       (uint32_t root, const std::wstring& keyPath, const std::wstring& valueName,
                        std::wstring& value),
                       (root, keyPath, valueName, value), (Root, Text, Text, OutText))

// 0 and the string value; -1 otherwise.
TALVO_LISTED_OPERATION(RegUtil_ReadStringFromRegistry, CRegKey, RegUtil_ReadStringFromRegistry,
                       Written, Absent, Faults,
                       (uint32_t root, const std::wstring& keyPath, const std::wstring& valueName,
                        std::wstring& value),
                       (root, keyPath, valueName, value), (Root, Text, Text, OutText))

// --- Version resources. 0 and the version text; -1 when the file or that text is absent;
// kStatusIncomplete (-2) when the file could not be read.

TALVO_LISTED_OPERATION(VersionUtil_GetProductVersion, CFileVersionInfo,
                       VersionUtil_GetProductVersion, Forwards, Absent, Faults,
                       (const std::wstring& path, std::wstring& version), (path, version),
                       (Text, OutText))

TALVO_LISTED_OPERATION(VersionUtil_GetFileVersion, CFileVersionInfo, VersionUtil_GetFileVersion,
                       Forwards, Absent, Faults,
                       (const std::wstring& path, std::wstring& version), (path, version),
                       (Text, OutText))

// --- Files.

// A descriptor (0 or more); -1 when the file is absent; -5 (kStatusFileAccessDenied) when it
// exists and may not be opened, -3 (kStatusFileFailed) when it could not be opened otherwise.
TALVO_LISTED_OPERATION(OpenFileReadOnly, CFileUtils, OpenFileReadOnly, Forwards, Absent, Faults,
                       (const std::wstring& path), (path), (Text))

// Opens the image that the process `pid` runs, whose full path a lookup gave as `path`: the image
// itself where the machine can read it (the file at the path may have been removed or replaced
// since the process started), else the file at the path (Platform::openProcessImage). A
// descriptor as OpenFileReadOnly gives one; -1 when no such process runs that image, or its file
// is absent; -5 and -3 as for OpenFileReadOnly.
TALVO_LISTED_OPERATION(OpenProcessImage, CFileUtils, OpenProcessImage, Forwards, Absent, Faults,
                       (int32_t pid, const std::wstring& path), (pid, path), (Number, Text))

// 0, or -1 for a descriptor that is not open.
TALVO_LISTED_OPERATION(CloseFile, CFileUtils, CloseFile, Forwards, None, Faults,
                       (int32_t descriptor), (descriptor), (Number))

// Reads up to `count` bytes at `offset` into `buffer`: the number of bytes read (fewer at the end
// of the file, at most INT32_MAX), or -1. Writes nothing past buffer + count.
TALVO_LISTED_OPERATION(ReadBinarySubstringFromFile, CFileUtils, ReadBinarySubstringFromFile,
                       Forwards, None, Faults,
                       (int32_t descriptor, uint32_t offset, unsigned char* buffer,
                        uint32_t count),
                       (descriptor, offset, buffer, count), (Number, Number, Buffer, Number))

// 0 and the stamp of an open file (FileRecords.h); -1 when the descriptor is not open or the
// machine cannot tell, and then the file may have changed.
TALVO_LISTED_OPERATION(GetFileStamp, CFileUtils, GetFileStamp, Written, Absent, NoFaults,
                       (int32_t descriptor, FileStamp& stamp), (descriptor, stamp),
                       (Number, OutStamp))

// 0 and the whole content of a file, read into `content` (whose storage is reused); -1 and empty
// when it is absent or cannot be read. CryptoDES::Crypt_From_File_To_Data reads through it.
TALVO_LISTED_OPERATION(ReadWholeFile, None, ReadWholeFile, Written, Absent, Faults,
                       (const std::wstring& path, std::string& content), (path, content),
                       (Text, OutContent))

// --- Loaded modules.

// 0 and the full path of the loaded module of that name; -1 when it is not loaded. The core's
// free function of the same name forwards to it.
TALVO_LISTED_OPERATION(rtLdrGetModulePathFromName, None, rtLdrGetModulePathFromName, Written,
                       Absent, Faults,
                       (const std::wstring& name, std::wstring& path), (name, path),
                       (Text, OutText))

// clang-format on
