// Symbol visibility of the core library TALVOCore.
//
// The core is a shared library of its own: its classes are exported from it and imported by the
// module, the host program and the tools, which all share the one machine in use.
#pragma once

#if defined(_WIN32)
#if defined(TALVO_BUILDING_CORE)
#define TALVO_API __declspec(dllexport)
#else
#define TALVO_API __declspec(dllimport)
#endif
#else
#define TALVO_API __attribute__((visibility("default")))
#endif
