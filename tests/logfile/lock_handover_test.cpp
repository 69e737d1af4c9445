// SPDX-License-Identifier: MIT
// A writer that finds another process holding the record lock tries it
// again for a short while before it sleeps for it: a holder that keeps the
// lock for long must cost the waiting processes next to no processor time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace {

using tavo::test::ChannelFiles;
using tavo::test::HoldWholeFileLockOrExit;
using tavo::test::InitChannels;
using tavo::test::LinesOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteLogFile;

constexpr int kWaiters = 4;
constexpr int kThreads = 2;
constexpr int kLinesPerThread = 5;
constexpr unsigned kHoldSeconds = 2;

// How the holder keeps the lock: asleep with it, or stopped (a debugger,
// SIGSTOP), when it cannot even be asked to let go.
struct HoldCase {
    const char *name;
    bool stopped;
};

class LongLockHoldTest : public ::testing::TestWithParam<HoldCase> {};

double CpuSeconds(const struct rusage &usage) {
    auto seconds = [](const struct timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST_P(LongLockHoldTest, CostsTheWaitersLittleProcessorTime) {
    const HoldCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        InitChannels(files);
        g_logWrapper.runLogFunc = VortanRunFileLog;
        int locked[2];
        int release[2];
        ASSERT_EQ(pipe(locked), 0);
        ASSERT_EQ(pipe(release), 0);
        fflush(stdout);
        pid_t holder = fork();
        if (holder == 0) {
            close(release[1]);
            HoldWholeFileLockOrExit(files.run, locked[1]);
            if (c.stopped) {
                raise(SIGSTOP);
            }
            char byte = 1;
            [[maybe_unused]] ssize_t let = read(release[0], &byte, 1);
            _exit(0);
        }
        close(release[0]);
        char byte = 0;
        ASSERT_EQ(read(locked[0], &byte, 1), 1) << "the holder did not lock";

        std::vector<pid_t> waiters;
        for (int p = 0; p < kWaiters; ++p) {
            fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                close(release[1]);  // the holder lets go when the parent's copy closes
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; ++t) {
                    threads.emplace_back([p, t] {
                        for (int n = 0; n < kLinesPerThread; ++n) {
                            LogMsg(TAVO_LOG_INFO, "p%d t%d n%d", p, t, n);
                        }
                    });
                }
                for (std::thread &thread : threads) {
                    thread.join();
                }
                _exit(0);
            }
            waiters.push_back(pid);
        }
        struct timespec hold = {kHoldSeconds, 0};
        while (nanosleep(&hold, &hold) != 0) {
        }
        EXPECT_EQ(ReadFile(files.run), "") << "a line went past the held lock";
        if (c.stopped) {
            // Let go only once it has stopped, or its SIGSTOP would come
            // after the SIGCONT.
            siginfo_t info = {};
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(holder), &info, WSTOPPED | WNOWAIT), 0);
            ASSERT_EQ(kill(holder, SIGCONT), 0);
        }
        close(release[1]);
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (pid_t pid : waiters) {
            struct rusage usage = {};
            ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // A tenth of a processor over the hold, for the whole process.
            EXPECT_LT(CpuSeconds(usage), 0.1 * kHoldSeconds) << "waiter " << pid;
        }
        EXPECT_EQ(LinesOf(files.run).size(),
                  static_cast<size_t>(kWaiters * kThreads * kLinesPerThread));
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Holders, LongLockHoldTest,
                         ::testing::Values(HoldCase{"AsleepWithTheLock", false},
                                           HoldCase{"Stopped", true}),
                         tavo::test::RowName());

}  // namespace

namespace {

// Where the monotonic clock cannot be read, only the count of tries bounds
// the poll: a writer that met the lock held must still take it once the
// holder lets go, and not spin for ever on a clock that never moves.
TEST(LockHandoverTest, TakesTheLockWhenTheClockCannotBeRead) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        alarm(30);  // a writer spinning for ever fails the case, not the run
        InitChannels(files);
        g_logWrapper.runLogFunc = VortanRunFileLog;
        int locked[2];
        ASSERT_EQ(pipe(locked), 0);
        fflush(stdout);
        pid_t holder = fork();
        if (holder == 0) {
            HoldWholeFileLockOrExit(files.run, locked[1]);
            struct timespec hold = {0, 200 * 1000 * 1000};
            while (nanosleep(&hold, &hold) != 0) {
            }
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(locked[0], &byte, 1), 1) << "the holder did not lock";
        tavo::test::FaultScope faults;
        tavo::test::FailCall(tavo::test::Call::ClockGettime, 1, EPERM, true);
        LogMsg(TAVO_LOG_INFO, "after the hold");
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        EXPECT_EQ(LinesOf(files.run).size(), 1u);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

}  // namespace
