// MatchObserver: what the core's lookups and searches matched, told as they match, for a host
// that shows why an answer was found (the evidence of its report).
//
// CoreMachine, given one, tells it every process row that a lookup by name answers with
// (GetProcessIdByEXE: the first; GetProcessIdListByEXE: each; GetExeFullPathFromProcessName:
// each that has a path; GetProcessPidByEXEAndPath: the one of that path; GetProcessImagesByEXE:
// each that has a path), where each process image it opened was read from (OpenProcessImage),
// and every uninstall
// entry that a search answers from (the entry whose value it gives, or each entry whose key
// name it lists), while the entry's key is still open, so that the observer may read more of its
// values and ask it whose it is (RegistryKey::owner). Nothing else is told: not a listing of the
// whole table, not a row or entry that did not match. Without an observer a match costs a test
// of a null pointer.
//
// Thread safety: it is called on the thread of the operation, during it; an observer that serves
// several threads guards itself.
#pragma once

#include <string_view>

#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

// An uninstall entry that a search matched. The views and the key are valid during the call
// only.
struct UninstallEntryMatch {
    RegistryRootKey root;
    RegistryView view;
    std::wstring_view keyPath;      // the entry's key below the root: kUninstallKeyPath\NAME
    std::wstring_view displayName;  // as the search read it
    RegistryKey& key;               // the entry's key, open
};

class TALVO_API MatchObserver {
  public:
    virtual ~MatchObserver();
    // A process row that a lookup answers with; its views are valid during the call only.
    virtual void processMatched(const ProcessRow& row) = 0;
    virtual void uninstallEntryMatched(const UninstallEntryMatch& entry) = 0;
    // The image of a process was opened (OpenProcessImage), read from `source`. The default
    // ignores it.
    virtual void processImageOpened(int32_t /*pid*/, std::wstring_view /*path*/,
                                    ImageSource /*source*/) {}
};

}  // namespace TALVO
