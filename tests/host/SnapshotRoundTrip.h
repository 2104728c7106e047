// The round trip of p2pdetect snapshot, for any machine the program can be pointed at: a
// description (--machine FILE), a Windows installation read from outside (--windows-root
// FOLDER), or the live machine (no option). Used by the fixtures' round trips
// (snapshot_test.cpp) and by the live machines' (tests/win32/, and the Linux one in the same
// way).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/ScanReport.h"

namespace p2ptest {

// The lines of a snapshot's stderr that say what the replay will not answer as the machine did.
inline std::vector<std::string> snapshotNotes(const std::string& err) {
    std::vector<std::string> notes;
    for (const std::string& line : splitLines(err)) {
        if (line.rfind("p2pdetect: snapshot: ", 0) == 0) {
            notes.push_back(line);
        }
    }
    return notes;
}

// Takes a snapshot with `program` (p2pdetect) of the machine that `source` chooses, replays it
// with the database key of `keyFile` (empty: none), and expects the replay's scan, as a table and
// as JSON, to be the machine's own, as `program scan` with `source` gives it. `catalog`: the
// product catalog of every run (empty: the bundled one beside the program). The snapshot notes
// nothing it cannot hold, and a snapshot of the replay is the snapshot itself: it reads the same
// things in the same order.
//
// A live machine changes while it is read: other programs start and end between the listings of
// one scan, and between the snapshot and the scans. For a `live` machine the snapshot may note
// processes it leaves out, and a snapshot of the replay may read what the machine had no longer
// run for; every other note still fails, and the scans still compare.
//
// `scanJson`, when given, receives the machine's scan as JSON, for the caller to check that it
// found what the machine holds. The snapshot is scratch / "snapshot.json".
inline void expectReplayScansAsTheMachine(const std::string& program,
                                          const std::vector<std::string>& source,
                                          const std::string& catalog, const std::string& keyFile,
                                          const ScratchDir& scratch, bool live = false,
                                          std::string* scanJson = nullptr) {
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    std::vector<std::string> common;
    if (!catalog.empty()) {
        common = {"--products", catalog};
    }
    const std::string snapshot = scratch / "snapshot.json";
    const ProgramRun taken =
        runProgram(program, with(with({"snapshot", "--output", snapshot}, source), common));
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, "");
    std::vector<std::string> notes = snapshotNotes(taken.err);
    if (live) {
        std::erase_if(notes, [](const std::string& note) {
            return note.find(" left out") != std::string::npos &&
                   (note.rfind("p2pdetect: snapshot: process", 0) == 0 ||
                    note.rfind("p2pdetect: snapshot: a process", 0) == 0);
        });
    }
    EXPECT_EQ(notes, std::vector<std::string>{}) << taken.err;

    std::vector<std::string> replay = with({"--machine", snapshot}, common);
    if (!keyFile.empty()) {
        replay = with(replay, {"--key-file", keyFile});
    }
    for (const std::vector<std::string>& format :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        SCOPED_TRACE(format.empty() ? "table" : "json");
        const ProgramRun expected =
            runProgram(program, with(with({"scan"}, source), with(common, format)));
        const ProgramRun replayed = runProgram(program, with(with({"scan"}, replay), format));
        EXPECT_EQ(replayed.status, expected.status) << replayed.err;
        // The report names the machine and the time; everything else is the same.
        if (format.empty()) {
            EXPECT_EQ(replayed.out, expected.out);
        } else {
            EXPECT_EQ(reportAnswers(replayed.out), reportAnswers(expected.out));
        }
        EXPECT_EQ(replayed.err, expected.err);
        if (scanJson != nullptr && !format.empty()) {
            *scanJson = expected.out;
        }
    }

    if (live) {
        return;
    }
    const std::string again = scratch / "again.json";
    const ProgramRun retaken = runProgram(program, with({"snapshot", "--output", again}, replay));
    ASSERT_EQ(retaken.status, 0) << retaken.err;
    EXPECT_TRUE(readFileBytes(p2pdetect::program::pathFromUtf8(again)) ==
                readFileBytes(p2pdetect::program::pathFromUtf8(snapshot)))
        << "a snapshot of the replay is another: " << again;
}

}  // namespace p2ptest
