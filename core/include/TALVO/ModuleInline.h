// Symbol visibility of the framework's class members that the detection module defines.
//
// A few small members of the core's classes (copy operations, accessors, a destructor, the
// object-type classes) are declared in TALVOCore.h but defined and exported by the module, not by
// the core. They carry P2PDETECT_INLINE_API instead of TALVO_API:
//
// * Windows: dllexport while the module is built (P2PDETECT_BUILDING_MODULE), dllimport for
//   everyone else. A class that mixes core and module members therefore cannot carry a
//   class-wide dllimport/dllexport; its core members carry TALVO_API one by one. The core must
//   not call these members, or it would import from the module that imports from it.
// * ELF: default visibility, so that the module, built with hidden visibility, exports them.
//
// TALVO_SHARED_CLASS marks such a mixed class on ELF with default visibility, so that its vtable
// and type info, emitted by the core beside the key function, stay reachable from the module.
// On Windows it is empty. MinGW exports a vtable only with a class-wide dllexport, so the
// Windows core exports CFileVersionInfo's vtable through its module-definition file
// (core/src/TALVOCore.def), which the module's copy operations of that class link against.
#pragma once

#if defined(_WIN32)
#if defined(P2PDETECT_BUILDING_MODULE)
#define P2PDETECT_INLINE_API __declspec(dllexport)
#else
#define P2PDETECT_INLINE_API __declspec(dllimport)
#endif
#define TALVO_SHARED_CLASS
#else
#define P2PDETECT_INLINE_API __attribute__((visibility("default")))
#define TALVO_SHARED_CLASS __attribute__((visibility("default")))
#endif
