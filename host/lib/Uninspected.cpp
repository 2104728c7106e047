/*
 * Walks the machine's process listing, collects the processes whose path could not be read, and
 * turns that list into a line of text or a JSON array. Names are converted to UTF-8 strings during
 * the walk, so the result does not depend on the rows afterwards.
 */
#include "Uninspected.h"

#include "TALVO/TALVOCore.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace p2phost {

std::vector<UninspectedProcess> uninspectedProcesses(TALVO::Machine& machine) {
    std::vector<UninspectedProcess> found;
    const TALVO::Outcome listed = machine.visitListedProcesses([&](const TALVO::ProcessRow& row) {
        // A missing path counts only with these two outcomes: a row whose outcome is Gone, for
        // example, is left out.
        if (!row.path && (row.pathOutcome == TALVO::Outcome::AccessDenied ||
                          row.pathOutcome == TALVO::Outcome::Other)) {
            found.push_back(UninspectedProcess{
                row.pid, TALVO::CStringUtils::WStringToString(std::wstring(row.name)),
                TALVO::outcomeName(row.pathOutcome)});
        }
        return true;
    });
    if (listed != TALVO::Outcome::Ok) {
        // A listing that failed part way may have added rows already, and a partial list would
        // pass for a complete one.
        found.clear();
    }
    return found;
}

std::string uninspectedMessage(const std::vector<UninspectedProcess>& processes, bool live) {
    std::string text = "could not inspect " + std::to_string(processes.size()) +
                       (processes.size() == 1 ? " process" : " processes");
#if defined(_WIN32)
    if (live) {
        text += " (not an administrator?)";
    }
#else
    // The effective user is the one whose rights apply to reading other processes.
    if (live && ::geteuid() != 0) {
        text += " (not root?)";
    }
#endif
    text += ": ";
    for (std::size_t i = 0; i < processes.size() && i < kNamedUninspected; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(processes[i].pid) + " " + processes[i].name;
    }
    // With 7 processes, five are named and ", and 2 more" follows; with exactly 5 nothing is
    // added.
    if (processes.size() > kNamedUninspected) {
        text += ", and " + std::to_string(processes.size() - kNamedUninspected) + " more";
    }
    return text;
}

p2pdetect::json::Json uninspectedJson(const std::vector<UninspectedProcess>& processes) {
    p2pdetect::json::Json list = p2pdetect::json::Json::array();
    for (const UninspectedProcess& process : processes) {
        list.push_back(p2pdetect::json::Json{
            {"pid", process.pid}, {"name", process.name}, {"reason", process.reason}});
    }
    return list;
}

}  // namespace p2phost
