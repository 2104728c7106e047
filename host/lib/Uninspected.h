// The processes a scan could not inspect: those whose image path the machine could not read
// (ProcessRow::pathOutcome AccessDenied or Other), so that the signature check and the lookups
// by path could not tell what they run. The scan names them on stderr and in its report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TALVO/Machine.h"
#include "json/StrictJson.h"

namespace p2phost {

struct UninspectedProcess {
    int32_t pid = 0;
    std::string name;    // UTF-8
    std::string reason;  // "access denied", or "failed" for any other failure
};

// The uninspected processes of the listing that `machine`'s lookups answer from (within the
// scan's question, the scan's own listing: the processes its answers counted), in table order;
// none when the table cannot be listed (the questions that needed it have failed already).
std::vector<UninspectedProcess> uninspectedProcesses(TALVO::Machine& machine);

// The line for stderr, without the program's prefix: "could not inspect 3 processes (not
// root?): 812 skype.exe, 901 sshd, 1020 bash". At most kNamedUninspected are named, then
// "and N more". `live`: the scan ran on this machine, where a user other than root (or
// another account than an administrator's) may not read other users' processes.
inline constexpr std::size_t kNamedUninspected = 5;
std::string uninspectedMessage(const std::vector<UninspectedProcess>& processes, bool live);

// The report's member "uninspected_processes": [{"pid", "name", "reason"}, ...].
p2pdetect::json::Json uninspectedJson(const std::vector<UninspectedProcess>& processes);

}  // namespace p2phost
