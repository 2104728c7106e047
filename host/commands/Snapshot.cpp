// p2pdetect snapshot: the scan, run through a capture of the machine, and what it read written
// as a machine description that replays to the same answers (docs/snapshot.md). It never
// terminates anything, and the description never holds the detection database key.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "Capture.h"
#include "CaptureDescription.h"
#include "Commands.h"
#include "ScanCatalog.h"
#include "TALVO/TALVOCore.h"
#include "program/WholeFileOutput.h"

namespace p2phost {

namespace {

struct SnapshotOptions {
    CommonOptions common;
    std::string output;        // empty: standard output
    bool followLinks = false;  // write the file that an --output link names
};

std::string systemReason() {
    const int error = errno;
    return error != 0 ? std::string(std::strerror(error)) : std::string("the write failed");
}

[[noreturn]] void cannotWrite(const std::string& where, const std::string& why) {
    throw ExitError{kExitCannotWrite, "cannot write the snapshot to " + where + ": " + why};
}

// The whole description or nothing (WholeFileOutput.h). The description tells what runs on a
// machine and what is installed there, so the file is its owner's only, from its creation on (an
// existing file's permissions narrowed to that). A link is refused unless followed.
void writeOutput(const std::string& file, const std::string& text, bool followLinks) {
    namespace files = p2pdetect::program::files;
    files::OutputOptions write;
    write.mode = files::kOwnerOnly;
    write.narrowToExisting = true;
    write.followLinks = followLinks;
    const files::OutputResult written = files::writeWholeFile(file, text, write);
    if (!written.ok()) {
        cannotWrite(file, files::outputFailureText(written));
    }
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
        writeOutput(options.output, described.text, options.followLinks);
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
    command->add_flag(p2pdetect::program::files::kFollowLinksOption, options->followLinks,
                      "When the --output file is a symbolic link, write the file it names (the "
                      "link stays); without this such a file is refused");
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
