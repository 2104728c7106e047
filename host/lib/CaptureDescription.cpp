/*
 * Turns a capture record into description text, then parses that same text and replays it against
 * the record, so the result carries its own check.
 */
#include "CaptureDescription.h"

#include <utility>

#include "TALVO/MachineDescription.h"
#include "TALVO/MachineDescriptionWriter.h"
#include "TALVO/ReplayCheck.h"

namespace p2phost {

CaptureDescription describeCapture(const TALVO::CaptureRecord& record) {
    CaptureDescription described;
    TALVO::WrittenDescription written = TALVO::writeMachineDescription(record);
    described.text = std::move(written.text);
    described.notes = std::move(written.notes);
    const TALVO::MachineLoadResult loaded =
        TALVO::parseMachineDescription(described.text, "the snapshot");
    // Text and notes stay filled here, so a caller must look at the error before using them.
    if (!loaded.machine) {
        described.error = loaded.error;
        return described;
    }
    std::vector<std::string> differences =
        TALVO::replayDifferences(record, *loaded.machine->platform());
    described.notes.insert(described.notes.end(), differences.begin(), differences.end());
    return described;
}

}  // namespace p2phost
