// Not written yet: the process table answers Other for every operation.
#include "ProcessTable.h"

namespace TALVO {

struct ProcessTable::State {};

ProcessTable::ProcessTable() : state_(std::make_unique<State>()) {}
ProcessTable::~ProcessTable() = default;

Outcome ProcessTable::list(const ProcessVisitor&) {
    return Outcome::Other;
}
Outcome ProcessTable::commandLine(int32_t, std::wstring&) {
    return Outcome::Other;
}
Outcome ProcessTable::terminate(int32_t, Termination&) {
    return Outcome::Other;
}

Outcome loadedLibraryPath(const std::wstring&, std::wstring&) {
    return Outcome::Other;
}

}  // namespace TALVO
