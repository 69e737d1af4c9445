// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "init/init_log.h"
#include "log/log_internal.h"
#include "logfile/channels.h"
#include "support/child.h"
#include "support/fault.h"
#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"

namespace {

using tavo::test::Call;
using tavo::test::CanonicalPath;
using tavo::test::ChildResult;
using tavo::test::DropPrivileges;
using tavo::test::Exists;
using tavo::test::FailCall;
using tavo::test::ListDir;
using tavo::test::MakeSymlink;
using tavo::test::ModeOf;
using tavo::test::ReadFile;
using tavo::test::RunInChild;
using tavo::test::TempDir;
using tavo::test::WriteFile;

// These two are the values g_maxLogSize and g_maxLogFileNum hold before any configuration is read,
// 10 * 1024 * 1024 bytes and 10 files. The failure and owner tests compare against them to show
// that a run which read no settings left both globals alone.
constexpr uint64_t kDefaultLogSize = 10485760;
constexpr uint64_t kDefaultLogFileNum = 10;
// 5 March 2024 around noon, whatever the zone: rotated names and stamps
// then follow from it.
constexpr time_t kNow = 1709640489;

// True while the three slots still hold the console functions. The run and security channels share
// DefaultLogMsg and only the operation channel has a function of its own, so this alone cannot
// tell those two slots apart; FileSinks can, because there the three functions differ.
bool ConsoleSinks() {
    return g_logWrapper.runLogFunc == DefaultLogMsg && g_logWrapper.secLogFunc == DefaultLogMsg &&
           g_logWrapper.opLogFunc == DefaultOpLogMsg;
}

// The state after a successful InitLog. All three slots have to have moved together: a mix of
// console and file functions makes both this and ConsoleSinks false, so a half-done switch fails
// whichever of the two a test expects.
bool FileSinks() {
    return g_logWrapper.runLogFunc == VortanRunFileLog &&
           g_logWrapper.secLogFunc == VortanSecFileLog && g_logWrapper.opLogFunc == VortanOpFileLog;
}

// Formats in local time, so the expected text follows the zone of the machine instead of being
// written out in the test. The two formats used here give 19 characters, such as
// 2024-03-05-12:08:09, well within the 64 bytes; a much longer format would not fit and strftime's
// result is not checked.
std::string Stamp(time_t when, const char *format) {
    struct tm local;
    char text[64] = {0};
    localtime_r(&when, &local);
    strftime(text, sizeof text, format, &local);
    return text;
}

// The timestamp of a log line written at kNow.
std::string LineStamp() {
    // Log lines separate the time with colons, while rotated file names use hyphens throughout, so
    // the rotation test calls Stamp with its own format. The text matches only if the child set
    // g_fakeNow to kNow before logging.
    return '[' + Stamp(kNow, "%Y-%m-%d-%H:%M:%S") + "] ";
}

// Puts the keys under the section header that the agent type reads, after a comment line. The body
// must bring its own newlines, since nothing is added after it.
std::string AgentConf(const std::string &body) {
    return "# agent\n[TESSAR_LOG]\n" + body;
}

// An empty argument still writes its key, as in "OpLogPath=". InitLog treats such an empty value
// like a missing key and sends that channel to the default directory, which several rows rely on.
std::string DirKeys(const std::string &run, const std::string &sec, const std::string &op) {
    return "RunLogPath=" + run + "\nSecLogPath=" + sec + "\nOpLogPath=" + op + "\n";
}

// A temporary tree with a HOME, three channel directories and room for a
// configuration file. Every case runs InitLog in a child of its own.
class InitEnv {
  public:
    // Made in the parent before the child starts, so the directories exist before a fault is armed
    // and are still there for the parent to inspect afterwards. The default directory is
    // deliberately not among them: its presence later shows that InitLog made it.
    InitEnv() {
        for (const char *d : {"home", "run", "sec", "op"}) {
            mkdir((dir_ / d).c_str(), 0700);
        }
    }

    std::string Path(const std::string &name) const { return dir_ / name; }
    std::string Home() const { return Path("home"); }
    std::string DefaultDir() const { return Path("home/.tessar_log"); }
    // Writes the file as a side effect and returns its path. The name is fixed, so a second call
    // in the same environment replaces the first text; a test that needs two files must name one
    // of them itself.
    std::string Conf(const std::string &text) const {
        WriteFile(Path("tessar.conf"), text);
        return Path("tessar.conf");
    }
    // Gives access to the root of the tree. The tests that change users need it to open that root
    // to others, because the paths below it cannot be reached otherwise.
    const TempDir &dir() const { return dir_; }

  private:
    TempDir dir_;
};

// Stands for "no path": InitLog then gets a null pointer.
using PathArg = std::optional<std::string>;

// The pointer belongs to the string inside the optional, so the optional must outlive the InitLog
// call. That is why callers keep it in a named variable. An empty string is not null here: the
// proxy type answers 405 to null but takes the default directory for an empty string.
const char *Arg(const PathArg &path) {
    return path ? path->c_str() : nullptr;
}

// ------------------------------------------------------------- rejected

struct RejectCase {
    const char *name;
    int type;
    int level;
};

class InitLogRejectTest : public ::testing::TestWithParam<RejectCase> {};

// A bad argument has to be noticed before anything is stored, so the globals must still hold their
// starting values, with the identity and the run path empty. HOME points into the tree so that a
// default directory made by mistake would show up there. The path given is a valid one, which
// leaves the type or level as the only reason to refuse.
TEST_P(InitLogRejectTest, ChangesNothingAndPrintsNothing) {
    const RejectCase &c = GetParam();
    InitEnv env;
    ChildResult r = RunInChild([&] {
        setenv("HOME", env.Home().c_str(), 1);
        EXPECT_EQ(InitLog(c.type, c.level, env.Path("run").c_str()), -1);
        EXPECT_EQ(g_logWrapper.logLevel, TAVO_LOG_INFO);
        EXPECT_EQ(g_logWrapper.logType, TAVO_LOG_TYPE_VORTAN);
        EXPECT_TRUE(ConsoleSinks());
        EXPECT_STREQ(tavo::FilledOpLogId(), "");
        EXPECT_STREQ(g_runLogPath, "");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(env.DefaultDir()));
}

// The last row pairs type 0 with level 5 and still expects silence and no change, whereas type 0
// with a valid level stores both and prints a message. The level is therefore checked before type
// 0 is turned down. A negative level is not in this list because InitLog accepts it.
INSTANTIATE_TEST_SUITE_P(Arguments, InitLogRejectTest,
                         ::testing::Values(RejectCase{"LevelFive", 1, 5},
                                           RejectCase{"LevelHuge", 2, INT32_MAX},
                                           RejectCase{"TypeThree", 3, 3},
                                           RejectCase{"TypeNegative", -1, 3},
                                           RejectCase{"TypeZeroLevelFive", 0, 5}),
                         tavo::test::RowName());

// Type 0 passes the range check, so level, type and identity are stored before the refusal. The
// DEBUG line proves the stored level is in force: the starting level is INFO, under which that
// line would have been dropped.
TEST(InitLogTypeZero, StoresLevelAndTypeButRefuses) {
    ChildResult r = RunInChild([] {
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_VORTAN, TAVO_LOG_DEBUG, "/tmp"), -1);
        EXPECT_EQ(g_logWrapper.logLevel, TAVO_LOG_DEBUG);
        EXPECT_NE(std::string(tavo::FilledOpLogId()), "");
        EXPECT_TRUE(ConsoleSinks());
        LogMsg(TAVO_LOG_DEBUG, "now visible");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Init log failed: unsupported log type.\n[VORTAN] [DEBUG] [now visible]\n");
}

// ------------------------------------------------------------- failures

struct FailureCase {
    const char *name;
    int type;
    PathArg (*arrange)(const InitEnv &env);  // runs in the child
    // The code InitLog must return. The messages often repeat it as "ret =", but several different
    // causes on the way to the default directory share 409, so the text in out is what tells those
    // rows apart.
    int code;
    // All that InitLog itself prints, in order. The test appends the line logged afterwards, so a
    // row must not include it.
    const char *out;
};

class InitLogFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Whatever fails, the level and type stay stored, the identity is filled,
// the path buffers and retention settings keep their values and the sinks
// stay on the console, which now prints under the new module name.
TEST_P(InitLogFailureTest, ReportsAndKeepsTheConsole) {
    // HOME is set before arrange runs, so a row can replace or unset it. arrange runs inside the
    // child, which keeps its environment changes and armed faults out of the other rows. The
    // faults are cleared right after InitLog, so that one which was not used up cannot hit the
    // checks or the last LogMsg.
    const FailureCase &c = GetParam();
    InitEnv env;
    ChildResult r = RunInChild([&] {
        setenv("HOME", env.Home().c_str(), 1);
        PathArg path = c.arrange(env);
        EXPECT_EQ(InitLog(c.type, TAVO_LOG_WARN, Arg(path)), c.code);
        tavo::test::ClearFaults();
        EXPECT_EQ(g_logWrapper.logLevel, TAVO_LOG_WARN);
        EXPECT_EQ(g_logWrapper.logType, c.type);
        EXPECT_NE(std::string(tavo::FilledOpLogId()), "");
        EXPECT_TRUE(ConsoleSinks());
        EXPECT_STREQ(g_runLogPath, "");
        EXPECT_STREQ(g_secLogPath, "");
        EXPECT_STREQ(g_opLogPath, "");
        EXPECT_EQ(g_maxLogSize, kDefaultLogSize);
        EXPECT_EQ(g_maxLogFileNum, kDefaultLogFileNum);
        LogMsg(TAVO_LOG_WARN, "still on the console");
    });
    // A given directory is never made here, only the default one.
    EXPECT_FALSE(Exists(env.Path("absent")));
    ASSERT_EQ(r.status, 0) << r.out;
    // Only types 1 and 2 appear in the rows, so two names are enough. The agent's name is printed
    // in lower case and the proxy's in capitals, although the proxy's log files are named in lower
    // case.
    std::string module = c.type == TAVO_LOG_TYPE_TESSAR ? "tessar" : "BRINDEL";
    EXPECT_EQ(r.out, std::string(c.out) + "[" + module + "] [WARN] [still on the console]\n");
}

// For type 1 the path names the configuration file, and null means there is none, so the default
// directory serves all channels. For type 2 the path is the log directory itself and null is an
// error.
PathArg NoPath(const InitEnv &) {
    return std::nullopt;
}
PathArg EmptyPath(const InitEnv &) {
    return std::string();
}

// An existing default directory must be the user's own real directory,
// writable by nobody else.
PathArg DefaultDirAs(const InitEnv &env, mode_t mode, uid_t owner) {
    // mkdir filters its mode through the umask, so chmod sets the exact bits, such as the group
    // write bit of 0770, afterwards. chown comes last because a caller who is not root could no
    // longer change the mode once the directory belongs to somebody else. The uid serves as the
    // group id too.
    EXPECT_EQ(mkdir(env.DefaultDir().c_str(), 0700), 0);
    EXPECT_EQ(chmod(env.DefaultDir().c_str(), mode), 0);
    EXPECT_EQ(chown(env.DefaultDir().c_str(), owner, owner), 0);
    return std::nullopt;
}
PathArg DefaultDirIsALink(const InitEnv &env) {
    // The target is a real directory of the same user with mode 0700, so nothing but the link
    // itself can be the cause. InitLog reports it as errno 20, not a directory, the same as for a
    // plain file in that place.
    EXPECT_EQ(symlink(env.Path("run").c_str(), env.DefaultDir().c_str()), 0);
    return std::nullopt;
}
PathArg DefaultDirIsAFile(const InitEnv &env) {
    WriteFile(env.DefaultDir(), "");
    return std::nullopt;
}
PathArg DefaultDirOfAnotherUser(const InitEnv &env) {
    // The mode is the one InitLog would use itself, so the owner is the only thing wrong. Giving
    // the directory to uid 4242 needs root; for another user the chown in DefaultDirAs fails the
    // expectation.
    return DefaultDirAs(env, 0700, 4242);
}
PathArg DefaultDirWritableByTheGroup(const InitEnv &env) {
    return DefaultDirAs(env, 0770, geteuid());
}
PathArg DefaultDirWritableByOthers(const InitEnv &env) {
    // This is the mode of /tmp. The sticky bit limits who may delete entries but does not excuse
    // the write bit for others, so the directory is refused just like one with mode 0770.
    return DefaultDirAs(env, 01777, geteuid());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InitLogFailureTest,
    ::testing::Values(
        FailureCase{"ProxyNullDir", 2, NoPath, 405, "Init log: [Brindel] log dir is null.\n"},
        FailureCase{"ProxyAllocation", 2,
                    [](const InitEnv &env) -> PathArg {
                        // The first calloc counted from here is the one InitLog makes for its
                        // path. The directory returned is a good one, so without the fault this
                        // row would succeed.
                        FailCall(Call::Calloc, 1, ENOMEM);
                        return env.Path("run");
                    },
                    71, "Init log: [Brindel] Failed to allocate memory for logPath.\n"},
        FailureCase{"AgentAllocation", 1,
                    [](const InitEnv &) -> PathArg {
                        // The agent's message carries errno, so the value given here is the 12 in
                        // the expected text. The proxy's message for the same failure has no errno
                        // in it.
                        FailCall(Call::Calloc, 1, ENOMEM);
                        return std::nullopt;
                    },
                    71, "Init log: [TESSAR_LOG] Failed allocate memory for logPaths, errno = 12\n"},
        FailureCase{"ProxyDirOf4096DoesNotFit", 2,
                    [](const InitEnv &) -> PathArg { return std::string(4096, 'd'); }, 72,
                    "[Brindel] Init log failed, memcpy error.\n"},
        FailureCase{"ProxyDirOver3200", 2,
                    [](const InitEnv &) -> PathArg { return '/' + std::string(3200, 'd'); }, 111,
                    "Init log: failed to init, log path too long.\n"
                    "Init log: [BRINDEL_LOG] set Run log name fail. ret = 111\n"},
        FailureCase{"AgentWithoutHome", 1,
                    [](const InitEnv &) -> PathArg {
                        // Without a configuration file all three channels need the default
                        // directory, and the run channel is built first, so it is the one named in
                        // the message.
                        unsetenv("HOME");
                        return std::nullopt;
                    },
                    409,
                    "Failed to get home path.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"ProxyEmptyDirEmptyHome", 2,
                    [](const InitEnv &) -> PathArg {
                        // An empty HOME counts as a missing one and gives the same message. The
                        // empty path is what sends the proxy to HOME in the first place.
                        setenv("HOME", "", 1);
                        return std::string();
                    },
                    409,
                    "Failed to get home path.\n"
                    "Init log: [BRINDEL_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirOver3200", 1,
                    [](const InitEnv &) -> PathArg {
                        // "/" + 3188 + "/.tessar_log" is 3201 characters.
                        setenv("HOME", ('/' + std::string(3188, 'h')).c_str(), 1);
                        return std::nullopt;
                    },
                    409,
                    "Init log: failed to init, log path too long.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirBeyondBuffer", 1,
                    [](const InitEnv &) -> PathArg {
                        // The default path would be 1 + 4090 + 12 = 4103 characters. It already
                        // fails while being formatted, before its length can be compared with
                        // 3200, so the message differs from that of the 3201 character row
                        // although the code is the same.
                        setenv("HOME", ('/' + std::string(4090, 'h')).c_str(), 1);
                        return std::nullopt;
                    },
                    409,
                    "Init log: sprintf_s fail.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"HomeMissing", 1,
                    [](const InitEnv &env) -> PathArg {
                        // Only the last directory of the path is created, not its parents. With
                        // HOME itself absent, mkdir therefore fails with errno 2.
                        setenv("HOME", env.Path("nohome").c_str(), 1);
                        return std::nullopt;
                    },
                    409,
                    "Failed to create log dir, errno = 2.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirNotAccessible", 2,
                    [](const InitEnv &) -> PathArg {
                        // The default directory does not exist in this row. A plain "not there"
                        // would make InitLog create it, as the success rows show; any other
                        // failure of access, here errno 13, has to stop it instead.
                        FailCall(Call::Access, 1, EACCES);
                        return std::string();
                    },
                    409,
                    "No permission to perform operations on the home directory, errno = 13.\n"
                    "Init log: [BRINDEL_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirIsALink", 1, DefaultDirIsALink, 409,
                    "No permission to perform operations on the home directory, errno = 20.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirIsAFile", 1, DefaultDirIsAFile, 409,
                    "No permission to perform operations on the home directory, errno = 20.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirOfAnotherUser", 1, DefaultDirOfAnotherUser, 409,
                    "No permission to perform operations on the home directory, errno = 1.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirWritableByTheGroup", 1, DefaultDirWritableByTheGroup, 409,
                    "No permission to perform operations on the home directory, errno = 1.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirWritableByOthers", 1, DefaultDirWritableByOthers, 409,
                    "No permission to perform operations on the home directory, errno = 1.\n"
                    "Init log: [TESSAR_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"DefaultDirNotCreatable", 2,
                    [](const InitEnv &) -> PathArg {
                        // Armed in the child after the parent has made the tree, so the first
                        // mkdir counted is the one for the default directory. The 30 in the
                        // message is EROFS.
                        FailCall(Call::Mkdir, 1, EROFS);
                        return std::string();
                    },
                    409,
                    "Failed to create log dir, errno = 30.\n"
                    "Init log: [BRINDEL_LOG] set Run log name fail. ret = 409\n"},
        FailureCase{"SecurityChannelWithoutHome", 1,
                    [](const InitEnv &env) -> PathArg {
                        // The file supplies only the run directory, so that channel gets its path
                        // without HOME and the security channel is the first to miss it. The file
                        // was read and lacks both limits, which explains the two lines about
                        // default parameters.
                        unsetenv("HOME");
                        return env.Conf(AgentConf("RunLogPath=" + env.Path("run") + "\n"));
                    },
                    409,
                    "[TESSAR_LOG] LogSize will use default parameter.\n"
                    "[TESSAR_LOG] LogNum will use default parameter.\n"
                    "Failed to get home path.\n"
                    "Init log: [TESSAR_LOG] set Security log name fail. ret = 409\n"},
        FailureCase{"ProxyDirMissing", 2,
                    [](const InitEnv &env) -> PathArg { return env.Path("absent"); }, 401,
                    "The directory in the path is unreachable.\n"
                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                    "Init log: [Brindel] init log fail, ret = 401\n"},
        FailureCase{"ProxyDirWithBlank", 2,
                    [](const InitEnv &env) -> PathArg { return env.Path("run") + " "; }, 1,
                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                    "Init log: [Brindel] init log fail, ret = 1\n"},
        FailureCase{"ProxyDirIsAFile", 2,
                    [](const InitEnv &env) -> PathArg {
                        // The directory is a plain file, so looking up a log file beneath it fails
                        // with errno 20 instead of 2. A missing log file is normal at this point;
                        // a path that passes through a file is not.
                        WriteFile(env.Path("plain"), "x");
                        return env.Path("plain");
                    },
                    401,
                    "Get path link stat failed, errno = 20.\n"
                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                    "Init log: [Brindel] init log fail, ret = 401\n"},
        FailureCase{"ProxyLogFileIsASymlink", 2,
                    [](const InitEnv &env) -> PathArg {
                        // The link carries the exact name of the proxy's run log. The directory is
                        // fine, so this shows that the check covers the log file as well as its
                        // directory, and that the message gives only the last part of the path.
                        MakeSymlink("/etc/passwd", env.Path("run/brindel_run.log"));
                        return env.Path("run");
                    },
                    401,
                    "\"brindel_run.log\" is a symbolic link.\n"
                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                    "Init log: [Brindel] init log fail, ret = 401\n"}),
    tavo::test::RowName());

// The configuration file is read before the paths are built, so its
// settings stay even when a later step fails.
TEST(InitLogFailure, SettingsFromTheFileStayAfterALaterFailure) {
    InitEnv env;
    // The carriage return is treated differently in the two places. After the number it is ignored
    // and 3 is stored, but at the end of the security path it stays part of the value and makes
    // that path invalid, hence code 1. All three directories are given, so HOME plays no part.
    std::string conf =
        env.Conf(AgentConf("MaxLogSize=4096\nMaxLogFileNum=3\r\n" +
                           DirKeys(env.Path("run"), env.Path("sec") + "\r", env.Path("op"))));
    ChildResult r = RunInChild([&] {
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, conf.c_str()), 1);
        EXPECT_EQ(g_maxLogSize, 4096u);
        EXPECT_EQ(g_maxLogFileNum, 3u);
        EXPECT_TRUE(ConsoleSinks());
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "[TESSAR_LOG] Security logPath is invalid.\n[TESSAR_LOG] Init log fail, ret = 1\n");
}

// A channel that fails its checks stops the rest, but the channels checked
// before it already hold their new paths.
TEST(InitLogFailure, ChannelsBeforeTheFailingOneKeepTheirNewPaths) {
    InitEnv env;
    // The run directory is good, the security directory does not exist and the operation directory
    // is left to the default. This places the failure in the middle, with one channel before it
    // and one after.
    std::string conf = env.Conf(AgentConf(DirKeys(env.Path("run"), env.Path("gone"), "")));
    ChildResult r = RunInChild([&] {
        setenv("HOME", env.Home().c_str(), 1);
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, conf.c_str()), 401);
        // The stored path is the canonical form of the directory with the file name added, so the
        // expected text has to go through CanonicalPath. Comparing with the plain path would fail
        // where the temporary directory lies behind a link.
        EXPECT_EQ(std::string(g_runLogPath), CanonicalPath(env.Path("run")) + "/tessar_run.log");
        EXPECT_STREQ(g_secLogPath, "");
        EXPECT_STREQ(g_opLogPath, "");
        EXPECT_TRUE(ConsoleSinks());
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "[TESSAR_LOG] LogSize will use default parameter.\n"
              "[TESSAR_LOG] LogNum will use default parameter.\n"
              "The directory in the path is unreachable.\n"
              "[TESSAR_LOG] Security logPath is invalid.\n"
              "[TESSAR_LOG] Init log fail, ret = 401\n");
    // The default directory of the operation channel was made before the
    // checks began, and stays.
    EXPECT_TRUE(Exists(env.DefaultDir()));
}

// Permission and owner checks need a user other than root.
struct PrivilegeCase {
    const char *name;
    unsigned dirMode;
    bool foreignFile;  // a log file that belongs to a third user
    int code;
    const char *out;
};

class InitLogPrivilegeTest : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(InitLogPrivilegeTest, RefusesTheDirectory) {
    // Handing files to another uid needs root, and so does dropping to another user in the child.
    // Running InitLog as root would not do either, since root passes permission checks that this
    // test wants to fail.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to set up another user's files";
    }
    const PrivilegeCase &c = GetParam();
    InitEnv env;
    std::string dir = env.Path("run");
    // The child runs as another user and has to pass through the root of the tree to reach the
    // directory under test. Without this it would be stopped at the root, for a different reason
    // than the one each row is about.
    ASSERT_EQ(chmod(env.dir().path().c_str(), 0755), 0);
    if (c.foreignFile) {
        WriteFile(dir + "/brindel_run.log", "");
        ASSERT_EQ(chown((dir + "/brindel_run.log").c_str(), 4242, 4242), 0);
    }
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    // The mode comes last, after the log file is in place. With 0500 the new owner may list and
    // enter the directory but not write to it, which gives errno 13; with 0700 the directory is
    // fine and only the owner of the file inside is wrong.
    ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    ChildResult r = RunInChild([&] {
        DropPrivileges();
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, dir.c_str()), c.code);
        EXPECT_TRUE(ConsoleSinks());
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InitLogPrivilegeTest,
    ::testing::Values(PrivilegeCase{"DirectoryNotWritable", 0500, false, 407,
                                    "The permission on the log directory is insufficient. "
                                    "errno = 13\n"
                                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                                    "Init log: [Brindel] init log fail, ret = 407\n"},
                      PrivilegeCase{"FileOfAnotherUser", 0700, true, 408,
                                    "Please check the folder owner!\n"
                                    "Check Legality failed.\n"
                                    "[BRINDEL_LOG] Run logPath is invalid.\n"
                                    "Init log: [Brindel] init log fail, ret = 408\n"}),
    tavo::test::RowName());

// The configuration file, as opened, must belong to root or the effective
// user and be writable by nobody else; any other is not read, said so, and
// InitLog goes on with the defaults as for a file it cannot open.
struct ConfTrustCase {
    const char *name;
    bool asNobody;  // InitLog runs as 65534, which then owns the directories
    uid_t owner;
    mode_t mode;
    const char *refusal;  // nullptr: the file is read
};

class InitLogConfTrust : public ::testing::TestWithParam<ConfTrustCase> {};

TEST_P(InitLogConfTrust, ReadsOnlyAFileNobodyElseControls) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    const ConfTrustCase &c = GetParam();
    InitEnv env;
    ASSERT_EQ(chmod(env.dir().path().c_str(), 0755), 0);
    // The directories were made by root with mode 0700. They must belong to the user InitLog runs
    // as, or the run would fail on them and say nothing about the configuration file.
    if (c.asNobody) {
        for (const char *d : {"home", "run", "sec", "op"}) {
            ASSERT_EQ(chown(env.Path(d).c_str(), 65534, 65534), 0);
        }
    }
    // Both limits and all three directories differ from the defaults, so any setting taken from
    // the file is visible in the globals. The owner and mode are applied afterwards, once the text
    // is written.
    const std::string conf =
        env.Conf(AgentConf("MaxLogSize=4096\nMaxLogFileNum=3\n" +
                           DirKeys(env.Path("run"), env.Path("sec"), env.Path("op"))));
    ASSERT_EQ(chown(conf.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
    ChildResult r = RunInChild([&] {
        if (c.asNobody) {
            DropPrivileges();
        }
        setenv("HOME", env.Home().c_str(), 1);
        // The result is 0 in the refused rows too: a file that is turned away is not an error for
        // InitLog. The ASSERT leaves only the lambda, which is enough to skip the checks that make
        // no sense after a failure.
        ASSERT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, conf.c_str()), 0);
        const bool read = c.refusal == nullptr;
        EXPECT_EQ(g_maxLogSize, read ? 4096u : kDefaultLogSize);
        EXPECT_EQ(g_maxLogFileNum, read ? 3u : kDefaultLogFileNum);
        // This is worked out after InitLog on purpose, since in the refused rows the default
        // directory exists only once InitLog has made it and CanonicalPath can then resolve it.
        const std::string dir =
            read ? CanonicalPath(env.Path("run")) : CanonicalPath(env.DefaultDir());
        EXPECT_EQ(std::string(g_runLogPath), dir + "/tessar_run.log");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.refusal == nullptr ? "" : c.refusal);
}

// Shared by two rows, one with mode 0600 and one with 0666. The second is wrong in both respects
// yet gives only this message, so the owner is checked before the mode.
constexpr char kForeign[] =
    "The conf file belongs to uid 65534, neither root nor the effective user; it is not read.\n";

INSTANTIATE_TEST_SUITE_P(
    OwnerAndMode, InitLogConfTrust,
    ::testing::Values(
        ConfTrustCase{"RootsOwn", false, 0, 0600, nullptr},
        ConfTrustCase{"RootsReadableByAll", false, 0, 0644, nullptr},
        ConfTrustCase{"RootsWritableByTheGroup", false, 0, 0620,
                      "The conf file can be written by group or others (mode 0620); it is not "
                      "read.\n"},
        ConfTrustCase{"RootsWritableByOthers", false, 0, 0602,
                      "The conf file can be written by group or others (mode 0602); it is not "
                      "read.\n"},
        ConfTrustCase{"AnotherUsersForRoot", false, 65534, 0600, kForeign},
        ConfTrustCase{"AnotherUsersWritableByAllForRoot", false, 65534, 0666, kForeign},
        ConfTrustCase{"TheUsersOwn", true, 65534, 0600, nullptr},
        ConfTrustCase{"TheUsersOwnWritableByTheGroup", true, 65534, 0664,
                      "The conf file can be written by group or others (mode 0664); it is not "
                      "read.\n"},
        ConfTrustCase{"RootsForTheUser", true, 0, 0644, nullptr},
        ConfTrustCase{"AThirdUsersForTheUser", true, 4242, 0644,
                      "The conf file belongs to uid 4242, neither root nor the effective user; "
                      "it is not read.\n"}),
    tavo::test::RowName());

// ------------------------------------------------------------- success

enum class Where { Given, Default };

struct SuccessCase {
    const char *name;
    int type;
    PathArg (*arrange)(const InitEnv &env);
    // The directory in which each channel's file is expected. The proxy has a single directory, so
    // its rows use the same value three times; for the agent each channel can fall back to the
    // default separately.
    Where run, sec, op;
    const char *out;  // nullptr: depends on the file system, not compared
};

class InitLogSuccessTest : public ::testing::TestWithParam<SuccessCase> {};

// After InitLog each channel's first line creates its own file, under the
// type's name, in its directory, in the file format.
TEST_P(InitLogSuccessTest, OneLinePerChannelLandsInItsFile) {
    const SuccessCase &c = GetParam();
    InitEnv env;
    bool agent = c.type == TAVO_LOG_TYPE_TESSAR;
    std::string prefix = agent ? "tessar" : "brindel";
    std::string module = agent ? "tessar" : "BRINDEL";
    // The proxy's one directory serves all three channels.
    const char *given[] = {"run", agent ? "sec" : "run", agent ? "op" : "run"};
    // The suffixes keep the channels apart when they share a directory. With the proxy and "run",
    // the files are brindel_run.log, brindel_security.log and brindel_operation.log.
    const char *suffix[] = {"_run.log", "_security.log", "_operation.log"};
    Where where[] = {c.run, c.sec, c.op};
    std::string files[3];
    for (int i = 0; i < 3; ++i) {
        std::string dir = where[i] == Where::Default ? env.DefaultDir() : env.Path(given[i]);
        files[i] = dir + "/" + prefix + suffix[i];
    }
    ChildResult r = RunInChild([&] {
        setenv("HOME", env.Home().c_str(), 1);
        // Set before InitLog and before the first line, so that the lines carry the time LineStamp
        // expects.
        tavo::test::g_fakeNow = kNow;
        PathArg path = c.arrange(env);
        ASSERT_EQ(InitLog(c.type, TAVO_LOG_INFO, Arg(path)), 0);
        EXPECT_TRUE(FileSinks());
        EXPECT_EQ(g_logWrapper.logType, c.type);
        for (const std::string &file : files) {
            // InitLog checks the paths but leaves creating the files to the first write. A channel
            // that is not used therefore leaves no empty file behind.
            EXPECT_FALSE(Exists(file)) << file << " made before the first line";
        }
        fflush(stdout);
        printf("--\n");
        LogMsg(TAVO_LOG_INFO, "run line");
        // The newline at the end of this message is dropped, as the expected text has the closing
        // bracket directly after "line". The DEBUG call below must leave no trace: the comparison
        // takes in the whole run file, so one extra line would fail it.
        SecLogMsg(TAVO_LOG_WARN, "security line\n");
        OpLogMsg(TAVO_LOG_ERROR, "operation line %d", 3);
        LogMsg(TAVO_LOG_DEBUG, "filtered");
        EXPECT_EQ(ReadFile(files[0]), LineStamp() + "[INFO] [" + module + "] [run line]\n");
        EXPECT_EQ(ReadFile(files[1]), LineStamp() + "[WARN] [" + module + "] [security line]\n");
        // The operation channel puts the identity between the level and the module name, which the
        // other two do not. It is asked for here because it is filled at run time and cannot be
        // written into the test.
        EXPECT_EQ(ReadFile(files[2]), LineStamp() + "[ERROR] " + GetOpLogId() + "[" + module +
                                          "] [operation line 3]\n");
        for (const std::string &file : files) {
            EXPECT_EQ(ModeOf(file), 0600u) << file;
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // Splits what InitLog printed from what came with the log lines. The search goes backwards, so
    // the last marker counts even if the earlier output contained the same characters, and the + 3
    // below steps over the marker and its newline.
    size_t mark = r.out.rfind("--\n");
    ASSERT_NE(mark, std::string::npos) << r.out;
    if (c.out != nullptr) {
        EXPECT_EQ(r.out.substr(0, mark), c.out);
    }
    EXPECT_EQ(r.out.substr(mark + 3), "") << "the file sinks print nothing";
    bool anyDefault = c.run == Where::Default || c.sec == Where::Default || c.op == Where::Default;
    // Works in both directions: the default directory must exist when a channel uses it, and must
    // not be made when all three were given elsewhere. When it is made, its mode is 0700.
    EXPECT_EQ(Exists(env.DefaultDir()), anyDefault);
    if (anyDefault) {
        EXPECT_EQ(ModeOf(env.DefaultDir()), 0700u);
    }
}

PathArg ThreeDirs(const InitEnv &env) {
    // Blanks around the equals sign are accepted for the numbers. Both limits are present, so
    // InitLog prints no line about default parameters and the expected output is empty.
    return env.Conf(AgentConf("MaxLogSize = 2048\nMaxLogFileNum = 4\n" +
                              DirKeys(env.Path("run"), env.Path("sec"), env.Path("op"))));
}

PathArg ConfOfSize(const InitEnv &env, size_t size) {
    std::string text = AgentConf(DirKeys(env.Path("run"), env.Path("sec"), env.Path("op")));
    // Pads with one comment line so that the settings stay the same while the size grows. With 300
    // bytes of settings and a size of 1048576, it adds one '#' and 1048275 fillers, and the last
    // filler then becomes the newline. The size must be larger than the settings, because the
    // subtraction is unsigned and would wrap.
    text += '#' + std::string(size - text.size() - 1, 'x');
    text.back() = '\n';
    EXPECT_EQ(text.size(), size);
    return env.Conf(text);
}

// Printed when the file was read but does not set the two limits. The rows whose file is missing,
// refused or of a wrong size do not print it, which makes it a sign that parsing took place. The
// row at 1048576 bytes prints it and the one a byte longer does not.
constexpr char kDefaults[] =
    "[TESSAR_LOG] LogSize will use default parameter.\n"
    "[TESSAR_LOG] LogNum will use default parameter.\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, InitLogSuccessTest,
    ::testing::Values(
        SuccessCase{"AgentThreeDirectories", 1, ThreeDirs, Where::Given, Where::Given, Where::Given,
                    ""},
        SuccessCase{"AgentWithoutConf", 1, NoPath, Where::Default, Where::Default, Where::Default,
                    ""},
        SuccessCase{"AgentOnlyRunDirectory", 1,
                    [](const InitEnv &env) -> PathArg {
                        // One key is enough for a valid file. The blanks around the equals sign do
                        // not become part of the path, or the run channel would fail its check.
                        return env.Conf(AgentConf("RunLogPath = " + env.Path("run") + "\n"));
                    },
                    Where::Given, Where::Default, Where::Default, kDefaults},
        SuccessCase{"AgentEmptyValuesUseDefault", 1,
                    [](const InitEnv &env) -> PathArg {
                        // The run value is empty and the security value is two blanks; both count
                        // as no directory. Both limits are set, so the output stays empty and
                        // nothing but the directories is under test.
                        return env.Conf(AgentConf("MaxLogSize=100000\nMaxLogFileNum=1\n" +
                                                  DirKeys("", "  ", env.Path("op"))));
                    },
                    Where::Default, Where::Default, Where::Given, ""},
        SuccessCase{"AgentConfAtSizeLimit", 1,
                    [](const InitEnv &env) { return ConfOfSize(env, 1048576); }, Where::Given,
                    Where::Given, Where::Given, kDefaults},
        SuccessCase{"AgentConfOverSizeLimit", 1,
                    [](const InitEnv &env) { return ConfOfSize(env, 1048577); }, Where::Default,
                    Where::Default, Where::Default,
                    "The length of conf file is 0 or exceeds the maximum value."},
        SuccessCase{"AgentEmptyConf", 1, [](const InitEnv &env) -> PathArg { return env.Conf(""); },
                    Where::Default, Where::Default, Where::Default,
                    "The length of conf file is 0 or exceeds the maximum value."},
        SuccessCase{"AgentConfMissing", 1,
                    [](const InitEnv &env) -> PathArg { return env.Path("none.conf"); },
                    Where::Default, Where::Default, Where::Default,
                    "Get path link stat failed, errno = 2.\n"
                    "Failed to open file by invalid file path.\n"
                    "Failed to open conf file when parse conf params.\n"},
        SuccessCase{"AgentConfIsSymlink", 1,
                    [](const InitEnv &env) -> PathArg {
                        // The target is a complete and valid configuration, so the link is the
                        // only reason not to read it. The defaults in this row show that the
                        // settings behind the link were not used.
                        std::string real = *ThreeDirs(env);
                        MakeSymlink(real, env.Path("link.conf"));
                        return env.Path("link.conf");
                    },
                    Where::Default, Where::Default, Where::Default,
                    "\"link.conf\" is a symbolic link.\n"
                    "Failed to open file by invalid file path.\n"
                    "Failed to open conf file when parse conf params.\n"},
        SuccessCase{"AgentConfIsDirectory", 1,
                    [](const InitEnv &env) -> PathArg { return env.Path("run"); }, Where::Default,
                    Where::Default, Where::Default, nullptr},
        SuccessCase{"AgentConfStatFails", 1,
                    [](const InitEnv &env) -> PathArg {
                        // The file is written before the fault is armed, so that the fstat to fail
                        // is the one InitLog makes on the opened file and not one made while
                        // writing. InitLog still succeeds and uses the defaults.
                        PathArg conf = ThreeDirs(env);
                        FailCall(Call::Fstat, 1, EIO);
                        return conf;
                    },
                    Where::Default, Where::Default, Where::Default,
                    "Failed to stat file, errno = 5."},
        SuccessCase{"ProxyDirectory", 2,
                    [](const InitEnv &env) -> PathArg { return env.Path("run"); }, Where::Given,
                    Where::Given, Where::Given, ""},
        SuccessCase{"ProxyEmptyDirectory", 2, EmptyPath, Where::Default, Where::Default,
                    Where::Default, ""}),
    tavo::test::RowName());

TEST(InitLogSuccess, SettingsComeFromTheFileWithTheirCaps) {
    InitEnv env;
    std::string conf =
        env.Conf(AgentConf("MaxLogSize=0x7fffffff\nMaxLogFileNum=021\n" +
                           DirKeys(env.Path("run"), env.Path("sec"), env.Path("op"))));
    ChildResult r = RunInChild([&] {
        ASSERT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, conf.c_str()), 0);
        // The hexadecimal value is 2147483647 and is cut down to the cap of 20 * 1024 * 1024
        // bytes. The leading zero in 021 makes that number octal, 2 * 8 + 1 = 17, so the prefixes
        // decide the base for both settings.
        EXPECT_EQ(g_maxLogSize, 20971520u);
        EXPECT_EQ(g_maxLogFileNum, 17u);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// A full file is renamed under the time of its rotation and made read-only;
// retention keeps only the newest rotated files.
TEST(InitLogSuccess, RotationAndRetentionFollowTheFile) {
    InitEnv env;
    std::string conf =
        env.Conf(AgentConf("MaxLogSize=200\nMaxLogFileNum=1\n" +
                           DirKeys(env.Path("run"), env.Path("sec"), env.Path("op"))));
    std::string run = env.Path("run");
    ChildResult r = RunInChild([&] {
        ASSERT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, conf.c_str()), 0);
        ASSERT_EQ(g_maxLogSize, 200u);
        // The fake clock moves by a second each round because rotated files are named by time to
        // the second. That gives three different names, and retention has older files to remove.
        for (time_t t : {kNow, kNow + 1, kNow + 2}) {
            tavo::test::g_fakeNow = t;
            // Four lines of about 60 bytes pass 200 once per second.
            for (int i = 0; i < 4; ++i) {
                // A line is 59 bytes here: 22 for the time, 7 for the level, 9 for the module, 20
                // for the text and the newline. Three lines make 177 and fit into 200, four make
                // 236 and do not, so twelve lines fill several files.
                LogMsg(TAVO_LOG_INFO, "line %d of second %ld", i, static_cast<long>(t - kNow));
            }
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::string kept = "tessar_run." + Stamp(kNow + 2, "%Y-%m-%d-%H-%M-%S") + ".log";
    // The limit of 1 counts the rotated files and leaves out the active one, so two names remain.
    // They are listed in name order, with the digit of the year before the 'l' of "log".
    EXPECT_EQ(ListDir(run), (std::vector<std::string>{kept, "tessar_run.log"}));
    EXPECT_EQ(ModeOf(run + "/" + kept), 0400u);
    std::string active = ReadFile(run + "/tessar_run.log");
    EXPECT_NE(active.find("line 3 of second 2]"), std::string::npos) << active;
    // The limit holds for the file being written as well: a line that would take it past 200 bytes
    // goes into a new file. The last line logged must therefore be in a file that is still within
    // the limit.
    EXPECT_LE(active.size(), 200u);
}

// A negative level is accepted, unlike one that is too high, and lies below even CRITICAL. Files
// are made by the first line written, so an empty directory proves that nothing reached any of the
// three sinks.
TEST(InitLogSuccess, NegativeLevelFiltersEverything) {
    InitEnv env;
    ChildResult r = RunInChild([&] {
        ASSERT_EQ(InitLog(TAVO_LOG_TYPE_BRINDEL, -1, env.Path("run").c_str()), 0);
        EXPECT_EQ(g_logWrapper.logLevel, -1);
        LogMsg(TAVO_LOG_CRITICAL, "dropped");
        SecLogMsg(TAVO_LOG_CRITICAL, "dropped");
        OpLogMsg(TAVO_LOG_CRITICAL, "dropped");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ListDir(env.Path("run")), std::vector<std::string>{});
}

// A failing repeat changes the level and module name but keeps the file
// sinks of the earlier success, which go on writing where they were.
TEST(InitLogSuccess, FailingRepeatKeepsTheFileSinks) {
    InitEnv env;
    ChildResult r = RunInChild([&] {
        ASSERT_EQ(InitLog(TAVO_LOG_TYPE_BRINDEL, TAVO_LOG_INFO, env.Path("run").c_str()), 0);
        // A copy of the text from before the second InitLog, so the later comparison shows that
        // the repeat did not fill in a new identity.
        std::string identity = tavo::FilledOpLogId();
        tavo::test::g_fakeNow = kNow;
        // The agent call below has no configuration file and so needs the default directory.
        // Taking HOME away makes it fail with 409, but only after level and type have been stored.
        unsetenv("HOME");
        EXPECT_EQ(InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_WARN, nullptr), 409);
        EXPECT_TRUE(FileSinks());
        EXPECT_EQ(std::string(tavo::FilledOpLogId()), identity);
        LogMsg(TAVO_LOG_WARN, "after the repeat");
        LogMsg(TAVO_LOG_INFO, "filtered by the new level");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // The line sits in the proxy's file but carries the agent's module name, because the name
    // follows the stored type while the path is still that of the earlier success. The INFO line
    // is absent because the new level is WARN.
    EXPECT_EQ(ReadFile(env.Path("run/brindel_run.log")),
              LineStamp() + "[WARN] [tessar] [after the repeat]\n");
}

// ------------------------------------------------------------- paths

struct DirLengthCase {
    const char *name;
    // Both lengths count the directory with its leading slash but without the file name and the
    // final NUL. The operation directory is short in all rows.
    size_t runLen;
    size_t secLen;
    int code;
};

class SetLogFilePathsTest : public ::testing::TestWithParam<DirLengthCase> {};

// Given directories are only measured here, never looked at on disk.
TEST_P(SetLogFilePathsTest, LimitsGivenDirectoriesTo3200) {
    const DirLengthCase &c = GetParam();
    ChildResult r = RunInChild([&] {
        // One buffer per channel, used for input and output: it comes in holding the directory and
        // SetLogFilePaths adds a slash and the file name in place. It must therefore have room for
        // more than the 3200 characters allowed for the directory.
        static char work[3][tavo::kChannelPathSize];
        std::string run = '/' + std::string(c.runLen - 1, 'r');
        std::string sec = '/' + std::string(c.secLen - 1, 's');
        snprintf(work[0], sizeof work[0], "%s", run.c_str());
        snprintf(work[1], sizeof work[1], "%s", sec.c_str());
        snprintf(work[2], sizeof work[2], "%s", "/op");
        tavo::LogChannelSpec channels[3] = {{"Run", work[0], "r.log"},
                                            {"Security", work[1], "s.log"},
                                            {"Operation", work[2], "o.log"}};
        EXPECT_EQ(tavo::SetLogFilePaths("LABEL", channels), c.code);
        // The limit applies to the directory alone. At 3200 characters the path grows to 3206 with
        // "/r.log" and is still accepted, while at 3201 the buffer keeps exactly what it held
        // before. In the security row the run path is already complete when the failure comes.
        EXPECT_EQ(std::string(work[0]), run + (c.runLen <= 3200 ? "/r.log" : ""));
        if (c.code == 0) {
            EXPECT_EQ(std::string(work[1]), sec + "/s.log");
            EXPECT_STREQ(work[2], "/op/o.log");
        } else {
            // The channels are handled in order and the first failure ends the work. The operation
            // directory is short enough but comes after both failing channels, so it stays without
            // its file name.
            EXPECT_STREQ(work[2], "/op");
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.code == 0) {
        EXPECT_EQ(r.out, "");
    } else {
        // Names the first channel that is over the limit, in the order they are handled. The label
        // in the message is the one passed in, and the code is 111 for either channel.
        const char *channel = c.runLen > 3200 ? "Run" : "Security";
        EXPECT_EQ(r.out, std::string("Init log: failed to init, log path too long.\n"
                                     "Init log: [LABEL] set ") +
                             channel + " log name fail. ret = 111\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SetLogFilePathsTest,
                         ::testing::Values(DirLengthCase{"AtLimit", 3200, 3200, 0},
                                           DirLengthCase{"RunOverLimit", 3201, 10, 111},
                                           DirLengthCase{"SecurityOverLimit", 10, 3201, 111}),
                         tavo::test::RowName());

}  // namespace
