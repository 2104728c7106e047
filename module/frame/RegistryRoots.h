// Registry root handles as the module passes them to the framework's CRegKey: the root's 32-bit
// value (such as TALVO::kRegistryRootLocalMachine) carried in the pointer-sized handle, which is
// how the framework passes roots. The conversion is the module's own, inline, so that the module
// calls nothing of the core but members of the framework's classes.
#pragma once

#include <cstdint>

#include "TALVO/TALVOCore.h"

namespace p2pdetect {

inline TALVO::RegistryRoot registryRootHandle(uint32_t rootValue) {
    return reinterpret_cast<TALVO::RegistryRoot>(static_cast<std::uintptr_t>(rootValue));
}

}  // namespace p2pdetect
