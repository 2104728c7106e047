// The first lines of a 64-bit Wine prefix's registry files, as the tests write them.
#pragma once

#include <string_view>

namespace p2ptest {

inline constexpr std::string_view kWineMachineHeader =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n";
inline constexpr std::string_view kWineUserHeader =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n";

}  // namespace p2ptest
