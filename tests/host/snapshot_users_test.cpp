// The users of processes in a snapshot: the capture asks the platform for the user of each
// process a listing shows, the description keeps it as "user", and the replay answers it as the
// machine did; a process whose user the machine could not tell has none in the snapshot.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Capture.h"
#include "CaptureDescription.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/Platform.h"
#include "TALVO/ReplayCheck.h"
#include "TALVO/TALVOCore.h"
#include "support/ProgramRun.h"

namespace snapshot_users_test {

using Json = nlohmann::ordered_json;
using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;

// Processes of three kinds: a user's, the system's, and one whose user the machine cannot tell.
constexpr const char* kMachine = R"({ "processes": [
    { "pid": 4, "name": "System", "user": "NT AUTHORITY\\SYSTEM" },
    { "pid": 1204, "path": "C:\\Program Files\\Skype\\Phone\\Skype.exe", "user": "PC42\\ann" },
    { "pid": 2400, "path": "C:\\Tools\\editor.exe" } ] })";

// Keys the users by pid, so comparing two results does not depend on the order of the processes. A
// process without "user" still gets an entry, holding nullopt: a user that is missing stays
// distinct from a process that is missing. Without "processes" or a "pid", at() throws and the
// test fails.
std::map<int32_t, std::optional<std::string>> usersOf(const Json& description) {
    std::map<int32_t, std::optional<std::string>> users;
    for (const Json& process : description.at("processes")) {
        users[process.at("pid").get<int32_t>()] =
            process.contains("user") ? std::optional(process.at("user").get<std::string>())
                                     : std::nullopt;
    }
    return users;
}

TEST(SnapshotUsers, TheSnapshotKeepsEachProcessesUserAndTheReplayAnswersIt) {
    ScratchDir scratch;
    const std::string machine = scratch.write("machine.json", kMachine).string();
    const ProgramRun taken = runProgram(P2P_HOST_PROGRAM, {"snapshot", "--machine", machine});
    // Stops here on a failed run, since parsing its output as JSON could throw and hide the
    // program's own error text.
    ASSERT_EQ(taken.status, 0) << taken.err;
    const Json snapshot = Json::parse(taken.out);
    const std::map<int32_t, std::optional<std::string>> expected = {
        {4, "NT AUTHORITY\\SYSTEM"}, {1204, "PC42\\ann"}, {2400, std::nullopt}};
    EXPECT_EQ(usersOf(snapshot), expected) << taken.out;

    // Replayed, the snapshot answers the users as the machine did.
    const TALVO::MachineLoadResult replay =
        TALVO::parseMachineDescription(taken.out, "snapshot.json");
    ASSERT_NE(replay.machine, nullptr) << replay.error;
    for (const auto& [pid, user] : expected) {
        SCOPED_TRACE(pid);
        std::wstring told;
        // For 2400 the replay must answer Other: the process is there, but its user is not known.
        // An empty name with Ok would fail the test.
        const TALVO::Outcome outcome = replay.machine->platform()->processUser(pid, told);
        EXPECT_EQ(outcome, user ? TALVO::Outcome::Ok : TALVO::Outcome::Other);
        if (user) {
            EXPECT_EQ(TALVO::CStringUtils::WStringToString(told), *user);
        }
    }
}

// A platform whose users change after the capture: the check of the replay sees it.
class UsersPlatform : public TALVO::EmptyPlatform {
  public:
    // Visits in ascending pid order, as the map iterates, and answers Ok even when the visitor
    // stops the listing early.
    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override {
        for (const auto& [pid, name] : names) {
            if (!visit(TALVO::ProcessRow{pid, name, std::nullopt})) {
                break;
            }
        }
        return TALVO::Outcome::Ok;
    }
    // Gives three answers: 10 is Ok with "ann"; 11, which has a name but no user, is Other; a pid
    // in neither map, such as 99, is NotFound. On the last two, the caller's string is left as it
    // was. The count rises before the lookup, so failed questions count too.
    TALVO::Outcome processUser(int32_t pid, std::wstring& user) override {
        ++asked;
        const auto it = users.find(pid);
        if (it == users.end()) {
            return names.count(pid) != 0 ? TALVO::Outcome::Other : TALVO::Outcome::NotFound;
        }
        user = it->second;
        return TALVO::Outcome::Ok;
    }

    std::map<int32_t, std::wstring> names = {{10, L"a.exe"}, {11, L"b.exe"}, {12, L"c.exe"}};
    std::map<int32_t, std::wstring> users = {{10, L"ann"}, {12, L"bob"}};
    int asked = 0;
};

TEST(SnapshotUsers, TheCaptureAsksEachUserOnceAndTheReplayCheckComparesThem) {
    auto platform = std::make_shared<UsersPlatform>();
    p2phost::Capture capture(platform);
    // Three listings of three processes would ask 9 times if nothing were remembered. The failed
    // answer for 11 has to be remembered as well: if it were asked again at each listing, the
    // count would be 5.
    for (int listing = 0; listing < 3; ++listing) {
        capture.listProcesses([](const TALVO::ProcessRow&) { return true; });
    }
    EXPECT_EQ(platform->asked, 3) << "once per process, not once per listing";
    const TALVO::CaptureRecord record = capture.record();
    // The indexes below need three entries, and they expect the order of the listing: 10, 11, 12.
    ASSERT_EQ(record.processes.size(), 3u);
    EXPECT_EQ(record.processes[0].user, std::optional<std::wstring>(L"ann"));
    EXPECT_EQ(record.processes[1].user, std::nullopt);
    EXPECT_EQ(record.processes[2].user, std::optional<std::wstring>(L"bob"));

    const p2phost::CaptureDescription written = p2phost::describeCapture(record);
    EXPECT_EQ(written.error, "");
    EXPECT_EQ(written.notes, std::vector<std::string>{}) << "the replay answers every user";

    const struct {
        const char* what;
        std::map<int32_t, std::wstring> users;
        std::size_t differences;
    } cases[] = {
        {"the same users", {{10, L"ann"}, {12, L"bob"}}, 0},
        {"another user", {{10, L"ann"}, {12, L"eve"}}, 1},
        {"a user the machine did not tell", {{10, L"ann"}, {11, L"eve"}, {12, L"bob"}}, 1},
        {"a user lost", {{10, L"ann"}}, 1},
    };
    // The names stay the same in each case, so only users can differ. In the last case 12 is still
    // listed but its answer turns from Ok to Other, which counts as one difference, just as a
    // changed name or a newly told user does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsersPlatform replay;
        replay.users = c.users;
        EXPECT_EQ(TALVO::replayDifferences(record, replay).size(), c.differences);
    }
}

}  // namespace snapshot_users_test
