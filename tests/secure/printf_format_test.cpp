// SPDX-License-Identifier: MIT
#include "secure/printf_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/named_row.h"

namespace {

using tavo::FormatArg;
using tavo::FormatArgs;
using tavo::ReadPrintfFormat;
using tavo::test::PrintTo;

// Feeds format strings to ReadPrintfFormat and compares the argument types it records with those a
// C printf call would read. One table holds formats that must be accepted, each with its expected
// types by position, and the other holds formats that must be refused whole; both run as
// parameterized suites. Two further tests build long formats at run time to check both sides of
// kMaxFormatArgs, for numbered positions and for arguments in order.
constexpr FormatArg kInt = FormatArg::kInt;

struct AcceptCase {
    const char *name;
    const char *format;
    std::vector<FormatArg> args;  // what the format reads, by position
};

class PrintfFormatAccepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PrintfFormatAccepted, ReadsTheArgumentsTheCLibraryReads) {
    const AcceptCase &c = GetParam();
    FormatArgs args;
    ASSERT_TRUE(ReadPrintfFormat(c.format, &args));
    // Stops the case on a wrong count, because the next line builds its vector from args.count
    // entries of args.type and the count can be larger than the number of recorded types.
    ASSERT_EQ(args.count, c.args.size());
    EXPECT_EQ(std::vector<FormatArg>(args.type, args.type + args.count), c.args);
}

// Each star reads an int of its own ahead of the value, so "%*.*s" gives int, int, text. With
// positions the list follows the numbers and not the text: "%3$*1$.*2$ld" prints argument 3 with
// width 1 and precision 2, giving int, int, long. "%%" and "%m" read nothing, and a position used
// twice with one type takes a single entry.
INSTANTIATE_TEST_SUITE_P(
    Formats, PrintfFormatAccepted,
    ::testing::Values(AcceptCase{"PlainText", "no conversion", {}},
                      AcceptCase{"LiteralPercent", "100%% of %%", {}},
                      AcceptCase{"IntegerLengths",
                                 "%d %hhi %ho %lu %llx %jX %zd %ti",
                                 {kInt, FormatArg::kSignedChar, FormatArg::kShort, FormatArg::kLong,
                                  FormatArg::kLongLong, FormatArg::kIntmax, FormatArg::kSize,
                                  FormatArg::kPtrdiff}},
                      AcceptCase{"FloatingLengths",
                                 "%f %lE %La %g",
                                 {FormatArg::kDouble, FormatArg::kDouble, FormatArg::kLongDouble,
                                  FormatArg::kDouble}},
                      AcceptCase{"CharactersTextsPointer",
                                 "%c %lc %C %s %ls %S %p",
                                 {FormatArg::kChar, FormatArg::kWideChar, FormatArg::kWideChar,
                                  FormatArg::kText, FormatArg::kWideText, FormatArg::kWideText,
                                  FormatArg::kPointer}},
                      AcceptCase{"EveryFlagWidthPrecision", "%-+ #0'I12.5d", {kInt}},
                      AcceptCase{"EmptyPrecision", "%.d", {kInt}},
                      AcceptCase{"WidthAtIntMax", "%2147483647d", {kInt}},
                      AcceptCase{"StarsBeforeTheirValue", "%*.*s", {kInt, kInt, FormatArg::kText}},
                      AcceptCase{"ErrnoTextReadsNothing", "%-20m: %s", {FormatArg::kText}},
                      AcceptCase{"Positional", "%2$s %1$d", {kInt, FormatArg::kText}},
                      AcceptCase{"PositionalStars", "%3$*1$.*2$ld", {kInt, kInt, FormatArg::kLong}},
                      AcceptCase{"PositionalTwiceSameType", "%1$s %1$s", {FormatArg::kText}},
                      AcceptCase{"PositionalWithPercent", "%1$d%%", {kInt}}),
    tavo::test::RowName());

struct RefuseCase {
    const char *name;
    const char *format;
};

// Where the C library ends the conversion is not where a looser reader
// would, or what it reads is not C's.
class PrintfFormatRefused : public ::testing::TestWithParam<RefuseCase> {};

// The second argument is left out, so a refusal is judged by the return value alone.
TEST_P(PrintfFormatRefused, RefusesTheWholeFormat) {
    EXPECT_FALSE(ReadPrintfFormat(GetParam().format));
}

// 2147483648 is INT_MAX + 1, the first width, precision or position refused; WidthAtIntMax in the
// accepted table holds the other side of that edge. "%2$d" is refused because nothing gives a type
// to argument 1, and "%1$d %1$s" because argument 1 would need two. Numbered and in-order
// arguments may not mix, not even between a value and its star.
INSTANTIATE_TEST_SUITE_P(
    Formats, PrintfFormatRefused,
    ::testing::Values(
        RefuseCase{"Store", "%hhn"}, RefuseCase{"UnknownConversion", "%y"},
        RefuseCase{"FormatEndsInConversion", "abc %-08."}, RefuseCase{"FlagAfterWidth", "%5-d"},
        RefuseCase{"PrecisionTwice", "%.5.3d"}, RefuseCase{"StarThenDigits", "%*5d"},
        RefuseCase{"ThreeLengthLetters", "%hhhd"}, RefuseCase{"LongDoubleInteger", "%Ld"},
        RefuseCase{"QuadLength", "%qd"}, RefuseCase{"OldSizeLength", "%Zu"},
        RefuseCase{"LongLongDouble", "%llf"}, RefuseCase{"ShortText", "%hs"},
        RefuseCase{"LongPointer", "%lp"}, RefuseCase{"Binary", "%b"},
        RefuseCase{"FixedWidthLength", "%w32d"}, RefuseCase{"PercentWithWidth", "%5%"},
        RefuseCase{"PercentWithStar", "%*%"}, RefuseCase{"WidthPastIntMax", "%2147483648d"},
        RefuseCase{"PrecisionPastIntMax", "%.2147483648d"},
        RefuseCase{"PositionPastIntMax", "%2147483648$d"}, RefuseCase{"PositionZero", "%0$d"},
        RefuseCase{"PositionalThenInOrder", "%1$d %d"},
        RefuseCase{"PositionalWithStarInOrder", "%1$*d"},
        RefuseCase{"InOrderWithPositionalStar", "%*1$d"}, RefuseCase{"PositionalGap", "%2$d"},
        RefuseCase{"PositionalTwoTypes", "%1$d %1$s"}, RefuseCase{"PositionOnErrnoText", "%1$m"}),
    tavo::test::RowName());

TEST(PrintfFormatPositions, NamedUpToTheLimit) {
    std::string format;
    // Positions count from 1, so the loop runs from 1 up to and including the limit; "%0$d" is
    // among the refused formats.
    for (size_t i = 1; i <= tavo::kMaxFormatArgs; ++i) {
        format += '%';
        format += std::to_string(i);
        format += "$d";
    }
    FormatArgs args;
    ASSERT_TRUE(ReadPrintfFormat(format.c_str(), &args));
    EXPECT_EQ(args.count, tavo::kMaxFormatArgs);
    // Extends the format just accepted by one conversion, so only the position past the limit can
    // cause the refusal.
    format += '%';
    format += std::to_string(tavo::kMaxFormatArgs + 1);
    format += "$d";
    EXPECT_FALSE(ReadPrintfFormat(format.c_str(), &args));
}

// Arguments in order have no such limit: they are counted beyond the ones
// recorded.
TEST(PrintfFormatPositions, ArgumentsInOrderCountedPastTheRecord) {
    std::string format;
    for (size_t i = 0; i < tavo::kMaxFormatArgs + 3; ++i) {
        format += "%d";
    }
    FormatArgs args;
    ASSERT_TRUE(ReadPrintfFormat(format.c_str(), &args));
    // Code that walks args.type has to bound its index by kMaxFormatArgs as well, since count is 3
    // larger here.
    EXPECT_EQ(args.count, tavo::kMaxFormatArgs + 3);
}

}  // namespace
