/*
 * Writes a whole file so that its old content stays in place until the new one is complete: the
 * content goes to a temporary file in the same folder, is committed to disk, and is then renamed
 * over the target. Links are refused or resolved first, as the options say, and devices are
 * written directly. The functions of FileSystem.h do the system's part and report through errno,
 * which is copied into the OutputResult before cleanup can change it.
 */
#include "program/WholeFileOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "program/Utf8Path.h"

namespace p2pdetect::program::files {
namespace {

OutputResult failed(OutputFailure failure, int error) {
    return OutputResult{failure, error};
}

// Written in place, since a rename would put an ordinary file where the device was. What went out
// before a failure cannot be taken back.
OutputResult writeDevice(const std::string& file, std::string_view content, bool followLink) {
    const int descriptor = openDeviceForWriting(file, followLink);
    if (descriptor < 0) {
        return failed(OutputFailure::Write, errno);
    }
    if (!writeAll(descriptor, content)) {
        // Kept aside because closeFile may set errno anew.
        const int error = errno;
        closeFile(descriptor);
        return failed(OutputFailure::Write, error);
    }
    return closeFile(descriptor) == 0 ? OutputResult{} : failed(OutputFailure::Write, errno);
}

// Fills the temporary file, gives it a name when it has none yet, and puts it in the place of
// `file`. The named file is removed on any failure.
OutputResult fillAndReplace(int descriptor, bool named, std::string& name,
                            const std::string& prefix, const std::string& file,
                            std::string_view content) {
    // Holds `named` by reference, so once nameUnique has succeeded a later failure removes the
    // file too. The error arrives by value, out of reach of what removeFile does to errno.
    const auto fail = [&](OutputFailure failure, int error) {
        if (named) {
            removeFile(name);
        }
        return failed(failure, error);
    };
    // Committed before the rename: otherwise a system crash could leave the final name on an empty
    // or partial file.
    if (!writeAll(descriptor, content) || !commitFile(descriptor)) {
        const int error = errno;
        closeFile(descriptor);
        return fail(OutputFailure::Write, error);
    }
    // A nameless file gets its name only when complete, so a run cut short while writing leaves
    // nothing in the folder; closing the descriptor discards it.
    if (!named) {
        if (!nameUnique(descriptor, prefix, name)) {
            const int error = errno;
            closeFile(descriptor);
            return fail(OutputFailure::Create, error);
        }
        named = true;
    }
    // Closed before the rename because a late write error may show only here, and because Windows
    // does not rename a file held open this way.
    if (closeFile(descriptor) != 0) {
        return fail(OutputFailure::Write, errno);
    }
    if (!replaceFile(name, file)) {
        return fail(OutputFailure::Replace, errno);
    }
    return {};
}

}  // namespace

OutputResult writeWholeFile(const std::string& path, std::string_view content,
                            const OutputOptions& options) {
    std::string file = path;
    // Not following, so that a link shows as a link and the option decides about it.
    Kind kind = kindOf(path, false);
    if (kind == Kind::Link) {
        if (!options.followLinks) {
            return failed(OutputFailure::Link, 0);
        }
        if (!followLinks(path, file)) {
            return failed(OutputFailure::CannotFollow, errno);
        }
        // The target is judged afresh: a link may lead to a directory or a device.
        kind = kindOf(file, false);
    }
    switch (kind) {
        case Kind::Directory:
            return failed(OutputFailure::Directory, EISDIR);
        case Kind::Device:
            return writeDevice(file, content, options.followLinks);
        case Kind::Other:
            return failed(OutputFailure::NotAFile, 0);
        // Regular and absent files go on to be written. So does Unknown, where a real obstacle
        // shows when the temporary file is created or renamed.
        default:
            break;
    }
    const std::filesystem::path target = pathFromUtf8(file);
    // A path such as "out/" ends in a separator and names no file.
    if (!target.has_filename()) {
        return failed(OutputFailure::NotAFileName, 0);
    }
    const std::filesystem::path parent = target.parent_path();
    // A bare "report.txt" has an empty parent, but createNameless has to open a folder.
    const std::string folder = parent.empty() ? std::string(".") : utf8Text(parent);
    // Hidden and in the same folder, so that the rename stays on one file system.
    std::string hidden = ".";
    hidden += utf8Text(target.filename());
    hidden += ".tmp-";
    // For "out/report.txt" this is "out/.report.txt.tmp-", to which six random characters are
    // added.
    const std::string prefix = utf8Text(parent / pathFromUtf8(hidden));

    Mode mode = options.mode;
    if (Mode existing = 0; options.narrowToExisting && modeOf(file, existing)) {
        // Bits are only taken away: 0644 over an existing 0600 gives 0600, so replacing a private
        // file does not open it to others.
        mode &= existing;
    }
    std::string name;
    bool named = false;
    int descriptor = createNameless(folder, mode);
    if (descriptor < 0) {
        // ENOSYS means that nameless files are not to be had here, and a named one is tried. Other
        // errors, such as a missing folder, end the write.
        if (errno != ENOSYS) {
            return failed(OutputFailure::Create, errno);
        }
        descriptor = createUnique(prefix, mode, name);
        if (descriptor < 0) {
            return failed(OutputFailure::Create, errno);
        }
        named = true;
    }
    return fillAndReplace(descriptor, named, name, prefix, file, content);
}

std::string outputFailureText(const OutputResult& result) {
    const std::string reason =
        result.error != 0 ? std::string(std::strerror(result.error)) : "the write failed";
    switch (result.failure) {
        // Leaves the switch for the last return, which words a failure all the same: ask only
        // about a result that failed.
        case OutputFailure::None:
            break;
        case OutputFailure::Link:
            return std::string("is a symbolic link; give ") + kFollowLinksOption +
                   " to write the file it names";
        case OutputFailure::CannotFollow:
            return "cannot follow the link: " + reason;
        case OutputFailure::NotAFileName:
            return "not a file name";
        case OutputFailure::Directory:
            return "it is a directory";
        case OutputFailure::NotAFile:
            return "is a pipe or a socket, not a file: it is left as it is";
        case OutputFailure::Create:
            return "cannot create a temporary file in its directory: " + reason;
        case OutputFailure::Write:
            return "cannot write: " + reason;
        case OutputFailure::Replace:
            return "cannot replace: " + reason;
    }
    return "cannot write: " + reason;
}

}  // namespace p2pdetect::program::files
