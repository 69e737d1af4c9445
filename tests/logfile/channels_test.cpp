// SPDX-License-Identifier: MIT
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "logfile/channels.h"
#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace {

using tavo::test::Call;
using tavo::test::CallSink;
using tavo::test::CanonicalPath;
using tavo::test::ChangeOwner;
using tavo::test::DropPrivileges;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::MakeSymlink;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

TEST(VortanInitLog, StoresCanonicalPathsWithoutCreatingFiles) {
    TempDir dir;
    mkdir((dir / "logs").c_str(), 0700);
    MakeSymlink(dir / "logs", dir / "link");
    // The expected paths start from the resolved directory, since the temporary directory may
    // itself lie behind a link.
    std::string logs = CanonicalPath(dir / "logs");
    auto r = RunInChild([&] {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // Kept to show that setting the paths leaves the three sink functions as they were.
        LogWrapper before = g_logWrapper;
        // Three spellings of one directory: relative, through a symbolic link, and with dot
        // components. The log files do not exist yet, so the directory has to be resolved and the
        // file name kept.
        EXPECT_EQ(VortanInitLog("HOST", "logs/run.log", "link/sec.log", "./logs/../logs/op.log"),
                  0);
        EXPECT_EQ(std::string(g_runLogPath), logs + "/run.log");
        EXPECT_EQ(std::string(g_secLogPath), logs + "/sec.log");
        EXPECT_EQ(std::string(g_opLogPath), logs + "/op.log");
        EXPECT_EQ(g_logWrapper.runLogFunc, before.runLogFunc);
        EXPECT_EQ(g_logWrapper.secLogFunc, before.secLogFunc);
        EXPECT_EQ(g_logWrapper.opLogFunc, before.opLogFunc);
        EXPECT_TRUE(tavo::test::ListDir(logs).empty());
        // The writer uses what was stored, wherever the process goes next.
        ASSERT_EQ(chdir("/"), 0);
        // A stored relative path would now be looked up below the root directory and the line
        // would miss the file read at the end.
        CallSink(VortanSecFileLog, "m", 3, "here");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(ReadFile(logs + "/sec.log").find("[here]"), std::string::npos);
}

TEST(VortanInitLog, RefusesNullArguments) {
    auto r = RunInChild([] {
        EXPECT_EQ(VortanInitLog(nullptr, "/tmp/a.log", "/tmp/b.log", "/tmp/c.log"), 111);
        EXPECT_EQ(VortanInitLog("HOST", nullptr, "/tmp/b.log", "/tmp/c.log"), 401);
        EXPECT_EQ(VortanInitLog("HOST", "/tmp/a.log", nullptr, "/tmp/c.log"), 401);
        EXPECT_EQ(VortanInitLog("HOST", "/tmp/a.log", "/tmp/b.log", nullptr), 401);
        // The last two calls had a valid run path, yet nothing was stored: all three paths are
        // checked for null before the first channel is set.
        EXPECT_STREQ(g_runLogPath, "");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Log type is null.\n"
              "[HOST] log file path is invalid.\n"
              "[HOST] log file path is invalid.\n"
              "[HOST] log file path is invalid.\n");
}

// One bad channel path: its code and messages, and which buffers changed.
struct ChannelCase {
    const char *name;
    int badChannel;  // 0 run, 1 security, 2 operation
    // Runs in the parent, before the child drops privileges, and may create the files or
    // directories that make its path bad.
    std::function<std::string(const TempDir &)> bad;
    bool unprivileged;
    // A good channel takes one realpath call, so 3 lets the run and security paths resolve and
    // fails the operation path.
    int failRealpath;  // which realpath call fails, 0 for none
    int result;
    std::string out;  // before the "[HOST] <channel> logPath is invalid." line
};

class VortanInitLogChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(VortanInitLogChannelTest, StopsAtTheFirstBadChannel) {
    const ChannelCase &c = GetParam();
    TempDir dir;
    // Open to everybody, so that after privileges are dropped the good paths are still accepted
    // and only the bad one is refused. chmod is used because the umask does not narrow it.
    chmod(dir.path().c_str(), 0777);
    std::string good[3] = {dir / "run.log", dir / "sec.log", dir / "op.log"};
    // Names that differ from the second call's, so that each buffer tells which call stored its
    // path.
    std::string earlier[3] = {dir / "run0.log", dir / "sec0.log", dir / "op0.log"};
    std::string paths[3] = {good[0], good[1], good[2]};
    paths[c.badChannel] = c.bad(dir);
    std::string base = CanonicalPath(dir.path());
    auto r = RunInChild([&] {
        // Fills all three buffers while nothing is restricted yet; dropping privileges or arming
        // the fault earlier could make this call fail instead of the one under test.
        ASSERT_EQ(VortanInitLog("HOST", earlier[0].c_str(), earlier[1].c_str(), earlier[2].c_str()),
                  0);
        if (c.unprivileged) {
            DropPrivileges();
        }
        FaultScope faults;
        if (c.failRealpath > 0) {
            FailCall(Call::Realpath, c.failRealpath, ENOMEM);
        }
        EXPECT_EQ(VortanInitLog("HOST", paths[0].c_str(), paths[1].c_str(), paths[2].c_str()),
                  c.result);
        const char *buffers[3] = {g_runLogPath, g_secLogPath, g_opLogPath};
        const char *names[3] = {"run.log", "sec.log", "op.log"};
        const char *earlierNames[3] = {"run0.log", "sec0.log", "op0.log"};
        // With badChannel 1 the buffers must end in run.log, sec0.log and op0.log: a refusal
        // neither undoes the channels already stored nor goes on to later ones.
        for (int i = 0; i < 3; ++i) {
            // Channels before the bad one hold their new paths; the bad one
            // and those after it keep what the earlier call stored.
            std::string expected = base + "/" + (i < c.badChannel ? names[i] : earlierNames[i]);
            EXPECT_EQ(std::string(buffers[i]), expected) << i;
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    const char *channel[3] = {"Run", "Security", "Operation"};
    EXPECT_EQ(r.out, c.out + "[HOST] " + channel[c.badChannel] + " logPath is invalid.\n");
}

std::string WithBlank(const TempDir &d) {
    return d / "sec log.log";
}
// The target is an ordinary existing file in the same directory, which leaves the link itself as
// the reason for the refusal.
std::string Link(const TempDir &d) {
    WriteFile(d / "target", "");
    MakeSymlink(d / "target", d / "sec.log");
    return d / "sec.log";
}
std::string InMissingDir(const TempDir &d) {
    return d / "none/op.log";
}
// The file has to exist for its owner to be examined, and giving it to another user takes a
// privileged test process.
std::string ForeignOwner(const TempDir &d) {
    WriteFile(d / "run.log", "");
    ChangeOwner(d / "run.log", 65534, 65534);
    return d / "run.log";
}
// Mode 0755 lets other users enter but not write, so the refusal with errno 13 appears only once
// the child has dropped its privileges.
std::string InRootOnlyDir(const TempDir &d) {
    mkdir((d / "root").c_str(), 0755);
    return d / "root/sec.log";
}
// The same path as the good operation one; only the injected realpath failure makes it bad.
std::string Plain(const TempDir &d) {
    return d / "op.log";
}

// Result 1 comes with no message of its own, so those two rows expect just the channel line; the
// others print their reason ahead of it.
INSTANTIATE_TEST_SUITE_P(
    Channels, VortanInitLogChannelTest,
    ::testing::Values(
        ChannelCase{"ForbiddenCharacter", 1, WithBlank, false, 0, 1, ""},
        ChannelCase{"Symlink", 1, Link, false, 0, 401, "\"sec.log\" is a symbolic link.\n"},
        ChannelCase{"MissingDirectory", 2, InMissingDir, false, 0, 401,
                    "The directory in the path is unreachable.\n"},
        ChannelCase{"OwnedByAnotherUser", 0, ForeignOwner, false, 0, 408,
                    "Please check the folder owner!\nCheck Legality failed.\n"},
        ChannelCase{"DirectoryNotWritable", 1, InRootOnlyDir, true, 0, 407,
                    "The permission on the log directory is insufficient. errno = 13\n"},
        ChannelCase{"NotResolvable", 2, Plain, false, 3, 1, ""}),
    tavo::test::RowName());

}  // namespace
