// p2pdetect snapshot: the scan, run through a capture of the machine, and what it read written
// as a machine description that replays to the same answers (docs/snapshot.md). It never
// terminates anything, and the description never holds the detection database key.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "Capture.h"
#include "CaptureDescription.h"
#include "Commands.h"
#include "ScanCatalog.h"
#include "TALVO/TALVOCore.h"
#include "program/FileSystem.h"
#include "program/Utf8Path.h"

namespace p2phost {

namespace {

namespace fs = std::filesystem;

struct SnapshotOptions {
    CommonOptions common;
    std::string output;  // empty: standard output
};

std::string systemReason() {
    const int error = errno;
    return error != 0 ? std::string(std::strerror(error)) : std::string("the write failed");
}

[[noreturn]] void cannotWrite(const std::string& where, const std::string& why) {
    throw ExitError{kExitCannotWrite, "cannot write the snapshot to " + where + ": " + why};
}

void writeStream(const fs::path& file, const std::string& text, const std::string& shown) {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        cannotWrite(shown, systemReason());
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        cannotWrite(shown, systemReason());
    }
    out.close();
    if (!out) {
        cannotWrite(shown, systemReason());
    }
}

// The whole description or nothing: written to a temporary file beside the file, then renamed
// over it. The description tells what runs on a machine and what is installed there, so the file
// is its owner's only, from its creation on (an existing file's permissions narrowed to that). A
// file that is no regular file (a device, a pipe) is written as it is, since renaming would
// replace it; a link is followed to the file it names.
void writeOutput(const fs::path& file, const std::string& text) {
    namespace files = p2pdetect::program::files;
    const std::string shown = p2pdetect::program::utf8Text(file);
    std::error_code error;
    fs::path target = file;
    if (fs::is_symlink(fs::symlink_status(file, error))) {
        const fs::path resolved = fs::canonical(file, error);
        if (!error) {
            target = resolved;
        }
    }
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        cannotWrite(shown, "it is a directory");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        writeStream(target, text, shown);
        return;
    }
    const std::string targetName = p2pdetect::program::utf8Text(target);
    files::Mode mode = files::kOwnerOnly;
    if (files::Mode existing = 0; files::modeOf(targetName, existing)) {
        mode &= existing;
    }
    std::string temporary;
    const int descriptor = files::createUnique(targetName + ".tmp-", mode, temporary);
    if (descriptor < 0) {
        cannotWrite(shown, systemReason());
    }
    struct Removed {
        const std::string& path;
        bool keep = false;
        ~Removed() {
            if (!keep) {
                files::removeFile(path);
            }
        }
    } removed{temporary};
    errno = 0;
    if (!files::writeAll(descriptor, text) || !files::commitFile(descriptor)) {
        const std::string why = systemReason();
        files::closeFile(descriptor);
        cannotWrite(shown, why);
    }
    errno = 0;
    if (files::closeFile(descriptor) != 0) {
        cannotWrite(shown, systemReason());
    }
    errno = 0;
    if (!files::replaceFile(temporary, targetName)) {
        cannotWrite(shown, systemReason());
    }
    removed.keep = true;
}

void writeStandardOutput(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        cannotWrite("standard output", systemReason());
    }
}

int run_snapshot(const SnapshotOptions& options) {
    Session session(options.common);
    session.captureMachine();
    session.requireMachine();
    session.catalog();
    session.useMachine();
    session.module();
    scanCatalog(session);

    const TALVO::CaptureRecord record = session.capture().record();
    const CaptureDescription described = describeCapture(record);
    if (!described.error.empty()) {
        throw ExitError{kExitInternal, "the snapshot does not load back: " + described.error};
    }
    if (options.output.empty()) {
        writeStandardOutput(described.text);
    } else {
        writeOutput(p2pdetect::program::pathFromUtf8(options.output), described.text);
    }
    for (const std::string& note : described.notes) {
        printMessage("snapshot: " + note);
    }

    const std::string snapshot = options.output.empty() ? "SNAPSHOT.json" : options.output;
    std::string replay = "p2pdetect scan --machine " + snapshot;
    if (record.databaseKeyGiven) {
        std::string keyFile = options.common.keyFile;
        if (keyFile.empty() && options.common.machine.empty() && record.coreLibrary) {
            keyFile = TALVO::CStringUtils::WStringToString(deliveredKeyFile(*record.coreLibrary));
        }
        replay += " --key-file " + (keyFile.empty() ? std::string("KEYFILE") : keyFile);
        replay += "\n  (the snapshot holds no detection database key: the key file gives it)";
    }
    printMessage(std::string(options.output.empty() ? "snapshot written to standard output"
                                                    : "snapshot written to " + options.output) +
                 "; replay it with:\n  " + replay);
    return kExitSuccess;
}

}  // namespace

Command setup_snapshot(CLI::App& app) {
    auto options = std::make_shared<SnapshotOptions>();
    CLI::App* command = app.add_subcommand(
        "snapshot",
        "run the scan and write what it read as a machine description that replays to the "
        "same answers");
    command->add_option("--output", options->output,
                        "write the description to this file, whole or not at all; default: "
                        "standard output");
    addCommonOptions(*command, options->common);
    const std::string notes =
        "The scan is scan's: every product of the catalog, the same questions in the same order. "
        "Nothing is terminated. The description holds no detection database key: replay it with "
        "scan --machine FILE --key-file KEYFILE (stderr says which key file). What the "
        "description cannot hold as the machine answered it goes to stderr.";
    command->footer(notes + "\n\n" + exitCodesHelp(command->get_name()));
    return Command{command, [options] { return run_snapshot(*options); }};
}

}  // namespace p2phost
