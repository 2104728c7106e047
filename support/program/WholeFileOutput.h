// Writing a file whole or not at all, as both programs write their output files (p2pdb's
// databases, p2pdetect's snapshot). The content goes into a temporary file beside the file,
// created with its permissions from the start and with exclusive creation, and is renamed over the
// path given only once everything is written and flushed. Where the system allows, the temporary
// file has no name until it is complete, so a run killed while it writes leaves nothing behind;
// elsewhere it is a named file, removed on any failure.
//
// A path that is a symbolic link (on Windows, any reparse point) is refused unless the caller
// asks to follow it: a link planted in a shared folder would otherwise redirect the write to any
// file the program may write. A device is written as it is; a pipe or a socket is refused.
#pragma once

#include <string>
#include <string_view>

#include "program/FileSystem.h"

namespace p2pdetect::program::files {

struct OutputOptions {
    // The permissions of the new file.
    Mode mode = defaultMode();
    // When the file exists already: its permissions, but none that `mode` lacks.
    bool narrowToExisting = false;
    // When the path is a symbolic link: the file it names is written (the link stays).
    bool followLinks = false;
};

// The option that asks to follow a link, one name for both programs.
inline constexpr const char* kFollowLinksOption = "--follow-symlinks";

// The step at which a write failed.
enum class OutputFailure {
    None,
    Link,
    CannotFollow,
    NotAFileName,
    Directory,
    NotAFile,
    Create,
    Write,
    Replace
};

struct OutputResult {
    OutputFailure failure = OutputFailure::None;
    int error = 0;  // errno of the step, 0 when the system gave none
    bool ok() const { return failure == OutputFailure::None; }
};

OutputResult writeWholeFile(const std::string& path, std::string_view content,
                            const OutputOptions& options);

// Why the write failed, to follow "PATH: ": "is a symbolic link; give --follow-symlinks to write
// the file it names", "cannot write: No space left on device", ...
std::string outputFailureText(const OutputResult& result);

}  // namespace p2pdetect::program::files
