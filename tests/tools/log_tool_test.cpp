// SPDX-License-Identifier: MIT
// tavo log end to end: the files it writes into, their line format (checked
// against the pattern that the logging guide gives log shippers), rotation, and
// several tools writing into one file at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_line_pattern.h"
#include "support/named_row.h"
#include "support/tempdir.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

struct Entry {
    std::string level, identity, module, message;
};

// Every line must match; the fields of each are returned.
std::vector<Entry> Entries(const std::string &path) {
    std::string text = ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
    std::vector<Entry> entries;
    for (const std::string &line : Lines(text)) {
        std::smatch m;
        if (!std::regex_match(line, m, LogLinePattern())) {
            ADD_FAILURE() << "line does not match the pattern: " << line;
            continue;
        }
        entries.push_back({m[2], m[3], m[4], m[5]});
    }
    return entries;
}

std::vector<std::string> Messages(const std::string &path) {
    std::vector<std::string> messages;
    for (const Entry &e : Entries(path)) {
        messages.push_back(e.message);
    }
    return messages;
}

class ToolLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ / "logs").c_str(), 0700), 0);
    }

    ToolResult Log(std::vector<std::string> args, std::string input = "") {
        ToolRun run;
        run.args = {"log"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.input = std::move(input);
        run.env = {{"HOME", home()}};
        return RunTool(run);
    }

    std::string home() const { return dir_ / "home"; }
    std::string logs() const { return dir_ / "logs"; }

    TempDir dir_;
};

struct ChannelCase {
    const char *name;
    const char *channel;
    const char *file;
    bool identity;
};

class ToolLogChannel : public ToolLog, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ToolLogChannel, ProxyWritesTheChannelsFile) {
    ToolResult r = Log({"--type", "2", "--path", logs(), "--channel", GetParam().channel, "disk",
                        "almost", "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<Entry> entries = Entries(logs() + "/" + GetParam().file);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, "INFO");
    EXPECT_EQ(entries[0].module, "BRINDEL");
    EXPECT_EQ(entries[0].message, "disk almost full");
    EXPECT_EQ(!entries[0].identity.empty(), GetParam().identity) << entries[0].identity;
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(logs())) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "only the chosen channel's file is created";
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ToolLogChannel,
    ::testing::Values(ChannelCase{"Run", "run", "brindel_run.log", false},
                      ChannelCase{"Security", "security", "brindel_security.log", false},
                      ChannelCase{"Operation", "operation", "brindel_operation.log", true}),
    tavo::test::RowName());

struct LevelCase {
    const char *name;
    const char *level;
    const char *tag;
};

class ToolLogLevel : public ToolLog, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ToolLogLevel, EveryLevelIsWritten) {
    ToolResult r = Log({"--type=2", "--path=" + logs(), "--level", GetParam().level, "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Entry> entries = Entries(logs() + "/brindel_run.log");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ToolLogLevel,
    ::testing::Values(LevelCase{"Critical", "0", "CRITICAL"}, LevelCase{"Error", "1", "ERROR"},
                      LevelCase{"Warn", "2", "WARN"}, LevelCase{"Info", "3", "INFO"},
                      LevelCase{"Debug", "4", "DEBUG"}, LevelCase{"WarnByName", "warn", "WARN"},
                      LevelCase{"InfoByName", "INFO", "INFO"},
                      LevelCase{"MixedCaseName", "Critical", "CRITICAL"}),
    tavo::test::RowName());

TEST_F(ToolLog, EachLineOfStandardInputIsOneEntry) {
    ToolResult r = Log({"--type", "2", "--path", logs()}, "first\n\n100% done %s %n\nlast");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Messages(logs() + "/brindel_run.log"),
              (std::vector<std::string>{"first", "100% done %s %n", "last"}));
}

TEST_F(ToolLog, LinesInsideAMessageBecomeEntries) {
    ToolResult r = Log({"--type", "2", "--path", logs(), "one\ntwo\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Messages(logs() + "/brindel_run.log"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ToolLog, WordsAfterDoubleDashAreMessageEvenWithDashes) {
    ToolResult r = Log({"--type", "2", "--", "-v", "--path", "is", "text", "--path", logs()});
    EXPECT_EQ(r.status, 2) << "--path after -- is no option, so the proxy has no directory";
    ToolResult ok = Log({"--type", "2", "--path", logs(), "--", "-v", "--level", "3"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(Messages(logs() + "/brindel_run.log"), (std::vector<std::string>{"-v --level 3"}));
}

// The library refuses an entry that does not fit rather than cutting it;
// the tool splits a long line so that none of it is lost, and never inside
// a UTF-8 sequence.
TEST_F(ToolLog, LongLineIsSplitOverEntriesThatFit) {
    std::string message;
    for (int i = 0; i < 700; ++i) {
        message += "\xc3\xa9";  // two bytes each
    }
    ToolResult r = Log({"--type", "2", "--path", logs(), "--channel", "operation", message});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = ReadFile(logs() + "/brindel_operation.log");
    EXPECT_EQ(text.find("[LOG] Failed"), std::string::npos) << text;
    std::string joined;
    for (const std::string &line : Lines(text)) {
        EXPECT_LE(line.size() + 1, 511u);
    }
    std::vector<std::string> parts = Messages(logs() + "/brindel_operation.log");
    EXPECT_GE(parts.size(), 3u);
    for (const std::string &part : parts) {
        EXPECT_EQ(part.size() % 2, 0u) << "a UTF-8 sequence was split";
        joined += part;
    }
    EXPECT_EQ(joined, message);
    EXPECT_NE(r.err.find("tavo log: line 1 is longer than one entry"), std::string::npos) << r.err;
}

// The same split for a line of standard input, read a piece at a time: a
// split at the end of a piece still keeps each UTF-8 sequence whole.
TEST_F(ToolLog, LongInputLineIsSplitAndSaid) {
    std::string line;
    for (int i = 0; i < 500; ++i) {
        line += "\xe2\x82\xac";  // three bytes each
    }
    ToolResult r = Log({"--type", "2", "--path", logs()}, "short\n" + line + "\nafter\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> parts = Messages(logs() + "/brindel_run.log");
    ASSERT_GE(parts.size(), 5u);
    EXPECT_EQ(parts.front(), "short");
    EXPECT_EQ(parts.back(), "after");
    std::string joined;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        EXPECT_EQ(parts[i].size() % 3, 0u) << "a UTF-8 sequence was split";
        joined += parts[i];
    }
    EXPECT_EQ(joined, line);
    EXPECT_EQ(r.err,
              "tavo log: line 2 is longer than one entry (469 bytes); it is split over "
              "several.\n");
}

// Control characters take four bytes each in the line ('#' and three octal
// digits), so a line of them is split where the escaped text fills an entry,
// not where the raw bytes would, and none of it is lost.
TEST_F(ToolLog, LineOfControlCharactersIsSplitByItsEscapedWidth) {
    std::string line;
    for (int i = 0; i < 300; ++i) {
        line += "a\033";
    }
    ToolResult r = Log({"--type", "2", "--path", logs()}, line + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ReadFile(logs() + "/brindel_run.log");
    EXPECT_EQ(text.find("[LOG] Failed"), std::string::npos) << text;
    std::string joined;
    for (const std::string &part : Messages(logs() + "/brindel_run.log")) {
        joined += part;
    }
    std::string escaped;
    for (int i = 0; i < 300; ++i) {
        escaped += "a#033";
    }
    EXPECT_EQ(joined, escaped);
}

// A log line cannot carry a NUL byte: what stands before it is written, the
// rest of its line is not, and the tool says so and exits with 1.
TEST_F(ToolLog, NulByteIsReportedNotDroppedSilently) {
    ToolResult r =
        Log({"--type", "2", "--path", logs()}, std::string("one\ntwo\0hidden\n\0\nthree\n", 22));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Messages(logs() + "/brindel_run.log"),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(r.err,
              "tavo log: line 2 holds a NUL byte; the rest of that line is not written.\n"
              "tavo log: line 3 holds a NUL byte; the rest of that line is not written.\n");
}

// An endless line (here 48 MiB of zeros, a sparse file) costs the tool no
// more memory than a short one: it never holds more than one entry. Reading
// the line whole would take 48 MiB; the bound leaves room for a sanitizer's
// or an emulator's own (about 11 and 19 MiB).
TEST_F(ToolLog, EndlessLineDoesNotGrowTheTool) {
    std::string zeros = dir_ / "zeros";
    WriteFile(zeros, "");
    ASSERT_EQ(truncate(zeros.c_str(), 48 << 20), 0);
    ToolRun run;
    run.args = {"log", "--type", "2", "--path", logs()};
    run.inputPath = zeros;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tavo log: line 1 holds a NUL byte; the rest of that line is not written.\n");
    EXPECT_LT(r.maxRssKiB, 40 * 1024);
}

// Under a file-size limit the write fails with EFBIG and the library says so;
// SIGXFSZ, which would kill the tool in the middle of its work, is ignored.
TEST_F(ToolLog, FileSizeLimitLosesTheLineNotTheTool) {
    std::string file = logs() + "/brindel_run.log";
    WriteFile(file, std::string(65536, 'x') + "\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ToolRun run;
    run.args = {"log", "--type", "2", "--path", logs(), "one", "line"};
    run.fileSizeLimit = 65536;
    ToolResult r = RunTool(run);
    EXPECT_LT(r.status, 128) << "killed by signal " << r.status - 128;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(ReadFile(file).size(), 65537u);
}

TEST_F(ToolLog, AgentWithoutConfigurationLogsUnderHome) {
    ToolResult r = Log({"--level", "2", "started"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Entry> entries = Entries(home() + "/.tessar_log/tessar_run.log");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module, "tessar");
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_EQ(entries[0].message, "started");
}

// The configuration file moves the run log and shrinks the size limit to
// 600 bytes. Each line takes 121 (22 for the time, 7 for the level, 10 for
// the module, 80 for the message, 2 to close), so the fifth would pass the
// limit: the first four are rotated away into a read-only file and the rest
// start the new one.
TEST_F(ToolLog, AgentConfigurationDrivesPathAndRotation) {
    WriteFile(dir_ / "agent.conf",
              "[TESSAR_LOG]\nMaxLogSize=600\nMaxLogFileNum=5\nRunLogPath=" + logs() + "\n");
    std::string input;
    std::vector<std::string> sent;
    for (int i = 1; i <= 8; ++i) {
        sent.push_back("line " + std::to_string(i) + " " + std::string(73, 'x'));
        input += sent.back() + "\n";
    }
    ToolResult r = Log({"--path", dir_ / "agent.conf"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rotated;
    for (const auto &entry : std::filesystem::directory_iterator(logs())) {
        std::string name = entry.path().filename();
        if (name != "tessar_run.log") {
            rotated.push_back(entry.path());
        }
    }
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(rotated[0]).filename().string(),
                                 std::regex(R"(tessar_run\.\d{4}(-\d{2}){5}\.log)")))
        << rotated[0];
    struct stat st {};
    ASSERT_EQ(stat(rotated[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(Messages(rotated[0]), std::vector<std::string>(sent.begin(), sent.begin() + 4));
    EXPECT_EQ(Messages(logs() + "/tessar_run.log"),
              std::vector<std::string>(sent.begin() + 4, sent.end()));
}

// Four tools at once on one file: every entry arrives whole, none is lost.
TEST_F(ToolLog, ConcurrentToolsShareOneFileSafely) {
    constexpr int kTools = 4;
    constexpr int kLines = 100;
    std::vector<std::unique_ptr<RunningTool>> running;
    for (int t = 0; t < kTools; ++t) {
        ToolRun run;
        run.args = {"log", "--type", "2", "--path", logs()};
        for (int i = 0; i < kLines; ++i) {
            run.input += "tool " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        }
        running.push_back(std::make_unique<RunningTool>(run));
    }
    for (auto &tool : running) {
        ToolResult r = tool->wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> messages = Messages(logs() + "/brindel_run.log");
    EXPECT_EQ(messages.size(), size_t{kTools * kLines});
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> expected;
    for (int t = 0; t < kTools; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.push_back("tool " + std::to_string(t) + " line " + std::to_string(i));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
}

// A failing initialisation: the library's diagnostics and the code on
// standard error, standard output untouched, nothing written. The tool's own
// last line names the path it passed on and why that path was refused.
struct InitFailureCase {
    const char *name;
    std::vector<std::string> args;  // "@missing", "@file": paths made by the case
    bool withHome;
    const char *message;
    int code;
    const char *pathReason;  // nullptr: no path was given, so none is named
};

class ToolLogInitFailure : public ToolLog, public ::testing::WithParamInterface<InitFailureCase> {};

TEST_P(ToolLogInitFailure, ReportsInitLogsCode) {
    ToolRun run;
    run.args = {"log"};
    std::string path;
    for (const std::string &arg : GetParam().args) {
        if (arg == "@missing") {
            path = dir_ / "missing/dir";
        } else if (arg == "@file") {
            path = dir_ / "afile";
            WriteFile(path, "");
        }
        run.args.push_back(arg[0] == '@' ? path : arg);
    }
    run.args.push_back("lost");
    if (GetParam().withHome) {
        run.env = {{"HOME", home()}};
    } else {
        run.env = {{"HOME", std::nullopt}};
    }
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.lastErrLine().find("InitLog failed with code " + std::to_string(GetParam().code)),
              std::string::npos)
        << r.err;
    if (GetParam().pathReason == nullptr) {
        EXPECT_EQ(r.lastErrLine().find(" for '"), std::string::npos) << r.err;
    } else {
        const std::string ending = " for '" + path + "': " + GetParam().pathReason + ".";
        EXPECT_TRUE(r.lastErrLine().ends_with(ending)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Init, ToolLogInitFailure,
    ::testing::Values(InitFailureCase{"ProxyDirectoryMissing",
                                      {"--type", "2", "--path", "@missing"},
                                      true,
                                      "The directory in the path is unreachable.",
                                      401,
                                      "No such file or directory"},
                      InitFailureCase{"ProxyDirectoryIsAFile",
                                      {"--type", "2", "--path", "@file"},
                                      true,
                                      "Get path link stat failed, errno = 20.",
                                      401,
                                      "Not a directory"},
                      InitFailureCase{
                          "AgentWithoutHome", {}, false, "Failed to get home path.", 409, nullptr}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test

namespace tavo::test {
namespace {

// A file already at the channel's name: one of another mode is set aside
// and the entry written into a fresh file; one that is refused leaves the
// entry unwritten, and the exit status says so.
struct ExistingCase {
    const char *name;
    mode_t mode;
    bool hardLink;  // the file has a second name elsewhere
    int status;
    const char *said;  // a line standard error holds
};

class ToolLogExisting : public ToolLog, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ToolLogExisting, EntryIsWrittenOrTheStatusSaysIt) {
    const ExistingCase &c = GetParam();
    const std::string file = logs() + "/brindel_run.log";
    const std::string other = dir_ / "elsewhere";
    WriteFile(other, "old\n");
    ASSERT_EQ(chmod(other.c_str(), c.mode), 0);
    ASSERT_EQ(c.hardLink ? link(other.c_str(), file.c_str()) : rename(other.c_str(), file.c_str()),
              0);
    ToolResult r = Log({"--type", "2", "--path", logs(), "the", "entry"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(Messages(file), (std::vector<std::string>{"the entry"}));
        EXPECT_EQ(ModeOf(file), 0600u);
    } else {
        EXPECT_EQ(ReadFile(file), "old\n");
        EXPECT_EQ(ModeOf(file), c.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ToolLogExisting,
    ::testing::Values(
        ExistingCase{"ReadableByAll", 0644, false, 0,
                     "Set aside the log file brindel_run.log of mode 0644, which lets group or "
                     "others in"},
        ExistingCase{"HardLinked", 0600, true, 1,
                     "tavo log: 1 entry was not written to the log file.\n"}),
    RowName());

}  // namespace
}  // namespace tavo::test

namespace tavo::test {
namespace {

// When InitLog fails, the tool's last line says which step failed and why,
// in the library's terms: the code alone (1, "a step failed") does not.
struct FailureTextCase {
    const char *name;
    const char *dir;     // made under the case's directory and passed to a proxy; nullptr: an agent
    bool make;           // whether dir exists
    std::string ending;  // of the last line; @ stands for the directory passed
};

std::string Substituted(std::string text, const std::string &dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        at += dir.size();
    }
    return text;
}

const std::string kNameCharacters =
    "the directory name holds a character other than A-Z a-z 0-9 _ . / - ";

class ToolLogFailureText : public ToolLog, public ::testing::WithParamInterface<FailureTextCase> {};

TEST_P(ToolLogFailureText, SaysWhichStepAndWhy) {
    const FailureTextCase &c = GetParam();
    ToolRun run;
    run.args = {"log"};
    std::string dir;
    if (c.dir != nullptr) {
        dir = dir_ / c.dir;
        if (c.make) {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
        run.args.insert(run.args.end(), {"--type", "2", "--path", dir});
        run.env = {{"HOME", home()}};
    } else {
        run.env = {{"HOME", std::nullopt}};
    }
    run.args.push_back("lost");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.lastErrLine().ends_with(Substituted(c.ending, dir))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ToolLogFailureText,
    ::testing::Values(
        FailureTextCase{"BlankInTheDirectory", "with space", true,
                        " in the checks of the run file \"@/brindel_run.log\" for '@': " +
                            kNameCharacters + "(\" \")."},
        FailureTextCase{"PlusInTheDirectory", "a+b", true,
                        " in the checks of the run file \"@/brindel_run.log\" for '@': " +
                            kNameCharacters + "(\"+\")."},
        // The library printed why; the directory itself says more.
        FailureTextCase{"DirectoryMissing", "missing", false,
                        " in the checks of the run file \"@/brindel_run.log\" (the library said "
                        "\"The directory in the path is unreachable.\") for '@': No such file "
                        "or directory."},
        FailureTextCase{"AgentWithoutHome", nullptr, false,
                        " in building the run file's path: HOME is unset or empty."}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test
