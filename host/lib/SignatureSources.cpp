/*
 * Answers two fixed questions about which methods rest on signature data, by comparing names
 * exactly and keeping no state.
 */
#include "SignatureSources.h"

#include <array>
#include <utility>

namespace p2phost {

bool versionFallsBackOnSignatures(std::string_view method, int32_t productId) {
    // Method and product must match as a pair: GenericP2p_ProductVersion_Return_0 gives true with
    // 8030 but false with 8210.
    static constexpr std::array<std::pair<std::string_view, int32_t>, 3> kFallbacks = {{
        {"GenericP2p_ProductVersion_DisplayVersion", 8600},
        {"GenericP2p_ProductVersion_RunningProcess", 8210},
        {"GenericP2p_ProductVersion_Return_0", 8030},
    }};
    for (const auto& [name, id] : kFallbacks) {
        if (name == method && id == productId) {
            return true;
        }
    }
    return false;
}

bool answersFromDetectionCache(std::string_view method) {
    return method == "GenericP2p_IsRunning" || method == "GenericP2p_Terminate";
}

}  // namespace p2phost
