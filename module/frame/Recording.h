// Recording of statuses with the core's CErrorInfo, under the name of the source file that
// holds the method, and the line of the call.
#pragma once

#include <cstdint>
#include <source_location>

#include "TALVO/TALVOCore.h"

namespace p2pdetect {

// Source-file name under which the generic methods record.
inline constexpr const char* kP2pCommon = "P2pCommon";

// Records `status` (when negative) and returns it unchanged.
inline int32_t record(int32_t status, const char* sourceFile,
                      std::source_location where = std::source_location::current()) {
    return TALVO::CErrorInfo::addIfError(status, sourceFile, static_cast<int32_t>(where.line()));
}

}  // namespace p2pdetect
