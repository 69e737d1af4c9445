// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logfile/held_file.h"
#include "logfile/logfile_fixture.h"
#include "logfile/rotation.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::ChannelFiles;
using tavo::test::ClearFaults;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::LockedByAnotherProcess;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;
using tavo::test::WriteLogFile;
using Names = std::vector<std::string>;

constexpr char kRotated[] = "run.2024-03-05-07-08-09.log";

// "[stamp] [INFO] [m] [n]\n" is 32 bytes for a one-digit n.
std::string Line(int n) {
    return std::string(kStamp) + "[INFO] [m] [" + std::to_string(n) + "]\n";
}

void Log(int n) {
    CallSink(VortanRunFileLog, "m", 3, "%d", n);
}

TEST(Rotation, FileMayReachTheLimitExactly) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = 2 * Line(1).size();
        Log(1);
        Log(2);
        EXPECT_EQ(ListDir(dir.path()), Names{"run.log"});
        Log(3);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{kRotated, "run.log"}));
    EXPECT_EQ(ReadFile(dir / kRotated), Line(1) + Line(2));
    EXPECT_EQ(ReadFile(files.run), Line(3));
    EXPECT_EQ(ModeOf(dir / kRotated), 0400u);
    EXPECT_EQ(ModeOf(files.run), 0600u);
}

TEST(Rotation, KeepsOnlyTheNewestRotatedFilesOfThatLog) {
    TempDir dir;
    std::string path = dir / "tessar_run.log";
    WriteLogFile(path, std::string(100, 'x'));
    for (const char *name :
         {"tessar_run.2024-03-01-10-00-00.log", "tessar_run.2024-03-02-10-00-00.log",
          "tessar_security.log", "tessar_run.log.bak", "other.log"}) {
        WriteFile(dir / name, "old\n");
    }
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        g_maxLogSize = 100;
        g_maxLogFileNum = 2;
        Log(1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{"other.log", "tessar_run.2024-03-02-10-00-00.log",
                                          "tessar_run.2024-03-05-07-08-09.log", "tessar_run.log",
                                          "tessar_run.log.bak", "tessar_security.log"}));
    EXPECT_EQ(ReadFile(path), Line(1));
}

// A line longer than a host-set limit still lands whole in the new file.
TEST(Rotation, LineLongerThanTheLimitGoesIntoTheNewFile) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = 10;
        Log(1);
        Log(2);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / kRotated), "");
    EXPECT_EQ(ReadFile(files.run), Line(2));
}

TEST(Rotation, FailureTextTakesPartInRotation) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, std::string(20, 'x'));
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FixClock();
        g_maxLogSize = 40;
        FailCall(Call::Localtime, 1, EOVERFLOW);
        Log(1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / kRotated), std::string(20, 'x'));
    EXPECT_EQ(ReadFile(files.run), "[LOG] Failed to localtime_r.");
}

// Within one second every rotation needs a name of its own that sorts after
// all rotated files already there, or retention deletes the newest first.
TEST(Rotation, ManyRotationsInOneSecondKeepTimeOrder) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = Line(1).size();
        for (int n = 1; n <= 4; ++n) {
            Log(n);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    Names expected{kRotated, "run.2024-03-05-07-08-09_000001.log",
                   "run.2024-03-05-07-08-09_000002.log", "run.log"};
    ASSERT_EQ(ListDir(dir.path()), expected);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(ReadFile(dir / expected[n - 1]), Line(n)) << expected[n - 1];
    }
}

// Other processes may fill the fresh file between its creation and this
// process's lock on it. The hook plays such a process: once the rotation
// has renamed the full file and created the fresh one, it appends lines of
// its own just before the lock is taken.
std::string g_fillOnLock;
int g_fillStep = 0;

void FillFreshFileBeforeItsLock(Call call) {
    if (g_fillOnLock.empty()) {
        return;
    }
    if ((g_fillStep == 0 && call == Call::Renameat2) || (g_fillStep == 1 && call == Call::Open)) {
        ++g_fillStep;
    } else if (g_fillStep == 2 && call == Call::Fcntl) {
        WriteFile(g_fillOnLock, ReadFile(g_fillOnLock) + Line(7) + Line(8));
        g_fillOnLock.clear();
    }
}

// On a file system that cannot exchange two names, where the fresh file is
// made only after the full one has been renamed away.
TEST(Rotation, FreshFileFilledByAnotherProcessIsRotatedInItsTurn) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        InitChannels(files);
        g_maxLogSize = 2 * Line(1).size();
        Log(1);
        Log(2);
        // Neither an exchange nor a hard link: the full file is renamed away
        // before the fresh one is made.
        FailCall(Call::Renameat2, 1, EINVAL);
        FailCall(Call::Linkat, 1, EPERM);
        g_fillOnLock = files.run;
        tavo::test::g_beforeCall = FillFreshFileBeforeItsLock;
        Log(3);
        tavo::test::g_beforeCall = nullptr;
        EXPECT_TRUE(g_fillOnLock.empty()) << "the fresh file was never locked";
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    Names expected{kRotated, "run.2024-03-05-07-08-09_000001.log", "run.log"};
    ASSERT_EQ(ListDir(dir.path()), expected);
    EXPECT_EQ(ReadFile(dir / expected[0]), Line(1) + Line(2));
    EXPECT_EQ(ReadFile(dir / expected[1]), Line(7) + Line(8));
    EXPECT_EQ(ReadFile(files.run), Line(3));
}

TEST(Rotation, NameFreedByRetentionDoesNotComeBack) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = Line(1).size();
        g_maxLogFileNum = 1;
        for (int n = 1; n <= 6; ++n) {
            Log(n);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(ListDir(dir.path()), (Names{"run.2024-03-05-07-08-09_000004.log", "run.log"}));
    EXPECT_EQ(ReadFile(dir / "run.2024-03-05-07-08-09_000004.log"), Line(5));
    EXPECT_EQ(ReadFile(files.run), Line(6));
}

TEST(Rotation, NeverReplacesAFileOfTheSameName) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteFile(dir / kRotated, "someone else's\n");
    WriteLogFile(files.run, std::string(40, 'x'));
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = 40;
        Log(1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / kRotated), "someone else's\n");
    EXPECT_EQ(ReadFile(dir / "run.2024-03-05-07-08-09_000001.log"), std::string(40, 'x'));
    EXPECT_EQ(ReadFile(files.run), Line(1));
}

struct NameCase {
    const char *name;
    Names present;       // rotated files of this second already there
    int renameFailures;  // renames refused with EEXIST, as when another process wins
    int result;
    std::string rotatedTo;
};

class RotatedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RotatedNameTest, PicksANameAfterEveryRotatedFileOfTheSecond) {
    const NameCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "run.log";
    WriteLogFile(path, "full\n");
    for (const std::string &n : c.present) {
        WriteFile(dir / n, "other\n");
    }
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        if (c.renameFailures > 0) {
            // The first rename gives the fresh file the active name.
            FailCall(Call::Renameat2, 2, EEXIST);
        }
        EXPECT_EQ(tavo::RotateLogFile(file, path.c_str()), c.result);
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.result == 0 ? "" : "Failed to rename.\n");
    for (const std::string &n : c.present) {
        EXPECT_EQ(ReadFile(dir / n), "other\n") << n;
    }
    if (c.result == 0) {
        EXPECT_EQ(ReadFile(dir / c.rotatedTo), "full\n");
    } else {
        EXPECT_EQ(ReadFile(path), "full\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RotatedNameTest,
    ::testing::Values(
        NameCase{"FirstOfTheSecond", {}, 0, 0, kRotated},
        NameCase{
            "EarlierSecondDoesNotCount", {"run.2024-03-05-07-08-08_000005.log"}, 0, 0, kRotated},
        NameCase{"AfterTheHighest",
                 {kRotated, "run.2024-03-05-07-08-09_000002.log"},
                 0,
                 0,
                 "run.2024-03-05-07-08-09_000003.log"},
        NameCase{"PlainNameFreedMeanwhile",
                 {"run.2024-03-05-07-08-09_000007.log"},
                 0,
                 0,
                 "run.2024-03-05-07-08-09_000008.log"},
        NameCase{"LostARaceForTheName", {}, 1, 0, kRotated},
        // The clock is behind the newest rotated name: the new file goes
        // after it, not before.
        NameCase{"ClockBehindTheNewestName",
                 {"run.2024-03-05-08-00-00.log", "run.2024-03-04-09-00-00_000003.log"},
                 0,
                 0,
                 "run.2024-03-05-08-00-00_000001.log"},
        NameCase{"LastSequenceOfTheYear",
                 {"run.2024-12-31-23-59-59_999999.log"},
                 0,
                 0,
                 "run.2025-01-01-00-00-00.log"},
        // Every sequence of the second is used: the next second's name.
        NameCase{"SequenceExhausted",
                 {"run.2024-03-05-07-08-09_999999.log"},
                 0,
                 0,
                 "run.2024-03-05-07-08-10.log"},
        // Names that only look like a later rotation of the second are no
        // sequence, however short their tail.
        NameCase{"MalformedTailsDoNotCount",
                 {kRotated, "run.2024-03-05-07-08-09_", "run.2024-03-05-07-08-09_9.log",
                  "run.2024-03-05-07-08-09_00000a.log", "run.2024-03-05-07-08-09_0000009.log"},
                 0,
                 0,
                 "run.2024-03-05-07-08-09_000001.log"}),
    tavo::test::RowName());

// A rotation whose fchmod failed leaves a writable rotated file; the
// retention that follows the rename all the same makes it read-only.
TEST(Rotation, RetentionMakesALeftWritableFileReadOnly) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FixClock();
        g_maxLogSize = Line(1).size();
        Log(1);
        FailCall(Call::Fchmod, 1, EIO);
        Log(2);
        EXPECT_EQ(ModeOf(dir / kRotated), 0400u);
        Log(3);
        Log(4);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Failed to modify the file permission. errno = 5\nFailed to change log name.\n");
    EXPECT_EQ(ReadFile(dir / kRotated), Line(1));
    EXPECT_EQ(ModeOf(dir / kRotated), 0400u);
    EXPECT_EQ(ModeOf(dir / "run.2024-03-05-07-08-09_000001.log"), 0400u);
    EXPECT_EQ(ReadFile(files.run), Line(4));
}

// After the clock steps back, rotated files are named after the newest
// rotated name, so they sort, and are kept, as the newest they are; the
// older, future-dated file goes first.
TEST(Rotation, ClockSteppedBackKeepsTheNewestFiles) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FixClock(tavo::test::kMarch5 + 3600);
        InitChannels(files);
        g_maxLogSize = Line(1).size();
        g_maxLogFileNum = 2;
        Log(1);
        Log(2);
        FixClock(tavo::test::kMarch5);
        Log(3);
        Log(4);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(ListDir(dir.path()), (Names{"run.2024-03-05-08-08-09_000001.log",
                                          "run.2024-03-05-08-08-09_000002.log", "run.log"}));
    EXPECT_EQ(ReadFile(dir / "run.2024-03-05-08-08-09_000001.log"),
              "[2024-03-05-08:08:09] [INFO] [m] [2]\n");
    EXPECT_EQ(ReadFile(dir / "run.2024-03-05-08-08-09_000002.log"), Line(3));
    EXPECT_EQ(ReadFile(files.run), Line(4));
}

// A file system without RENAME_NOREPLACE gets a hard link and an unlink,
// which cannot replace either.
TEST(Rotation, FallsBackToLinkWhereNoReplaceIsUnsupported) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteLogFile(files.run, std::string(40, 'x'));
    auto r = RunInChild([&] {
        InitChannels(files);
        FaultScope faults;
        FixClock();
        g_maxLogSize = 40;
        FailCall(Call::Renameat2, 1, EINVAL);
        Log(1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{kRotated, "run.log"}));
    EXPECT_EQ(ReadFile(dir / kRotated), std::string(40, 'x'));
    EXPECT_EQ(ModeOf(dir / kRotated), 0400u);
    EXPECT_EQ(ReadFile(files.run), Line(1));
}

// Rotation fails on real files: the directory cannot be written by the user
// who owns the log file.
TEST(Rotation, UnwritableDirectoryLosesEveryLineThatWouldPassTheLimit) {
    TempDir dir;
    ChannelFiles files(dir);
    chmod(dir.path().c_str(), 0755);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        // Owned by the user the child becomes, which initialisation refuses.
        WriteLogFile(files.run, std::string(40, 'x'));
        ASSERT_EQ(chown(files.run.c_str(), 65534, 65534), 0);
        tavo::test::DropPrivileges();
        g_maxLogSize = 50;
        Log(1);
        Log(2);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Failed to rename.\nFailed to change log name.\n"
              "Failed to rename.\nFailed to change log name.\n");
    EXPECT_EQ(ReadFile(files.run), std::string(40, 'x'));
}

// ------------------------------------------------------------- RotateLogFile

// Which file the held file is after a failed rotation.
enum class Held { Old, Rotated, Nothing };

struct RotateCase {
    const char *name;
    Call call;
    int nth;
    int err;
    int result;
    std::string out;
    bool renamed;        // the full file now has its rotated name
    mode_t rotatedMode;  // its mode, when renamed
    bool newFileAtPath;  // an (empty) file exists at the path again
    Held held;
    bool locked;  // the held file is still locked
    int inodeBudget = 0;
};

class RotateLogFileTest : public ::testing::TestWithParam<RotateCase> {};

TEST_P(RotateLogFileTest, LeavesWhatItsStepLeaves) {
    const RotateCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "run.log";
    WriteLogFile(path, "full\n");
    chmod(path.c_str(), 0600);
    struct stat original;
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        FailCall(c.call, c.nth, c.err);
        tavo::test::g_inodeBudget = c.inodeBudget;
        EXPECT_EQ(tavo::RotateLogFile(file, path.c_str()), c.result);
        ClearFaults();
        Names names = ListDir(dir.path());
        bool renamed = std::find(names.begin(), names.end(), kRotated) != names.end();
        EXPECT_EQ(renamed, c.renamed);
        if (renamed) {
            EXPECT_EQ(ModeOf(dir / kRotated), c.rotatedMode);
        }
        bool atPath = std::find(names.begin(), names.end(), "run.log") != names.end();
        EXPECT_EQ(atPath, c.newFileAtPath || !c.renamed);
        if (c.held == Held::Nothing) {
            EXPECT_FALSE(file.open());
            return;
        }
        ASSERT_TRUE(file.open());
        struct stat held;
        ASSERT_EQ(fstat(file.fd(), &held), 0);
        EXPECT_EQ(held.st_ino, original.st_ino);
        EXPECT_EQ(LockedByAnotherProcess(renamed ? dir / kRotated : path), c.locked);
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RotateLogFileTest,
    ::testing::Values(RotateCase{"Time", Call::Time, 1, EFAULT, 1, "Failed to get the time.\n",
                                 false, 0, false, Held::Old, true},
                      RotateCase{"LocalTime", Call::Localtime, 1, EOVERFLOW, 1,
                                 "Failed to localtime_r.\n", false, 0, false, Held::Old, true},
                      // The rotated name is chosen from a listing of the directory.
                      RotateCase{"Listing", Call::Opendir, 1, EMFILE, 1,
                                 "Failed to list the log directory for the rotated name, the line "
                                 "is lost. errno = 24\nFailed to rename.\n",
                                 false, 0, false, Held::Old, true},
                      // The fresh file is locked before it takes the active name.
                      RotateCase{"NewLock", Call::Fcntl, 1, ENOLCK, 403,
                                 "Failed to get log file lock.\n", false, 0, false, Held::Old,
                                 true},
                      RotateCase{"Rename", Call::Renameat2, 1, EACCES, 1, "Failed to rename.\n",
                                 false, 0, false, Held::Old, true},
                      RotateCase{"Permission", Call::Fchmod, 1, EPERM, 20,
                                 "Failed to modify the file permission. errno = 1\n", true, 0600,
                                 true, Held::Rotated, true},
                      // The refused unlock leaves the lock to the close that follows.
                      RotateCase{"Unlock", Call::Fcntl, 2, ENOLCK, 403,
                                 "Failed to put log file lock.\n", true, 0400, true, Held::Rotated,
                                 true},
                      // No inode for the fresh file: the full file is renamed
                      // away, and the creation at the path fails too.
                      RotateCase{"NewFileRefused", Call::Time, 0, 0, 11,
                                 "Open file failed, errno = 28.\n"
                                 "Create new log file failed.\n",
                                 true, 0400, false, Held::Nothing, false, 1},
                      // The open has created the file by the time its stream fails.
                      RotateCase{"NewStream", Call::Fopencookie, 1, ENOMEM, 11,
                                 "Fdopen file failed, errno = 12.\nCreate new log file failed.\n",
                                 true, 0400, true, Held::Nothing, false}),
    tavo::test::RowName());

TEST(RotateLogFile, RefusesNamesItCannotBuild) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        EXPECT_EQ(tavo::RotateLogFile(file, "a.lg"), 73);
        // Room for the stem but not for the timestamp behind it.
        std::string longest = '/' + std::string(4090, 'a') + ".log";
        EXPECT_EQ(tavo::RotateLogFile(file, longest.c_str()), 74);
        EXPECT_TRUE(file.open());
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to copy.\nFailed to sprintf.\n");
    EXPECT_EQ(ListDir(dir.path()), Names{"run.log"});
}

// ------------------------------------------------------------- WriteLogData

struct RetentionCase {
    const char *name;
    Call call;
    int nth;
    int err;
    std::string out;
};

class RetentionFailureTest : public ::testing::TestWithParam<RetentionCase> {};

// The rotation stands and the new file is open and locked, so the line is
// written there rather than lost; the failure is still reported.
TEST_P(RetentionFailureTest, StillWritesTheLineIntoTheNewFile) {
    const RetentionCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "run.log";
    WriteLogFile(path, "full\n");
    WriteFile(dir / "run.2024-03-01-00-00-00.log", "oldest\n");
    WriteFile(dir / "run.2024-03-02-00-00-00.log", "older\n");
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        g_maxLogSize = 5;
        g_maxLogFileNum = 1;
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        int64_t size = file.size();
        FailCall(c.call, c.nth, c.err);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "line\n", 5, size), 404);
        ClearFaults();
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(LockedByAnotherProcess(path));
        (void)file.Unlock();
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(path), "line\n");
    EXPECT_EQ(ReadFile(dir / kRotated), "full\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RetentionFailureTest,
    ::testing::Values(
        RetentionCase{"Allocation", Call::Calloc, 1, ENOMEM, "Failed to check expired Log.\n"},
        // The first listing chose the rotated name.
        RetentionCase{"Listing", Call::Opendir, 2, EMFILE,
                      "Failed to opendir.\nFailed to check expired Log.\n"},
        RetentionCase{"Removal", Call::Unlinkat, 1, EBUSY,
                      "Failed to remove logfile, errno = 16.\nFailed to remove log file.\n"
                      "Failed to delete expired log.\nFailed to check expired Log.\n"}),
    tavo::test::RowName());

TEST(WriteLogData, FailedRotationDropsTheLineAndKeepsTheFile) {
    TempDir dir;
    std::string path = dir / "run.log";
    WriteLogFile(path, "full\n");
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        g_maxLogSize = 5;
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        int64_t size = file.size();
        EXPECT_EQ(size, 5);
        FailCall(Call::Renameat2, 1, EROFS, true);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "a\n", 2, size), 404);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "b\n", 2, size), 404);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "", 0, size), 0);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "c\n", 2, -1), 1);
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Failed to rename.\nFailed to change log name.\n"
              "Failed to rename.\nFailed to change log name.\n");
    EXPECT_EQ(ListDir(dir.path()), Names{"run.log"});
    EXPECT_EQ(ReadFile(path), "full\n");
}

TEST(WriteLogData, ShortWriteIsReported) {
    TempDir dir;
    std::string path = dir / "run.log";
    auto r = RunInChild([&] {
        FaultScope faults;
        tavo::HeldFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        int64_t size = file.size();
        FailCall(Call::Write, 1, ENOSPC);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "a\n", 2, size), 13);
        FailCall(Call::Fwrite, 1, EIO);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "b\n", 2, size), 13);
        EXPECT_EQ(tavo::WriteLogData(file, path.c_str(), "c\n", 2, size), 0);
        file.Close();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Failed to write the log file, the line is lost. errno = 28\n");
    EXPECT_EQ(ReadFile(path), "c\n");
}

}  // namespace
