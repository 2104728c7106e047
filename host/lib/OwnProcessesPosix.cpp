/*
 * Both pids come from calls that cannot fail.
 */
#include <unistd.h>

#include "OwnProcesses.h"

namespace p2phost {

OwnProcesses ownProcesses() {
    return OwnProcesses{static_cast<int32_t>(::getpid()), static_cast<int32_t>(::getppid())};
}

}  // namespace p2phost
