// Writing a machine description (docs/machine-description.md) from a record of what a machine
// answered (CaptureRecord.h), laid out so that the simulated machine answers every primitive of
// the record as that machine did; MachineDescription.h reads it back. What the format cannot hold
// is left out and comes back as notes.
#pragma once

#include <string>
#include <vector>

#include "TALVO/CaptureRecord.h"

namespace TALVO {

struct WrittenDescription {
    std::string text;  // the machine description: UTF-8 JSON, ending in a newline
    // What the description leaves out of the record, one sentence each.
    std::vector<std::string> notes;
};

WrittenDescription writeMachineDescription(const CaptureRecord& record);

}  // namespace TALVO
