// The check of a replay: whether a machine (a machine description loaded back, normally) answers
// every primitive of a record (CaptureRecord.h) as the captured machine did.
#pragma once

#include <string>
#include <vector>

#include "TALVO/CaptureRecord.h"
#include "TALVO/Platform.h"

namespace TALVO {

// Where `replay` answers otherwise than the record says, one sentence each: the users of the
// processes, the registry keys (found or not, their subkeys and values) and the files (their
// version texts, whether they open, each read and the whole content). Keys that a description
// cannot hold are not checked.
std::vector<std::string> replayDifferences(const CaptureRecord& record, Platform& replay);

}  // namespace TALVO
