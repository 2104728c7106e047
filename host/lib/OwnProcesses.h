// The processes that this program must never end: itself and the program that started it, by
// the pids of the operating system it runs on.
#pragma once

#include <cstdint>

namespace p2phost {

struct OwnProcesses {
    int32_t self = 0;
    int32_t parent = 0;  // 0 when the system cannot tell (a parent in another PID namespace)
};

// Read afresh on each call: the parent changes when the one that started this program ends.
OwnProcesses ownProcesses();

}  // namespace p2phost
