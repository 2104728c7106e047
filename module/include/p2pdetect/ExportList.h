// Every export of the p2pdetect module, each stated once, in the order of the module's interface.
//
// This file is a list, not an ordinary header: define P2PDETECT_LISTED_EXPORT, include it, and
// undefine the macro again; each row below becomes one expansion. Exports.h declares the
// functions from it, ExportFacts.h states the rows as constant data (p2pdetect::kExportList), and
// hosts bind and describe the exports from those.
//
//   P2PDETECT_LISTED_EXPORT(name, shape, question, inputs, keys, records, productIds)
//
//   name        the exported function, with C linkage and its plain name
//   shape       its function type, p2pdetect::<shape>Fn (Exports.h); every method is a Method
//   question    the catalog question a method answers: Installed, Running, Terminate, Networks;
//               None for the shared routines and the module version (p2pdetect::Question)
//   inputs      how it reads its input records: None, NamedKeys, AnyKeys (p2pdetect::InputUse)
//   keys        (key, ...): with NamedKeys, the keys it reads from every record it reaches, in its
//               reading order (p2pdetect::keys); it reads no others
//   records     AllRecords, or FirstRecord when it never reads a later record
//   productIds  (id, ...): the only product ids it answers for; () for any
//
// No include guard: the list is meant to be expanded more than once.

#ifndef P2PDETECT_LISTED_EXPORT
#error "define P2PDETECT_LISTED_EXPORT(name, shape, question, inputs, keys, records, productIds)"
#endif

// clang-format off

// Stores the module version (the project's version, "3.4.13.1") with setVal(const std::wstring&) when
// `result` is not null; returns 0.
P2PDETECT_LISTED_EXPORT(IP2P_GetModuleVersion, Method, None, None, (), AllRecords, ())

// --- Shared routines.

// Whether a process of the executable `exeName` runs. On success appends "0.0" to `result` and
// returns 0; unless `skipVersionRead`, the executable's full path must also be found, and its
// product version (`useProductVersion`) or file version is read and recorded. -1 otherwise,
// with nothing stored.
P2PDETECT_LISTED_EXPORT(GenericP2p_IsProcessRunning, IsProcessRunning,
                        None, None, (), AllRecords, ())

// Stores 1 or 0 in `result` for whether a process of `exeName` runs and returns 0; -1 when the
// process lookup fails for another reason than "no such process".
P2PDETECT_LISTED_EXPORT(P2PUtil_IsRunning, IsRunningByExe, None, None, (), AllRecords, ())

// Answers from the detection cache: whether an executable recognised for the product runs.
// 0 with 1 or 0 stored when a lookup succeeded; -1 with nothing stored otherwise.
P2PDETECT_LISTED_EXPORT(P2P_IsRunningAdvancedDetection, AdvancedIsRunning,
                        None, None, (), AllRecords, ())

// Terminates the running processes of the executables recognised for the product. `terminated`
// is 1 when at least one process was terminated. 0, or the negative status of a failed
// termination.
P2PDETECT_LISTED_EXPORT(P2P_TerminateAdvancedDetection, AdvancedTerminate,
                        None, None, (), AllRecords, ())

// Tests one signature record against executables: with `candidates` empty, the executables of
// every running process; otherwise only those candidates. `offset` and `dataSize` are decimal
// texts, `data` the expected bytes as hexadecimal digit pairs. On return `candidates` holds the
// paths whose bytes matched, in the order tested: 0 when it is not empty, -6 when it is. Every
// call empties the detection cache first.
P2PDETECT_LISTED_EXPORT(P2P_CheckRunningProcess, CheckRunningProcess,
                        None, None, (), AllRecords, ())

// Decides by signature whether the product runs: decrypts the detection database beside the core
// library with the key setting (p2pdetect/DetectionDatabase.h), walks the product's records
// through P2P_CheckRunningProcess, and once enough records have matched stores the matching
// executables in the detection cache and returns 0. -1 otherwise.
P2PDETECT_LISTED_EXPORT(P2P_ParseXMLData, ParseXMLData, None, None, (), AllRecords, ())

// --- The generic running check and termination.

// The detection cache first, then the first input record's process name.
P2PDETECT_LISTED_EXPORT(GenericP2p_IsRunning, Method, Running, NamedKeys,
                        (keys::kProcessName), FirstRecord, ())

// Every input record's process name, and the detection cache for a name that terminated
// nothing. Stores 1 when the product was terminated, else 0.
P2PDETECT_LISTED_EXPORT(GenericP2p_Terminate, Method, Terminate, NamedKeys,
                        (keys::kProcessName), AllRecords, ())

// --- Product-version family: each appends "0.0" to `result` when it finds the product and
// returns 0; otherwise it stores nothing and returns a negative status.

P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName, keys::kRegistryKey,
                         keys::kUninstallerExe), AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_DisplayVersion, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName), AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_RunningProcess, Method, Installed, NamedKeys,
                        (keys::kProcessName), AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_Return_0, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName, keys::kRegistryKey,
                         keys::kUninstallerExe), AllRecords, ())
// The uninstaller's name must be present although its value is not examined.
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersionMethod1, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName, keys::kRegistryKey,
                         keys::kUninstallerExe), AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_DisplayNameOnly, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName), AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_VersionStringFinder, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kRegistryKey, keys::kProcessName),
                        AllRecords, ())
P2PDETECT_LISTED_EXPORT(GenericP2p_ProductVersion_Return_0_NoSubstring, Method,
                        Installed, NamedKeys,
                        (keys::kDisplayName, keys::kProcessName, keys::kRegistryKey,
                         keys::kUninstallerExe), AllRecords, ())

// --- Multi-product methods over every executable name of the first input record, whatever
// its key.
P2PDETECT_LISTED_EXPORT(AnyP2P_IsRunning, Method, Running, AnyKeys, (), FirstRecord, ())
P2PDETECT_LISTED_EXPORT(AnyP2P_TerminateProcess, Method, Terminate, AnyKeys, (), FirstRecord, ())
P2PDETECT_LISTED_EXPORT(AnyP2P_GetProductVersion, Method, Installed, AnyKeys, (), FirstRecord, ())

// --- Processes recognised by executable name and command-line text.

// Appends to `pids` the ids of the processes whose executable name and command line match an
// input record. A routine: the methods below call it with their own lookup.
P2PDETECT_LISTED_EXPORT(GenericP2p_ProcessIdsByArguments, ProcessIdsByArguments,
                        None, None, (), AllRecords, ())
// Decides only for the products whose executable alone does not tell them apart.
P2PDETECT_LISTED_EXPORT(GenericP2p_IsRunningByArguments, Method, Running, NamedKeys,
                        (keys::kProcessName, keys::kProcessArguments), AllRecords,
                        (kPhexProductId, kFrostProductId))
P2PDETECT_LISTED_EXPORT(GenericP2p_TerminateByArguments, Method, Terminate, NamedKeys,
                        (keys::kProcessName, keys::kProcessArguments), AllRecords, ())

// --- The networks of a product: every value of its first input record, whatever its key.
P2PDETECT_LISTED_EXPORT(GenericP2p_GetSupportedNetworks, Method,
                        Networks, AnyKeys, (), FirstRecord, ())

// --- Version methods written for particular products; they take no inputs from the database.
P2PDETECT_LISTED_EXPORT(AzureusAndVuzep2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, (kAzureusProductId, kVuzeProductId))
P2PDETECT_LISTED_EXPORT(BitTorrentP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())
P2PDETECT_LISTED_EXPORT(DeepnetExplorerP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())
P2PDETECT_LISTED_EXPORT(FlashGetClassicP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())
P2PDETECT_LISTED_EXPORT(FlashGetP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())
P2PDETECT_LISTED_EXPORT(NeoNapsterP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())
// Phex reads the records twice with the same lookup: the version-string method's keys and the
// command-line check's, so every record carries both sets.
P2PDETECT_LISTED_EXPORT(PhexP2p_ProductVersion, Method, Installed, NamedKeys,
                        (keys::kDisplayName, keys::kRegistryKey, keys::kProcessName,
                         keys::kProcessArguments), AllRecords, ())
P2PDETECT_LISTED_EXPORT(SkypeP2p_ISoftwareProduct_ProductVersion, Method, Installed, None,
                        (), AllRecords, ())

// clang-format on
