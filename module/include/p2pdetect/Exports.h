// The exported interface of the p2pdetect module.
//
// Every export has C linkage and its plain name, so a host binds it by name at run time
// (dlsym / GetProcAddress). Methods share one shape (P2PDETECT_METHOD_PARAMS): the product id,
// two further lookup integers and a version record, which serve the lookup of the method's
// inputs in the host's product database, an input property that no method reads, and the result
// property that receives the answer. A method returns 0 on success or a negative status; no
// exception ever leaves an export.
//
// Threads: the module starts none. Calls may come from any thread; the one state shared between
// calls, the detection cache, is guarded by a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"

#if defined(_WIN32)
#if defined(P2PDETECT_BUILDING_MODULE)
#define P2PDETECT_EXPORT __declspec(dllexport)
#else
#define P2PDETECT_EXPORT __declspec(dllimport)
#endif
#else
#define P2PDETECT_EXPORT __attribute__((visibility("default")))
#endif

#define P2PDETECT_METHOD_PARAMS                                                   \
    int32_t productId, int32_t lookupKey2, int32_t lookupKey3,                    \
        const TALVO::CSoftwareVersion *version, const TALVO::typeProperty *input, \
        TALVO::typeProperty *result

namespace p2pdetect {

// Function types of the exports, for hosts that bind them by name.
using MethodFn = int32_t (*)(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                             const TALVO::CSoftwareVersion* version,
                             const TALVO::typeProperty* input, TALVO::typeProperty* result);
using IsProcessRunningFn = int32_t (*)(TALVO::typeProperty* result, bool skipVersionRead,
                                       std::wstring exeName, bool useProductVersion);
using IsRunningByExeFn = int32_t (*)(TALVO::typeProperty* result, std::wstring exeName);
using AdvancedIsRunningFn = int32_t (*)(int32_t productId, TALVO::typeProperty* result);
using AdvancedTerminateFn = int32_t (*)(int32_t productId, int32_t& terminated);
using CheckRunningProcessFn = int32_t (*)(std::vector<std::wstring>& candidates,
                                          std::wstring offset, std::wstring dataSize,
                                          std::wstring data);
using ParseXMLDataFn = int32_t (*)(int32_t productId);
using ProcessIdsByArgumentsFn = int32_t (*)(int32_t productId, int32_t lookupKey2,
                                            int32_t lookupKey3,
                                            const TALVO::CSoftwareVersion* version,
                                            std::vector<int32_t>* pids);

// The version that IP2P_GetModuleVersion reports.
inline constexpr const wchar_t* kModuleVersion = L"3.4.13.1";

}  // namespace p2pdetect

extern "C" {

// Stores the module version with setVal(const std::wstring&) when `result` is not null; returns 0.
P2PDETECT_EXPORT int32_t IP2P_GetModuleVersion(P2PDETECT_METHOD_PARAMS);

// Whether a process of the executable `exeName` runs. On success appends "0.0" to `result` and
// returns 0; unless `skipVersionRead`, the executable's full path must also be found, and its
// product version (`useProductVersion`) or file version is read and recorded. -1 otherwise,
// with nothing stored.
P2PDETECT_EXPORT int32_t GenericP2p_IsProcessRunning(TALVO::typeProperty* result,
                                                     bool skipVersionRead, std::wstring exeName,
                                                     bool useProductVersion);

// Stores 1 or 0 in `result` for whether a process of `exeName` runs and returns 0; -1 when the
// process lookup fails for another reason than "no such process".
P2PDETECT_EXPORT int32_t P2PUtil_IsRunning(TALVO::typeProperty* result, std::wstring exeName);

// Answers from the detection cache: whether an executable recognised for the product runs.
// 0 with 1 or 0 stored when a lookup succeeded; -1 with nothing stored otherwise.
P2PDETECT_EXPORT int32_t P2P_IsRunningAdvancedDetection(int32_t productId,
                                                        TALVO::typeProperty* result);

// Terminates the running processes of the executables recognised for the product. `terminated`
// is 1 when at least one process was terminated. 0, or the negative status of a failed
// termination.
P2PDETECT_EXPORT int32_t P2P_TerminateAdvancedDetection(int32_t productId, int32_t& terminated);

// Tests one signature record against executables: with `candidates` empty, the executables of
// every running process; otherwise only those candidates. `offset` and `dataSize` are decimal
// texts, `data` the expected bytes as hexadecimal digit pairs. On return `candidates` holds the
// paths whose bytes matched, in the order tested: 0 when it is not empty, -6 when it is. Every
// call empties the detection cache first.
P2PDETECT_EXPORT int32_t P2P_CheckRunningProcess(std::vector<std::wstring>& candidates,
                                                 std::wstring offset, std::wstring dataSize,
                                                 std::wstring data);

// Decides by signature whether the product runs: decrypts the detection database beside the core
// library with the setting "detectionDatabaseKey", walks the product's records through
// P2P_CheckRunningProcess, and on the third matching record stores the matching executables in
// the detection cache and returns 0. -1 otherwise.
P2PDETECT_EXPORT int32_t P2P_ParseXMLData(int32_t productId);

// The generic running check: the detection cache first, then the first input record's
// "PROCESS_NAME".
P2PDETECT_EXPORT int32_t GenericP2p_IsRunning(P2PDETECT_METHOD_PARAMS);

// The generic termination: every input record's "PROCESS_NAME", and the detection cache for a
// name that terminated nothing. Stores 1 when the product was terminated, else 0.
P2PDETECT_EXPORT int32_t GenericP2p_Terminate(P2PDETECT_METHOD_PARAMS);

// --- Product-version family: each appends "0.0" to `result` when it finds the product and
// returns 0; otherwise it stores nothing and returns a negative status.
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_DisplayVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_RunningProcess(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_Return_0(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersionMethod1(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_DisplayNameOnly(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_VersionStringFinder(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_ProductVersion_Return_0_NoSubstring(P2PDETECT_METHOD_PARAMS);

// --- Multi-product methods over every executable name of the first input record.
P2PDETECT_EXPORT int32_t AnyP2P_IsRunning(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t AnyP2P_TerminateProcess(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t AnyP2P_GetProductVersion(P2PDETECT_METHOD_PARAMS);

// --- Processes recognised by executable name and command-line text.
// Appends to `pids` the ids of the processes whose executable name ("PROCESS_NAME") and command
// line ("PROCESS_ARGUMENTS") match an input record.
P2PDETECT_EXPORT int32_t GenericP2p_ProcessIdsByArguments(int32_t productId, int32_t lookupKey2,
                                                          int32_t lookupKey3,
                                                          const TALVO::CSoftwareVersion* version,
                                                          std::vector<int32_t>* pids);
P2PDETECT_EXPORT int32_t GenericP2p_IsRunningByArguments(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t GenericP2p_TerminateByArguments(P2PDETECT_METHOD_PARAMS);

// --- The networks of a product, from its first input record.
P2PDETECT_EXPORT int32_t GenericP2p_GetSupportedNetworks(P2PDETECT_METHOD_PARAMS);

// --- Version methods written for particular products.
P2PDETECT_EXPORT int32_t AzureusAndVuzep2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t BitTorrentP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t
    DeepnetExplorerP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t
    FlashGetClassicP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t FlashGetP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t NeoNapsterP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t PhexP2p_ProductVersion(P2PDETECT_METHOD_PARAMS);
P2PDETECT_EXPORT int32_t SkypeP2p_ISoftwareProduct_ProductVersion(P2PDETECT_METHOD_PARAMS);

}  // extern "C"
