// SPDX-License-Identifier: MIT
// A writer killed inside its write (SIGKILL, the OOM killer, exit() in
// another thread) leaves the start of a line at the end of the file; the
// kernel stops such a write between two pages of the file. The next writer
// must not glue its line onto that start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace {

using tavo::test::BeforeNthCall;
using tavo::test::Call;
using tavo::test::ChannelFiles;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteLogFile;

size_t Page() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Whole lines of the file before the death, to exactly size bytes.
std::string OldLines(size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        std::string line = "old line " + std::to_string(n) + std::string(40, '.') + "\n";
        if (text.size() + line.size() + 12 > size) {
            line = std::string(size - text.size() - 1, '-') + "\n";
        }
        text += line;
    }
    return text;
}

// As the kernel does when the writer gets a fatal signal: what lies before
// the next page boundary of the file is written, then the writer dies.
ssize_t DieAtPageBoundary(int fd, const struct iovec *lines, int count) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    size_t room = Page() - static_cast<size_t>(st.st_size) % Page();
    std::vector<struct iovec> cut;
    for (int i = 0; i < count && room > 0; ++i) {
        struct iovec part = lines[i];
        part.iov_len = part.iov_len < room ? part.iov_len : room;
        room -= part.iov_len;
        cut.push_back(part);
    }
    if (room > 0) {
        return tavo::test::RealWritev(fd, lines, count);
    }
    (void)tavo::test::RealWritev(fd, cut.data(), static_cast<int>(cut.size()));
    raise(SIGKILL);
    return -1;
}

ssize_t DieAtPageBoundaryAlone(int fd, const void *data, size_t len) {
    struct iovec line = {const_cast<void *>(data), len};
    return DieAtPageBoundary(fd, &line, 1);
}

std::string Message(int t) {
    return "line " + std::to_string(t) + " of the dying writer " + std::string(60, '=');
}

std::string Line(const std::string &message) {
    return std::string(kStamp) + "[INFO] [VORTAN] [" + message + "]\n";
}

enum class Verdict { kCut, kNone, kEnded };

struct DeathCase {
    const char *name;
    int threads;      // writers of the dying process; 0: nobody dies
    size_t room;      // what the file's first page has left before
    bool lineEnds;    // whether the old text is whole lines
    Verdict verdict;  // what the next writer does about the end
};

class DeadWriterTest : public ::testing::TestWithParam<DeathCase> {};

TEST_P(DeadWriterTest, NextLineStartsOnALineOfItsOwn) {
    const DeathCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    std::string old = OldLines(Page() - c.room);
    if (!c.lineEnds) {
        old = std::string(old.size(), 'x');
    }
    WriteLogFile(files.run, old);
    auto start = [&] {
        FixClock();
        InitChannels(files);
        g_logWrapper.runLogFunc = VortanRunFileLog;
    };
    if (c.threads > 0) {
        auto dying = RunInChild([&] {
            start();
            tavo::test::g_fakeWritev = DieAtPageBoundary;
            tavo::test::g_fakeWrite = DieAtPageBoundaryAlone;
            // The first writer waits before its lock while the others queue
            // behind it, so that they make one batch.
            BeforeNthCall wait(Call::Fcntl, 1, [] { usleep(200 * 1000); });
            std::vector<std::thread> writers;
            for (int t = 0; t < c.threads; ++t) {
                writers.emplace_back([t] { LogMsg(TAVO_LOG_INFO, "%s", Message(t).c_str()); });
            }
            for (std::thread &w : writers) {
                w.join();
            }
        });
        ASSERT_EQ(dying.status, 128 + SIGKILL) << dying.out;
    }
    const std::string torn = ReadFile(files.run);
    ASSERT_EQ(torn.size() % Page(), 0u);
    const size_t whole = torn.rfind('\n') + 1;
    ASSERT_EQ(whole < torn.size(), c.verdict != Verdict::kNone) << "no line was cut";

    auto next = RunInChild([&] {
        start();
        LogMsg(TAVO_LOG_INFO, "the next line");
    });
    ASSERT_EQ(next.status, 0) << next.out;
    const std::string text = ReadFile(files.run);
    switch (c.verdict) {
        case Verdict::kCut:
            EXPECT_EQ(next.out, "Removed the last " + std::to_string(torn.size() - whole) +
                                    " bytes of the log file: a line that its writer died while "
                                    "writing.\n");
            EXPECT_EQ(text, torn.substr(0, whole) + Line("the next line"));
            break;
        case Verdict::kNone:
            EXPECT_EQ(next.out, "");
            EXPECT_EQ(text, torn + Line("the next line"));
            break;
        case Verdict::kEnded:
            // Text that is no line of the writer's is kept, and ended.
            EXPECT_EQ(next.out,
                      "Ended a line at the end of the log file that its writer died while "
                      "writing.\n");
            EXPECT_EQ(text, torn + "\n" + Line("the next line"));
            break;
    }
    // What the dying writer got in before its death are whole lines.
    ASSERT_GE(text.size(), old.size());
    if (c.lineEnds) {
        EXPECT_EQ(text.substr(0, old.size()), old);
        size_t at = old.size();
        int ofTheBatch = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at) + 1;
            std::string line = text.substr(at, end - at);
            bool known = line == Line("the next line");
            for (int t = 0; t < c.threads && !known; ++t) {
                known = line == Line(Message(t));
                ofTheBatch += known ? 1 : 0;
            }
            EXPECT_TRUE(known) << "not a whole line: " << line;
            at = end;
        }
        // A batch dies in its middle, a line alone in itself.
        EXPECT_EQ(ofTheBatch > 1, c.threads > 1) << ofTheBatch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, DeadWriterTest,
    ::testing::Values(DeathCase{"LineAlone", 1, 40, true, Verdict::kCut},
                      DeathCase{"LargeBatch", 64, 3000, true, Verdict::kCut},
                      DeathCase{"PageOfWholeLines", 0, 0, true, Verdict::kNone},
                      DeathCase{"PageWithoutALineEnd", 0, 0, false, Verdict::kEnded}),
    tavo::test::RowName());

}  // namespace
