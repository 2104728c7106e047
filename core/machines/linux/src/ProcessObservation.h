// How a walk of /proc looks at one process: the name and path to list it by, and what to remember
// of it for the next listing (ProcessSnapshot.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ProcStat.h"
#include "ProcessSnapshot.h"
#include "TALVO/Platform.h"
#include "TickClock.h"
#include "WineProcesses.h"

namespace TALVO::procfs {

// What a walk found at one pid.
enum class Found : uint8_t {
    Running,  // listed
    Ended,    // a zombie: recorded, not listed
    Gone,     // it ended during the walk
    Outside,  // not in the table's machine (no Wine process of its prefix): recorded, not listed
};

// Looks at the processes of one walk, one after the other, reusing its buffers from process to
// process.
class Observer {
  public:
    // `before` is what the last listing saw, `mark` the last pid handed out as this walk began;
    // `places` tells which processes the table holds.
    Observer(int proc, const TickClock& clock, const Snapshot* before, std::optional<uint32_t> mark,
             const WinePlaces& places)
        : proc_(proc), clock_(clock), before_(before), mark_(mark), places_(places) {}

    // Looks at one process: fills `row` (viewing the observer's buffers) and `seen`. `previous`
    // is what the last listing saw of the pid; its start time and name are kept when the pid
    // cannot have been handed out since and the image is the same. A name kept for a process
    // without an image goes to `after`'s names.
    Found observe(int32_t pid, const Seen* previous, Snapshot& after, Seen& seen, ProcessRow& row);

  private:
    // The stat of the process looked at, read when its start time or comm is needed.
    struct StatReading {
        StatFields fields;
        bool read = false;  // read and parsed
        // Reads it (again) into `text`; false when the process is gone.
        bool load(int proc, int32_t pid, std::string& text);
    };

    // Records when the pid is seen, and reads its image: the path (without " (deleted)") when it
    // may be read, with the kind and hash of the image in `seen`.
    std::string_view readImage(int32_t pid, Seen& seen);
    // Whether `previous` is the same process: the pid cannot have been handed out again since
    // and the image is the same.
    bool isSameProcess(int32_t pid, const Seen* previous, const Seen& seen) const;
    // A process whose image may be read: by the image, or a Windows program that Wine runs by the
    // Windows image its command line names.
    Found nameByImage(int32_t pid, std::string_view image, ProcessRow& row);
    // A Windows program, by its image as Wine's command line gives it (`windowsImage`), its path
    // through `drives`.
    void nameWindowsProgram(int32_t pid, std::string_view windowsImage, const WineDrives* drives,
                            ProcessRow& row);
    // A process without an image: a kernel thread by its comm, or a zombie (recorded only).
    Found nameWithoutImage(const Seen* previous, bool kept, const StatReading& stat,
                           Snapshot& after, Seen& seen, ProcessRow& row);
    // Another user's process: the file name of its first argument, else its comm.
    Found nameByArguments(int32_t pid, StatReading& stat, ProcessRow& row);

    // The buffers the rows view, reused from process to process.
    struct Buffers {
        std::string image;
        std::string text;
        std::string stat;  // the stat's own, so that its comm outlives a read of the command line
        std::string cwd;
        std::string environment;
        std::wstring name;
        std::wstring path;
    };

    const int proc_;
    const TickClock& clock_;
    const Snapshot* const before_;
    const std::optional<uint32_t> mark_;
    const WinePlaces& places_;
    Buffers buffers_;
};

}  // namespace TALVO::procfs
