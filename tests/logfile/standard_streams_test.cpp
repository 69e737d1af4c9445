// SPDX-License-Identifier: MIT
// A host that runs with standard input, output or error closed. Whatever
// the library opens would take the lowest free number, and then whatever is
// printed on standard output, the library's own messages among it, would
// land in that file: so no descriptor of the library is ever 0, 1 or 2.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::FixClock;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

struct ClosedCase {
    const char *name;
    std::vector<int> closed;
};

std::vector<int> g_closed;
bool g_taken = false;

// Before every call of the library's that can be watched: a descriptor at a
// closed standard number is the library's. The duplication that moves one
// away is itself such a call, and comes right after the open.
void WatchClosedDescriptors(Call call) {
    if (call == Call::Fcntl) {
        return;
    }
    for (int fd : g_closed) {
        if (fcntl(fd, F_GETFD) != -1) {
            g_taken = true;
        }
    }
}

class StandardStreamsTest : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(StandardStreamsTest, NoDescriptorOfTheLibraryTakesAClosedOne) {
    const ClosedCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "app.log";
    std::string conf = dir / "tessar.conf";
    WriteFile(conf, "[TESSAR_LOG]\nMaxLogSize=4096\n");
    WriteFile(dir / "app.2020-01-01-00-00-00.log", "old\n");
    auto r = RunInChild([&] {
        FixClock();
        // Each message reaches the descriptor at once, as it would from a
        // host that flushes, rather than when the buffer fills.
        setvbuf(stdout, nullptr, _IONBF, 0);
        const int out = dup(STDOUT_FILENO);
        g_closed = c.closed;
        for (int fd : c.closed) {
            close(fd);
        }
        bool initialised = VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()) == TAVO_OK;
        tavo::test::g_beforeCall = WatchClosedDescriptors;
        // Each line prints "Unsupported log level." while its file is
        // open; the second one rotates, and retention removes the old file.
        g_maxLogSize = 60;
        g_maxLogFileNum = 1;
        CallSink(VortanRunFileLog, "m", 7, "first");
        CallSink(VortanRunFileLog, "m", 7, "second");
        FILE *file = LogFopenWrapper(conf.c_str(), "r");
        const int confFd = file != nullptr ? fileno(file) : -1;
        CloseLogFile(&file);
        tavo::test::g_beforeCall = nullptr;
        std::vector<bool> stillClosed;
        for (int fd : c.closed) {
            stillClosed.push_back(fcntl(fd, F_GETFD) == -1 && errno == EBADF);
        }
        // Back to where the parent reads, for what is said from here on.
        dup2(out, STDOUT_FILENO);
        EXPECT_TRUE(initialised);
        EXPECT_FALSE(g_taken);
        EXPECT_GT(confFd, STDERR_FILENO);
        for (size_t i = 0; i < stillClosed.size(); ++i) {
            EXPECT_TRUE(stillClosed[i]) << "descriptor " << c.closed[i] << " left open";
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string line = std::string(kStamp) + "[UnKnown] [m] [";
    EXPECT_EQ(ReadFile(path), line + "second]\n");
    EXPECT_EQ(ReadFile(dir / "app.2024-03-05-07-08-09.log"), line + "first]\n");
    EXPECT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"app.2024-03-05-07-08-09.log", "app.log", "tessar.conf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StandardStreamsTest,
    ::testing::Values(ClosedCase{"StandardOutput", {STDOUT_FILENO}},
                      ClosedCase{"AllThree", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
    tavo::test::RowName());

}  // namespace
