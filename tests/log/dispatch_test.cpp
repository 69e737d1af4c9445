// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/named_row.h"
#include "tavo.h"

namespace {

using tavo::test::PrintTo;

using namespace tavo::test;

// One value stands for both a log call and the sink slot that should receive it: LogOn and CallOf
// turn it into a call, the recorder sinks turn the slot back into a value, so a line that crosses
// to another slot shows as a mismatch.
enum class Channel { Run, Security, Operation };

const char *ChannelName(Channel c) {
    switch (c) {
        case Channel::Run:
            return "Run";
        case Channel::Security:
            return "Security";
        case Channel::Operation:
            return "Operation";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints "Security"
// instead of the raw value.
void PrintTo(Channel c, std::ostream *os) {
    *os << ChannelName(c);
}

// What reached a sink, formatted, so a case can see the dispatch alone.
struct Delivery {
    // The strings are copies, so they outlive the sink call and compare by content. The format is
    // kept beside the finished text because "%s" with an argument and the same text used as a
    // format can print alike.
    Channel channel;
    std::string module;
    int level;
    std::string format;
    std::string text;
};

// Global because the sink signature has no context argument. It is filled inside a child, so the
// tests also check it there; the parent's vector stays empty.
std::vector<Delivery> g_deliveries;

// Formatting uses up args, so it happens once here and the sinks must not read the list again.
// Module and format must not be null, since both become std::string; text past 255 characters
// would be cut.
void Record(Channel channel, const char *module, int level, const char *format, va_list args) {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    g_deliveries.push_back({channel, module, level, format, text});
}

// A sink is not told which slot called it, so each slot gets a function of its own that adds its
// channel.
void RunSink(const char *m, int l, const char *f, va_list a) {
    Record(Channel::Run, m, l, f, a);
}
void SecSink(const char *m, int l, const char *f, va_list a) {
    Record(Channel::Security, m, l, f, a);
}
void OpSink(const char *m, int l, const char *f, va_list a) {
    Record(Channel::Operation, m, l, f, a);
}

// Replaces the three console sinks, so a delivered line is stored and not printed. Level and type
// stay as they are; a case sets those itself.
void InstallRecorders() {
    g_deliveries.clear();
    g_logWrapper.runLogFunc = RunSink;
    g_logWrapper.secLogFunc = SecSink;
    g_logWrapper.opLogFunc = OpSink;
}

void LogOn(Channel channel, int level, const char *text) {
    switch (channel) {
        case Channel::Run:
            LogMsg(level, "msg %s", text);
            break;
        case Channel::Security:
            SecLogMsg(level, "msg %s", text);
            break;
        case Channel::Operation:
            OpLogMsg(level, "msg %s", text);
            break;
    }
}

// The channel calls taken through a plain pointer, so a case can hand them a
// format the way outside text would arrive, unchecked by the compiler.
using ChannelCall = void (*)(int, const char *, ...);

// The switch in LogOn needs literal formats; this hands out the function itself, so the caller
// chooses the format and arguments at run time.
ChannelCall CallOf(Channel channel) {
    switch (channel) {
        case Channel::Run:
            return LogMsg;
        case Channel::Security:
            return SecLogMsg;
        case Channel::Operation:
            return OpLogMsg;
    }
    return LogMsg;
}

// Nothing is written to the record before the checks, so they see its initial values. The
// operation slot differs from the other two because its console sink adds the identity.
TEST(Dispatch, RecordAtLoad) {
    ChildResult r = RunInChild([] {
        EXPECT_EQ(g_logWrapper.logLevel, 3);
        EXPECT_EQ(g_logWrapper.logType, 0);
        EXPECT_EQ(g_logWrapper.runLogFunc, &DefaultLogMsg);
        EXPECT_EQ(g_logWrapper.secLogFunc, &DefaultLogMsg);
        EXPECT_EQ(g_logWrapper.opLogFunc, &DefaultOpLogMsg);
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// A line passes when level <= logLevel as signed numbers: 3 at limit 3 passes, 4 at limit 3 does
// not, and -1 at limit 0 does.
struct FilterCase {
    const char *name;
    int logLevel;
    int level;
    bool passes;
};

class DispatchFilter : public ::testing::TestWithParam<std::tuple<Channel, FilterCase>> {};

TEST_P(DispatchFilter, KeepsLevelsUpToLimit) {
    // Plain variables: clang cannot capture a structured binding in a lambda.
    const Channel channel = std::get<0>(GetParam());
    const FilterCase c = std::get<1>(GetParam());
    ChildResult r = RunInChild([&] {
        InstallRecorders();
        g_logWrapper.logLevel = c.logLevel;
        LogOn(channel, c.level, "x");
        if (!c.passes) {
            EXPECT_TRUE(g_deliveries.empty());
            // Leaves just the child's body; the parent still checks the status and that nothing
            // was printed.
            return;
        }
        // Stops the body here on a wrong count, so the index below cannot run past an empty
        // vector.
        ASSERT_EQ(g_deliveries.size(), 1u);
        const Delivery &d = g_deliveries[0];
        EXPECT_EQ(d.channel, channel);
        EXPECT_EQ(d.module, "VORTAN");
        EXPECT_EQ(d.level, c.level);
        EXPECT_EQ(d.format, "msg %s");
        EXPECT_EQ(d.text, "msg x");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// Three channels times eleven rows give 33 tests. The INT_MIN and INT_MAX rows would expose a
// filter that first clamps levels to the named range or compares by an overflowing subtraction.
INSTANTIATE_TEST_SUITE_P(
    Levels, DispatchFilter,
    ::testing::Combine(::testing::Values(Channel::Run, Channel::Security, Channel::Operation),
                       ::testing::Values(FilterCase{"InfoAtInfo", 3, 3, true},
                                         FilterCase{"DebugAtInfo", 3, 4, false},
                                         FilterCase{"CriticalAtCritical", 0, 0, true},
                                         FilterCase{"ErrorAtCritical", 0, 1, false},
                                         FilterCase{"MinusOneAtInfo", 3, -1, true},
                                         FilterCase{"MinusOneAtCritical", 0, -1, true},
                                         FilterCase{"IntMinAtCritical", 0, INT_MIN, true},
                                         FilterCase{"CriticalAtMinusOne", -1, 0, false},
                                         FilterCase{"MinusOneAtMinusOne", -1, -1, true},
                                         FilterCase{"IntMaxAtDebug", 4, INT_MAX, false},
                                         FilterCase{"IntMaxAtIntMax", INT_MAX, INT_MAX, true})),
    [](const auto &info) {
        return std::string(ChannelName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

struct ModuleCase {
    const char *name;
    int logType;
    const char *module;
};

class DispatchModule : public ::testing::TestWithParam<ModuleCase> {};

// The level stays at its loaded 3, so all three lines pass. The module depends on logType alone,
// whichever channel is used.
TEST_P(DispatchModule, NamesModuleOfLogType) {
    const ModuleCase &c = GetParam();
    ChildResult r = RunInChild([&] {
        InstallRecorders();
        g_logWrapper.logType = c.logType;
        LogMsg(3, "a");
        SecLogMsg(3, "b");
        OpLogMsg(3, "c");
        // Without this count, the loop below would pass on an empty vector.
        ASSERT_EQ(g_deliveries.size(), 3u);
        for (const Delivery &d : g_deliveries) {
            EXPECT_EQ(d.module, c.module) << ChannelName(d.channel);
        }
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

// Types 0 to 2 have names. The values next to that range and the int extremes must fall back to
// "UnKnown", which guards against a table lookup without a check at both ends.
INSTANTIATE_TEST_SUITE_P(
    Types, DispatchModule,
    ::testing::Values(ModuleCase{"Vortan", 0, "VORTAN"}, ModuleCase{"Agent", 1, "tessar"},
                      ModuleCase{"Proxy", 2, "BRINDEL"}, ModuleCase{"MinusOne", -1, "UnKnown"},
                      ModuleCase{"Three", 3, "UnKnown"}, ModuleCase{"IntMin", INT_MIN, "UnKnown"},
                      ModuleCase{"IntMax", INT_MAX, "UnKnown"}),
    tavo::test::RowName());

class ConsoleStoreConversion : public ::testing::TestWithParam<Channel> {};

// A format with %n drops its line on the console: nothing is stored through
// the argument, and a %n without one does not bring the process down.
TEST_P(ConsoleStoreConversion, DropsTheLineAndStoresNothing) {
    // GetParam is static in GoogleTest, so the lambda can call it without capturing anything.
    ChildResult r = RunInChild([] {
        ChannelCall log = CallOf(GetParam());
        // A sentinel: an honoured "x%n" would change it to 1, the number of characters written so
        // far. The calls below cover the plain, length-modified and positional forms.
        int stored = 7;
        log(3, "x%n", &stored);
        log(3, "%hhn%s", &stored, "y");
        log(3, "%1$lln", &stored);
        log(3, "%n");
        EXPECT_EQ(stored, 7);
        // "%%" is an escaped percent sign, so the "n" after it is plain text and the line must
        // print. A bare search for "%n" in the format would drop it wrongly.
        log(3, "after %d%%n", 1);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    // Only the last call prints, one line, whatever identity it carries.
    const std::string last = "[after 1%n]\n";
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // Guards the subtraction below: with shorter output the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(r.out.size(), last.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

INSTANTIATE_TEST_SUITE_P(Channels, ConsoleStoreConversion,
                         ::testing::Values(Channel::Run, Channel::Security, Channel::Operation),
                         [](const auto &info) { return std::string(ChannelName(info.param)); });

TEST(Dispatch, UnknownLogTypeReachesConsole) {
    ChildResult r = RunInChild([] {
        g_logWrapper.logType = 7;
        LogMsg(2, "odd %s", "type");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[UnKnown] [WARN] [odd type]\n");
}

// Nothing is cached: level, type and slots written between two calls apply
// to the second.
TEST(Dispatch, ReadsRecordAfreshOnEveryCall) {
    // "dropped" has level 3 against limit 0. "two" passes at limit 4 under the new type, and
    // "three" goes to the new slot, which is why the output holds two lines.
    ChildResult r = RunInChild([] {
        LogMsg(3, "one");
        g_logWrapper.logLevel = 0;
        LogMsg(3, "dropped");
        g_logWrapper.logLevel = 4;
        g_logWrapper.logType = 1;
        LogMsg(4, "two");
        g_logWrapper.runLogFunc = RunSink;
        g_deliveries.clear();
        LogMsg(4, "three");
        EXPECT_EQ(g_deliveries.size(), 1u);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[VORTAN] [INFO] [one]\n[tessar] [DEBUG] [two]\n");
}

// The level filter lets -1 through, as the MinusOneAtInfo row shows, so it is the console sinks
// that must discard a level without a name.
TEST(Dispatch, ConsoleSinksPrintNothingForNegativeLevels) {
    ChildResult r = RunInChild([] {
        LogMsg(-1, "run");
        SecLogMsg(-1, "security");
        OpLogMsg(-1, "operation");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// Both slots hold DefaultLogMsg at load, so the channel leaves no mark on the line.
TEST(Dispatch, SecurityLineMatchesRunLineAsLoaded) {
    ChildResult r = RunInChild([] {
        LogMsg(1, "Bad request");
        SecLogMsg(1, "Bad request");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[VORTAN] [ERROR] [Bad request]\n[VORTAN] [ERROR] [Bad request]\n");
}

struct TextCase {
    const char *name;
    int logLevel;
    int level;
    // A plain pointer, because one row passes null, which a std::string could not hold.
    const char *text;
    std::string expect;
};

class RecordLogStringText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordLogStringText, PrintsTextUnchanged) {
    const TextCase &c = GetParam();
    ChildResult r = RunInChild([&] {
        g_logWrapper.logLevel = c.logLevel;
        RecordLogString(c.level, c.text);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expect);
}

// In the Conversions row, text used as a format would lose the whole line to its %n. A null text
// prints nothing, not even empty brackets.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecordLogStringText,
    ::testing::Values(TextCase{"PercentSign", 3, 3, "100% done", "[VORTAN] [INFO] [100% done]\n"},
                      TextCase{"Conversions", 3, 1, "%s%n%d%%", "[VORTAN] [ERROR] [%s%n%d%%]\n"},
                      TextCase{"LineEnd", 3, 3, "done\n", "[VORTAN] [INFO] [done]\n"},
                      TextCase{"AboveLimit", 3, 4, "100% done", ""},
                      TextCase{"NullText", 3, 3, nullptr, ""}),
    tavo::test::RowName());

TEST(RecordLogString, GoesToRunSlotAsArgumentOfPercentS) {
    ChildResult r = RunInChild([] {
        InstallRecorders();
        RecordLogString(2, "50% off");
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].channel, Channel::Run);
        EXPECT_EQ(g_deliveries[0].format, "%s");
        EXPECT_EQ(g_deliveries[0].text, "50% off");
        EXPECT_EQ(g_deliveries[0].level, 2);
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

struct PexaCase {
    const char *name;
    int logLevel;
    int componentLevel;
    std::string expect;
};

class PexaLevels : public ::testing::TestWithParam<PexaCase> {};

// File, function and line number are passed but must not appear in the output. The "5% l" in the
// message would be read as a conversion if it were used as a format.
TEST_P(PexaLevels, MapsComponentLevels) {
    const PexaCase &c = GetParam();
    ChildResult r = RunInChild([&] {
        g_logWrapper.logLevel = c.logLevel;
        PexaLogFunc(c.componentLevel, "file.c", "func", 12, "link 5% lost");
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expect);
}

// Component level 1 becomes 2 (WARN), 2 becomes 1 (ERROR), and the other values tested are dropped
// even at limit 4. The limit applies after the mapping: at limit 1, component level 1 is dropped
// as 2 and component level 2 is kept as 1. Filtering first would swap those two results.
INSTANTIATE_TEST_SUITE_P(
    Levels, PexaLevels,
    ::testing::Values(PexaCase{"OneIsWarn", 3, 1, "[VORTAN] [WARN] [link 5% lost]\n"},
                      PexaCase{"TwoIsError", 3, 2, "[VORTAN] [ERROR] [link 5% lost]\n"},
                      PexaCase{"ZeroDropped", 3, 0, ""}, PexaCase{"ThreeDropped", 3, 3, ""},
                      PexaCase{"FourDropped", 4, 4, ""}, PexaCase{"MinusOneDropped", 3, -1, ""},
                      PexaCase{"WarnFilteredAtError", 1, 1, ""},
                      PexaCase{"ErrorKeptAtError", 1, 2, "[VORTAN] [ERROR] [link 5% lost]\n"}),
    tavo::test::RowName());

TEST(PexaLogFunc, PrintsConversionsInTheMessageUnchanged) {
    ChildResult r = RunInChild([] { PexaLogFunc(2, "f.c", "f", 1, "x%n %hhn %s"); });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[VORTAN] [ERROR] [x%n %hhn %s]\n");
}

// Null file and function names are accepted. The second call has a null message and must deliver
// nothing, so the single delivery is the first call's, with component level 1 mapped to 2.
TEST(PexaLogFunc, JoinsRunChannelAsPercentS) {
    ChildResult r = RunInChild([] {
        InstallRecorders();
        PexaLogFunc(1, nullptr, nullptr, 0, "%d%s");
        PexaLogFunc(2, nullptr, nullptr, 0, nullptr);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].channel, Channel::Run);
        EXPECT_EQ(g_deliveries[0].level, 2);
        EXPECT_EQ(g_deliveries[0].format, "%s");
        EXPECT_EQ(g_deliveries[0].text, "%d%s");
    });
    ASSERT_EQ(r.status, 0) << r.out;
}

}  // namespace
