// SPDX-License-Identifier: MIT
// A root service's log directory that someone else can write: a root file
// from beside it, renamed onto the channel's name, passes the owner rule,
// yet the log's own files are only ever 0600 (active) and 0400 (rotated).
// One that group or others can reach, or that carries a set-id bit, is
// someone else's file and gets no line.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::CallSink;
using tavo::test::FixClock;
using tavo::test::ModeOf;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

const char kRefusedOwner[] = "Please check the folder owner!\nCheck Legality failed.\n";
const char kTheirs[] = "root's own\n";

// The directory, the channel's path in it, and a root file beside it that
// someone who can write the directory renames onto that path.
struct Scene {
    TempDir top;
    std::string path = top / "run.log";
    std::string theirs = top / "settings.conf";
    explicit Scene(mode_t mode) {
        EXPECT_EQ(chmod(top.path().c_str(), 0777), 0);
        WriteFile(theirs, kTheirs);
        EXPECT_EQ(chmod(theirs.c_str(), mode), 0);
    }
};

struct ModeCase {
    const char *name;
    mode_t mode;
};

class ForeignModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ForeignModeTest, RootFileRenamedOntoTheNameGetsNoLine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a root service";
    }
    const ModeCase &c = GetParam();
    Scene s(c.mode);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", s.path.c_str(), s.path.c_str(), s.path.c_str()), 0);
        // A rotation would make the file read-only and rename it.
        g_maxLogSize = 1;
        ASSERT_EQ(rename(s.theirs.c_str(), s.path.c_str()), 0);
        int fds = tavo::test::OpenDescriptorCount();
        CallSink(VortanRunFileLog, "m", 3, "secret");
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kRefusedOwner);
    EXPECT_EQ(ReadFile(s.path), kTheirs);
    EXPECT_EQ(ModeOf(s.path), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ForeignModeTest,
    ::testing::Values(ModeCase{"ReadableByAll", 0644}, ModeCase{"GroupRead", 0640},
                      ModeCase{"GroupWrite", 0620}, ModeCase{"GroupSearch", 0610},
                      ModeCase{"OthersRead", 0604}, ModeCase{"OthersWrite", 0602},
                      ModeCase{"OthersSearch", 0601}, ModeCase{"SetUserId", 04600},
                      ModeCase{"SetGroupId", 02600}),
    tavo::test::RowName());

// Whoever can read such a file can also hold a read lock on it, and the
// writer would wait in its lock, with g_logMutex, every channel and every
// fork of the host behind it, for as long as they liked.
TEST(ForeignMode, ReadLockOnAReadableRootFileHoldsNoWriter) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a root service";
    }
    Scene s(0644);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", s.path.c_str(), s.path.c_str(), s.path.c_str()), 0);
        ASSERT_EQ(rename(s.theirs.c_str(), s.path.c_str()), 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        fflush(stdout);
        pid_t reader = fork();
        if (reader == 0) {
            // Gone with the service, however that ends.
            (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Someone without root, who may only read it.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            int fd = open(s.path.c_str(), O_RDONLY);
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) {
                _exit(3);
            }
            (void)!write(ready[1], "r", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        alarm(10);  // a wait in the lock ends the child, not the run
        CallSink(VortanRunFileLog, "m", 3, "secret");
        alarm(0);
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kRefusedOwner);
    EXPECT_EQ(ReadFile(s.path), kTheirs);
}

}  // namespace
