// SPDX-License-Identifier: MIT
// The log's own files are only ever 0600 (active) and 0400 (rotated). A
// file of the log's owner at a channel's name with any other mode (made by
// touch, an older release, logrotate's "create 0640 root adm", or a root
// file renamed there from beside it by someone who can write the directory)
// is set aside: renamed to a rotated name, made read-only, never locked and
// never written, and the line goes into a fresh 0600 file. No line is lost,
// none becomes readable by more users than the file allowed, and a read
// lock that others hold on it stops no writer.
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
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::CallSink;
using tavo::test::FixClock;
using tavo::test::ListDir;
using tavo::test::ModeOf;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

constexpr char kTheirs[] = "root's own\n";
constexpr char kRotated[] = "run.2024-03-05-07-08-09.log";
constexpr gid_t kAdm = 4;  // Debian's group for reading logs

std::string Line(const char *message) {
    return std::string(tavo::test::kStamp) + "[INFO] [m] [" + message + "]\n";
}

std::string SetAsideMessage(mode_t mode) {
    char text[256];
    snprintf(text, sizeof text,
             "Set aside the log file run.log of mode %04o, %s: it is now %s, mode 0400, and the "
             "lines go to a fresh file of mode 0600.\n",
             static_cast<unsigned>(mode),
             (mode & (S_ISUID | S_ISGID)) != 0 ? "which carries a set-id bit"
                                               : "which lets group or others in",
             kRotated);
    return text;
}

enum class When {
    kBeforeInit,    // the file is there when InitLog runs
    kWhileRunning,  // the log's own file is given the mode after a line
    kRenamedOnto,   // a root file from beside it is renamed onto the name
};

struct ModeCase {
    const char *name;
    mode_t mode;
    When when;
    gid_t group = static_cast<gid_t>(-1);  // unchanged
};

// The directory, the channel's path in it, and a root file beside it that
// someone who can write the directory may rename onto that path.
struct Scene {
    TempDir top;
    std::string path = top / "run.log";
    std::string theirs = top / "settings.conf";
    explicit Scene(mode_t mode) {
        EXPECT_EQ(chmod(top.path().c_str(), 0777), 0);
        WriteFile(theirs, kTheirs);
        EXPECT_EQ(chmod(theirs.c_str(), mode), 0);
    }
    void Init() const {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
    }
};

class ForeignModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ForeignModeTest, FileIsSetAsideAndTheLineGoesIntoAFreshOne) {
    const ModeCase &c = GetParam();
    if ((c.when == When::kRenamedOnto || c.group != static_cast<gid_t>(-1)) && geteuid() != 0) {
        GTEST_SKIP() << "needs a root service";
    }
    Scene s(c.mode);
    std::string old = kTheirs;
    auto r = RunInChild([&] {
        switch (c.when) {
            case When::kBeforeInit:
                WriteFile(s.path, kTheirs);
                // In this order: a chown takes set-id bits away.
                ASSERT_EQ(lchown(s.path.c_str(), static_cast<uid_t>(-1), c.group), 0);
                ASSERT_EQ(chmod(s.path.c_str(), c.mode), 0);
                s.Init();
                break;
            case When::kWhileRunning:
                s.Init();
                CallSink(VortanRunFileLog, "m", 3, "before");
                ASSERT_EQ(ModeOf(s.path), 0600u);
                ASSERT_EQ(lchown(s.path.c_str(), static_cast<uid_t>(-1), c.group), 0);
                ASSERT_EQ(chmod(s.path.c_str(), c.mode), 0);
                break;
            case When::kRenamedOnto:
                s.Init();
                ASSERT_EQ(rename(s.theirs.c_str(), s.path.c_str()), 0);
                break;
        }
        CallSink(VortanRunFileLog, "m", 3, "secret");
        CallSink(VortanRunFileLog, "m", 3, "and on");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.when == When::kWhileRunning) {
        old = Line("before");
    }
    EXPECT_EQ(r.out, SetAsideMessage(c.mode));
    const std::string rotated = s.top / kRotated;
    EXPECT_EQ(ReadFile(rotated), old);
    EXPECT_EQ(ModeOf(rotated), 0400u);
    struct stat st = {};
    ASSERT_EQ(lstat(rotated.c_str(), &st), 0);
    if (c.group != static_cast<gid_t>(-1)) {
        EXPECT_EQ(st.st_gid, c.group);
    }
    EXPECT_EQ(ReadFile(s.path), Line("secret") + Line("and on"));
    EXPECT_EQ(ModeOf(s.path), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ForeignModeTest,
    ::testing::Values(ModeCase{"TouchedBeforeInit", 0644, When::kBeforeInit},
                      ModeCase{"AdmGroupBeforeInit", 0640, When::kBeforeInit, kAdm},
                      ModeCase{"OthersReadBeforeInit", 0604, When::kBeforeInit},
                      ModeCase{"SetUserIdBeforeInit", 04600, When::kBeforeInit},
                      ModeCase{"TouchedWhileRunning", 0644, When::kWhileRunning},
                      ModeCase{"AdmGroupWhileRunning", 0640, When::kWhileRunning, kAdm},
                      ModeCase{"OthersReadWhileRunning", 0604, When::kWhileRunning},
                      ModeCase{"SetUserIdWhileRunning", 04600, When::kWhileRunning},
                      ModeCase{"ReadableByAll", 0644, When::kRenamedOnto},
                      ModeCase{"GroupRead", 0640, When::kRenamedOnto},
                      ModeCase{"GroupWrite", 0620, When::kRenamedOnto},
                      ModeCase{"GroupSearch", 0610, When::kRenamedOnto},
                      ModeCase{"OthersRead", 0604, When::kRenamedOnto},
                      ModeCase{"OthersWrite", 0602, When::kRenamedOnto},
                      ModeCase{"OthersSearch", 0601, When::kRenamedOnto},
                      ModeCase{"SetUserId", 04600, When::kRenamedOnto},
                      ModeCase{"SetGroupId", 02600, When::kRenamedOnto}),
    tavo::test::RowName());

// Whoever can read such a file can also hold a read lock on it; were the
// writer to lock it, it would wait, with g_logMutex, every channel and
// every fork of the host behind it, for as long as they liked.
TEST(ForeignMode, ReadLockOnAReadableFileHoldsNoWriter) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a root service";
    }
    Scene s(0644);
    auto r = RunInChild([&] {
        s.Init();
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
    EXPECT_EQ(r.out, SetAsideMessage(0644));
    EXPECT_EQ(ReadFile(s.top / kRotated), kTheirs);
    EXPECT_EQ(ReadFile(s.path), Line("secret"));
    EXPECT_EQ(ModeOf(s.path), 0600u);
}

// A service of another user may not open root's 0640 root:adm file for
// writing at all: it is set aside by its name, and its mode, which is not
// that user's to change, stays.
TEST(ForeignMode, RootFileOfAnotherUsersServiceIsSetAsideByName) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make the file root's";
    }
    Scene s(0640);
    ASSERT_EQ(chown(s.theirs.c_str(), 0, kAdm), 0);
    ASSERT_EQ(chmod(s.theirs.c_str(), 0640), 0);
    ASSERT_EQ(rename(s.theirs.c_str(), s.path.c_str()), 0);
    auto r = RunInChild([&] {
        tavo::test::DropPrivileges();
        s.Init();
        CallSink(VortanRunFileLog, "m", 3, "secret");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    char said[256];
    snprintf(said, sizeof said,
             "Set aside the log file run.log of mode 0640, which lets group or others in: it is "
             "now %s, its mode kept (the file is not this user's to change), and the lines go to "
             "a fresh file of mode 0600.\n",
             kRotated);
    EXPECT_EQ(r.out, said);
    const std::string rotated = s.top / kRotated;
    EXPECT_EQ(ReadFile(rotated), kTheirs);
    EXPECT_EQ(ModeOf(rotated), 0640u);
    EXPECT_EQ(ReadFile(s.path), Line("secret"));
    EXPECT_EQ(ModeOf(s.path), 0600u);
    struct stat st = {};
    ASSERT_EQ(lstat(s.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// A hard link's other name may be anywhere (the shadow file, say): such a
// file is refused as before, and its mode is left alone.
TEST(ForeignMode, HardLinkedFileIsRefusedNotSetAside) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a root service";
    }
    Scene s(0640);
    auto r = RunInChild([&] {
        s.Init();
        ASSERT_EQ(link(s.theirs.c_str(), s.path.c_str()), 0);
        CallSink(VortanRunFileLog, "m", 3, "secret");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Please check the folder owner!\nCheck Legality failed.\n");
    EXPECT_EQ(ReadFile(s.theirs), kTheirs);
    EXPECT_EQ(ModeOf(s.theirs), 0640u);
    EXPECT_EQ(ListDir(s.top.path()), (std::vector<std::string>{"run.log", "settings.conf"}));
}

}  // namespace
