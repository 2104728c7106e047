// Loading a simulated machine from a machine description (JSON, docs/machine-description.md).
//
// Every key is checked: an unknown key, a value of the wrong type or an invalid value is refused
// with a message that names the file, the place of the key (such as "processes[2].pid") and what
// is wrong. Nothing of a refused description is kept.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TALVO/SimulatedMachine.h"

namespace TALVO {

struct MachineLoadResult {
    std::shared_ptr<SimulatedMachine> machine;  // null on failure
    std::string error;                          // "FILE: PLACE: what is wrong" on failure
};

// `sourceName` names the text in messages (normally its file name). `folder` is the folder that
// a file's "from_file" path is relative to (the description's own); without one, a description
// that takes a file's bytes from a file is refused, since a text from nowhere has no folder.
MachineLoadResult parseMachineDescription(
    std::string_view json, const std::string& sourceName,
    const std::optional<std::filesystem::path>& folder = std::nullopt);
// Reads a description file; "from_file" paths are resolved against the file's folder.
MachineLoadResult loadMachineDescription(const std::filesystem::path& file);

}  // namespace TALVO
