// The exported interface of the p2pdetect module.
//
// Every export has C linkage and its plain name, so a host binds it by name at run time
// (dlsym / GetProcAddress). The exports are listed once, with what each does, in
// p2pdetect/ExportList.h; this header declares them from that list, and p2pdetect/ExportFacts.h
// states the list's facts (questions, input keys, product ids) as constant data.
//
// Methods share one shape (P2PDETECT_METHOD_PARAMS): the product id, two further lookup integers
// and a version record, which serve the lookup of the method's inputs in the host's product
// database, an input property that no method reads, and the result property that receives the
// answer. An export returns 0 on success or a negative status; no exception ever leaves one.
//
// Calling convention: every export is cdecl (P2PDETECT_CALL, part of each function type below),
// the caller removing the arguments, on every platform. On 32-bit Windows that also keeps the
// export names plain: a stdcall export would be exported as "Name@bytes", which GetProcAddress
// does not find by the plain name.
//
// Threads: the module starts none. Calls may come from any thread; the one state shared between
// calls, the detection cache, is guarded by a lock, so that no call sees a product's list half
// written. One limit remains across threads. The cache keeps, for each product, the executables
// that the product's last database reading (P2P_ParseXMLData, which the version methods that
// detect by signature call) recognised, stored when the reading ends; and every signature check
// (P2P_CheckRunningProcess, called by a reading once for each record it tests) empties the whole
// cache, every product's entry, not only the one it reads for. So two threads that ask about two
// products through the signature methods at once can each erase the other's result: a check of
// the other thread's reading that runs after this thread's reading has stored its list, and
// before this thread's P2P_IsRunningAdvancedDetection or P2P_TerminateAdvancedDetection reads
// it, leaves those finding nothing for the product (the running check answers -1, and
// GenericP2p_IsRunning falls back to the product's process name; the termination ends nothing).
// A host that needs those answers on several threads keeps each product's reading and the
// advanced calls after it from overlapping another product's reading.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "p2pdetect/ExportFacts.h"

#if defined(_WIN32)
#if defined(P2PDETECT_BUILDING_MODULE)
#define P2PDETECT_EXPORT __declspec(dllexport)
#else
#define P2PDETECT_EXPORT __declspec(dllimport)
#endif
#else
#define P2PDETECT_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32)
#define P2PDETECT_CALL __cdecl
#else
#define P2PDETECT_CALL
#endif

#define P2PDETECT_METHOD_PARAMS                                                   \
    int32_t productId, int32_t lookupKey2, int32_t lookupKey3,                    \
        const TALVO::CSoftwareVersion *version, const TALVO::typeProperty *input, \
        TALVO::typeProperty *result

// The shapes of the exports, X(shape, (parameters)). The list names each export's shape;
// p2pdetect::<shape>Function is its function type and <shape>Fn a pointer to one.
// clang-format off
#define P2PDETECT_EXPORT_SHAPES(X)                                                             \
    X(Method, (P2PDETECT_METHOD_PARAMS))                                                       \
    X(IsProcessRunning, (TALVO::typeProperty* result, bool skipVersionRead,                    \
                         std::wstring exeName, bool useProductVersion))                        \
    X(IsRunningByExe, (TALVO::typeProperty* result, std::wstring exeName))                     \
    X(AdvancedIsRunning, (int32_t productId, TALVO::typeProperty* result))                     \
    X(AdvancedTerminate, (int32_t productId, int32_t& terminated))                             \
    X(CheckRunningProcess, (std::vector<std::wstring>& candidates, std::wstring offset,        \
                            std::wstring dataSize, std::wstring data))                         \
    X(ParseXMLData, (int32_t productId))                                                       \
    X(ProcessIdsByArguments, (int32_t productId, int32_t lookupKey2, int32_t lookupKey3,       \
                              const TALVO::CSoftwareVersion* version, std::vector<int32_t>* pids))
// clang-format on

namespace p2pdetect {

// Function types of the exports, for hosts that bind them by name.
#define P2PDETECT_SHAPE_TYPES(shape, parameters)               \
    using shape##Function = int32_t P2PDETECT_CALL parameters; \
    using shape##Fn = shape##Function*;
P2PDETECT_EXPORT_SHAPES(P2PDETECT_SHAPE_TYPES)
#undef P2PDETECT_SHAPE_TYPES

namespace detail {
template <class Ignored, class... Shapes>
struct VariantOfShapes {
    using type = std::variant<Shapes...>;
};
}  // namespace detail

// A pointer to an export of any shape; the alternative held is the export's shape.
#define P2PDETECT_SHAPE_ALTERNATIVE(shape, parameters) , shape##Fn
using AnyExportFn =
    detail::VariantOfShapes<void P2PDETECT_EXPORT_SHAPES(P2PDETECT_SHAPE_ALTERNATIVE)>::type;
#undef P2PDETECT_SHAPE_ALTERNATIVE

}  // namespace p2pdetect

// Every export of the list, declared with its shape's function type. A definition whose
// parameters differ from its shape's does not compile: a C function cannot be overloaded.
extern "C" {
#define P2PDETECT_LISTED_EXPORT(name, shape, ...) P2PDETECT_EXPORT p2pdetect::shape##Function name;
#include "p2pdetect/ExportList.h"
#undef P2PDETECT_LISTED_EXPORT
}  // extern "C"
