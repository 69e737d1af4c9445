// SPDX-License-Identifier: MIT
// Every text the library prints leaves through one function: a sink set
// there receives all of it, in order, and standard output nothing.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "log/messages.h"
#include "support/child.h"
#include "support/named_row.h"
#include "tavo.h"

namespace {

using tavo::test::PrintTo;
using tavo::test::RunInChild;

// Collect fills this inside the child process, so the comparison with the expected text has to run
// there too; the parent's copy stays empty.
std::string g_seen;

void Collect(const char *text, size_t length) noexcept {
    g_seen.append(text, length);
}

// One text serves both tests: what provoke makes the library print must be the same whether a sink
// or standard output receives it.
struct MessageCase {
    const char *name;
    void (*provoke)();
    std::string expected;
};

// Past the stack buffer a formatted message is built in.
const std::string kLongLabel(600, 'L');

// The table joins kLongLabel into a string during static initialisation, so the label has to stay
// defined above it in this file.
const MessageCase kCases[] = {
    {"ConsoleSinkLine", [] { LogMsg(TAVO_LOG_INFO, "hello %d", 7); },
     "[VORTAN] [INFO] [hello 7]\n"},
    {"FailureOnTheRunChannel", [] { (void)SetInt2Tlv(1, "x", nullptr); },
     "[VORTAN] [ERROR] [List is NULL.]\n"},
    {"PathCheck", [] { (void)IsLogPathValid(nullptr, 0); }, "Input path is null.\n"},
    {"PathCheckFormatted", [] { (void)IsLogPathValid("/nonexistent-dir-of-tavo/x", 0); },
     "Get path link stat failed, errno = 2.\n"},
    {"InitLogRefusal", [] { (void)InitLog(TAVO_LOG_TYPE_VORTAN, TAVO_LOG_INFO, nullptr); },
     "Init log failed: unsupported log type.\n"},
    {"ChannelPaths", [] { (void)VortanInitLog(nullptr, "a", "b", "c"); }, "Log type is null.\n"},
    {"LongerThanTheStackBuffer",
     [] { (void)VortanInitLog(kLongLabel.c_str(), nullptr, nullptr, nullptr); },
     "[" + kLongLabel + "] log file path is invalid.\n"},
    {"HeldUntilPrinted",
     [] {
         // Say gives its text a line end, SayF prints only what its format holds, and both texts
         // wait until held is destroyed at the end of the lambda.
         tavo::HeldMessages held;
         tavo::Say("first");
         tavo::SayF("second %s\n", "line");
         // Text arriving early gets a prefix that makes the comparison fail. Without a sink g_seen
         // stays empty and this check has no effect.
         if (!g_seen.empty()) {
             g_seen = "printed while held: " + g_seen;
         }
     },
     "first\nsecond line\n"},
};

class MessageSinkTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageSinkTest, ReceivesWhatStandardOutputWouldHave) {
    const MessageCase &c = GetParam();
    auto r = RunInChild([&c] {
        tavo::SetMessageSink(Collect);
        c.provoke();
        tavo::SetMessageSink(nullptr);
        EXPECT_EQ(g_seen, c.expected);
        // Pushes out what stdio still buffers, so that text which bypassed the sink shows up in
        // r.out.
        fflush(stdout);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// Without a sink the same texts reach standard output unchanged.
TEST_P(MessageSinkTest, WithoutOneStandardOutputGetsThem) {
    const MessageCase &c = GetParam();
    auto r = RunInChild([&c] { c.provoke(); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageSinkTest, ::testing::ValuesIn(kCases),
                         tavo::test::RowName());

}  // namespace
