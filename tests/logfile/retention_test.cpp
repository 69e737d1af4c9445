// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logfile/logfile_fixture.h"
#include "logfile/retention.h"
#include "logfile/writer.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::FixClock;
using tavo::test::kStamp;
using tavo::test::ListDir;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;
using tavo::test::WriteLogFile;
using Names = std::vector<std::string>;

// "[stamp] [INFO] [m] [n]\n" is 32 bytes for a one-digit n.
std::string Line(int n) {
    return std::string(kStamp) + "[INFO] [m] [" + std::to_string(n) + "]\n";
}

// Channels whose names extend another's stem ("app.log" beside
// "app_security.log") keep their files when the shorter one rotates; a
// directory that looks like a rotated file is not removed either.
TEST(Retention, LeavesOtherChannelsAndDirectoriesAlone) {
    TempDir dir;
    const std::string run = dir / "app.log", sec = dir / "app_security.log",
                      op = dir / "app_operation.log";
    ASSERT_EQ(mkdir((dir / "app_archive.log").c_str(), 0700), 0);
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("TEST", run.c_str(), sec.c_str(), op.c_str()), 0);
        g_maxLogSize = Line(1).size();
        g_maxLogFileNum = 1;
        CallSink(VortanOpFileLog, "m", 3, "%d", 1);
        for (int n = 1; n <= 3; ++n) {
            CallSink(VortanSecFileLog, "m", 3, "%d", n);
        }
        for (int n = 1; n <= 3; ++n) {
            CallSink(VortanRunFileLog, "m", 3, "%d", n);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()),
              (Names{"app.2024-03-05-07-08-09_000001.log", "app.log", "app_archive.log",
                     "app_operation.log", "app_security.2024-03-05-07-08-09_000001.log",
                     "app_security.log"}));
    EXPECT_EQ(ReadFile(op), Line(1));
}

// With "app.log" and "app.2.log" as channels, "app.2024-….log" begins with
// the other stem but is in the run channel's rotated form: run trims it,
// and the other channel leaves it alone.
TEST(Retention, ChannelsSharingAPrefixEachTrimTheirOwn) {
    TempDir dir;
    const std::string run = dir / "app.log", sec = dir / "app.2.log", op = dir / "op.log";
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("TEST", run.c_str(), sec.c_str(), op.c_str()), 0);
        g_maxLogSize = Line(1).size();
        g_maxLogFileNum = 1;
        for (int n = 1; n <= 3; ++n) {
            CallSink(VortanRunFileLog, "m", 3, "%d", n);
            CallSink(VortanSecFileLog, "m", 3, "%d", n);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), (Names{"app.2.2024-03-05-07-08-09_000001.log", "app.2.log",
                                          "app.2024-03-05-07-08-09_000001.log", "app.log"}));
    EXPECT_EQ(ReadFile(dir / "app.2024-03-05-07-08-09_000001.log"), Line(2));
    EXPECT_EQ(ReadFile(dir / "app.2.2024-03-05-07-08-09_000001.log"), Line(2));
}

struct OrderCase {
    const char *name;
    Names before;  // beside the full tessar_run.log
    uint64_t keep;
    Names after;
};

class RetentionOrderTest : public ::testing::TestWithParam<OrderCase> {};

// A rotation at 07:08:09 on 5 March 2024, then retention in byte order of the
// names, which never takes the file just rotated.
TEST_P(RetentionOrderTest, RemovesTheOldestNamesAndKeepsTheFileJustRotated) {
    const OrderCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "tessar_run.log";
    WriteLogFile(path, std::string(100, 'x'));
    for (const std::string &name : c.before) {
        WriteFile(dir / name, "old\n");
    }
    auto r = RunInChild([&] {
        FixClock();
        ASSERT_EQ(VortanInitLog("T", path.c_str(), path.c_str(), path.c_str()), 0);
        g_maxLogSize = 100;
        g_maxLogFileNum = c.keep;
        CallSink(VortanRunFileLog, "m", 3, "%d", 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ListDir(dir.path()), c.after);
    EXPECT_EQ(ReadFile(dir / "tessar_run.2024-03-05-07-08-09.log"), std::string(100, 'x'));
    EXPECT_EQ(ReadFile(path), Line(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionOrderTest,
    ::testing::Values(
        // Four candidates for two places: the two older rotated files go, and
        // the operator's copy, which sorts after every rotated name, stays.
        OrderCase{"OperatorsCopyBesideTheRotatedFiles",
                  {"tessar_run.2024-03-01-10-00-00.log", "tessar_run.2024-03-02-10-00-00.log",
                   "tessar_security.log", "tessar_run.log.bak", "other.log", "tessar_run_old.log"},
                  2,
                  {"other.log", "tessar_run.2024-03-05-07-08-09.log", "tessar_run.log",
                   "tessar_run.log.bak", "tessar_run_old.log", "tessar_security.log"}},
        // Byte order would take the file just rotated second; the copy after
        // it goes instead.
        OrderCase{"ByteOrderWouldTakeTheFileJustRotated",
                  {"tessar_run.2024-03-01-10-00-00.log", "tessar_run_old.log"},
                  1,
                  {"tessar_run.2024-03-05-07-08-09.log", "tessar_run.log"}},
        OrderCase{"NoneKeptButTheFileJustRotated",
                  {"tessar_run.2024-03-01-10-00-00.log", "tessar_run_old.log"},
                  0,
                  {"tessar_run.2024-03-05-07-08-09.log", "tessar_run.log"}}),
    tavo::test::RowName());

// ------------------------------------------------------------- retention

class DeleteExpiredLogsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string path = dir / "tessar_run.log";

    int Delete(uint64_t keep, const std::string &forPath, const char *justRotated = nullptr) {
        g_maxLogFileNum = keep;
        DIR *d = opendir(dir.path().c_str());
        EXPECT_NE(d, nullptr);
        int rc = tavo::DeleteExpiredLogs(d, forPath.c_str(), justRotated);
        closedir(d);
        return rc;
    }
    void Touch(const Names &names) {
        for (const std::string &n : names) {
            WriteFile(dir / n, "");
        }
    }
    static std::string Rotated(int day) {
        char name[64];
        snprintf(name, sizeof name, "tessar_run.2024-03-%02d-10-00-00.log", day);
        return name;
    }
};

TEST_F(DeleteExpiredLogsTest, OnlyCandidatesOfThatLogAreRemoved) {
    Names others{"tessar_run.log",
                 "tessar_run.log.1",
                 "tessar_security.2024-03-05-07-08-09.log",
                 "other.log",
                 "log",
                 "tessar_run"};
    Touch(others);
    Touch({Rotated(1), "tessar_run_old.log", "tessar_run.log.log"});
    auto r = RunInChild([&] { EXPECT_EQ(Delete(0, path), 0); });
    ASSERT_EQ(r.status, 0) << r.out;
    std::sort(others.begin(), others.end());
    EXPECT_EQ(ListDir(dir.path()), others);
}

TEST_F(DeleteExpiredLogsTest, RemovesTheSmallestNamesBeyondTheLimit) {
    Names all;
    for (int day = 12; day >= 1; --day) {
        all.push_back(Rotated(day));
    }
    Touch(all);
    auto r = RunInChild([&] {
        EXPECT_EQ(Delete(12, path), 0);
        EXPECT_EQ(ListDir(dir.path()).size(), 12u);
        EXPECT_EQ(Delete(10, path), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    Names kept;
    for (int day = 3; day <= 12; ++day) {
        kept.push_back(Rotated(day));
    }
    EXPECT_EQ(ListDir(dir.path()), kept);
}

struct KeepCase {
    const char *name;
    int candidates;
    uint64_t keep;
};

class KeepNewestTest : public ::testing::TestWithParam<KeepCase> {};

// However many candidates the directory holds (a crash before retention, a
// lowered count, a count of 21 or more), one pass leaves exactly the newest.
TEST_P(KeepNewestTest, RemovesEveryOlderCandidate) {
    const KeepCase &c = GetParam();
    TempDir dir;
    Names all;
    for (int n = 0; n < c.candidates; ++n) {
        char name[64];
        snprintf(name, sizeof name, "tessar_run.2024-03-01-10-%02d-%02d.log", n / 60, n % 60);
        all.push_back(name);
    }
    // Created out of order, so the listing does not yield them sorted.
    for (int i = 0; i < c.candidates; ++i) {
        WriteFile(dir / all[static_cast<size_t>((i * 37) % c.candidates)], "");
    }
    auto r = RunInChild([&] {
        g_maxLogFileNum = c.keep;
        DIR *d = opendir(dir.path().c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(tavo::DeleteExpiredLogs(d, (dir / "tessar_run.log").c_str()), 0);
        closedir(d);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ListDir(dir.path()), Names(all.end() - static_cast<long>(c.keep), all.end()));
}

INSTANTIATE_TEST_SUITE_P(Counts, KeepNewestTest,
                         ::testing::Values(KeepCase{"MoreThanOnePassHolds", 25, 10},
                                           KeepCase{"CountAboveTwentyOne", 30, 22},
                                           KeepCase{"ManyPassesOfExpiredFiles", 97, 3},
                                           KeepCase{"NoneTooMany", 21, 21}),
                         tavo::test::RowName());

// Candidates go in byte order of their names, whatever their form:
// "tessar_run_old.log" sorts after the rotated names and outlives them. Only
// the file just rotated is passed over, for the next name in that order.
TEST_F(DeleteExpiredLogsTest, RemovesInByteOrderButNeverTheFileJustRotated) {
    Touch({Rotated(1), Rotated(2), "tessar_run_old.log", "tessar_run_x.log"});
    auto r = RunInChild([&] {
        EXPECT_EQ(Delete(2, path, Rotated(2).c_str()), 0);
        EXPECT_EQ(ListDir(dir.path()), (Names{Rotated(2), "tessar_run_x.log"}));
        EXPECT_EQ(Delete(1, path), 0);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ListDir(dir.path()), Names{"tessar_run_x.log"});
}

// A crash between the rename and the fchmod of a rotation leaves a rotated
// file writable; the next retention pass makes it read-only. Nothing else
// changes mode, and a link is not followed.
TEST_F(DeleteExpiredLogsTest, MakesRotatedFilesReadOnly) {
    TempDir elsewhere;
    const std::string target = elsewhere / "target.log";
    WriteFile(target, "");
    chmod(target.c_str(), 0644);
    Touch({Rotated(1), Rotated(2), "tessar_run_old.log", "tessar_run.log"});
    chmod((dir / Rotated(1)).c_str(), 0600);
    chmod((dir / Rotated(2)).c_str(), 0644);
    chmod((dir / "tessar_run_old.log").c_str(), 0644);
    chmod(path.c_str(), 0600);
    tavo::test::MakeSymlink(target, dir / Rotated(3));
    auto r = RunInChild([&] { EXPECT_EQ(Delete(10, path), 0); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ModeOf(dir / Rotated(1)), 0400u);
    EXPECT_EQ(ModeOf(dir / Rotated(2)), 0400u);
    EXPECT_EQ(ModeOf(dir / "tessar_run_old.log"), 0644u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(target), 0644u);
}

TEST_F(DeleteExpiredLogsTest, ShortBaseHasNoCandidates) {
    Touch({".log", "a.log", "b.2024.log"});
    auto r = RunInChild([&] { EXPECT_EQ(Delete(0, dir / ".log"), 0); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ListDir(dir.path()).size(), 3u);
}

TEST_F(DeleteExpiredLogsTest, Failures) {
    Touch({Rotated(1), Rotated(2), Rotated(3)});
    auto r = RunInChild([&] {
        EXPECT_EQ(Delete(0, '/' + std::string(4095, 'p')), 73);
        FaultScope faults;
        FailCall(Call::Unlinkat, 2, EBUSY);
        EXPECT_EQ(Delete(0, path), 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Failed to strcpy.\n"
              "Failed to remove logfile, errno = 16.\nFailed to remove log file.\n");
    // What went before the failure stays removed.
    EXPECT_EQ(ListDir(dir.path()), (Names{Rotated(2), Rotated(3)}));
}

// The names removed are those of the directory that was listed, even when
// the path names another directory holding the same names.
TEST_F(DeleteExpiredLogsTest, RemovesFromTheListedDirectory) {
    TempDir elsewhere;
    Touch({Rotated(1), Rotated(2)});
    WriteFile(elsewhere / Rotated(1), "");
    auto r = RunInChild([&] { EXPECT_EQ(Delete(1, elsewhere / "tessar_run.log"), 0); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ListDir(dir.path()), Names{Rotated(2)});
    EXPECT_EQ(ListDir(elsewhere.path()), Names{Rotated(1)});
}

}  // namespace
