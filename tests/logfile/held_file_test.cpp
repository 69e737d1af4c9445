// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "logfile/held_file.h"
#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::BeforeNthCall;
using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::LockedByAnotherProcess;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WaitsForALock;
using tavo::test::WriteFile;
using tavo::test::WriteLogFile;
using Names = std::vector<std::string>;

// The held file takes over the descriptor of a file that CreateLogFile,
// the caller's open, made.
void HoldCreated(tavo::HeldFile &file, const std::string &path) {
    FILE *created = CreateLogFile(path.c_str());
    ASSERT_NE(created, nullptr);
    int fd = dup(fileno(created));
    fclose(created);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(file.Adopt(fd, -1));
}

// In a child, with the faults it sets undone afterwards: checks on a held
// file that took over such a descriptor, closed after them.
tavo::test::ChildResult OnCreatedFile(const std::string &path,
                                      const std::function<void(tavo::HeldFile &)> &checks) {
    return RunInChild([&] {
        FaultScope faults;
        tavo::HeldFile file;
        HoldCreated(file, path);
        checks(file);
        file.Close();
    });
}

TEST(LogFileLock, HeldOverTheWholeFileUntilUnlocked) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = RunInChild([&] {
        tavo::HeldFile file;
        EXPECT_EQ(file.Unlock(), 0);
        ASSERT_EQ(file.Open(path.c_str()), 0);
        EXPECT_EQ(file.size(), 0);
        EXPECT_TRUE(LockedByAnotherProcess(path));
        // The lock covers bytes the file does not have yet.
        EXPECT_TRUE(LockedByAnotherProcess(path, 1 << 20));
        EXPECT_EQ(file.Unlock(), 0);
        EXPECT_FALSE(LockedByAnotherProcess(path));
        file.Close();
        EXPECT_EQ(file.Unlock(), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(LogFileLock, WorksOnAStreamFromCreateLogFile) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = OnCreatedFile(path, [&](tavo::HeldFile &file) {
        EXPECT_EQ(file.Lock(), 0);
        EXPECT_TRUE(LockedByAnotherProcess(path));
        EXPECT_EQ(file.Unlock(), 0);
        EXPECT_FALSE(LockedByAnotherProcess(path));
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// A signal that lands while the writer waits for another process's lock
// must not cost the line.
TEST(LogFileLock, WaitInterruptedBySignalIsResumed) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = OnCreatedFile(path, [&](tavo::HeldFile &file) {
        FailCall(Call::Fcntl, 1, EINTR);
        EXPECT_EQ(file.Lock(), 0);
        EXPECT_TRUE(LockedByAnotherProcess(path));
        EXPECT_EQ(file.Unlock(), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(LogFileLock, RefusalsArePrinted) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = OnCreatedFile(path, [&](tavo::HeldFile &file) {
        FailCall(Call::Fcntl, 1, EDEADLK);
        EXPECT_EQ(file.Lock(), 403);
        FailCall(Call::Fcntl, 1, ENOLCK);
        EXPECT_EQ(file.Unlock(), 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to get log file lock.\nFailed to put log file lock.\n");
}

// Another process rotates the file while this one waits for its lock. The
// writer must not write into, nor rotate again, the file it opened: the
// path now belongs to the other process's fresh file.
TEST(LogFileLock, FollowsAFileRotatedWhileWaiting) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, std::string(40, 'x'));
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = 40;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t writer = getpid();
        pid_t other = fork();
        if (other == 0) {
            int fd = open(files.run.c_str(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) {
                _exit(2);
            }
            (void)!write(ready[1], "L", 1);
            bool seen = false;
            for (int i = 0; i < 5000 && !seen; ++i) {
                seen = WaitsForALock(writer);
                if (!seen) {
                    usleep(1000);
                }
            }
            if (!seen || rename(files.run.c_str(), (dir / "moved.log").c_str()) != 0) {
                _exit(3);
            }
            close(open(files.run.c_str(), O_RDWR | O_CREAT, 0600));
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        CallSink(VortanRunFileLog, "m", 3, "line");
        int status = 0;
        waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{"moved.log", "run.log"}));
    EXPECT_EQ(ReadFile(dir / "moved.log"), std::string(40, 'x'));
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[INFO] [m] [line]\n");
}

// Another process's retention may remove the file between this line's open
// and its check: a file with no name left is the log's own, and the line
// goes to the file now at the path, with nothing printed.
std::string g_removeOnCheck;

void RemoveBeforeFirstFstat(Call call) {
    if (call == Call::Fstat && !g_removeOnCheck.empty()) {
        (void)unlink(g_removeOnCheck.c_str());
        g_removeOnCheck.clear();
    }
}

TEST(LogFileLock, FollowsAFileRemovedBeforeItsCheck) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "removed\n");
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_removeOnCheck = files.run;
        tavo::test::g_beforeCall = RemoveBeforeFirstFstat;
        CallSink(VortanRunFileLog, "m", 3, "line");
        tavo::test::g_beforeCall = nullptr;
        EXPECT_TRUE(g_removeOnCheck.empty()) << "the file was never checked";
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[INFO] [m] [line]\n");
}

// A path that never matches what was opened gives up after a bounded number
// of reopens instead of spinning.
TEST(LogFileLock, GivesUpOnAFileThatKeepsMoving) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        InitChannels(files);
        int fds = tavo::test::OpenDescriptorCount();
        FaultScope faults;
        FailCall(Call::Stat, 1, ENOENT, true);
        tavo::HeldFile file;
        EXPECT_EQ(file.Open(files.run.c_str()), 403);
        EXPECT_FALSE(file.open());
        int reopens = tavo::test::CallCount(Call::Stat);
        EXPECT_GT(reopens, 1);
        EXPECT_LT(reopens, 100);
        CallSink(VortanRunFileLog, "m", 3, "line");
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to get log file lock.\nFailed to get log file lock.\n");
    EXPECT_EQ(ReadFile(files.run), "");
}

// Other processes that rotate the file on every look at its path, while
// the monotonic clock cannot be read: the ten seconds of the follow cannot
// be measured, so a count has to end it.
std::string g_movedPath;
int g_moves = 0;
constexpr int kMoveCap = 2000;

void MoveBeforeEveryStat(Call call) {
    if (call != Call::Stat || g_movedPath.empty() || g_moves >= kMoveCap) {
        return;
    }
    const std::string away = g_movedPath + ".moved" + std::to_string(g_moves++);
    if (rename(g_movedPath.c_str(), away.c_str()) == 0) {
        int fd = open(g_movedPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
}

TEST(LogFileLock, GivesUpOnAFileThatKeepsMovingWithoutAClock) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FailCall(Call::ClockGettime, 1, EPERM, true);
        g_movedPath = files.run;
        tavo::test::g_beforeCall = MoveBeforeEveryStat;
        tavo::HeldFile file;
        EXPECT_EQ(file.Open(files.run.c_str()), 403);
        tavo::test::g_beforeCall = nullptr;
        EXPECT_FALSE(file.open());
        EXPECT_GT(g_moves, 1);
        EXPECT_LT(g_moves, kMoveCap) << "the follow had no bound";
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to get log file lock.\n");
}

// What may change on the opened file while its writer waits for the lock,
// done by a neighbour right before the look under the lock: each gets the
// file refused, whatever the check before the lock had passed. (A mode
// changed meanwhile has the file set aside instead.)
struct ChangeCase {
    const char *name;
    bool needsRoot;
    void (*change)(const std::string &path);
};

class ChangedWhileLockingTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWhileLockingTest, GetsNoLine) {
    const ChangeCase &c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "earlier\n");
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        FaultScope faults;
        FixClock();
        int fds = tavo::test::OpenDescriptorCount();
        BeforeNthCall act(Call::Stat, 1, [&] { c.change(files.run); });
        CallSink(VortanRunFileLog, "m", 3, "line");
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Please check the folder owner!\nCheck Legality failed.\n");
    EXPECT_EQ(ReadFile(files.run), "earlier\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedWhileLockingTest,
    ::testing::Values(ChangeCase{"SecondName", false,
                                 [](const std::string &path) {
                                     ASSERT_EQ(link(path.c_str(), (path + ".other").c_str()), 0);
                                 }},
                      ChangeCase{"GivenAway", true,
                                 [](const std::string &path) {
                                     ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
                                 }}),
    tavo::test::RowName());

}  // namespace
