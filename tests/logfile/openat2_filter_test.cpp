// SPDX-License-Identifier: MIT
// A seccomp filter that refuses openat2 (a service manager's system call
// filter, a container runtime older than the call) answers EPERM or EACCES
// where a kernel without it answers ENOSYS. Either way every line of every
// channel, through its rotations, still reaches its file, and nothing is
// said about it.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <string>
#include <utility>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"
#include "support/syscall_filter.h"

namespace {

using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::InstallSyscallFilter;
using tavo::test::LinesOf;
using tavo::test::ListDir;
using tavo::test::PrintTo;
using tavo::test::RunInChild;
using tavo::test::SyscallFiltersWork;
using tavo::test::TempDir;

struct RefusalCase {
    const char *name;
    int err;
};

class Openat2RefusedTest : public ::testing::TestWithParam<RefusalCase> {};

constexpr int kLines = 40;
constexpr size_t kLinesPerFile = 6;

// Every line of the channel whose files begin with stem, in all of its files.
std::vector<std::string> ChannelLines(const TempDir &dir, const std::string &stem) {
    std::vector<std::string> lines;
    for (const std::string &name : ListDir(dir.path())) {
        if (name.compare(0, stem.size() + 1, stem + ".") == 0) {
            for (std::string &line : LinesOf(dir / name)) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

TEST_P(Openat2RefusedTest, EveryLineOfEveryChannelArrivesThroughItsRotations) {
    if (!SyscallFiltersWork()) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    const RefusalCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_TRUE(InstallSyscallFilter({{SYS_openat2, c.err}}));
        InitChannels(files);
        // A line here is 41 or 42 bytes: a few to a file, many rotations.
        g_maxLogSize = kLinesPerFile * 42;
        g_maxLogFileNum = 100;
        for (int i = 0; i < kLines; ++i) {
            CallSink(VortanRunFileLog, "m", 3, "run %02d", i);
            CallSink(VortanSecFileLog, "m", 3, "sec %02d", i);
            CallSink(VortanOpFileLog, "m", 3, "op %02d", i);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // Rotated names sort before the active one, oldest first.
    for (auto [stem, message] :
         {std::pair{"run", "run"}, {"security", "sec"}, {"operation", "op"}}) {
        std::vector<std::string> lines = ChannelLines(dir, stem);
        ASSERT_EQ(lines.size(), static_cast<size_t>(kLines)) << stem;
        for (int i = 0; i < kLines; ++i) {
            char end[32];
            snprintf(end, sizeof end, "[%s %02d]\n", message, i);
            EXPECT_TRUE(lines[i].ends_with(end)) << lines[i];
        }
    }
    EXPECT_GT(ListDir(dir.path()).size(), 3 * (kLines / kLinesPerFile));
}

INSTANTIATE_TEST_SUITE_P(Answers, Openat2RefusedTest,
                         ::testing::Values(RefusalCase{"EPERM", EPERM},
                                           RefusalCase{"EACCES", EACCES},
                                           RefusalCase{"ENOSYS", ENOSYS}),
                         tavo::test::RowName());

}  // namespace
