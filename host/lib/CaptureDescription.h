// The machine description of a capture (docs/snapshot.md): the record written as a description
// (TALVO/MachineDescriptionWriter.h), loaded back and checked to answer every primitive of the
// record as the captured machine did (TALVO/ReplayCheck.h).
#pragma once

#include <string>
#include <vector>

#include "TALVO/CaptureRecord.h"

namespace p2phost {

struct CaptureDescription {
    std::string text;  // the machine description: UTF-8 JSON, ending in a newline
    // What the replay will not answer as the captured machine did, one sentence each.
    std::vector<std::string> notes;
    // Set when the written description does not load (a fault of this program).
    std::string error;
};

CaptureDescription describeCapture(const TALVO::CaptureRecord& record);

}  // namespace p2phost
