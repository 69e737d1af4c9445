// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <utmp.h>

#include <string>

#include "log/log_internal.h"
#include "support/child.h"
#include "support/fault.h"
#include "support/identity.h"
#include "support/named_row.h"
#include "tavo.h"

namespace {

using tavo::test::PrintTo;

using namespace tavo::test;

void ConsoleLine(const char *module, int level, const char *identity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    tavo::FormatConsoleLog(module, level, identity, format, args);
    va_end(args);
}

void CallSink(LogSinkFunc sink, const char *module, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    sink(module, level, format, args);
    va_end(args);
}

// What one console line call prints, captured from a child's standard output.
std::string Printed(const std::function<void()> &body) {
    ChildResult r = RunInChild(body);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

struct LineCase {
    const char *name;
    std::string module;
    int level;
    std::string identity;
    std::string message;
    std::string expect;  // empty: nothing may be printed
};

class ConsoleLineForm : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLineForm, PrintsOneWholeLineOrNothing) {
    const LineCase &c = GetParam();
    std::string out = Printed([&] {
        ConsoleLine(c.module.c_str(), c.level, c.identity.c_str(), "%s", c.message.c_str());
    });
    EXPECT_EQ(out, c.expect);
    if (!c.expect.empty()) {
        // At most 511 characters before the line end that puts adds.
        EXPECT_LE(out.size(), 512u);
    }
}

const std::string kOperator = "[operator(1001)@UnKnown@/dev/pts/3] ";
const std::string kFallbackId = "[UnKnown(UnKnown)@UnKnown@UnKnown] ";
// "[VORTAN] [INFO] [" and "]" leave 493 characters for the message.
const std::string kLongest(493, 'x');
// "[BRINDEL] [WARN] ", the fallback identity, "[" and "]" leave 457.
const std::string kLongestWithId(457, 'y');

std::string Line(const std::string &inside) {
    return "[VORTAN] [INFO] [" + inside + "]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLineForm,
    ::testing::Values(
        LineCase{"Info", "VORTAN", 3, "", "abc", Line("abc")},
        LineCase{"Critical", "VORTAN", 0, "", "abc", "[VORTAN] [CRITICAL] [abc]\n"},
        LineCase{"Error", "tessar", 1, "", "abc", "[tessar] [ERROR] [abc]\n"},
        LineCase{"Warn", "BRINDEL", 2, "", "abc", "[BRINDEL] [WARN] [abc]\n"},
        LineCase{"Debug", "VORTAN", 4, "", "abc", "[VORTAN] [DEBUG] [abc]\n"},
        LineCase{"WithIdentity", "BRINDEL", 2, kOperator, "Entry deleted",
                 "[BRINDEL] [WARN] " + kOperator + "[Entry deleted]\n"},
        LineCase{"LevelMinusOne", "VORTAN", -1, "", "abc", ""},
        LineCase{"LevelFive", "VORTAN", 5, "", "abc", ""},
        LineCase{"LevelIntMin", "VORTAN", INT_MIN, "", "abc", ""},
        LineCase{"LevelIntMax", "VORTAN", INT_MAX, "", "abc", ""},
        LineCase{"OneLineEndRemoved", "VORTAN", 3, "", "abc\n", Line("abc")},
        LineCase{"OnlyOneOfTwoLineEndsRemoved", "VORTAN", 3, "", "abc\n\n", Line("abc#012")},
        LineCase{"OnlyALineEnd", "VORTAN", 3, "", "\n", Line("")},
        LineCase{"InnerLineEndEscaped", "VORTAN", 3, "", "a\nb", Line("a#012b")},
        LineCase{"CarriageReturnEscaped", "VORTAN", 3, "", "abc\r\n", Line("abc#015")},
        LineCase{"EmptyMessage", "VORTAN", 3, "", "", ""},
        LineCase{"Longest511", "VORTAN", 3, "", kLongest, Line(kLongest)},
        LineCase{"OneTooLong", "VORTAN", 3, "", kLongest + "x", ""},
        LineCase{"FarTooLong", "VORTAN", 3, "", std::string(4000, 'x'), ""},
        // The line end is removed after the message has been formatted, so it
        // still needs its byte in the buffer.
        LineCase{"LongestWithLineEnd", "VORTAN", 3, "", kLongest + "\n", Line(kLongest)},
        LineCase{"TooLongWithLineEnd", "VORTAN", 3, "", kLongest + "x\n", ""},
        LineCase{"LongestWithIdentity", "BRINDEL", 2, kFallbackId, kLongestWithId,
                 "[BRINDEL] [WARN] " + kFallbackId + "[" + kLongestWithId + "]\n"},
        LineCase{"OneTooLongWithIdentity", "BRINDEL", 2, kFallbackId, kLongestWithId + "y", ""},
        // A header of 509 characters leaves room for one character and "]".
        LineCase{"HeaderNearlyFull", std::string(498, 'M'), 3, "", "x",
                 '[' + std::string(498, 'M') + "] [INFO] [x]\n"},
        LineCase{"HeaderLeavesNoRoom", std::string(499, 'M'), 3, "", "x", ""},
        LineCase{"HeaderTooLong", std::string(600, 'M'), 3, "", "x", ""}),
    tavo::test::RowName());

TEST(ConsoleSink, FormatsArguments) {
    std::string out = Printed(
        [] { CallSink(DefaultLogMsg, "VORTAN", 3, "Started %d workers on %s", 4, "eth0"); });
    EXPECT_EQ(out, "[VORTAN] [INFO] [Started 4 workers on eth0]\n");
}

// A host sink may hand its argument list to the console sink and then use it
// again; the console sink must format from a copy.
void ForwardingSink(const char *module, int level, const char *format, va_list args) {
    DefaultLogMsg(module, level, format, args);
    char again[64];
    vsnprintf(again, sizeof again, format, args);
    printf("again: %s\n", again);
}

TEST(ConsoleSink, LeavesCallersArgumentListUnused) {
    std::string out = Printed([] { CallSink(ForwardingSink, "VORTAN", 3, "%s=%d", "workers", 4); });
    EXPECT_EQ(out, "[VORTAN] [INFO] [workers=4]\nagain: workers=4\n");
}

// Inside a child: the operator of the sample lines, user 1001 on /dev/pts/3
// with no login records.
void AsOperator() {
    FakeUser("operator", 1001);
    FakeTerminal("/dev/pts/3");
    ASSERT_EQ(utmpname("/dev/null"), 0);
}

TEST(ConsoleSink, OperationSinkStampsIdentity) {
    std::string out = Printed([] {
        AsOperator();
        CallSink(DefaultOpLogMsg, "BRINDEL", 2, "%s", "Entry deleted");
        CallSink(DefaultLogMsg, "BRINDEL", 2, "%s", "Entry deleted");
    });
    EXPECT_EQ(out, "[BRINDEL] [WARN] " + kOperator +
                       "[Entry deleted]\n"
                       "[BRINDEL] [WARN] [Entry deleted]\n");
}

// What a host sees on the console before logging is initialised, for each
// state of the record, byte for byte.
TEST(ConsoleSink, SampleLinesOfEachRecordState) {
    std::string out = Printed([] {
        AsOperator();
        LogMsg(3, "Started %d workers", 4);
        LogMsg(4, "Started %d workers", 4);
        g_logWrapper.logType = 1;
        SecLogMsg(1, "Bad request\n");
        g_logWrapper.logType = 2;
        OpLogMsg(2, "Entry deleted");
    });
    EXPECT_EQ(out,
              "[VORTAN] [INFO] [Started 4 workers]\n"
              "[tessar] [ERROR] [Bad request]\n"
              "[BRINDEL] [WARN] [operator(1001)@UnKnown@/dev/pts/3] [Entry deleted]\n");
}

// The console line is built on the stack, so console logging neither
// allocates nor stops when allocation fails.
TEST(ConsoleSink, AllocatesNothing) {
    std::string out = Printed([] {
        AsOperator();
        FailCall(Call::Malloc, 1, ENOMEM, true);
        FailCall(Call::Calloc, 1, ENOMEM, true);
        FailCall(Call::Realloc, 1, ENOMEM, true);
        LogMsg(3, "run %d", 1);
        SecLogMsg(3, "security %d", 2);
        OpLogMsg(3, "operation %d", 3);
        RecordLogString(3, "text");
        EXPECT_EQ(CallCount(Call::Malloc), 0);
        EXPECT_EQ(CallCount(Call::Calloc), 0);
        EXPECT_EQ(CallCount(Call::Realloc), 0);
    });
    EXPECT_EQ(out,
              "[VORTAN] [INFO] [run 1]\n"
              "[VORTAN] [INFO] [security 2]\n"
              "[VORTAN] [INFO] " +
                  kOperator +
                  "[operation 3]\n"
                  "[VORTAN] [INFO] [text]\n");
}

}  // namespace
