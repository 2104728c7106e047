// The networks of a product: the host's database names them in the first input record, and the
// module holds no list of its own.
#include <string>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/FirstRecordValues.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

extern "C" int32_t GenericP2p_GetSupportedNetworks(int32_t productId, int32_t lookupKey2,
                                                   int32_t lookupKey3,
                                                   const TALVO::CSoftwareVersion* version,
                                                   const TALVO::typeProperty*,
                                                   TALVO::typeProperty* result) {
    if (result == nullptr) {
        return -1;
    }
    std::vector<std::wstring> networks;
    if (p2pdetect::firstRecordValues(productId, lookupKey2, lookupKey3, version, networks) < 0) {
        return -2;
    }
    // Appended after whatever the host left in the result: the list is not started afresh.
    for (const std::wstring& network : networks) {
        result->addVecVal(network);
    }
    return p2pdetect::record(0, p2pdetect::kP2pCommon);
}
