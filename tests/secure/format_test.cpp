// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>

#include "secure/securec.h"
#include "support/fault.h"
#include "support/named_row.h"

namespace {

using tavo::test::PrintTo;

enum class Formatter { Sprintf, Snprintf, Vsprintf };

int CallVsprintf(char *dest, size_t destMax, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int rc = vsprintf_s(dest, destMax, format, args);
    va_end(args);
    return rc;
}

// Formats text with "%s" through the chosen function; count only applies to
// snprintf_s.
int Format(Formatter f, char *dest, size_t destMax, size_t count, const char *text) {
    switch (f) {
        case Formatter::Sprintf:
            return sprintf_s(dest, destMax, "%s", text);
        case Formatter::Snprintf:
            return snprintf_s(dest, destMax, count, "%s", text);
        case Formatter::Vsprintf:
            return CallVsprintf(dest, destMax, "%s", text);
    }
    return -1;
}

const char *FormatterName(Formatter f) {
    switch (f) {
        case Formatter::Sprintf:
            return "Sprintf";
        case Formatter::Snprintf:
            return "Snprintf";
        case Formatter::Vsprintf:
            return "Vsprintf";
    }
    return "?";
}

void PrintTo(Formatter f, std::ostream *os) {
    *os << FormatterName(f);
}

constexpr char kGuard = '#';

struct FitCase {
    const char *name;
    size_t destMax;
    const char *text;
    int expect;  // characters written; 0 or less means failure
};

// Every formatter shares these outcomes: output and NUL fit or the call
// fails; it never reports a cut-short text as success.
class FormatFits : public ::testing::TestWithParam<std::tuple<Formatter, FitCase>> {};

TEST_P(FormatFits, SucceedsOnlyWhenOutputAndNulFit) {
    auto [formatter, c] = GetParam();
    std::array<char, 48> arena;
    arena.fill(kGuard);
    char *dest = arena.data() + 4;
    int rc = Format(formatter, dest, c.destMax, static_cast<size_t>(-1) >> 1, c.text);
    if (c.expect > 0) {
        ASSERT_EQ(rc, c.expect);
        EXPECT_STREQ(dest, c.text);
    } else {
        EXPECT_LE(rc, 0);
    }
    // Nothing lands outside dest[0 .. destMax).
    for (size_t i = 0; i < arena.size(); ++i) {
        if (i < 4 || i >= 4 + c.destMax) {
            EXPECT_EQ(arena[i], kGuard) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FormatFits,
    ::testing::Combine(::testing::Values(Formatter::Sprintf, Formatter::Snprintf,
                                         Formatter::Vsprintf),
                       ::testing::Values(FitCase{"RoomToSpare", 16, "hello", 5},
                                         FitCase{"ExactFitWithNul", 6, "hello", 5},
                                         FitCase{"NoRoomForNul", 5, "hello", -1},
                                         FitCase{"FarTooSmall", 2, "hello", -1},
                                         FitCase{"CapacityOneEmptyText", 1, "", 0},
                                         FitCase{"EmptyOutput", 16, "", 0},
                                         FitCase{"NoCapacity", 0, "hello", -1})),
    [](const auto &info) {
        return std::string(FormatterName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

TEST(FormatFailure, LeavesNoCutShortTextBehind) {
    for (Formatter f : {Formatter::Sprintf, Formatter::Snprintf, Formatter::Vsprintf}) {
        char dest[4] = {'x', 'x', 'x', 'x'};
        ASSERT_LT(Format(f, dest, sizeof dest, sizeof dest, "hello"), 0) << FormatterName(f);
        // A caller that ignored the result would read an empty text, not "hel".
        EXPECT_EQ(dest[0], '\0') << FormatterName(f);
    }
}

TEST(FormatFailure, RefusesNullArgumentsAndWidenedSizes) {
    char dest[16];
    EXPECT_LT(sprintf_s(nullptr, 16, "%d", 1), 0);
    EXPECT_LT(snprintf_s(nullptr, 16, 15, "%d", 1), 0);
    EXPECT_LT(CallVsprintf(nullptr, 16, "%d", 1), 0);
    const char *noFormat = nullptr;
    // A format that is not a literal is the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_LT(sprintf_s(dest, sizeof dest, noFormat), 0);
    EXPECT_LT(snprintf_s(dest, sizeof dest, 15, noFormat), 0);
#pragma GCC diagnostic pop
    EXPECT_LT(CallVsprintf(dest, sizeof dest, noFormat), 0);
    size_t widened = static_cast<size_t>(static_cast<int>(-1));
    EXPECT_LT(sprintf_s(dest, widened, "%d", 1), 0);
    EXPECT_LT(snprintf_s(dest, widened, 15, "%d", 1), 0);
    EXPECT_LT(CallVsprintf(dest, widened, "%d", 1), 0);
}

struct CountCase {
    const char *name;
    size_t destMax;
    size_t count;
    const char *text;
    int expect;
};

class SnprintfCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SnprintfCount, FailsWhenOutputExceedsCount) {
    const CountCase &c = GetParam();
    char dest[32];
    int rc = snprintf_s(dest, c.destMax, c.count, "%s", c.text);
    if (c.expect > 0) {
        ASSERT_EQ(rc, c.expect);
        EXPECT_STREQ(dest, c.text);
    } else {
        EXPECT_LE(rc, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SnprintfCount,
    ::testing::Values(CountCase{"CountEqualsOutput", 32, 5, "hello", 5},
                      CountCase{"CountAboveOutput", 32, 9, "hello", 5},
                      CountCase{"CountOneShort", 32, 4, "hello", -1},
                      CountCase{"CountZero", 32, 0, "hello", -1},
                      // A count beyond destMax does not lift the capacity limit.
                      CountCase{"CountAboveCapacity", 5, 100, "hello", -1},
                      CountCase{"CountAndCapacityBothExact", 6, 5, "hello", 5}),
    tavo::test::RowName());

// Formats with one argument, a pointer to a canary, through the chosen
// function; the format comes from a table, as outside text would.
int FormatWithPointer(Formatter f, char *dest, size_t destMax, const char *format,
                      long long *canary) {
    switch (f) {
        case Formatter::Sprintf:
            return sprintf_s(dest, destMax, format, canary);
        case Formatter::Snprintf:
            return snprintf_s(dest, destMax, destMax - 1, format, canary);
        case Formatter::Vsprintf:
            return CallVsprintf(dest, destMax, format, canary);
    }
    return -1;
}

struct StoreCase {
    const char *name;
    const char *format;
    const char *expect;  // nullptr: the format is refused
};

class FormatStoreConversion : public ::testing::TestWithParam<std::tuple<Formatter, StoreCase>> {};

// A %n in any form is refused before an argument is read; the canary is a
// valid one-character text, so a %s ahead of the %n reads nothing wild if
// the refusal were missing.
TEST_P(FormatStoreConversion, RefusesStoresAndKeepsLiterals) {
    auto [formatter, c] = GetParam();
    long long canary = '*';
    char dest[32];
    memset(dest, 'x', sizeof dest);
    int rc = FormatWithPointer(formatter, dest, sizeof dest, c.format, &canary);
    EXPECT_EQ(canary, '*') << "something was stored through the argument";
    if (c.expect == nullptr) {
        EXPECT_LT(rc, 0);
        EXPECT_EQ(dest[0], '\0');
    } else {
        EXPECT_EQ(rc, static_cast<int>(strlen(c.expect)));
        EXPECT_STREQ(dest, c.expect);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatStoreConversion,
    ::testing::Combine(
        ::testing::Values(Formatter::Sprintf, Formatter::Snprintf, Formatter::Vsprintf),
        ::testing::Values(
            StoreCase{"Bare", "%n", nullptr}, StoreCase{"AfterText", "x%n", nullptr},
            StoreCase{"AfterAConversion", "%s%n", nullptr},
            StoreCase{"AfterALiteralPercent", "%%%n", nullptr}, StoreCase{"Char", "%hhn", nullptr},
            StoreCase{"Short", "%hn", nullptr}, StoreCase{"Long", "%ln", nullptr},
            StoreCase{"LongLong", "%lln", nullptr}, StoreCase{"Quad", "%qn", nullptr},
            StoreCase{"LongDouble", "%Ln", nullptr}, StoreCase{"Intmax", "%jn", nullptr},
            StoreCase{"Size", "%zn", nullptr}, StoreCase{"OldSize", "%Zn", nullptr},
            StoreCase{"Ptrdiff", "%tn", nullptr}, StoreCase{"FixedWidth", "%w32n", nullptr},
            StoreCase{"FastWidth", "%wf64n", nullptr}, StoreCase{"Flags", "%-+ #0'In", nullptr},
            StoreCase{"WidthAndPrecision", "%08.3n", nullptr},
            StoreCase{"StarWidth", "%*n", nullptr}, StoreCase{"Positional", "%1$n", nullptr},
            StoreCase{"PositionalWithLength", "%1$lln", nullptr},
            StoreCase{"LaterInALongFormat", "ab %% cd %s ef %n", nullptr},
            // A conversion that is not well formed ends, for the C library,
            // before the '%' that follows it, so the %n behind is its own.
            StoreCase{"BehindADollar", "%$%n", nullptr},
            StoreCase{"BehindPositionZero", "%0$%n", nullptr},
            StoreCase{"BehindAQuoteAfterWidth", "%5'%n", nullptr},
            StoreCase{"BehindABlankAfterWidth", "%5 %n", nullptr},
            StoreCase{"BehindAFlagThenDollar", "%-$%n", nullptr},
            StoreCase{"BehindAFlagAfterPrecision", "%.5-%n", nullptr},
            StoreCase{"BehindAnIAfterWidth", "%5I%n", nullptr},
            StoreCase{"BehindAnUnknownConversion", "%y%n", nullptr},
            // Only "%%" is a literal percent sign; with a position it is
            // refused, though the C library reads the 'n' after it as text.
            StoreCase{"PositionalPercentBeforeN", "%1$%n", nullptr},
            StoreCase{"LiteralPercentThenN", "%%n", "%n"},
            StoreCase{"TwoLiteralPercentsThenN", "%%%%n", "%%n"},
            StoreCase{"NWithoutPercent", "n%%", "n%"},
            StoreCase{"TextArgumentHoldingN", "%s n", "* n"},
            StoreCase{"TrailingPercent", "abc%", nullptr})),
    [](const auto &info) {
        return std::string(FormatterName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

TEST(FormatConversions, FormatsArgumentsLikePrintf) {
    char dest[64];
    ASSERT_EQ(sprintf_s(dest, sizeof dest, "[%s(%d)@%s] ", "alice", -7, "host"), 17);
    EXPECT_STREQ(dest, "[alice(-7)@host] ");
    ASSERT_EQ(CallVsprintf(dest, sizeof dest, "%u%%", 100u), 4);
    EXPECT_STREQ(dest, "100%");
}

}  // namespace

namespace {

// A width, or the precision of a numeric conversion, makes at least that many
// characters: one that cannot fit the buffer is refused before the C library
// spends its time on it (a width of INT_MAX costs it seconds). A string's
// precision only bounds what is read and stays allowed. The '*' arguments
// are found behind arguments of every width that stand before them.
struct MeasureCase {
    const char *name;
    std::function<int(char *dest, size_t destMax)> call;
    const char *written;  // nullptr: refused
    bool formatted;       // the C library was asked to format it
};

class FormatMeasures : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(FormatMeasures, RefusesOnesThatCannotFitBeforeFormatting) {
    const MeasureCase &c = GetParam();
    char dest[64];
    memset(dest, kGuard, sizeof dest);
    tavo::test::CountCalls(tavo::test::Call::Vsnprintf);
    const int rc = c.call(dest, sizeof dest);
    EXPECT_EQ(tavo::test::CallCount(tavo::test::Call::Vsnprintf), c.formatted ? 1 : 0);
    tavo::test::ClearFaults();
    if (c.written == nullptr) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(dest[0], '\0');
    } else {
        EXPECT_EQ(rc, static_cast<int>(strlen(c.written)));
        EXPECT_STREQ(dest, c.written);
    }
}

using Dest = char *;
const std::string kPadded63 = std::string(62, ' ') + "1";

INSTANTIATE_TEST_SUITE_P(
    Widths, FormatMeasures,
    ::testing::Values(
        MeasureCase{"LiteralWidthThatFits",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%63d", 1); },
                    kPadded63.c_str(), true},
        MeasureCase{"LiteralWidthOfTheBuffer",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%64d", 1); }, nullptr, false},
        MeasureCase{"StarWidthThatFits",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*d", 63, 1); },
                    kPadded63.c_str(), true},
        MeasureCase{"StarWidthOfTheBuffer",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*d", 64, 1); }, nullptr,
                    false},
        MeasureCase{"StarWidthIntMax",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*d", INT_MAX, 1); }, nullptr,
                    false},
        MeasureCase{"NegativeStarWidthLeftJustifies",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*d|", -3, 1); }, "1  |",
                    true},
        MeasureCase{"NegativeStarWidthIntMin",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*d", INT_MIN, 1); }, nullptr,
                    false},
        MeasureCase{"WidthOfAString",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%*s", 1000, "x"); }, nullptr,
                    false},
        MeasureCase{"NumericPrecision",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%.*d", 64, 1); }, nullptr,
                    false},
        MeasureCase{"LiteralFloatPrecision",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%.100f", 0.5); }, nullptr,
                    false},
        MeasureCase{"NegativePrecisionIsNone",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%.*d", -1000, 12); }, "12",
                    true},
        MeasureCase{"StringPrecisionOnlyBoundsTheRead",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%.*s", INT_MAX, "text"); },
                    "text", true},
        MeasureCase{"LiteralStringPrecision",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%.1000s", "text"); }, "text",
                    true},
        MeasureCase{"StarBehindTextAndNumbers",
                    [](Dest d, size_t n) {
                        return CallVsprintf(d, n, "%s%lld%f%Lf%*d", "a", 2LL, 0.5, 1.5L, 70, 1);
                    },
                    nullptr, false},
        MeasureCase{"StarBehindTextAndNumbersThatFits",
                    [](Dest d, size_t n) {
                        return CallVsprintf(d, n, "%s%lld%.1f%.1Lf%*d", "a", 2LL, 0.5, 1.5L, 3, 1);
                    },
                    "a20.51.5  1", true},
        MeasureCase{"PositionalWidth",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%1$*2$d", 1, 100); }, nullptr,
                    false},
        MeasureCase{"PositionalWidthThatFits",
                    [](Dest d, size_t n) { return CallVsprintf(d, n, "%2$*1$d", 2, 1); }, " 1",
                    true},
        MeasureCase{"CountOfSnprintfIsNoMeasure",
                    [](Dest d, size_t n) { return snprintf_s(d, n, 4, "%*d", 8, 1); }, nullptr,
                    true}),
    tavo::test::RowName());

}  // namespace
