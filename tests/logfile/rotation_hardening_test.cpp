// SPDX-License-Identifier: MIT
// What a rotation withstands: a neighbour waiting for the active name, a
// crash at any step, a file system out of inodes, names that run out, and a
// listing that cannot be made.
#include <errno.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logfile/held_file.h"
#include "logfile/logfile_fixture.h"
#include "logfile/rotation.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::ChangeOwner;
using tavo::test::ChannelFiles;
using tavo::test::ClearFaults;
using tavo::test::Exists;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::InitChannels;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::ModeOf;
using tavo::test::PrintTo;
using tavo::test::ReadFile;
using tavo::test::RowName;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WaitsForALock;
using tavo::test::WriteFile;
using Names = std::vector<std::string>;

constexpr char kNow[] = "run.2024-03-05-07-08-09";
constexpr char kFull[] = "full full full full full full full full\n";  // 40 bytes

// "[stamp] [INFO] [m] [n]\n": 32 bytes for a one-digit n.
std::string Line(int n) {
    return std::string(kStamp) + "[INFO] [m] [" + std::to_string(n) + "]\n";
}

void Log(int n) {
    CallSink(VortanRunFileLog, "m", 3, "%d", n);
}

// A file of the service's own, with the mode the log gives it.
void WriteOwn(const std::string &path, const std::string &content, mode_t mode) {
    WriteFile(path, content);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool IsRotatedName(const std::string &name) {
    regex_t re;
    EXPECT_EQ(regcomp(&re, "^run\\.[0-9]{4}(-[0-9]{2}){5}(_[0-9]{6})?\\.log$", REG_EXTENDED), 0);
    bool match = regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return match;
}

// Everything the log's files hold, in name order (rotated names sort by
// time, and "run.log" after them).
std::string AllLines(const TempDir &dir) {
    std::string all;
    for (const std::string &name : ListDir(dir.path())) {
        all += ReadFile(dir / name);
    }
    return all;
}

// ------------------------------------------------ the active name is never vacant

// What another writer sees when it opens the active name at any moment of a
// rotation: a file it may write to (regular, one name, the service's), or,
// had the name been vacant, the file a neighbour put there in that moment.
struct Watch {
    std::string active;
    int vacant = 0;
    int refused = 0;
};
Watch g_watch;

void LookAtTheActiveName(Call) {
    struct stat st;
    if (lstat(g_watch.active.c_str(), &st) != 0) {
        ++g_watch.vacant;
        // The neighbour's file: mode 0644, another user's.
        FILE *f = fopen(g_watch.active.c_str(), "w");
        if (f != nullptr) {
            fclose(f);
            ChangeOwner(g_watch.active, 65534, 65534);
        }
        return;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        ++g_watch.refused;
    }
}

TEST(RotationHandOver, ActiveNameAlwaysNamesAFileOfTheLog) {
    TempDir dir;
    ChannelFiles files(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        InitChannels(files);
        g_maxLogSize = 2 * Line(1).size();
        // Before its first line the channel has no file: that gap stays.
        Log(1);
        g_watch.active = files.run;
        tavo::test::g_beforeCall = LookAtTheActiveName;
        // Three rotations, each at the third line of a file.
        for (int n = 2; n <= 7; ++n) {
            Log(n);
        }
        tavo::test::g_beforeCall = nullptr;
        EXPECT_EQ(g_watch.vacant, 0);
        EXPECT_EQ(g_watch.refused, 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()),
              (Names{std::string(kNow) + ".log", std::string(kNow) + "_000001.log",
                     std::string(kNow) + "_000002.log", "run.log"}));
    EXPECT_EQ(AllLines(dir), Line(1) + Line(2) + Line(3) + Line(4) + Line(5) + Line(6) + Line(7));
    EXPECT_EQ(ModeOf(files.run), 0600u);
}

// Another process rotates the file that this one has opened and waits to
// lock. Under the lock this one finds the fresh file at the name and waits
// for it in turn: the rotating process locked it before it took the name,
// so its own line comes first, and no line is lost or goes into the rotated
// file.
TEST(RotationHandOver, WriterWaitingForTheFullFileFollowsToTheFreshOne) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = 2 * Line(1).size();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t writer = getpid();
        fflush(stdout);
        pid_t rotator = fork();
        if (rotator == 0) {
            tavo::HeldFile file;
            if (file.Open(files.run.c_str()) != 0) {
                _exit(2);
            }
            (void)!write(ready[1], "L", 1);
            auto awaitWriter = [writer] {
                for (int i = 0; i < 5000 && !WaitsForALock(writer); ++i) {
                    usleep(1000);
                }
            };
            awaitWriter();  // for the full file
            const std::string line = Line(1);
            if (tavo::WriteLogData(file, files.run.c_str(), line.data(), line.size(),
                                   file.size()) != 0) {
                _exit(3);
            }
            awaitWriter();  // for the fresh one
            (void)file.Unlock();
            file.Close();
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        Log(2);
        int status = 0;
        waitpid(rotator, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{std::string(kNow) + ".log", "run.log"}));
    EXPECT_EQ(ReadFile(dir / (std::string(kNow) + ".log")), kFull);
    EXPECT_EQ(ReadFile(files.run), Line(1) + Line(2));
}

// A crash before any step of a rotation (before each call it makes, in
// turn) loses no line that was written, and the next rotation leaves only
// the log's own names, rotated files read-only.
TEST(RotationHandOver, CrashAtAnyStepIsRepairedByTheNextRotation) {
    for (int crashAt = 1;; ++crashAt) {
        SCOPED_TRACE("crash before call " + std::to_string(crashAt));
        TempDir dir;
        ChannelFiles files(dir);
        WriteOwn(files.run, kFull, 0600);
        static int s_left;
        s_left = crashAt;
        auto crashed = RunInChild([&] {
            FaultScope faults;
            FixClock();
            InitChannels(files);
            g_maxLogSize = sizeof kFull;
            tavo::test::g_beforeCall = [](Call) {
                if (--s_left == 0) {
                    _exit(42);
                }
            };
            Log(1);
        });
        auto next = RunInChild([&] {
            FixClock(tavo::test::kMarch5 + 60);
            InitChannels(files);
            g_maxLogSize = sizeof kFull;
            Log(2);
            Log(3);
        });
        ASSERT_EQ(next.status, 0) << next.out;
        std::string all = AllLines(dir);
        EXPECT_NE(all.find(kFull), std::string::npos) << all;
        EXPECT_NE(all.find("[m] [2]\n"), std::string::npos) << all;
        EXPECT_NE(all.find("[m] [3]\n"), std::string::npos) << all;
        for (const std::string &name : ListDir(dir.path())) {
            EXPECT_TRUE(name == "run.log" || IsRotatedName(name)) << name;
            if (name != "run.log") {
                EXPECT_EQ(ModeOf(dir / name), 0400u) << name;
            }
        }
        if (crashed.status == 0) {
            EXPECT_NE(all.find("[m] [1]\n"), std::string::npos) << all;
            EXPECT_GT(crashAt, 3);
            break;
        }
        ASSERT_EQ(crashed.status, 42) << crashed.out;
    }
}

// In a child: one line into the full active file, which rotates it.
tavo::test::ChildResult RotateOnce(const ChannelFiles &files) {
    return RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = sizeof kFull;
        Log(1);
    });
}

// Names like a crashed rotation's fresh file that a neighbour plants in a
// shared directory (files of theirs, links, FIFOs, directories) do not use
// up the repairs of a rotation: only the log's own leftovers are collected,
// so the full one gets its rotated name and the empty one goes, however many
// look-alikes the listing shows first.
TEST(RotationRepair, LookAlikeFreshNamesDoNotStarveTheLogsOwn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant another user's files";
    }
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    WriteOwn(dir / ".run.log.00000000000000aa.tmp", "leftover\n", 0600);
    WriteOwn(dir / ".run.log.00000000000000bb.tmp", "", 0600);
    Names planted;
    for (int i = 0; i < 96; ++i) {
        char name[64];
        snprintf(name, sizeof name, ".run.log.%016x.tmp", 0x1000 + i);
        const std::string path = dir / name;
        planted.push_back(name);
        switch (i % 4) {
            case 0:
            case 1:
                WriteFile(path, "theirs\n");
                ChangeOwner(path, 65534, 65534);
                break;
            case 2:
                ASSERT_EQ(symlink(files.run.c_str(), path.c_str()), 0);
                break;
            default:
                ASSERT_EQ(i % 8 == 3 ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
                break;
        }
    }
    auto r = RotateOnce(files);
    ASSERT_EQ(r.status, 0) << r.out;
    Names rotated;
    for (const std::string &name : ListDir(dir.path())) {
        if (IsRotatedName(name)) {
            rotated.push_back(ReadFile(dir / name));
        }
    }
    std::sort(rotated.begin(), rotated.end());
    EXPECT_EQ(rotated, (Names{kFull, "leftover\n"}));
    EXPECT_FALSE(Exists(dir / ".run.log.00000000000000aa.tmp"));
    EXPECT_FALSE(Exists(dir / ".run.log.00000000000000bb.tmp"));
    for (const std::string &name : planted) {
        EXPECT_TRUE(Exists(dir / name)) << name;
    }
    EXPECT_EQ(ReadFile(files.run), Line(1));
}

// ------------------------------------------------ the last name

struct LastNameCase {
    const char *name;
    Names own;      // the log's own rotated files beside the full one
    Names foreign;  // names another user holds
    std::string rotated;
};

class LastNameTest : public ::testing::TestWithParam<LastNameCase> {};

// Past the last name that sorts, the full file takes now's stamp with the
// next sequence that no entry holds, and the line is written.
TEST_P(LastNameTest, RotationTakesNowsStampPastTheLastName) {
    const LastNameCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    for (const std::string &name : c.own) {
        WriteOwn(dir / name, "old\n", 0400);
    }
    for (const std::string &name : c.foreign) {
        WriteFile(dir / name, "theirs\n");
        ChangeOwner(dir / name, 65534, 65534);
    }
    auto r = RotateOnce(files);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(files.run), Line(1));
    EXPECT_EQ(ReadFile(dir / c.rotated), kFull);
    EXPECT_EQ(ModeOf(dir / c.rotated), 0400u);
    for (const std::string &name : c.own) {
        EXPECT_EQ(ReadFile(dir / name), "old\n") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, LastNameTest,
    ::testing::Values(
        LastNameCase{"LastNameIsOwn",
                     {"run.9999-12-31-23-59-59_999999.log"},
                     {},
                     "run.2024-03-05-07-08-09.log"},
        LastNameCase{"NowsStampTaken",
                     {"run.9999-12-31-23-59-59_999999.log", "run.2024-03-05-07-08-09.log"},
                     {"run.2024-03-05-07-08-09_000002.log"},
                     "run.2024-03-05-07-08-09_000001.log"},
        LastNameCase{"NowsSequencesTakenByAnother",
                     {"run.9999-12-31-23-59-59_999999.log"},
                     {"run.2024-03-05-07-08-09.log", "run.2024-03-05-07-08-09_000001.log"},
                     "run.2024-03-05-07-08-09_000002.log"},
        // The newest own name leaves one sequence, which another user holds.
        LastNameCase{"LastSequenceTakenByAnother",
                     {"run.9999-12-31-23-59-59_999998.log"},
                     {"run.9999-12-31-23-59-59_999999.log"},
                     "run.2024-03-05-07-08-09.log"}),
    tavo::test::RowName());

// The file just rotated sorts before the one of the year 9999; with one
// kept, retention keeps it and removes the other.
TEST(LastName, FileRotatedPastItIsKept) {
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    WriteOwn(dir / "run.9999-12-31-23-59-59_999999.log", "old\n", 0400);
    auto r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        g_maxLogSize = sizeof kFull;
        g_maxLogFileNum = 1;
        Log(1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{std::string(kNow) + ".log", "run.log"}));
    EXPECT_EQ(ReadFile(dir / (std::string(kNow) + ".log")), kFull);
}

// ------------------------------------------------ no inode for the fresh file

struct InodeCase {
    const char *name;
    int budget;  // entries the directory may hold before creation fails
    Names after;
    std::string out;
};

class NoInodeTest : public ::testing::TestWithParam<InodeCase> {};

// The directory holds the full file and two rotated ones, and two are kept:
// the rotation's own retention frees the inode that the fresh file needs.
TEST_P(NoInodeTest, RetentionRunsBeforeTheFreshFileIsMadeAgain) {
    const InodeCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    for (const char *name : {"run.2024-03-01-00-00-00.log", "run.2024-03-02-00-00-00.log"}) {
        WriteOwn(dir / name, "old\n", 0400);
    }
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        InitChannels(files);
        // The first line rotates, the second fits.
        g_maxLogSize = 2 * Line(1).size();
        g_maxLogFileNum = 2;
        tavo::test::g_inodeBudget = c.budget;
        Log(1);
        Log(2);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ListDir(dir.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, NoInodeTest,
    ::testing::Values(
        InodeCase{"FreedByRetention",
                  3,
                  {"run.2024-03-02-00-00-00.log", std::string(kNow) + ".log", "run.log"},
                  "Open file failed, errno = 28.\nCreate new log file failed.\n"},
        // Nothing retention frees is enough: the line says it is lost, and so
        // does the next one, which finds no file to append to.
        InodeCase{"NeverEnough",
                  1,
                  {"run.2024-03-02-00-00-00.log", std::string(kNow) + ".log"},
                  "Open file failed, errno = 28.\nCreate new log file failed.\n"
                  "Open file failed, errno = 28.\n"
                  "Failed to create the new log file after retention, the line is lost.\n"
                  "Open file failed, errno = 28.\n"}),
    tavo::test::RowName());

// ------------------------------------------------ the naming listing fails

struct ListingCase {
    const char *name;
    int err;
    std::string out;
};

class NamingListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(NamingListingTest, SaysWhatFailedAndThatTheLineIsLost) {
    const ListingCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    WriteOwn(files.run, kFull, 0600);
    auto r = RunInChild([&] {
        FaultScope faults;
        FixClock();
        InitChannels(files);
        g_maxLogSize = sizeof kFull;
        FailCall(Call::Opendir, 1, c.err);
        Log(1);
        ClearFaults();
        FixClock();
        Log(2);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(dir / (std::string(kNow) + ".log")), kFull);
    EXPECT_EQ(ReadFile(files.run), Line(2));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, NamingListingTest,
    ::testing::Values(
        ListingCase{"NoDescriptor", EMFILE,
                    "Failed to list the log directory for the rotated name, the line is lost. "
                    "errno = 24\nFailed to rename.\nFailed to change log name.\n"},
        ListingCase{"NoMemory", ENOMEM,
                    "Failed to list the log directory for the rotated name, the line is lost. "
                    "errno = 12\nFailed to rename.\nFailed to change log name.\n"}),
    tavo::test::RowName());

}  // namespace
