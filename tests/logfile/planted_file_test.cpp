// SPDX-License-Identifier: MIT
// The file a line is written to, in a log directory that other local users
// can write (0777, or 1777 with the sticky bit): whatever they put at the
// file's name. The service runs as an unprivileged user in a forked child;
// a helper forked before it dropped its rights plays the neighbour, with
// root's rights, at an exact step of the line.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::BeforeNthCall;
using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::DropPrivileges;
using tavo::test::FixClock;
using tavo::test::kStamp;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

constexpr uid_t kService = 65534;
constexpr uid_t kNeighbour = 4242;

struct Scene {
    std::string dir;        // the shared log directory
    std::string path;       // the channel's file in it
    std::string fifo;       // the neighbour's FIFO beside it
    std::string elsewhere;  // a file of the service outside the directory
};

// Runs act as root in a helper process when asked. The helper then keeps
// whatever act opened (a lock, a FIFO's read end) until the scene ends, and
// its exit status is 1 when after() found something wrong.
class Neighbour {
  public:
    Neighbour(std::function<void()> act, std::function<bool()> after) {
        int go[2], done[2];
        if (pipe(go) != 0 || pipe(done) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(done[0]);
            char byte;
            if (read(go[0], &byte, 1) == 1) {
                act();
                (void)!write(done[1], "d", 1);
                while (read(go[0], &byte, 1) > 0) {
                }
            }
            _exit((after && !after()) || ::testing::Test::HasFailure() ? 1 : 0);
        }
        close(go[0]);
        close(done[1]);
        go_ = go[1];
        done_ = done[0];
    }
    Neighbour(const Neighbour &) = delete;
    Neighbour &operator=(const Neighbour &) = delete;

    void Act() {
        char byte = 'g';
        ASSERT_EQ(write(go_, &byte, 1), 1);
        ASSERT_EQ(read(done_, &byte, 1), 1);
    }

    // 0 when the helper found nothing wrong.
    int Finish() {
        close(go_);
        close(done_);
        int status = -1;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    int done_ = -1;
};

void PlantForeignFile(const std::string &path) {
    WriteFile(path, "theirs\n");
    // World-writable, so that only the owner rule keeps the service out.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chown(path.c_str(), kNeighbour, kNeighbour), 0);
}

// A neighbour who waits for the name to be vacant.
void PlantForeignFileIfVacant(const Scene &s) {
    int fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        close(fd);
        PlantForeignFile(s.path);
    }
}

bool ForeignFileUntouched(const Scene &s) {
    struct stat st;
    return lstat(s.path.c_str(), &st) == 0 && st.st_uid == kNeighbour &&
           (st.st_mode & 07777) == 0666 && ReadFile(s.path) == "theirs\n";
}

const char kRefusedOwner[] = "Please check the folder owner!\nCheck Legality failed.\n";
const char kRefusedType[] =
    "Input path is not a file.\n"
    "Input path's type is invalid, pathType should be a file.\n"
    "The path does not exist or the soft link exists.\n";

std::string Line(const char *message) {
    return std::string(kStamp) + "[INFO] [m] [" + message + "]\n";
}

struct PlantCase {
    const char *name;
    // The neighbour's move: before the line, or just before the line's nth
    // call of that kind.
    void (*act)(const Scene &s);
    int nth;
    Call before;
    // What the neighbour finds afterwards, while it still holds what it
    // opened; and what the directory shows once everyone is gone.
    bool (*neighbourSees)(const Scene &s);
    bool (*left)(const Scene &s);
    const char *out;
    bool firstLine = false;  // the service has written a line before
    uint64_t maxLogSize = 1 << 20;
};
using tavo::test::PrintTo;

class PlantedFileTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedFileTest, PlantedNameGetsNoLineAndStaysAsItWas) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to play both users";
    }
    const PlantCase &c = GetParam();
    for (mode_t mode : {0777, 01777}) {
        SCOPED_TRACE(mode == 0777 ? "directory 0777" : "directory 1777");
        TempDir top;
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        Scene s{top / "shared", top / "shared/run.log", top / "shared/their.fifo",
                top / "service.state"};
        ASSERT_EQ(mkdir(s.dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(s.dir.c_str(), mode), 0);
        WriteFile(s.elsewhere, "precious\n");
        ASSERT_EQ(chown(s.elsewhere.c_str(), kService, kService), 0);
        ASSERT_EQ(chmod(s.elsewhere.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(s.fifo.c_str(), 0600), 0);
        ASSERT_EQ(chmod(s.fifo.c_str(), 0666), 0);
        ASSERT_EQ(chown(s.fifo.c_str(), kNeighbour, kNeighbour), 0);

        auto r = RunInChild([&] {
            Neighbour neighbour([&] { c.act(s); },
                                [&] { return c.neighbourSees == nullptr || c.neighbourSees(s); });
            DropPrivileges();
            FixClock();
            ASSERT_EQ(VortanInitLog("T", s.path.c_str(), s.path.c_str(), s.path.c_str()), 0);
            g_maxLogSize = c.maxLogSize;
            // A hang in the lock wait or in a FIFO ends the child, not the run.
            alarm(20);
            int fds = tavo::test::OpenDescriptorCount();
            if (c.firstLine) {
                CallSink(VortanRunFileLog, "m", 3, "first");
            }
            {
                BeforeNthCall act(c.before, c.nth, [&] { neighbour.Act(); });
                CallSink(VortanRunFileLog, "m", 3, "planted");
            }
            alarm(0);
            EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
            EXPECT_EQ(neighbour.Finish(), 0) << "the neighbour saw the line";
        });
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(c.left(s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, PlantedFileTest,
    ::testing::Values(
        PlantCase{"FileOfAnotherUser", [](const Scene &s) { PlantForeignFile(s.path); }, 0,
                  Call::Open, nullptr, ForeignFileUntouched, kRefusedOwner},
        // The service would wait in the lock for as long as the neighbour
        // likes, with every thread and channel behind it.
        PlantCase{"ReadLockedFileOfAnotherUser",
                  [](const Scene &s) {
                      PlantForeignFile(s.path);
                      int fd = open(s.path.c_str(), O_RDONLY);
                      struct flock lock = {};
                      lock.l_type = F_RDLCK;
                      ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
                  },
                  0, Call::Open, nullptr, ForeignFileUntouched, kRefusedOwner},
        // Made between the service's look for a file and its creating one.
        PlantCase{"FileOfAnotherUserMadeWhileCreating",
                  [](const Scene &s) { PlantForeignFile(s.path); }, 2, Call::Open, nullptr,
                  ForeignFileUntouched, kRefusedOwner},
        // Swapped in after the path check passed the service's own file:
        // the line would go to whoever reads the FIFO.
        PlantCase{"FifoSwappedInAfterTheCheck",
                  [](const Scene &s) {
                      int reader = open(s.fifo.c_str(), O_RDONLY | O_NONBLOCK);
                      ASSERT_GE(reader, 0);
                      ASSERT_EQ(dup2(reader, 100), 100);
                      ASSERT_EQ(renameat2(AT_FDCWD, s.fifo.c_str(), AT_FDCWD, s.path.c_str(),
                                          RENAME_EXCHANGE),
                                0);
                  },
                  1, Call::Open,
                  [](const Scene &) {
                      char buf[64];
                      // Nothing, whether or not a writer still holds it open.
                      return read(100, buf, sizeof buf) <= 0;
                  },
                  [](const Scene &s) {
                      struct stat st;
                      return lstat(s.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
                             ReadFile(s.fifo) == Line("first") && ModeOf(s.fifo) == 0600;
                  },
                  kRefusedType, true},
        // A second name of a file the service keeps elsewhere: appending and
        // rotation's chmod would reach that file.
        PlantCase{"HardLinkToAFileOfTheService",
                  [](const Scene &s) { ASSERT_EQ(link(s.elsewhere.c_str(), s.path.c_str()), 0); },
                  0, Call::Open, nullptr,
                  [](const Scene &s) {
                      struct stat st;
                      return stat(s.elsewhere.c_str(), &st) == 0 && st.st_nlink == 2 &&
                             (st.st_mode & 07777) == 0600 && ReadFile(s.elsewhere) == "precious\n";
                  },
                  kRefusedOwner},
        // Tried in the middle of a rotation, when the rotated file is made
        // read-only: the active name already names the fresh file, so the
        // neighbour's exclusive creation finds it taken.
        PlantCase{
            "FileOfAnotherUserAsTheFreshFile", PlantForeignFileIfVacant, 1, Call::Fchmod, nullptr,
            [](const Scene &s) {
                std::string rotated = s.dir + "/run.2024-03-05-07-08-09.log";
                return ReadFile(s.path) == Line("planted") && ReadFile(rotated) == Line("first") &&
                       ModeOf(rotated) == 0400 && ModeOf(s.path) == 0600;
            },
            "", true, 50}),
    tavo::test::RowName());

// What a program started right now would inherit: its descriptors, as the
// program itself lists them. posix_spawn runs no fork handlers, so a host
// thread can start one while another thread is in the middle of a line.
std::string DescriptorsOfASpawnedProgram() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char ls[] = "ls";
    char longForm[] = "-l";
    char fds[] = "/proc/self/fd";
    char *argv[] = {ls, longForm, fds, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/ls", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string listing;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        listing.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (rc != 0) {
        return "spawn failed";
    }
    waitpid(pid, nullptr, 0);
    return listing;
}

std::string g_spawnedDuringWrite;

ssize_t SpawnThenWrite(int fd, const void *data, size_t len) {
    g_spawnedDuringWrite = DescriptorsOfASpawnedProgram();
    return tavo::test::RealWrite(fd, data, len);
}

// A program a host thread starts as another user must not get the log file
// or the configuration file to write or read.
TEST(InheritedDescriptors, ProgramStartedDuringALineGetsNoLogFile) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = RunInChild([&] {
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        tavo::test::g_fakeWrite = SpawnThenWrite;
        CallSink(VortanRunFileLog, "m", 3, "line");
        tavo::test::g_fakeWrite = nullptr;
        EXPECT_NE(g_spawnedDuringWrite.find("/proc/"), std::string::npos) << g_spawnedDuringWrite;
        EXPECT_EQ(g_spawnedDuringWrite.find(path), std::string::npos) << g_spawnedDuringWrite;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(ReadFile(path).find("[line]"), std::string::npos);
}

TEST(InheritedDescriptors, ProgramStartedWhileTheConfigurationIsReadGetsNoFile) {
    TempDir dir;
    std::string conf = dir / "tessar.conf";
    WriteFile(conf, "[TESSAR_LOG]\nMaxLogSize=4096\n");
    FILE *file = LogFopenWrapper(conf.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string listing = DescriptorsOfASpawnedProgram();
    CloseLogFile(&file);
    EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(conf), std::string::npos) << listing;
}

}  // namespace
