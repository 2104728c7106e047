// Gathering the evidence of a call as its operations match: the observer that the core's
// operations tell of what they match (TALVO/MatchObserver.h), which the host gives the core
// when it builds the machine, and what the host adds after the call (each process's account and
// command line). The watch (OperationWatch.h) decides which operations' matches count, and
// keeps them.
#pragma once

#include "Evidence.h"
#include "TALVO/MatchObserver.h"
#include "TALVO/Platform.h"

namespace p2phost {

// Turns the matches of the operation under way on this thread into evidence, into the
// Evidence that a MatchSink names; with none, it keeps nothing (and reads nothing more).
class MatchRecorder final : public TALVO::MatchObserver {
  public:
    void processMatched(const TALVO::ProcessRow& row) override;
    // The entry's key, its DisplayName, and its DisplayVersion and InstallLocation read from the
    // key still open, with the account whose registry holds it.
    void uninstallEntryMatched(const TALVO::UninstallEntryMatch& entry) override;
    // Where the image was read from the file at its path, the signature entry of that path says
    // so.
    void processImageOpened(int32_t pid, std::wstring_view path,
                            TALVO::ImageSource source) override;
};

// While one lives, the matches made on this thread go into `evidence` (null: nowhere).
class MatchSink {
  public:
    explicit MatchSink(Evidence* evidence);
    ~MatchSink();
    MatchSink(const MatchSink&) = delete;
    MatchSink& operator=(const MatchSink&) = delete;

  private:
    Evidence* previous_;
};

// Each process's account (Platform::processUser) and, where the call did not read it, its
// command line, asked of `platform` right after the call; left null where it cannot tell.
void completeProcesses(Evidence& evidence, TALVO::Platform& platform);

}  // namespace p2phost
