// The opening of the methods that take every value of their first input record as a name,
// whatever its key: the executable names of the multi-product methods and the network names of
// the network list.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "frame/MethodFrame.h"
#include "frame/Recording.h"

namespace p2pdetect {

// Fills `values` with the values of input record 0 in the order of getMapKeys and returns 0.
// A failed inputs lookup is recorded under P2pCommon, at the line of the method's call, and gives
// -2 with `values` left empty.
// Inputs without a record give an empty record copy, hence no values: the core leaves the copy
// empty when the index is out of range, so neither read below is checked.
inline int32_t firstRecordValues(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                 const TALVO::CSoftwareVersion* version,
                                 std::vector<std::wstring>& values,
                                 std::source_location where = std::source_location::current()) {
    TALVO::typeProperty inputs;
    const int32_t status = record(
        loadMethodInputs(productId, lookupKey2, lookupKey3, version, inputs), kP2pCommon, where);
    if (status < 0) {
        return -2;
    }
    TALVO::typeProperty first;
    inputs.getVecVal(0, first);
    std::vector<std::wstring> keys;
    first.getMapKeys(keys);
    values.reserve(keys.size());
    for (const std::wstring& key : keys) {
        std::wstring value;
        first.getMapVal(key, value);
        values.push_back(std::move(value));
    }
    return 0;
}

}  // namespace p2pdetect
