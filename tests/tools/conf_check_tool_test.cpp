// SPDX-License-Identifier: MIT
// tavo conf get and tavo check end to end: the value or verdict on standard
// output, the exit status, and the library's code or messages on standard
// error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/named_row.h"
#include "support/tempdir.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

// Runs the installed command line through RunTool and compares what comes back: exit status,
// standard output and standard error. The table-driven suites take a case struct, turn it into an
// argument list and share one test body, so a new lookup or validator input needs only a new row.
// Tests that need files write them into a TempDir of their own before the tool starts, so no test
// depends on another. In these tests status 0 goes with a value or a positive verdict and status 1
// with a failure or a negative one.
struct ConfCase {
    const char *name;
    const char *content;
    const char *section;
    const char *key;
    int status;
    const char *out;
    int code;  // the library's code on a failure
};

class ToolConfGet : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ToolConfGet, PrintsTheValueOrTheCode) {
    const ConfCase &c = GetParam();
    TempDir dir;
    WriteFile(dir / "app.conf", c.content);
    ToolResult r = RunTool({"conf", "get", dir / "app.conf", c.section, c.key});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A failed lookup leaves standard output empty, so the code can be seen only in the last line
    // of standard error. Rows that succeed carry 0 as their code, which is not looked at.
    if (c.status != 0) {
        EXPECT_NE(
            r.lastErrLine().find("ConfigGetString failed with code " + std::to_string(c.code)),
            std::string::npos)
            << r.err;
    }
}

// Blanks around "=" are dropped but those inside the value stay: "port =  8080 x" gives "8080 x".
// Code 1 covers a missing section, an empty value and a key not found by the end of the file; 1001
// means another section header came first, 1000 that the last line has no line feed.
INSTANTIATE_TEST_SUITE_P(
    Lookups, ToolConfGet,
    ::testing::Values(ConfCase{"Found", "[net]\nport =  8080 x\n", "net", "port", 0, "8080 x\n", 0},
                      ConfCase{"ValueKeepsSeparators", "[s]\nk=a=b#c\n", "s", "k", 0, "a=b#c\n", 0},
                      ConfCase{"EmptySectionName", "[]\nk=v\n", "", "k", 0, "v\n", 0},
                      ConfCase{"FirstSectionOnly", "[s]\nk=1\n[s]\nk=2\n", "s", "k", 0, "1\n", 0},
                      ConfCase{"MissingKey", "[s]\nother=1\n", "s", "k", 1, "", 1},
                      ConfCase{"EmptyValue", "[s]\nk=\n", "s", "k", 1, "", 1},
                      ConfCase{"MissingSection", "[t]\nk=1\n", "s", "k", 1, "", 1},
                      ConfCase{"SectionEnded", "[s]\na=1\n[t]\nk=2\n", "s", "k", 1, "", 1001},
                      ConfCase{"UnterminatedLine", "[s]\na=1", "s", "k", 1, "", 1000}),
    tavo::test::RowName());

TEST(ToolConf, ReadsStandardInputThatCannotBeRewound) {
    ToolRun run;
    run.args = {"conf", "get", "-", "TESSAR_LOG", "MaxLogSize"};
    run.input = "[TESSAR_LOG]\nMaxLogSize=4096\n";
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4096\n");
}

// Standard input is copied no further than the largest configuration file:
// an endless input ends the copy there instead of filling the disk.
TEST(ToolConf, StandardInputIsBoundedAtTheConfigurationLimit) {
    ToolRun run;
    run.args = {"conf", "get", "-", "s", "k"};
    // "[s]\n" and "k=v\n" take 4 bytes each, "#" and the last line feed one each. With 1048576 -
    // 10 bytes of filler the input is exactly as large as the limit allows.
    run.input = "[s]\nk=v\n#" + std::string(1048576 - 10, 'x') + "\n";
    ASSERT_EQ(run.input.size(), 1048576u);
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v\n");

    ToolRun endless;
    endless.args = {"conf", "get", "-", "s", "k"};
    // /dev/zero never reports an end, so this run finishes only because the tool stops copying by
    // itself.
    endless.inputPath = "/dev/zero";
    r = RunTool(endless);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lastErrLine(),
              "tavo conf get: standard input holds more than 1048576 bytes, more than a "
              "configuration file may");
}

TEST(ToolConf, MissingFileFails) {
    TempDir dir;
    ToolResult r = RunTool({"conf", "get", dir / "absent.conf", "s", "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read '"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

struct CheckCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *verdict;
    const char *message;  // expected on standard error, or ""
};

class ToolCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ToolCheck, PrintsTheVerdict) {
    std::vector<std::string> args = {"check"};
    // The first word of a row's args picks the validator, the others are its operands.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().verdict) + "\n");
    // A row with an empty message passes here whatever was printed, since an empty string is found
    // at position 0.
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// The frequency range includes its ends: 100 passes with a maximum of 100, while 1 fails with a
// maximum of 0.
INSTANTIATE_TEST_SUITE_P(
    Validators, ToolCheck,
    ::testing::Values(
        CheckCase{"IpLoopback", {"ip", "127.0.0.1"}, 0, "valid", ""},
        CheckCase{"IpMulticast", {"ip", "224.0.0.1"}, 1, "invalid", ""},
        CheckCase{"IpThreeNumbers", {"ip", "1.2.3"}, 1, "invalid", ""},
        CheckCase{"DravoPrivate", {"dravo-ip", "172.16.5.4"}, 0, "valid", ""},
        CheckCase{"DravoLoopbackWithBlank", {"dravo-ip", " 127.0.0.1"}, 1, "invalid", ""},
        CheckCase{"DravoOtherNetwork", {"dravo-ip", "10.0.0.1"}, 1, "invalid", ""},
        CheckCase{"FreqAtMaximum", {"freq", "100", "100"}, 0, "valid", ""},
        CheckCase{"FreqNegative",
                  {"freq", "-5", "100"},
                  1,
                  "invalid",
                  "[VORTAN] [ERROR] [The receiveFrequency does not meet requirements from 0 to "
                  "100.]"},
        CheckCase{"FreqZeroMaximum", {"freq", "1", "0"}, 1, "invalid", "from 0 to 0."}),
    tavo::test::RowName());

TEST(ToolCheckSame, LinkAndTargetAreTheSameFile) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ToolResult r = RunTool({"check", "same", dir / "file", dir / "link"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "same\n");
    EXPECT_NE(r.err.find("The two paths represent the same file."), std::string::npos) << r.err;
}

// Both files hold "x", so equal content alone must not make them the same file.
TEST(ToolCheckSame, TwoFilesAreDifferent) {
    TempDir dir;
    WriteFile(dir / "a", "x");
    WriteFile(dir / "b", "x");
    ToolResult r = RunTool({"check", "same", dir / "a", dir / "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "different\n");
}

}  // namespace
}  // namespace tavo::test
