// Whether a prefix's Wine server runs (src/WineServer.h), told from fake server folders that the
// test makes in a folder of its own for temporary files: a lock the test holds with fcntl is a
// running server, one that no process holds is none, and a planted link, a FIFO, a name that
// leaves the folder or an entry of another owner is no server's (and is neither followed nor
// waited on). A process of the test's own named wineserver, in the server folder, runs too.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WineServer.h"
#include "support/ProcessTable.h"
#include "support/ProgramRun.h"

namespace TALVO {
namespace wine_server_test {

namespace fs = std::filesystem;
using wine::ServerState;

// A fake prefix and a folder for temporary files beside it.
struct Fixture {
    p2ptest::ScratchDir scratch;
    fs::path prefix = scratch.path() / "prefix";
    fs::path temporary = scratch.path() / "tmp";
    std::string server;  // the prefix's server folder name
    std::vector<int> held;

    Fixture() {
        fs::create_directories(prefix);
        fs::create_directories(temporary);
        struct stat info {};
        EXPECT_EQ(::stat(prefix.c_str(), &info), 0);
        server = wine::serverFolderName(info.st_dev, info.st_ino);
    }
    ~Fixture() {
        for (const int fd : held) {
            ::close(fd);
        }
    }

    // temporary/base/server-.../ with a lock file; returns the server folder.
    fs::path serverFolder(const std::string& base) {
        const fs::path folder = temporary / base / server;
        fs::create_directories(folder);
        p2ptest::writeFileBytes(folder / "lock", "");
        return folder;
    }
    // Holds a write lock on `file`, as a running server does (a read lock on a folder, which
    // cannot be opened for writing).
    void hold(const fs::path& file) {
        const bool folder = fs::is_directory(file);
        const int fd = ::open(file.c_str(), (folder ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        ASSERT_GE(fd, 0) << file;
        struct flock lock {};
        lock.l_type = folder ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0) << file;
        held.push_back(fd);
    }
    // The prefix's file naming its server's base folder, as Debian's Wine writes it.
    void name(const std::string& base) { p2ptest::writeFileBytes(prefix / "wineserver", base); }
    wine::ServerSighting sight() const {
        return wine::findWineServer(prefix, wine::ServerSearch{{temporary}, {}});
    }
};

const std::string kUpstream = ".wine-" + std::to_string(::geteuid());

TEST(WineServer, TellsARunningServerByItsHeldLockAndNothingElse) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(Fixture&)> make;
        ServerState expected;
        bool needsRoot = false;
    };
    const std::vector<Case> cases{
        {"no server folder", [](Fixture&) {}, ServerState::Stopped},
        {"the owner's folder, lock held",
         [](Fixture& f) { f.hold(f.serverFolder(kUpstream) / "lock"); }, ServerState::Running},
        {"the folder the prefix names, lock held",
         [](Fixture& f) {
             f.name("wine-Ab12Cd");
             f.hold(f.serverFolder("wine-Ab12Cd") / "lock");
         },
         ServerState::Running},
        {"the named folder with a newline after the name",
         [](Fixture& f) {
             f.name("wine-Ab12Cd\n");
             f.hold(f.serverFolder("wine-Ab12Cd") / "lock");
         },
         ServerState::Running},
        {"a lock that no process holds", [](Fixture& f) { f.serverFolder(kUpstream); },
         ServerState::Stopped},
        {"a held lock of another prefix's server folder",
         [](Fixture& f) {
             fs::create_directories(f.temporary / kUpstream / "server-1-2");
             p2ptest::writeFileBytes(f.temporary / kUpstream / "server-1-2/lock", "");
             f.hold(f.temporary / kUpstream / "server-1-2/lock");
         },
         ServerState::Stopped},
        {"a server folder that is a link to a held one",
         [](Fixture& f) {
             const fs::path real = f.serverFolder("elsewhere");
             f.hold(real / "lock");
             fs::create_directories(f.temporary / kUpstream);
             fs::create_directory_symlink(real, f.temporary / kUpstream / f.server);
         },
         ServerState::Stopped},
        {"a base folder that is a link to a held one",
         [](Fixture& f) {
             f.hold(f.serverFolder("elsewhere") / "lock");
             fs::create_directory_symlink(f.temporary / "elsewhere", f.temporary / kUpstream);
         },
         ServerState::Stopped},
        {"a lock that is a link to a held file",
         [](Fixture& f) {
             const fs::path folder = f.serverFolder(kUpstream);
             p2ptest::writeFileBytes(f.temporary / "held", "");
             f.hold(f.temporary / "held");
             fs::remove(folder / "lock");
             fs::create_symlink(f.temporary / "held", folder / "lock");
         },
         ServerState::Stopped},
        {"a lock that is a FIFO",
         [](Fixture& f) {
             const fs::path folder = f.serverFolder(kUpstream);
             fs::remove(folder / "lock");
             ASSERT_EQ(::mkfifo((folder / "lock").c_str(), 0600), 0);
         },
         ServerState::Stopped},
        {"a lock that is a folder, locked",
         [](Fixture& f) {
             const fs::path folder = f.serverFolder(kUpstream);
             fs::remove(folder / "lock");
             fs::create_directory(folder / "lock");
             f.hold(folder / "lock");
         },
         ServerState::Stopped},
        {"a named folder given through a link",
         [](Fixture& f) {
             p2ptest::writeFileBytes(f.scratch.path() / "name", "wine-Ab12Cd");
             fs::create_symlink(f.scratch.path() / "name", f.prefix / "wineserver");
             f.hold(f.serverFolder("wine-Ab12Cd") / "lock");
         },
         ServerState::Stopped},
        {"a name that leaves the folder",
         [](Fixture& f) {
             f.name("../outside");
             const fs::path folder = f.scratch.path() / "outside" / f.server;
             fs::create_directories(folder);
             p2ptest::writeFileBytes(folder / "lock", "");
             f.hold(folder / "lock");
         },
         ServerState::Stopped},
        {"a base folder of another owner",
         [](Fixture& f) {
             f.hold(f.serverFolder(kUpstream) / "lock");
             ASSERT_EQ(::chown((f.temporary / kUpstream).c_str(), 4242, 4242), 0);
         },
         ServerState::Stopped, true},
        {"a lock of another owner",
         [](Fixture& f) {
             const fs::path folder = f.serverFolder(kUpstream);
             f.hold(folder / "lock");
             ASSERT_EQ(::chown((folder / "lock").c_str(), 4242, 4242), 0);
         },
         ServerState::Stopped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;  // only root gives a file to another owner
        }
        Fixture fixture;
        c.make(fixture);
        const auto begin = std::chrono::steady_clock::now();
        const wine::ServerSighting sighting = fixture.sight();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        EXPECT_EQ(sighting.state, c.expected) << sighting.detail;
        if (c.expected == ServerState::Running) {
            EXPECT_EQ(sighting.pid, ::getpid());
            EXPECT_TRUE(sighting.detail.ends_with(fixture.server + "/lock")) << sighting.detail;
        } else {
            EXPECT_EQ(sighting.pid, std::nullopt);
        }
        const auto lag = wine::registryLagOf(sighting, fixture.prefix);
        EXPECT_EQ(lag.has_value(), c.expected != ServerState::Stopped);
        if (lag) {
            EXPECT_NE(lag->reason.find(fixture.prefix.string()), std::string::npos) << lag->reason;
            EXPECT_EQ(lag->serverPid, sighting.pid);
        }
    }
}

// A child of the test that names itself as Wine's server does and waits in `folder` until its
// pipe closes.
pid_t startServerLike(const fs::path& folder, const char* name, int& release) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        if (::chdir(folder.c_str()) != 0 || ::prctl(PR_SET_NAME, name) != 0) {
            ::_exit(1);
        }
        ::close(ready[1]);
        char byte = 0;
        while (::read(hold[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
    release = hold[1];
    return child;
}

TEST(WineServer, TellsARunningServerByItsProcessWhereNoFolderIsSeen) {
    P2PTEST_REQUIRE_OWN_PROCESS_TABLE();
    struct Case {
        const char* name;     // the process's name
        bool inServerFolder;  // its folder is the prefix's server folder
        ServerState expected;
    };
    const std::vector<Case> cases{
        {"wineserver64", true, ServerState::Running},
        {"wineserver", true, ServerState::Running},
        {"wineserver64", false, ServerState::Stopped},
        {"notaserver", true, ServerState::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.inServerFolder ? " in" : " outside") +
                     " the server folder");
        Fixture fixture;
        // The server's folder lies below a folder for temporary files that the search is not
        // told of, as under another $TMPDIR.
        const fs::path folder = c.inServerFolder ? fixture.scratch.path() / "other" / fixture.server
                                                 : fixture.scratch.path() / "other" / "server-1-2";
        fs::create_directories(folder);
        int release = -1;
        const pid_t child = startServerLike(folder, c.name, release);
        ASSERT_GT(child, 0);
        const wine::ServerSighting sighting =
            wine::findWineServer(fixture.prefix, wine::ServerSearch{{fixture.temporary}, "/proc"});
        ::close(release);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(sighting.state, c.expected) << sighting.detail;
        if (c.expected == ServerState::Running) {
            EXPECT_EQ(sighting.pid, child);
        }
    }
}

TEST(WineServer, APrefixThatCannotBeOpenedCannotBeTold) {
    p2ptest::ScratchDir scratch;
    const wine::ServerSighting sighting =
        wine::findWineServer(scratch.path() / "none", wine::ServerSearch{{scratch.path()}, {}});
    EXPECT_EQ(sighting.state, ServerState::Unknown);
    EXPECT_TRUE(wine::registryLagOf(sighting, scratch.path() / "none").has_value());
}

}  // namespace wine_server_test
}  // namespace TALVO
