// SPDX-License-Identifier: MIT
// File systems that cannot exchange two names (network and FUSE file
// systems answer renameat2's RENAME_EXCHANGE with EINVAL): where they have
// hard links, a rotation never leaves the active name vacant, and the
// writers of other processes that meet the full file with its two names
// lose none of their lines.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"
#include "support/syscall_filter.h"

namespace {

using tavo::test::CallSink;
using tavo::test::FixClock;
using tavo::test::InstallSyscallFilter;
using tavo::test::LinesOf;
using tavo::test::ListDir;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::RunInProcesses;
using tavo::test::SyscallFiltersWork;
using tavo::test::TempDir;
using tavo::test::WriteLogFile;

struct NoExchangeCase {
    const char *name;
    int linkErr;       // nonzero: hard links are refused too, with this
    bool neverVacant;  // the poller never finds the active name missing
};

class NoExchangeTest : public ::testing::TestWithParam<NoExchangeCase> {};

constexpr int kWriters = 4;
constexpr int kLinesEach = 250;
constexpr int kLinesPerFile = 10;

// What the poller and the case share across the fork.
struct Poll {
    std::atomic<bool> stop{false};
    std::atomic<long> looks{0};
    std::atomic<long> vacant{0};
};

TEST_P(NoExchangeTest, NoLineLostWhileAnotherProcessPollsTheActiveName) {
    if (!SyscallFiltersWork()) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    const NoExchangeCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "app.log";
    void *shared =
        mmap(nullptr, sizeof(Poll), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Poll *poll = new (shared) Poll;
    auto r = RunInChild([&] {
        FixClock();
        if (c.linkErr != 0) {
            ASSERT_TRUE(InstallSyscallFilter(
                {{SYS_renameat2, EINVAL, RENAME_EXCHANGE, 4}, {SYS_linkat, c.linkErr}}));
        } else {
            ASSERT_TRUE(InstallSyscallFilter({{SYS_renameat2, EINVAL, RENAME_EXCHANGE, 4}}));
        }
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        // A first line makes the active file, which the poller then watches.
        CallSink(VortanRunFileLog, "m", 3, "start");
        g_maxLogSize = kLinesPerFile * 30;
        g_maxLogFileNum = 1000;
        fflush(stdout);
        pid_t poller = fork();
        if (poller == 0) {
            struct stat st;
            while (!poll->stop.load()) {
                poll->looks.fetch_add(1);
                if (lstat(path.c_str(), &st) != 0) {
                    poll->vacant.fetch_add(1);
                }
            }
            _exit(0);
        }
        RunInProcesses(kWriters, [](int w) {
            for (int i = 0; i < kLinesEach; ++i) {
                CallSink(VortanRunFileLog, "m", 3, "w%d %03d", w, i);
            }
        });
        poll->stop.store(true);
        int status = 0;
        EXPECT_EQ(waitpid(poller, &status, 0), poller);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::multiset<std::string> lines;
    const std::vector<std::string> names = ListDir(dir.path());
    for (const std::string &name : names) {
        for (const std::string &line : LinesOf(dir / name)) {
            lines.insert(line.substr(line.rfind('[')));
        }
    }
    std::multiset<std::string> expected{"[start]\n"};
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kLinesEach; ++i) {
            char end[32];
            snprintf(end, sizeof end, "[w%d %03d]\n", w, i);
            expected.insert(end);
        }
    }
    EXPECT_EQ(lines, expected);
    // Every line past the first few of a file rotates it: many rotations.
    EXPECT_GT(names.size(), static_cast<size_t>(kWriters * kLinesEach / kLinesPerFile / 2));
    EXPECT_GT(poll->looks.load(), 0);
    if (c.neverVacant) {
        EXPECT_EQ(poll->vacant.load(), 0) << "of " << poll->looks.load() << " looks";
    }
    // Each rotated file has the one name of its own.
    for (const std::string &name : names) {
        struct stat st;
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << name;
    }
    munmap(shared, sizeof(Poll));
}

// Where links are refused too, the full file is renamed away before the
// fresh one is made, as on a file system that has neither.
INSTANTIATE_TEST_SUITE_P(FileSystems, NoExchangeTest,
                         ::testing::Values(NoExchangeCase{"WithHardLinks", 0, true},
                                           NoExchangeCase{"WithoutHardLinks", EPERM, false}),
                         tavo::test::RowName());

struct SecondNameCase {
    const char *name;
    const char *secondName;  // of the active file, in the log's directory
    bool lineArrives;
};

class SecondNameTest : public ::testing::TestWithParam<SecondNameCase> {};

// A rotation that died between its link and its rename leaves the full file
// at the active name with a rotated name too: the next writer finishes the
// rotation and writes into a fresh file. Any other second name is refused,
// as a hard link to the file always was.
TEST_P(SecondNameTest, NextLineAfterTheFullFileKeptTwoNames) {
    const SecondNameCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "app.log";
    WriteLogFile(path, "full\n");
    ASSERT_EQ(link(path.c_str(), (dir / c.secondName).c_str()), 0);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        CallSink(VortanRunFileLog, "m", 3, "next");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / c.secondName), "full\n");
    struct stat st;
    ASSERT_EQ(lstat((dir / c.secondName).c_str(), &st), 0);
    if (c.lineArrives) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(ReadFile(path), std::string(tavo::test::kStamp) + "[INFO] [m] [next]\n");
    } else {
        EXPECT_EQ(r.out, "Please check the folder owner!\nCheck Legality failed.\n");
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(ReadFile(path), "full\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SecondNameTest,
    ::testing::Values(SecondNameCase{"RotatedName", "app.2024-03-05-07-08-09.log", true},
                      SecondNameCase{"RotatedNameWithSequence",
                                     "app.2024-03-05-07-08-09_000003.log", true},
                      SecondNameCase{"AnotherName", "copy.log", false}),
    tavo::test::RowName());

}  // namespace
