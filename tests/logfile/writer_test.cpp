// SPDX-License-Identifier: MIT
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "logfile/logfile_fixture.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;

// Must stay above kRoom, which reads its size while the globals here are initialised in order of
// definition. The fixed stamp takes 22 characters and "[INFO] [tessar] [" another 17, so the
// header is 39 long.
const std::string kInfoHeader = std::string(kStamp) + "[INFO] [tessar] [";

// The last three members have defaults, so a row gives them only for printed output, another level
// or another module. The rows are positional: one that sets the level has to give out first, even
// as "".
struct LineCase {
    const char *name;
    std::string message;
    // A line that cannot be built still leaves a trace here: its "[LOG] ..." failure text goes to
    // the file in its place, not to standard output.
    std::string written;  // the file's content afterwards
    std::string out = "";
    int level = 3;
    std::string module = "tessar";
};

std::string Filler(size_t len) {
    return std::string(len, 'm');
}

class WriterLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(WriterLineTest, WritesTheLineOrItsFailureText) {
    const LineCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        // Counted after InitChannels, so the comparison covers just what the log call itself opens
        // and fails to close.
        int fds = tavo::test::OpenDescriptorCount();
        // The message is an argument of "%s", so an empty one formats to zero characters, which
        // counts as a formatting failure. A lone "\n" formats to one character and is stripped
        // only afterwards, which gives an empty pair of brackets instead.
        CallSink(VortanRunFileLog, c.module.c_str(), c.level, "%s", c.message.c_str());
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(files.run), c.written);
}

// The room a message has on an INFO line of module tessar: the whole line,
// "]\n" included, is at most 511 characters.
const size_t kRoom = 511 - 2 - kInfoHeader.size();

// With kRoom = 511 - 2 - 39 = 470 the rows cross the limits one character at a time. 470 makes a
// line of 511 and fits. 471 would need 512, and 472 fills all 511 before the end is added, so both
// fail at the "]". 473 no longer fits behind the header and fails in the formatting. A module of
// 490 is too long in the header alone: 22 + 8 + 490 + 3 = 523 at INFO.
INSTANTIATE_TEST_SUITE_P(
    Lines, WriterLineTest,
    ::testing::Values(
        LineCase{"Plain", "Load config ok", kInfoHeader + "Load config ok]\n"},
        LineCase{"TrailingLineFeedsRemoved", "Load config ok\n\n\n",
                 kInfoHeader + "Load config ok]\n"},
        LineCase{"InnerLineFeedEscaped", "two\nlines", kInfoHeader + "two#012lines]\n"},
        LineCase{"CarriageReturnEscaped", "dos\r\n", kInfoHeader + "dos#015]\n"},
        LineCase{"OnlyALineFeed", "\n", kInfoHeader + "]\n"},
        LineCase{"Empty", "", "[LOG] Failed to vsprintf_s.\n"},
        LineCase{"LongestThatFits", Filler(kRoom), kInfoHeader + Filler(kRoom) + "]\n"},
        LineCase{"NoRoomForTheEnd", Filler(kRoom + 1), "[LOG] Failed to add String: ']'.\n"},
        LineCase{"NoRoomForTheEndOrItsNul", Filler(kRoom + 2),
                 "[LOG] Failed to add String: ']'.\n"},
        // Line feeds go before the room is measured.
        LineCase{"FitsOnceTheLineFeedIsGone", Filler(kRoom) + "\n",
                 kInfoHeader + Filler(kRoom) + "]\n"},
        LineCase{"TooLongForTheBuffer", Filler(kRoom + 3), "[LOG] Failed to vsprintf_s.\n"},
        LineCase{"HeaderTooLong", "x", "[LOG] Failed to sprintf_s.\n", "", 3, Filler(490)},
        LineCase{"HeaderTooLongAtUnsupportedLevel", "x", "[LOG] Failed to sprintf_s.\n",
                 "Unsupported log level.\n", 7, Filler(490)},
        LineCase{"Critical", "x", std::string(kStamp) + "[CRITICAL] [tessar] [x]\n", "", 0},
        LineCase{"Debug", "x", std::string(kStamp) + "[DEBUG] [tessar] [x]\n", "", 4},
        LineCase{"LevelAboveDebug", "x", std::string(kStamp) + "[UnKnown] [tessar] [x]\n",
                 "Unsupported log level.\n", 7},
        LineCase{"NegativeLevel", "x", std::string(kStamp) + "[UnKnown] [tessar] [x]\n",
                 "Unsupported log level.\n", -1}),
    tavo::test::RowName());

TEST(Writer, EachChannelWritesItsOwnFile) {
    TempDir dir;
    ChannelFiles files(dir);
    std::string identity;
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        // Before the identity is filled, operation lines carry none.
        CallSink(VortanOpFileLog, "BRINDEL", 1, "Delete entry %d", 6);
        // Has to stay between the two operation lines: entry 6 is expected without the identity
        // and entry 7 with it. The run and security lines below are expected without it although
        // it is filled by then.
        InitOpLogId();
        CallSink(VortanRunFileLog, "tessar", 3, "Load config %s", "ok");
        CallSink(VortanSecFileLog, "tessar", 2, "Login refused");
        CallSink(VortanOpFileLog, "BRINDEL", 1, "Delete entry %d", 7);
        // The identity is filled in the child's memory, so printing it is how the parent learns
        // it. Anything else printed in this child would become part of id and break the match for
        // entry 7.
        printf("%s", GetOpLogId());
    });
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string id = r.out;
    // With an empty id the comparison of the operation file would pass even if entry 7 carried no
    // identity.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[INFO] [tessar] [Load config ok]\n");
    EXPECT_EQ(ReadFile(files.sec), std::string(kStamp) + "[WARN] [tessar] [Login refused]\n");
    EXPECT_EQ(ReadFile(files.op), std::string(kStamp) + "[ERROR] [BRINDEL] [Delete entry 6]\n" +
                                      kStamp + "[ERROR] " + id + "[BRINDEL] [Delete entry 7]\n");
    // The test creates no file beforehand, so this is the mode the library gives a file of its
    // own: readable and writable by the owner only.
    EXPECT_EQ(tavo::test::ModeOf(files.run), 0600u);
}

TEST(Writer, AppendsToWhatTheFileHolds) {
    TempDir dir;
    ChannelFiles files(dir);
    // The content ends in a line feed because the writer appends right behind what is there and
    // adds no line feed in front of its own line.
    tavo::test::WriteLogFile(files.run, "earlier\n");
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        CallSink(VortanRunFileLog, "tessar", 3, "later");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(files.run), "earlier\n" + kInfoHeader + "later]\n");
}

TEST(Writer, BeforeInitialisationWritesNothing) {
    TempDir dir;
    auto r = RunInChild([&] {
        // The working directory is changed in the child only. From inside the empty directory, a
        // file opened under a relative name would show up in the listing below.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        CallSink(VortanRunFileLog, "VORTAN", 3, "lost");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Input path length is invalid.\n"
              "The path does not exist or the soft link exists.\n");
    EXPECT_TRUE(tavo::test::ListDir(dir.path()).empty());
}

TEST(Writer, FailureTextWithoutLineEndRunsIntoTheNextLine) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FixClock();
        // Fails the first conversion only, so the second line gets its stamp. The failure text
        // replaces the whole first line, header included.
        FailCall(Call::Localtime, 1, EOVERFLOW);
        CallSink(VortanRunFileLog, "tessar", 3, "lost");
        CallSink(VortanRunFileLog, "tessar", 3, "next");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(files.run), "[LOG] Failed to localtime_r." + kInfoHeader + "next]\n");
}

// Failures around the line: what is printed, what the file holds, and that
// nothing stays open or locked afterwards.
struct FaultCase {
    const char *name;
    Call call;
    // Counted from 1: for Fcntl the first call of a line takes the record lock and the second
    // releases it.
    int nth;
    // The errno the failing call reports. Messages that print it show the number, such as 12 for
    // ENOMEM.
    int err;
    std::string out;
    std::string written;  // what the failing call left in the file
};

class WriterFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Both lines have to run in the same child: a mutex or descriptor left behind by the failed one
// would vanish with its process, and the second line would prove nothing.
TEST_P(WriterFaultTest, CleansUpWhateverFails) {
    const FaultCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        int fds = tavo::test::OpenDescriptorCount();
        {
            FaultScope faults;
            FixClock();
            FailCall(c.call, c.nth, c.err);
            CallSink(VortanRunFileLog, "tessar", 3, "line");
        }
        FixClock();  // the scope took the fake clock with the faults
        EXPECT_EQ(tavo::test::OpenDescriptorCount(), fds);
        // The mutex is free again and the file unlocked: the next line goes.
        CallSink(VortanRunFileLog, "tessar", 3, "after");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    std::string after = kInfoHeader + "after]\n";
    EXPECT_EQ(ReadFile(files.run), c.written + after);
}

// A failed call need not lose the line: ClockMutexRefused and UnlockRefused still expect it whole,
// the latter because the unlock follows the write. MutexRefused and ShortStreamWrite lose it
// without printing anything.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriterFaultTest,
    ::testing::Values(
        // The first lock of a line guards the clock and may fail unharmed.
        FaultCase{"ClockMutexRefused", Call::MutexLock, 1, EINVAL, "", kInfoHeader + "line]\n"},
        FaultCase{"MutexRefused", Call::MutexLock, 2, EINVAL, "", ""},
        FaultCase{"StreamRefused", Call::Fopencookie, 1, ENOMEM,
                  "Fdopen file failed, errno = 12.\n", ""},
        FaultCase{"LockRefused", Call::Fcntl, 1, ENOLCK, "Failed to get log file lock.\n", ""},
        FaultCase{"UnlockRefused", Call::Fcntl, 2, ENOLCK, "Failed to put log file lock.\n",
                  kInfoHeader + "line]\n"},
        FaultCase{"NoTime", Call::Time, 1, EFAULT, "Failed to get the time.\n", ""},
        FaultCase{"NoLocalTime", Call::Localtime, 1, EOVERFLOW, "", "[LOG] Failed to localtime_r."},
        // The opened file cannot be checked, so it is refused.
        FaultCase{"StatusUnreadable", Call::Fstat, 1, EIO,
                  "failed to get file information!\nCheck Legality failed.\n", ""},
        FaultCase{"ShortStreamWrite", Call::Fwrite, 1, EIO, "", ""},
        FaultCase{"ShortSystemWrite", Call::Write, 1, ENOSPC,
                  "Failed to write the log file, the line is lost. errno = 28\n", ""}),
    tavo::test::RowName());

// A write cut short by a full disk leaves nothing of its line behind, so the
// next line, from this process or any other, starts a line of its own.
struct CutCase {
    const char *name;
    bool cutBackFails;
    std::string out;
    std::string left;  // what the cut line leaves in the file
};

class WriterCutLineTest : public ::testing::TestWithParam<CutCase> {};

// Global because HalfThenFull has no other place to keep its count between calls. The test sets it
// in the child, so no count carries over from one case to the next.
int g_writesBeforeFull = 0;

// Takes the first half of what it is given, then reports the disk full.
ssize_t HalfThenFull(int fd, const void *data, size_t len) {
    // Starting from 1, the first call sees 1 and writes half; the next sees 0 and fails, as do
    // later ones while the count runs below zero.
    if (g_writesBeforeFull-- > 0) {
        return tavo::test::RealWrite(fd, data, len / 2);
    }
    errno = ENOSPC;
    return -1;
}

// The line "cut" is 39 + 5 = 44 characters, so 22 reach the file before the write of the rest
// fails. The writer then truncates the file back to the end of "earlier\n". If that is refused
// too, those 22 characters, exactly the stamp, stay and the next line follows them directly.
TEST_P(WriterCutLineTest, LeavesOnlyWholeLines) {
    const CutCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    tavo::test::WriteLogFile(files.run, "earlier\n");
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        {
            FaultScope faults;
            FixClock();
            if (c.cutBackFails) {
                FailCall(Call::Ftruncate, 1, EIO);
            }
            g_writesBeforeFull = 1;
            tavo::test::g_fakeWrite = HalfThenFull;
            CallSink(VortanRunFileLog, "tessar", 3, "cut");
        }
        FixClock();
        CallSink(VortanRunFileLog, "tessar", 3, "next");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(files.run), "earlier\n" + c.left + kInfoHeader + "next]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, WriterCutLineTest,
    ::testing::Values(CutCase{"CutBack", false,
                              "Failed to write the log file, the line is lost. errno = 28\n", ""},
                      // Nothing more can be done then; at least it is said.
                      CutCase{"CutBackRefused", true,
                              "Failed to write the log file, the line is lost. errno = 28\n"
                              "Failed to remove the cut line from the log file. errno = 5\n",
                              (kInfoHeader + "cut]\n").substr(0, (kInfoHeader.size() + 5) / 2)}),
    tavo::test::RowName());

// The same through the kernel: a file size limit cuts the write at the
// limit (the host ignores SIGXFSZ, or it would be killed).
TEST(Writer, FileSizeLimitCutsNoLine) {
    TempDir dir;
    ChannelFiles files(dir);
    const std::string earlier(1000, 'e');
    tavo::test::WriteLogFile(files.run, earlier + "\n");
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        signal(SIGXFSZ, SIG_IGN);
        // The file holds 1000 + 1 bytes, so 20 bytes of the line fit before the kernel refuses
        // more with EFBIG, the 27 in the message. Only the soft limit is lowered; the hard one
        // stays unlimited so that the soft one can be raised again below.
        struct rlimit limit = {1001 + 20, RLIM_INFINITY};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        CallSink(VortanRunFileLog, "tessar", 3, "beyond the limit");
        limit.rlim_cur = RLIM_INFINITY;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        CallSink(VortanRunFileLog, "tessar", 3, "next");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to write the log file, the line is lost. errno = 27\n");
    EXPECT_EQ(ReadFile(files.run), earlier + "\n" + kInfoHeader + "next]\n");
}

// The file is opened before the time is read, so a failure there leaves it behind, empty. The
// clock is not fixed because no stamp gets written.
TEST(Writer, TimeFailureStillCreatesTheFile) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FailCall(Call::Time, 1, EFAULT);
        CallSink(VortanSecFileLog, "tessar", 3, "line");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to get the time.\n");
    // The run and operation files are absent: a channel's file appears with its first line, not
    // when the channels are initialised.
    EXPECT_EQ(tavo::test::ListDir(dir.path()), std::vector<std::string>{"security.log"});
    EXPECT_EQ(ReadFile(files.sec), "");
}

}  // namespace
