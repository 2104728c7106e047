/*
 * Turns what the core's operations report as matched into entries of an Evidence. The three
 * MatchRecorder callbacks write through one thread-local pointer, which a MatchSink sets for its
 * lifetime, so a match is kept only when it is made on the thread that created the sink. Once the
 * call has returned, completeProcesses fills in the account and command line of the processes
 * kept.
 */
#include "EvidenceGathering.h"

#include <string>
#include <utility>

#include "TALVO/TALVOCore.h"

namespace p2phost {

namespace {

thread_local Evidence* currentEvidence = nullptr;

std::string text(std::wstring_view value) {
    return TALVO::CStringUtils::WStringToString(std::wstring(value));
}

// An unreadable value comes back as no value, so the evidence can tell it from one that is present
// but empty.
std::optional<std::string> valueOf(TALVO::RegistryKey& key, const wchar_t* name) {
    std::wstring value;
    if (key.readString(name, value) != TALVO::Outcome::Ok) {
        return std::nullopt;
    }
    return text(value);
}

}  // namespace

void MatchRecorder::processMatched(const TALVO::ProcessRow& row) {
    if (currentEvidence == nullptr) {
        return;
    }
    ProcessEvidence process;
    process.pid = row.pid;
    process.name = text(row.name);
    if (row.path) {
        process.path = text(*row.path);
    }
    currentEvidence->add(std::move(process));
}

void MatchRecorder::uninstallEntryMatched(const TALVO::UninstallEntryMatch& entry) {
    if (currentEvidence == nullptr) {
        return;
    }
    UninstallEntryEvidence found;
    found.root = entry.root;
    found.view = entry.view;
    if (const std::optional<std::wstring> owner = entry.key.owner()) {
        found.user = text(*owner);
    }
    found.key = text(entry.keyPath);
    found.displayName = text(entry.displayName);
    found.displayVersion = valueOf(entry.key, L"DisplayVersion");
    found.installLocation = valueOf(entry.key, L"InstallLocation");
    currentEvidence->add(std::move(found));
}

void MatchRecorder::processImageOpened(int32_t /*pid*/, std::wstring_view path,
                                       TALVO::ImageSource source) {
    // An image read in another way leaves no mark.
    if (currentEvidence != nullptr && source == TALVO::ImageSource::FileAtPath) {
        currentEvidence->imageReadAtPath(text(path));
    }
}

// The outer sink is remembered, so sinks can nest: an inner one given null suspends recording, and
// its end resumes the outer. They must end in reverse order, on the thread that made them.
MatchSink::MatchSink(Evidence* evidence) : previous_(currentEvidence) {
    currentEvidence = evidence;
}

MatchSink::~MatchSink() {
    currentEvidence = previous_;
}

void completeProcesses(Evidence& evidence, TALVO::Platform& platform) {
    for (ProcessEvidence& process : evidence.processes()) {
        std::wstring read;
        if (!process.user && platform.processUser(process.pid, read) == TALVO::Outcome::Ok) {
            process.user = text(read);
        }
        // The buffer still holds the account name here; it is emptied so that none of it can pass
        // into the command line.
        read.clear();
        if (!process.commandLine &&
            platform.readCommandLine(process.pid, read) == TALVO::Outcome::Ok) {
            process.commandLine = text(read);
        }
    }
}

}  // namespace p2phost
