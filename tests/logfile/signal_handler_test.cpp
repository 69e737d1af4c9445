// SPDX-License-Identifier: MIT
// A signal handler that logs while its thread is inside a log call: the
// interrupted call may hold the writer's mutexes, the record lock or the
// clock's lock, so the handler's line waits for it and comes right after
// the interrupted one. A bound on the child turns a hang into a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"
#include "support/sanitizer.h"

namespace {

using tavo::test::BeforeNthCall;
using tavo::test::Call;
using tavo::test::ChannelFiles;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::LinesOf;
using tavo::test::PrintTo;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteLogFile;

// A hang ends the child (SIGALRM's default action), not the run.
constexpr unsigned kBoundSeconds = 10;

volatile sig_atomic_t g_handled = 0;

void LogFromHandler(int) {
    const int saved = errno;
    LogMsg(TAVO_LOG_WARN, "from the handler %d", static_cast<int>(g_handled));
    g_handled = g_handled + 1;
    errno = saved;
}

void StartWithHandler(const ChannelFiles &files) {
    FixClock();
    InitChannels(files);
    g_logWrapper.runLogFunc = VortanRunFileLog;
    struct sigaction action = {};
    action.sa_handler = LogFromHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    alarm(kBoundSeconds);
}

std::string Line(const char *level, const std::string &message) {
    return std::string(kStamp) + level + " [VORTAN] [" + message + "]\n";
}

std::string HandlerLine(int n) {
    return Line("[WARN]", "from the handler " + std::to_string(n));
}

struct WhereCase {
    const char *name;
    Call call;    // the signal comes just before the thread's first call of it
    int signals;  // how many, one after the other
};

class SignalInsideALogCallTest : public ::testing::TestWithParam<WhereCase> {};

TEST_P(SignalInsideALogCallTest, HandlerLineComesAfterTheInterruptedOne) {
    const WhereCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartWithHandler(files);
        {
            BeforeNthCall interrupt(c.call, 1, [&] {
                for (int i = 0; i < c.signals; ++i) {
                    raise(SIGUSR1);
                }
            });
            LogMsg(TAVO_LOG_INFO, "interrupted");
        }
        LogMsg(TAVO_LOG_INFO, "after");
        EXPECT_EQ(g_handled, c.signals);
    });
    ASSERT_EQ(r.status, 0) << "hung or failed: " << r.out;
    // The second handler line finds the place of the first taken.
    EXPECT_EQ(r.out, c.signals > 1 ? "Dropped 1 line(s) that a signal handler logged while its "
                                     "thread was writing another.\n"
                                   : "");
    EXPECT_EQ(LinesOf(files.run),
              (std::vector<std::string>{Line("[INFO]", "interrupted"), HandlerLine(0),
                                        Line("[INFO]", "after")}));
}

INSTANTIATE_TEST_SUITE_P(Places, SignalInsideALogCallTest,
                         ::testing::Values(WhereCase{"InTheClockConversion", Call::Localtime, 1},
                                           WhereCase{"WaitingForTheRecordLock", Call::Fcntl, 1},
                                           WhereCase{"InTheWrite", Call::Write, 1},
                                           WhereCase{"TwiceInTheWrite", Call::Write, 2}),
                         tavo::test::RowName());

// A timer that fires wherever the thread happens to be, many times a
// second, while it logs: every line of both is written whole, or said to
// be dropped.
TEST(SignalHandlerLogs, TimerWhileTheThreadLogs) {
#if TAVO_TEST_THREAD_SANITIZED
    // A handler that comes between two calls makes a call of its own, whose
    // open allocates (fopencookie): the sanitizer reports every allocation
    // in a handler, wherever the thread was.
    GTEST_SKIP() << "ThreadSanitizer reports the allocation of a handler's own open";
#endif
    constexpr int kLines = 3000;
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, "");
    auto r = RunInChild([&] {
        StartWithHandler(files);
        timer_t timer;
        struct sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGUSR1;
        ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
        // The timer fires every 100 µs, or every five lines where a line
        // takes longer (under an emulator): a handler that fires on every
        // line would leave the thread no time to log, and the bound would
        // take that for a hang.
        constexpr int kTimedLines = 100;
        struct timespec start;
        ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &start), 0);
        for (int n = 0; n < kLines; ++n) {
            if (n == kTimedLines) {
                struct timespec now;
                ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
                const long long perLine =
                    ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec)) /
                    kTimedLines;
                const long long interval = std::max(100 * 1000LL, 5 * perLine);
                struct itimerspec every = {};
                every.it_value.tv_sec = static_cast<time_t>(interval / 1000000000LL);
                every.it_value.tv_nsec = static_cast<long>(interval % 1000000000LL);
                every.it_interval = every.it_value;
                ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);
            }
            LogMsg(TAVO_LOG_INFO, "thread line %d", n);
        }
        timer_delete(timer);
        printf("handled %d\n", static_cast<int>(g_handled));
    });
    ASSERT_EQ(r.status, 0) << "hung or failed: " << r.out;
    // A handler line that finds the place of an earlier one still taken is
    // dropped, and said.
    int handled = -1;
    int dropped = 0;
    std::istringstream out(r.out);
    for (std::string said; std::getline(out, said);) {
        int n = 0;
        if (sscanf(said.c_str(),
                   "Dropped %d line(s) that a signal handler logged while its "
                   "thread was writing another.",
                   &n) == 1) {
            dropped += n;
        } else {
            ASSERT_EQ(sscanf(said.c_str(), "handled %d", &handled), 1) << said;
        }
    }
    EXPECT_GT(handled, 0);
    int thread = 0;
    int handler = 0;
    int lastHandler = -1;
    for (const std::string &line : LinesOf(files.run)) {
        int n = -1;
        if (line == Line("[INFO]", "thread line " + std::to_string(thread))) {
            ++thread;
        } else if (sscanf(line.c_str(),
                          "[2024-03-05-07:08:09] [WARN] [VORTAN] [from the handler %d]", &n) == 1 &&
                   line == HandlerLine(n) && n > lastHandler) {
            lastHandler = n;
            ++handler;
        } else {
            ADD_FAILURE() << "out of order or not whole: " << line;
        }
    }
    EXPECT_EQ(thread, kLines);
    EXPECT_EQ(handler + dropped, handled);
    EXPECT_GT(handler, dropped);
}

}  // namespace
