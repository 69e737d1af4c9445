// SPDX-License-Identifier: MIT
// tavo conf check: the report of what InitLog would take from an agent's
// configuration file, and its exit status; and tavo log refusing a
// configuration file that InitLog would pass over for its defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

using tavo::test::PrintTo;

// @ in the content and in the expected lines stands for the case's directory.
std::string Expand(std::string text, const std::string &dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        // The search goes on behind the inserted text. With "/t/x" as the directory, "@/logs"
        // becomes "/t/x/logs" and at moves to 4; without this step an @ inside the directory's own
        // name would be replaced again without end.
        at += dir.size();
    }
    return text;
}

constexpr const char kAllSettings[] =
    "[TESSAR_LOG]\nMaxLogSize=4096\nMaxLogFileNum=5\nRunLogPath=@/logs\nSecLogPath=@/logs\n"
    "OpLogPath=@/logs\n";

class ConfReport : public ::testing::Test {
  protected:
    // Makes the two directories the cases refer to. HOME/.tessar_log is left out on purpose, since
    // whether it exists is part of what is tested; Check makes it on request.
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "logs").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ / "home").c_str(), 0700), 0);
    }

    // Writes the expanded content to agent.conf and runs conf check on it. An empty home, the
    // default, stands for the case's own home directory, and nullopt for a run without HOME. Ask
    // for defaultDir at most once in a test, because a second mkdir of the same directory fails.
    ToolResult Check(const std::string &content, bool defaultDir = false,
                     std::optional<std::string> home = std::string()) {
        if (defaultDir) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
            // cannot stand in a function that returns a ToolResult.
            EXPECT_EQ(mkdir((dir_ / "home/.tessar_log").c_str(), 0700), 0);
        }
        WriteFile(dir_ / "agent.conf", Expand(content, dir_.path()));
        ToolRun run;
        run.args = {"conf", "check", dir_ / "agent.conf"};
        // Only an empty string is replaced by the case's home; nullopt is not empty in this sense
        // and goes through unchanged.
        run.env = {{"HOME", home && home->empty() ? dir_ / "home" : home}};
        return RunTool(run);
    }

    std::string dir() const { return dir_.path(); }

    // Each line, with @ for the case's directory, stands whole in the report.
    void ExpectLines(const ToolResult &r, const std::vector<std::string> &lines) const {
        for (const std::string &line : lines) {
            // The added line feed pins the end of the expected line, so a report that goes on
            // after the expected text does not match. A miss is not fatal, so one run shows every
            // missing line.
            EXPECT_NE(r.out.find(Expand(line, dir()) + "\n"), std::string::npos)
                << "missing: " << line << "\nin:\n"
                << r.out;
        }
    }

    TempDir dir_;
};

TEST_F(ConfReport, EverySettingAppliesAsWritten) {
    ToolResult r = Check(kAllSettings);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The size is taken after the expansion, because the file on disk holds the real directory in
    // place of each @ and the report counts those bytes.
    std::string size = std::to_string(Expand(kAllSettings, dir()).size());
    // The report is compared as one string here, which also fixes the order of its lines: the
    // file, the section, the five settings, then the three log files. The other tests look only
    // for single lines, so a change of layout shows up here first.
    EXPECT_EQ(r.out,
              Expand("file: \"@/agent.conf\": " + size +
                         " bytes, read\n"
                         "[TESSAR_LOG]\n"
                         "MaxLogSize: \"4096\" applies: 4096\n"
                         "MaxLogFileNum: \"5\" applies: 5\n"
                         "RunLogPath: \"@/logs\" applies\n"
                         "SecLogPath: \"@/logs\" applies\n"
                         "OpLogPath: \"@/logs\" applies\n"
                         "run file: \"@/logs/tessar_run.log\" passes the checks\n"
                         "security file: \"@/logs/tessar_security.log\" passes the checks\n"
                         "operation file: \"@/logs/tessar_operation.log\" passes the checks\n",
                     dir()));
    EXPECT_EQ(r.err, "");
}

struct ReportCase {
    const char *name;
    std::string content;
    bool defaultDir;  // HOME/.tessar_log exists
    // Lines that must appear in the report, in any order; others may stand beside them.
    std::vector<std::string> lines;
};

// ConfReport already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ConfReportCases : public ConfReport, public ::testing::WithParamInterface<ReportCase> {};

// Each case departs from kAllSettings in one way; the report says how and
// the status is 1.
TEST_P(ConfReportCases, SaysWhyTheDefaultOrTheCapApplies) {
    const ReportCase &c = GetParam();
    ToolResult r = Check(c.content, c.defaultDir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ExpectLines(r, c.lines);
}

// 4294967297 is 2^32 + 1, which would pass as 1 if it were cut to 32 bits; the report must call it
// unusable instead. A number over the cap is not replaced by the default: 50 becomes 20, not 10.
// In SectionEndsFirst the key does exist, but under [OTHER], so it does not count. The long
// directory is "/" and 3200 letters, 3201 characters and so one more than the limit.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConfReportCases,
    ::testing::Values(
        ReportCase{"SizeOver32Bits",
                   "[TESSAR_LOG]\nMaxLogSize=4294967297\n",
                   true,
                   {"MaxLogSize: \"4294967297\" is not a usable number (1 to 2^31 - 1); the "
                    "default 10485760 applies"}},
        ReportCase{"SizeNegative",
                   "[TESSAR_LOG]\nMaxLogSize=-5\n",
                   true,
                   {"MaxLogSize: \"-5\" is not a usable number (1 to 2^31 - 1); the default "
                    "10485760 applies"}},
        ReportCase{"NumOverCap",
                   "[TESSAR_LOG]\nMaxLogFileNum=50\n",
                   true,
                   {"MaxLogFileNum: \"50\" is over the cap; 20 applies"}},
        ReportCase{"EmptyAndMissing",
                   "[TESSAR_LOG]\nMaxLogSize=\n",
                   true,
                   {"MaxLogSize: is empty; the default 10485760 applies",
                    "MaxLogFileNum: is missing; the default 10 applies",
                    "RunLogPath: is missing; the default directory applies",
                    "run file: \"@/home/.tessar_log/tessar_run.log\" passes the checks"}},
        ReportCase{"SectionEndsFirst",
                   "[TESSAR_LOG]\nMaxLogSize=4096\n[OTHER]\nMaxLogFileNum=5\n",
                   true,
                   {"MaxLogSize: \"4096\" applies: 4096",
                    "MaxLogFileNum: is missing (the section ends before it); the default 10 "
                    "applies"}},
        ReportCase{"LastLineWithoutLineFeed",
                   "[TESSAR_LOG]\nMaxLogSize=4096\nMaxLogFileNum=5",
                   true,
                   {"MaxLogSize: \"4096\" applies: 4096",
                    "MaxLogFileNum: is not reached: a line without its line feed comes first "
                    "(the last line of the file without one, a line of more than 4095 bytes, or "
                    "a NUL byte); the default 10 applies"}},
        // The header matches up to its "]"; the number stops at the
        // carriage return, a directory keeps it and fails the path check.
        ReportCase{
            "CarriageReturns",
            "[TESSAR_LOG]\r\nMaxLogSize=4096\r\nRunLogPath=@/logs\r\n",
            true,
            {"MaxLogSize: \"4096\\x0d\" applies: 4096", "RunLogPath: \"@/logs\\x0d\" applies",
             "run file: \"@/logs\\x0d/tessar_run.log\" fails the checks with code 1 (" +
                 std::string(TavoResultText(1)) + "); InitLog fails with it"}},
        ReportCase{"DirectoryTooLong",
                   "[TESSAR_LOG]\nRunLogPath=/" + std::string(3200, 'a') + "\n",
                   true,
                   {"run file: none: the directory is longer than 3200 characters; InitLog fails "
                    "with code 111 (" +
                    std::string(TavoResultText(111)) + ")"}}),
    tavo::test::RowName());

// What operators get wrong and InitLog passes over: each case departs from
// kAllSettings in one way and the report warns of it. A warning leaves the
// exit status as the settings and files give it; a path that the library
// refuses fails, with the reason beside the code.
struct WarningCase {
    const char *name;
    std::string content;
    std::vector<std::string> lines;
    int status;  // -1: as the working directory of the test makes it
};

std::string WithLine(const std::string &from, const std::string &to) {
    std::string text = kAllSettings;
    // The text in from must occur in kAllSettings as it is written there, with its @. If it does
    // not, find gives npos and replace throws std::out_of_range while the cases are being built,
    // before a test runs.
    size_t at = text.find(from);
    return text.replace(at, from.size(), to);
}

class ConfReportWarnings : public ConfReport, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ConfReportWarnings, SaysWhatLooksWrong) {
    const WarningCase &c = GetParam();
    // The default directory is not made here. The baseline names a directory for every channel, so
    // only a case that loses one of those keys falls back to it.
    ToolResult r = Check(c.content);
    // The relative directory "logs" is looked up from wherever the test was started, and it may or
    // may not exist there. Its row carries -1, and only the warning is checked.
    if (c.status >= 0) {
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
    }
    ExpectLines(r, c.lines);
}

// The same trailing comment has two outcomes. Behind a number, reading stops at the blank, so "5 #
// keep five" still gives 5 and the status stays 0; behind a directory it becomes part of the path,
// whose blank is refused, and the status is 1. RunLogpath differs from the real key only in the
// case of one letter, which is enough for the key to count as missing.
INSTANTIATE_TEST_SUITE_P(
    Typos, ConfReportWarnings,
    ::testing::Values(
        WarningCase{"CommentBehindANumber",
                    WithLine("MaxLogFileNum=5", "MaxLogFileNum=5 # keep five"),
                    {"MaxLogFileNum: \"5 # keep five\" applies: 5",
                     "warning: MaxLogFileNum: \"5 # keep five\" holds what looks like a "
                     "comment; only a line that starts with # is one, so InitLog reads all of "
                     "it as the value"},
                    0},
        WarningCase{"UnknownKeyNearAKnownOne",
                    std::string(kAllSettings) + "RunLogpath=@/logs\n",
                    {"warning: line 7: \"RunLogpath\" is not a key InitLog reads; the nearest "
                     "is RunLogPath"},
                    0},
        WarningCase{"UnknownKeyNearNone",
                    std::string(kAllSettings) + "Colour=blue\n",
                    {"warning: line 7: \"Colour\" is not a key InitLog reads (MaxLogSize, "
                     "MaxLogFileNum, RunLogPath, SecLogPath or OpLogPath)"},
                    0},
        WarningCase{"MistypedKeyMissesItsSetting",
                    WithLine("RunLogPath=@/logs", "RunLogpath=@/logs"),
                    {"RunLogPath: is missing; the default directory applies",
                     "warning: line 4: \"RunLogpath\" is not a key InitLog reads; the nearest "
                     "is RunLogPath"},
                    1},
        WarningCase{"RelativeDirectory",
                    WithLine("RunLogPath=@/logs", "RunLogPath=logs"),
                    {"warning: RunLogPath: \"logs\" is a relative path; InitLog resolves it "
                     "against the working directory of the service, not the one this check "
                     "runs in"},
                    -1},
        WarningCase{"CommentBehindADirectory",
                    WithLine("OpLogPath=@/logs", "OpLogPath=@/logs # ops"),
                    {"warning: OpLogPath: \"@/logs # ops\" holds what looks like a comment; "
                     "only a line that starts with # is one, so InitLog reads all of it as the "
                     "value",
                     "operation file: why: the directory name holds a character other than A-Z "
                     "a-z 0-9 _ . / - (\" \")"},
                    1},
        WarningCase{"PlusInADirectory",
                    WithLine("SecLogPath=@/logs", "SecLogPath=@/logs+old"),
                    {"security file: why: the directory name holds a character other than "
                     "A-Z a-z 0-9 _ . / - (\"+\")"},
                    1}),
    tavo::test::RowName());

// Where the report says each file goes is where InitLog puts its lines: the
// given directory for one channel, the default one for the others.
TEST_F(ConfReport, FilesGoWhereTheReportSays) {
    // Only the security channel is given a directory, so one report covers both sources of a path:
    // SecLogPath for that file and HOME/.tessar_log for the run file.
    ToolResult r = Check("[TESSAR_LOG]\nSecLogPath=@/logs\n", true);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string sec = dir() + "/logs/tessar_security.log";
    const std::string run = dir() + "/home/.tessar_log/tessar_run.log";
    EXPECT_NE(r.out.find("security file: \"" + sec + "\" passes the checks\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("run file: \"" + run + "\" passes the checks\n"), std::string::npos)
        << r.out;
    // Logs one entry to each of the two channels with the configuration file and HOME that the
    // report was made from, so that its paths can be compared with where the entries really land.
    for (const char *channel : {"security", "run"}) {
        ToolRun log;
        log.args = {"log", "--path", dir_ / "agent.conf", "--channel", channel, "hello"};
        log.env = {{"HOME", dir_ / "home"}};
        ToolResult logged = RunTool(log);
        EXPECT_EQ(logged.status, 0) << logged.err;
    }
    // The message is searched for with its brackets, as it stands in a log line.
    EXPECT_NE(ReadFile(sec).find("[hello]"), std::string::npos);
    EXPECT_NE(ReadFile(run).find("[hello]"), std::string::npos);
}

TEST_F(ConfReport, MissingDefaultDirectoryIsReportedNotCreated) {
    // defaultDir is left false, so HOME exists but HOME/.tessar_log does not.
    ToolResult r = Check("[TESSAR_LOG]\nMaxLogSize=4096\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(Expand("run file: \"@/home/.tessar_log/tessar_run.log\": the default "
                                "directory does not exist yet; InitLog would create it (mode "
                                "0700), and check the path then\n",
                                dir())),
              std::string::npos)
        << r.out;
    struct stat st;
    // The check must leave the disk as it was: stat has to fail, which shows that the directory
    // the report speaks of was not made along the way.
    EXPECT_NE(stat((dir_ / "home/.tessar_log").c_str(), &st), 0);
}

TEST_F(ConfReport, WithoutHomeTheDefaultDirectoryFails) {
    // nullopt runs the tool without HOME. The run channel has a directory of its own and still
    // passes; the security channel has none and needs HOME, so it is the one that reports code
    // 409.
    ToolResult r = Check("[TESSAR_LOG]\nRunLogPath=@/logs\n", false, std::nullopt);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("run file: \"" + dir() + "/logs/tessar_run.log\" passes the checks\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("security file: none: HOME is unset or empty; InitLog fails with code "
                         "409 (" +
                         std::string(TavoResultText(TAVO_ERR_HOME_DIR)) + ")\n"),
              std::string::npos)
        << r.out;
}

struct UnreadableCase {
    const char *name;
    // 0 missing, 1 empty, 2 a directory, 3 over the size limit, 4 a FIFO,
    // 5 /dev/zero, 6 owned by 65534, 7 and 8 writable by the group, by others
    int kind;
    // The reason is expected word for word from both commands, in the first line of the conf check
    // report and in the last error line of tavo log.
    std::string reason;
};

class ConfReportUnreadable : public ConfReport,
                             public ::testing::WithParamInterface<UnreadableCase> {
  protected:
    // Puts the kind of file the case asks for in place and returns the path to hand to the tool,
    // which is agent.conf in the case's directory except for /dev/zero. Failures here are EXPECTs,
    // since a function that returns a string cannot use ASSERT.
    std::string Make() {
        std::string path = dir_ / "agent.conf";
        switch (GetParam().kind) {
            case 1:
                WriteFile(path, "");
                break;
            case 2:
                EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
                break;
            case 3:
                // The header line is 13 bytes long, so the file holds 13 + 1048576 = 1048589
                // bytes, the number the expected reason quotes.
                WriteFile(path, "[TESSAR_LOG]\n" + std::string(1048576, '#'));
                break;
            case 4:
                // Nothing ever writes to this FIFO. An ordinary blocking open for reading would
                // wait for a writer and hang the test, so the case also shows that the tool does
                // not wait.
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case 5:
                return "/dev/zero";
            case 6:
                // The settings themselves are good ones, here and in the two mode cases below, so
                // only the owner or the mode can be the reason for the refusal.
                WriteFile(path, kAllSettings);
                EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0) << "needs root";
                break;
            case 7:
            case 8:
                WriteFile(path, kAllSettings);
                // chmod sets the mode exactly, whatever the umask left when the file was written.
                // 0664 adds write permission for the group alone, 0606 for others alone.
                EXPECT_EQ(chmod(path.c_str(), GetParam().kind == 7 ? 0664 : 0606), 0);
                break;
            // Kind 0 makes nothing, so the returned path does not exist.
            default:
                break;
        }
        return path;
    }
};

// InitLog passes over such a file for its defaults; conf check says so, and
// tavo log refuses to log rather than use the defaults.
TEST_P(ConfReportUnreadable, CheckReportsItAndLogRefusesIt) {
    // This has to come before Make, whose chown to uid 65534 would fail for an ordinary user and
    // turn the skip into a failure.
    if (GetParam().kind == 6 && geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    std::string path = Make();
    // With the default directory in place, falling back to the defaults would work and leave a run
    // log there. That is what gives the last check of this test its meaning.
    ASSERT_EQ(mkdir((dir_ / "home/.tessar_log").c_str(), 0700), 0);
    ToolRun check;
    // The tool is run directly because Check would write an agent.conf of its own over the file
    // that Make prepared.
    check.args = {"conf", "check", path};
    check.env = {{"HOME", dir_ / "home"}};
    ToolResult r = RunTool(check);
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the first line is compared, up to its line feed; the lines for the settings follow it.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "file: \"" + path +
                                                     "\" cannot be read: " + GetParam().reason +
                                                     "; InitLog takes every default");
    EXPECT_NE(r.out.find("MaxLogSize: not read; the default 10485760 applies\n"), std::string::npos)
        << r.out;

    ToolRun log;
    log.args = {"log", "--type", "1", "--path", path, "hello"};
    log.env = check.env;
    r = RunTool(log);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lastErrLine(),
              "tavo log: cannot read the configuration file '" + path + "': " + GetParam().reason);
    // The refused entry must not have gone to the default run log either, so that file must not
    // exist.
    EXPECT_NE(access((dir_ / "home/.tessar_log/tessar_run.log").c_str(), F_OK), 0);
}

// The expected uid is taken from the running process, so the text fits whichever user runs the
// tests.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfReportUnreadable,
    ::testing::Values(
        UnreadableCase{"Missing", 0, "No such file or directory"},
        UnreadableCase{"Empty", 1, "it is empty"}, UnreadableCase{"Directory", 2, "Is a directory"},
        UnreadableCase{"OverTheLimit", 3, "it holds 1048589 bytes, more than 1048576"},
        UnreadableCase{"Fifo", 4, "it is a FIFO, not a regular file"},
        UnreadableCase{"DevZero", 5, "it is a character device, not a regular file"},
        UnreadableCase{"OwnedByAnotherUser", 6,
                       "it belongs to uid 65534, neither root nor the effective "
                       "user (uid " +
                           std::to_string(geteuid()) + "), so the library does not read it"},
        UnreadableCase{"WritableByTheGroup", 7,
                       "group or others may write it (mode 0664), so the library "
                       "does not read it"},
        UnreadableCase{"WritableByOthers", 8,
                       "group or others may write it (mode 0606), so the library "
                       "does not read it"}),
    tavo::test::RowName());

// What the writer would make of a file already at the run channel's name:
// the report says it, and only a refusal makes the status 1.
enum class AtTheName { kFile, kDirectory, kHardLink, kOtherOwner };

struct ExistingCase {
    const char *name;
    AtTheName what;
    mode_t mode;
    int status;
    // What follows "run file: " in the report, up to the end of that line.
    std::string line;
};

class ConfReportExisting : public ConfReport, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ConfReportExisting, SaysWhetherTheFileIsSetAsideOrRefused) {
    const ExistingCase &c = GetParam();
    if (c.what == AtTheName::kOtherOwner && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file away";
    }
    const std::string run = dir_ / "logs/tessar_run.log";
    if (c.what == AtTheName::kDirectory) {
        ASSERT_EQ(mkdir(run.c_str(), c.mode), 0);
    } else {
        // The file is prepared under another name, and its mode is set there before it takes the
        // channel's name. link keeps both names, which gives the count of 2 in the expected text;
        // rename leaves a single one.
        WriteFile(dir_ / "old", "old\n");
        // Set explicitly because the umask would otherwise shape the mode, and because the 02600
        // case needs its set-id bit.
        ASSERT_EQ(chmod((dir_ / "old").c_str(), c.mode), 0);
        ASSERT_EQ(c.what == AtTheName::kHardLink ? link((dir_ / "old").c_str(), run.c_str())
                                                 : rename((dir_ / "old").c_str(), run.c_str()),
                  0);
        if (c.what == AtTheName::kOtherOwner) {
            ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
        }
    }
    // With the baseline settings the status would be 0, so a 1 here comes from the file at the run
    // channel's name alone.
    ToolResult r = Check(kAllSettings);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(Expand("run file: " + c.line + "\n", dir())), std::string::npos) << r.out;
}

// A mode that is too open, or one with a set-id bit, costs only a rotation, so the status stays 0.
// A second hard link gives 1 although the path check is not what fails: the report says that the
// lines would be refused when they are written.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfReportExisting,
    ::testing::Values(
        ExistingCase{"OwnMode", AtTheName::kFile, 0600, 0,
                     "\"@/logs/tessar_run.log\" passes "
                     "the checks"},
        ExistingCase{"ReadableByAll", AtTheName::kFile, 0644, 0,
                     "exists with mode 0644, which lets group or others in: the first line sets "
                     "it aside as a rotated file of mode 0400, and the lines go to a fresh file "
                     "of mode 0600"},
        ExistingCase{"SetGroupId", AtTheName::kFile, 02600, 0,
                     "exists with mode 2600, which carries a set-id bit: the first line sets it "
                     "aside as a rotated file of mode 0400, and the lines go to a fresh file of "
                     "mode 0600"},
        ExistingCase{"HardLinked", AtTheName::kHardLink, 0600, 1,
                     "exists but has 2 names (hard links) (mode 0600): every line would be "
                     "refused"},
        // InitLog itself refuses these two.
        ExistingCase{"OtherOwner", AtTheName::kOtherOwner, 0600, 1,
                     "\"@/logs/tessar_run.log\" fails the checks with code 408 (log file owned by "
                     "another user); InitLog fails with it"},
        ExistingCase{"Directory", AtTheName::kDirectory, 0700, 1,
                     "\"@/logs/tessar_run.log\" fails the checks with code 401 (" +
                         std::string(TavoResultText(401)) + "); InitLog fails with it"}),
    tavo::test::RowName());

// Status 2 marks a wrong command line, as opposed to 1 for a file with findings. None of these
// files is created, and an absent file by itself gives 1, so the arguments are judged first.
TEST(ConfReportUsage, OnlyTypeOneAndOneFile) {
    EXPECT_EQ(RunTool({"conf", "check", "a.conf", "--type", "2"}).status, 2);
    EXPECT_EQ(RunTool({"conf", "check"}).status, 2);
    EXPECT_EQ(RunTool({"conf", "check", "a", "b"}).status, 2);
}

}  // namespace
}  // namespace tavo::test
