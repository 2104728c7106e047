// What the simulated machine's operation table tells the description loader about faults, so
// that the loader refuses a fault that could never match instead of keeping it silently inert.
#pragma once

#include <string_view>

namespace TALVO::sim_internal {

// -1: not an operation a fault may name; 0: takes no argument; 1: a text first argument; 2: a
// numeric first argument.
int faultArgumentKind(std::string_view op);
// Whether a fault of `op` may give the out-value named `field` ("pid", "pids", "paths", "names",
// "text" or "terminated").
bool faultOutValueFits(std::string_view op, std::string_view field);

}  // namespace TALVO::sim_internal
