// SPDX-License-Identifier: MIT
// Writers that try the record lock again while they wait for it must not
// keep it among themselves: with many processes writing one file without
// pause, every line of every process gets its turn within a bounded time.
#include <gtest/gtest.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"

namespace {

using tavo::test::ChannelFiles;
using tavo::test::InitChannels;
using tavo::test::LinesOf;
using tavo::test::RunInChild;
using tavo::test::RunInProcesses;
using tavo::test::TempDir;

constexpr int kProcesses = 16;
constexpr int64_t kWritingNs = 3 * int64_t{1000000000};
// A third of the time that all of them write: a writer kept out for longer
// would be one that the others starve, not one that waits its turn.
constexpr int64_t kLongestWaitNs = kWritingNs / 3;

int64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What one writer saw: how many lines it wrote, and the longest of them.
struct Turns {
    int64_t lines;
    int64_t longestNs;
};

TEST(LockFairness, NoWriterOfSixteenProcessesWaitsLongForItsLine) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        InitChannels(files);
        g_logWrapper.runLogFunc = VortanRunFileLog;
        g_maxLogSize = uint64_t{1} << 40;  // one file, so that every line is counted in it
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const int64_t end = NowNs() + kWritingNs;
        RunInProcesses(kProcesses, [&](int p) {
            Turns turns = {0, 0};
            for (int64_t now = NowNs(); now < end;) {
                LogMsg(TAVO_LOG_INFO, "p%02d n%06lld", p, static_cast<long long>(turns.lines));
                const int64_t after = NowNs();
                turns.longestNs = std::max(turns.longestNs, after - now);
                ++turns.lines;
                now = after;
            }
            if (write(report[1], &turns, sizeof turns) != sizeof turns) {
                _exit(3);
            }
        });
        close(report[1]);
        int64_t lines = 0;
        Turns turns;
        int writers = 0;
        while (read(report[0], &turns, sizeof turns) == sizeof turns) {
            ++writers;
            lines += turns.lines;
            EXPECT_LT(turns.longestNs, kLongestWaitNs) << "after " << turns.lines << " lines";
        }
        EXPECT_EQ(writers, kProcesses);
        EXPECT_EQ(static_cast<int64_t>(LinesOf(files.run).size()), lines);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

}  // namespace
