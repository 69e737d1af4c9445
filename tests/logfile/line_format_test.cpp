// SPDX-License-Identifier: MIT
// What the log files can hold: formats that arrive with a %n conversion,
// text handed over by an outside party, and every kind of line held against
// the pattern the logging guide gives log shippers.
#include <gtest/gtest.h>
#include <utmp.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "logfile/logfile_fixture.h"
#include "support/identity.h"
#include "support/log_line_pattern.h"
#include "support/named_row.h"

namespace tavo::test {
namespace {

using tavo::test::PrintTo;

// The channel calls taken through a plain pointer, so a case can hand them a
// format the way outside text would arrive, unchecked by the compiler.
using ChannelCall = void (*)(int, const char *, ...);

// Inside a child: the dispatch record as InitLog leaves it for an agent.
void FileSinks(const ChannelFiles &files) {
    FixClock();
    InitChannels(files);
    g_logWrapper.logType = TAVO_LOG_TYPE_TESSAR;
    g_logWrapper.runLogFunc = VortanRunFileLog;
    g_logWrapper.secLogFunc = VortanSecFileLog;
    g_logWrapper.opLogFunc = VortanOpFileLog;
}

const std::string kFormatFailure = "[LOG] Failed to vsprintf_s.";
const std::string kNoRoomForEnd = "[LOG] Failed to add String: ']'.";

struct StoreCase {
    const char *name;
    ChannelCall call;
    std::string ChannelFiles::*file;
};

class FileStoreConversion : public ::testing::TestWithParam<StoreCase> {};

// Each line with a %n becomes the failure text, nothing is stored through
// the argument, and a %n without one does not bring the process down.
TEST_P(FileStoreConversion, WritesTheFailureTextAndStoresNothing) {
    const StoreCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FileSinks(files);
        int stored = 7;
        c.call(3, "x%n", &stored);
        c.call(3, "%-08.3hhn%s", &stored, "y");
        c.call(3, "%1$lln", &stored);
        c.call(3, "%n");
        EXPECT_EQ(stored, 7);
        c.call(3, "after %d%%n", 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string failed = kFormatFailure + "\n";
    EXPECT_EQ(ReadFile(files.*c.file),
              failed + failed + failed + failed + kStamp + "[INFO] [tessar] [after 1%n]\n");
}

INSTANTIATE_TEST_SUITE_P(Channels, FileStoreConversion,
                         ::testing::Values(StoreCase{"Run", LogMsg, &ChannelFiles::run},
                                           StoreCase{"Security", SecLogMsg, &ChannelFiles::sec},
                                           StoreCase{"Operation", OpLogMsg, &ChannelFiles::op}),
                         tavo::test::RowName());

// Outside text is an argument, never a format: its conversions are written
// as they stand.
TEST(FileLines, OutsideTextKeepsItsConversions) {
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FileSinks(files);
        RecordLogString(3, "x%n %s");
        PexaLogFunc(1, "f.c", "f", 1, "y%hhn %d");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(files.run), std::string(kStamp) + "[INFO] [tessar] [x%n %s]\n" + kStamp +
                                       "[WARN] [tessar] [y%hhn %d]\n");
}

// The groups of the guide's pattern for one line.
struct Fields {
    std::string time, level, identity, module, message, failure;
    bool operator==(const Fields &) const = default;
};

void PrintTo(const Fields &f, std::ostream *os) {
    *os << "{" << f.time << "|" << f.level << "|" << f.identity << "|" << f.module << "|"
        << f.message << "|" << f.failure << "}";
}

// With TAVO_LINE_CORPUS naming a folder, each line that matched goes into
// that folder's file of its channel, and its fields as the collector's
// rulebase must find them into "expected", one record a line:
// channel|file|time|level|user|uid|host|terminal|module|message|failures,
// the failures being the failure texts in front of the entry, or the line.
// tests/collector/rsyslog_rulebase.sh runs the rulebase over these lines.
void KeepForRulebase(const std::string &path, const std::string &line, const std::smatch &m) {
    const char *corpus = getenv("TAVO_LINE_CORPUS");
    if (corpus == nullptr) {
        return;
    }
    // The case's files are named after their channels.
    std::string channel = path.substr(path.rfind('/') + 1);
    channel.resize(channel.size() - 4);
    const std::string file = std::string(corpus) + "/" + channel + ".log";
    const std::string identity = m[3];
    std::smatch id;
    static const std::regex kIdentity(R"(^(.*)\(([^)]*)\)@([^@]*)@(.*)$)");
    if (!identity.empty()) {
        ASSERT_TRUE(std::regex_match(identity, id, kIdentity)) << identity;
    }
    auto part = [&](size_t i) { return identity.empty() ? std::string() : id[i].str(); };
    const std::string failures =
        m[6].matched ? line : line.substr(0, static_cast<size_t>(m.position(1)) - 1);
    std::ofstream(file, std::ios::app) << line << "\n";
    std::ofstream(std::string(corpus) + "/expected", std::ios::app)
        << channel << "|" << file << "|" << m[1] << "|" << m[2] << "|" << part(1) << "|" << part(2)
        << "|" << part(3) << "|" << part(4) << "|" << m[4] << "|" << m[5] << "|" << failures
        << "\n";
}

// Every line of the file, which must end in a line feed, matched against the
// pattern.
std::vector<Fields> MatchLines(const std::string &path) {
    std::vector<Fields> out;
    for (std::string line : LinesOf(path)) {
        EXPECT_EQ(line.back(), '\n') << line;
        line.pop_back();
        std::smatch m;
        if (!std::regex_match(line, m, LogLinePattern())) {
            ADD_FAILURE() << "line does not match the pattern: " << line;
            continue;
        }
        KeepForRulebase(path, line, m);
        out.push_back({m[1], m[2], m[3], m[4], m[5], m[6]});
    }
    return out;
}

const std::string kTime = "2024-03-05-07:08:09";
const std::string kOperator = "alice(1000)@UnKnown@/dev/pts/3";
// The room a message has on an INFO line of module tessar.
const size_t kRoom = 511 - 2 - (std::string(kStamp) + "[INFO] [tessar] [").size();

Fields Line(const std::string &level, const std::string &module, const std::string &message,
            const std::string &identity = "") {
    return {kTime, level, identity, module, message, ""};
}
Fields Failure(const std::string &text) {
    return {"", "", "", "", "", text};
}

// Inside a child: one line through a file sink.
std::function<void()> Write(LogSinkFunc sink, std::string module, int level, std::string message) {
    return [=] { CallSink(sink, module.c_str(), level, "%s", message.c_str()); };
}

// A format handed to a file sink unchecked, as outside text would come.
void Unchecked(LogSinkFunc sink, const char *format, ...) {
    va_list args;
    va_start(args, format);
    sink("tessar", 3, format, args);
    va_end(args);
}

// The write behind as many failures of the local time, so that it starts
// behind the texts those failures leave without a line feed.
std::function<void()> AfterLocaltimeFailure(int failures, std::function<void()> write) {
    return [=] {
        for (int i = 0; i < failures; ++i) {
            FailCall(Call::Localtime, 1, EOVERFLOW);
            CallSink(VortanRunFileLog, "tessar", 3, "lost");
        }
        write();
    };
}

struct PatternCase {
    const char *name;
    std::function<void()> write;
    std::string ChannelFiles::*file;
    Fields expect;
};

class LinePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LinePattern, MatchesTheLineWithItsFields) {
    const PatternCase &c = GetParam();
    TempDir dir;
    ChannelFiles files(dir);
    auto r = RunInChild([&] {
        FakeUser("alice", 1000);
        FakeTerminal("/dev/pts/3");
        ASSERT_EQ(utmpname("/dev/null"), 0);
        InitOpLogId();
        FixClock();
        InitChannels(files);
        c.write();
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(MatchLines(files.*c.file), std::vector<Fields>{c.expect});
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, LinePattern,
    ::testing::Values(
        PatternCase{"Critical", Write(VortanRunFileLog, "tessar", 0, "x"), &ChannelFiles::run,
                    Line("CRITICAL", "tessar", "x")},
        PatternCase{"Error", Write(VortanRunFileLog, "tessar", 1, "x"), &ChannelFiles::run,
                    Line("ERROR", "tessar", "x")},
        PatternCase{"Warn", Write(VortanRunFileLog, "tessar", 2, "x"), &ChannelFiles::run,
                    Line("WARN", "tessar", "x")},
        PatternCase{"Info", Write(VortanRunFileLog, "VORTAN", 3, "Load config ok"),
                    &ChannelFiles::run, Line("INFO", "VORTAN", "Load config ok")},
        PatternCase{"Debug", Write(VortanRunFileLog, "tessar", 4, "x"), &ChannelFiles::run,
                    Line("DEBUG", "tessar", "x")},
        PatternCase{"LevelAboveDebug", Write(VortanRunFileLog, "tessar", 7, "x"),
                    &ChannelFiles::run, Line("UnKnown", "tessar", "x")},
        PatternCase{"NegativeLevel", Write(VortanRunFileLog, "tessar", -1, "x"), &ChannelFiles::run,
                    Line("UnKnown", "tessar", "x")},
        PatternCase{"Security", Write(VortanSecFileLog, "BRINDEL", 2, "Login refused"),
                    &ChannelFiles::sec, Line("WARN", "BRINDEL", "Login refused")},
        PatternCase{"OperationWithIdentity", Write(VortanOpFileLog, "BRINDEL", 1, "Delete entry 7"),
                    &ChannelFiles::op, Line("ERROR", "BRINDEL", "Delete entry 7", kOperator)},
        PatternCase{"UnknownModule", Write(VortanOpFileLog, "UnKnown", 3, "x"), &ChannelFiles::op,
                    Line("INFO", "UnKnown", "x", kOperator)},
        PatternCase{"MessageWithBrackets", Write(VortanRunFileLog, "tessar", 3, "[a] [b(1)@c] d]"),
                    &ChannelFiles::run, Line("INFO", "tessar", "[a] [b(1)@c] d]")},
        PatternCase{
            "ForgedEntryInTheMessage",
            Write(VortanRunFileLog, "tessar", 3, "x]\n[" + kTime + "] [INFO] [tessar] [y\033[2J"),
            &ChannelFiles::run,
            Line("INFO", "tessar", "x]#012[" + kTime + "] [INFO] [tessar] [y#033[2J")},
        PatternCase{"OnlyALineFeed", Write(VortanRunFileLog, "tessar", 3, "\n"), &ChannelFiles::run,
                    Line("INFO", "tessar", "")},
        PatternCase{"LongestMessage", Write(VortanRunFileLog, "tessar", 3, std::string(kRoom, 'm')),
                    &ChannelFiles::run, Line("INFO", "tessar", std::string(kRoom, 'm'))},
        PatternCase{"EmptyMessage", Write(VortanRunFileLog, "tessar", 3, ""), &ChannelFiles::run,
                    Failure(kFormatFailure)},
        PatternCase{"StoreConversion", [] { Unchecked(VortanRunFileLog, "x%n"); },
                    &ChannelFiles::run, Failure(kFormatFailure)},
        PatternCase{"ConversionsAsText", Write(VortanRunFileLog, "tessar", 3, "x%n %s"),
                    &ChannelFiles::run, Line("INFO", "tessar", "x%n %s")},
        PatternCase{"OneByteOver",
                    Write(VortanRunFileLog, "tessar", 3, std::string(kRoom + 1, 'm')),
                    &ChannelFiles::run, Failure(kNoRoomForEnd)},
        PatternCase{"TwoBytesOver",
                    Write(VortanRunFileLog, "tessar", 3, std::string(kRoom + 2, 'm')),
                    &ChannelFiles::run, Failure(kNoRoomForEnd)},
        PatternCase{"ThreeBytesOver",
                    Write(VortanRunFileLog, "tessar", 3, std::string(kRoom + 3, 'm')),
                    &ChannelFiles::run, Failure(kFormatFailure)},
        PatternCase{"HeaderTooLong", Write(VortanRunFileLog, std::string(490, 'M'), 3, "x"),
                    &ChannelFiles::run, Failure("[LOG] Failed to sprintf_s.")},
        PatternCase{"EntryAfterLocaltimeFailure",
                    AfterLocaltimeFailure(1, Write(VortanRunFileLog, "tessar", 3, "next")),
                    &ChannelFiles::run, Line("INFO", "tessar", "next")},
        PatternCase{"EntryAfterTwoLocaltimeFailures",
                    AfterLocaltimeFailure(2, Write(VortanRunFileLog, "tessar", 3, "next")),
                    &ChannelFiles::run, Line("INFO", "tessar", "next")},
        PatternCase{"FailureTextAfterLocaltimeFailure",
                    AfterLocaltimeFailure(1, Write(VortanRunFileLog, "tessar", 3, "")),
                    &ChannelFiles::run, Failure(kFormatFailure)}),
    tavo::test::RowName());

// The timestamp text cannot fail to format in practice, so its failure text
// is held against the pattern as documented; and lines of another shape,
// such as a level field left empty, stay outside it.
TEST(LinePatternText, CoversTheTimestampFailureAndNothingLoose) {
    const std::string entry = "[" + kTime + "] [INFO] [tessar] [x]";
    for (const std::string &line :
         {"[LOG] Failed to add time." + entry,
          "[LOG] Failed to add time.[LOG] Failed to localtime_r." + kNoRoomForEnd}) {
        std::smatch m;
        const bool matched = std::regex_match(line, m, LogLinePattern());
        EXPECT_TRUE(matched) << line;
        if (matched) {
            KeepForRulebase("run.log", line, m);
        }
    }
    for (const std::string &line :
         {"[" + kTime + "]  [tessar] [x]", "[" + kTime + "] [INFO] [tessar] [two",
          std::string("[LOG] Failed to localtime_r."), std::string("[LOG] Failed to vsprintf_s.x"),
          std::string("")}) {
        EXPECT_FALSE(std::regex_match(line, LogLinePattern())) << line;
    }
}

}  // namespace
}  // namespace tavo::test
