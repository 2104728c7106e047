// One process as a walk of /proc sees it: its image, a Wine program's Windows image, a kernel
// thread's comm, another user's first argument; and the start time, read or kept.
#include "ProcessObservation.h"

#include "ProcFiles.h"
#include "ProcessNames.h"

namespace TALVO::procfs {

bool Observer::StatReading::load(int proc, int32_t pid, std::string& text) {
    const int error = readStatText(proc, pid, text);
    if (isMissing(error)) {
        return false;  // gone
    }
    read = error == 0 && parseStat(text, fields);
    return true;
}

Found Observer::observe(int32_t pid, const Seen* previous, Snapshot& after, Seen& seen,
                        ProcessRow& row) {
    const std::string_view image = readImage(pid, seen);
    const bool kept = isSameProcess(pid, previous, seen);
    if (kept && previous->ended) {
        seen = *previous;
        seen.mark = *mark_;
        return Found::Ended;
    }

    // The stat, when the start time is to be read (and its comm, when the name comes from it).
    StatReading stat;
    if (kept) {
        seen.startTime = previous->startTime;
    } else {
        if (!stat.load(proc_, pid, buffers_.stat)) {
            return Found::Gone;
        }
        seen.startTime = stat.fields.startTime;
    }

    row.pid = pid;
    row.path.reset();
    switch (seen.image) {
        case Image::Readable:
            return nameByImage(pid, image, row);
        case Image::None:
            // A kernel thread or a zombie: no Wine program of a prefix.
            return places_.scoped() ? Found::Outside
                                    : nameWithoutImage(previous, kept, stat, after, seen, row);
        case Image::Unreadable:
            break;
    }
    const Found found = nameByArguments(pid, stat, row);
    if (places_.scoped()) {
        row.pathOutcome = Outcome::AccessDenied;  // it may run Wine in the prefix: uninspected
    }
    return found;
}

std::string_view Observer::readImage(int32_t pid, Seen& seen) {
    seen.pid = pid;
    seen.marked = mark_.has_value();
    seen.mark = mark_.value_or(0);
    seen.seenTick = clock_.now();
    const int linkError = readProcLink(proc_, ProcPath(pid, "exe"), buffers_.image);
    std::string_view image;
    if (linkError == 0) {
        seen.image = Image::Readable;
        image = withoutDeletedSuffix(buffers_.image);
        seen.imageHash = hashOf(image);
    } else {
        seen.image = isMissing(linkError) ? Image::None : Image::Unreadable;
    }
    return image;
}

bool Observer::isSameProcess(int32_t pid, const Seen* previous, const Seen& seen) const {
    return previous != nullptr && mark_ && previous->marked &&
           !mayHaveBeenHandedOut(static_cast<uint32_t>(pid), previous->mark, *mark_) &&
           previous->image == seen.image && previous->imageHash == seen.imageHash;
}

Found Observer::nameByImage(int32_t pid, std::string_view image, ProcessRow& row) {
    const bool wine = isWineLoader(unixFileName(image));
    if (!wine && places_.scoped()) {
        return Found::Outside;  // a native process is in no prefix
    }
    std::string_view windowsImage;
    std::shared_ptr<const WineDrives> drives;
    bool uninspected = false;
    if (wine) {
        switch (places_.placeOf(proc_, pid, buffers_.environment, drives)) {
            case Place::Gone:
                return Found::Gone;
            case Place::Outside:
                return Found::Outside;
            case Place::Unknown:
                uninspected = true;  // it may be one of the prefix's: listed, without a path
                break;
            case Place::Inside:
                break;
        }
        // A Windows program: Wine gives its command line the Windows program's arguments.
        const int error =
            readProcFile(proc_, ProcPath(pid, "cmdline"), buffers_.text, kLongestCommandLine, 4096);
        if (isMissing(error)) {
            return Found::Gone;
        }
        const std::string_view first = firstArgument(buffers_.text);
        // Still starting (the loader's own arguments): listed as the loader.
        if (!first.empty() && !isWineLoader(unixFileName(first))) {
            windowsImage = first;
        }
    }
    if (!windowsImage.empty()) {
        nameWindowsProgram(pid, windowsImage, drives.get(), row);
    } else {
        // The name is the end of the path, converted once.
        assignWide(buffers_.path, image);
        row.path = buffers_.path;
        const std::wstring_view path(buffers_.path);
        const auto slash = path.rfind(L'/');
        row.name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    }
    if (uninspected) {
        row.path.reset();
        row.pathOutcome = Outcome::AccessDenied;
    }
    return Found::Running;
}

void Observer::nameWindowsProgram(int32_t pid, std::string_view windowsImage,
                                  const WineDrives* drives, ProcessRow& row) {
    if (windowsImagePath(proc_, pid, windowsImage, drives, buffers_.cwd, buffers_.path)) {
        row.path = buffers_.path;
        const std::wstring_view path(buffers_.path);
        const auto slash = path.find_last_of(L"\\/");
        row.name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    } else {
        assignWide(buffers_.name, anyFileName(windowsImage));
        row.name = buffers_.name;
    }
}

Found Observer::nameWithoutImage(const Seen* previous, bool kept, const StatReading& stat,
                                 Snapshot& after, Seen& seen, ProcessRow& row) {
    // A kernel thread: its comm, kept while the pid is the same process. A zombie has ended: it
    // is recorded, not listed.
    std::string_view name;
    if (kept && before_ != nullptr) {
        name = before_->nameOf(*previous);
    } else if (!stat.read) {
        return Found::Gone;  // nothing tells its name
    } else if (stat.fields.ended()) {
        seen.ended = true;
        return Found::Ended;
    } else {
        name = stat.fields.comm;
    }
    seen.nameOffset = static_cast<uint32_t>(after.names.size());
    seen.nameLength = static_cast<uint32_t>(name.size());
    after.names += name;
    assignWide(buffers_.name, name);
    row.name = buffers_.name;
    return Found::Running;
}

Found Observer::nameByArguments(int32_t pid, StatReading& stat, ProcessRow& row) {
    const int error =
        readProcFile(proc_, ProcPath(pid, "cmdline"), buffers_.text, kLongestCommandLine, 4096);
    if (isMissing(error)) {
        return Found::Gone;
    }
    const std::string_view first = anyFileName(firstArgument(buffers_.text));
    if (!first.empty()) {
        assignWide(buffers_.name, first);
    } else {
        if ((!stat.read && !stat.load(proc_, pid, buffers_.stat)) || !stat.read) {
            return Found::Gone;
        }
        if (stat.fields.ended()) {
            return Found::Gone;
        }
        assignWide(buffers_.name, stat.fields.comm);
    }
    row.name = buffers_.name;
    return Found::Running;
}

}  // namespace TALVO::procfs
