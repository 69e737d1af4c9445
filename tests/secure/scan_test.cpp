// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <limits.h>

#include <array>
#include <string>

#include "secure/securec.h"
#include "support/named_row.h"

namespace {

using tavo::test::PrintTo;

// Fields the scan did not convert keep this value, so a test can tell a
// stored 0 from an untouched field.
constexpr int kUntouched = 7777;

// One text for the format "%d.%d.%d.%d". count is both the expected result of sscanf_s and the
// number of leading entries in values that take part in the comparison.
struct QuadCase {
    const char *name;
    const char *text;
    int count;
    std::array<int, 4> values;  // only the first count are compared; the rest stay untouched
};

class ScanQuad : public ::testing::TestWithParam<QuadCase> {};

TEST_P(ScanQuad, ReadsFourDottedDecimals) {
    const QuadCase &c = GetParam();
    std::array<int, 4> got;
    got.fill(kUntouched);
    int count = sscanf_s(c.text, "%d.%d.%d.%d", &got[0], &got[1], &got[2], &got[3]);
    ASSERT_EQ(count, c.count);
    for (int i = 0; i < 4; ++i) {
        // A field at or past count must still hold kUntouched, whatever the row lists for it:
        // "1.2.3." has count 3, so its fourth field is checked against 7777 and not against the 0
        // in the row.
        int expect = i < c.count ? c.values[i] : kUntouched;
        EXPECT_EQ(got[i], expect) << "field " << i;
    }
}

// Filler for rows with count 0. Its zeros are not compared, because every field of such a row is
// expected to stay kUntouched.
constexpr std::array<int, 4> kNone = {0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Texts, ScanQuad,
    ::testing::Values(QuadCase{"Plain", "192.0.2.15", 4, {192, 0, 2, 15}},
                      QuadCase{"LeadingBlank", " 10.0.0.1", 4, {10, 0, 0, 1}},
                      QuadCase{"LeadingTabAndNewline", "\t\n10.0.0.1", 4, {10, 0, 0, 1}},
                      QuadCase{"PlusSign", "+10.+0.0.1", 4, {10, 0, 0, 1}},
                      QuadCase{"LeadingZerosStayDecimal", "010.08.009.0010", 4, {10, 8, 9, 10}},
                      QuadCase{"BlankAfterDot", "10. 0.0.1", 4, {10, 0, 0, 1}},
                      QuadCase{"TrailingLetters", "10.0.0.1abc", 4, {10, 0, 0, 1}},
                      QuadCase{"FifthNumberIgnored", "10.0.0.1.5", 4, {10, 0, 0, 1}},
                      QuadCase{"TrailingBlank", "10.0.0.1 ", 4, {10, 0, 0, 1}},
                      QuadCase{"NegativeNumber", "-1.2.3.4", 4, {-1, 2, 3, 4}},
                      QuadCase{"MinusZero", "-0.0.0.0", 4, {0, 0, 0, 0}},
                      QuadCase{"IntMax", "2147483647.0.0.2147483647", 4, {INT_MAX, 0, 0, INT_MAX}},
                      QuadCase{"IntMin", "-2147483648.1.1.1", 4, {INT_MIN, 1, 1, 1}},
                      QuadCase{"ThreeNumbers", "1.2.3", 3, {1, 2, 3, 0}},
                      QuadCase{"TrailingDotOnly", "1.2.3.", 3, {1, 2, 3, 0}},
                      QuadCase{"BlankBeforeDot", "1 .2.3.4", 1, {1, 0, 0, 0}},
                      QuadCase{"DoubleDot", "1..2.3", 1, {1, 0, 0, 0}},
                      QuadCase{"CommaInsteadOfDot", "1,2,3,4", 1, {1, 0, 0, 0}},
                      QuadCase{"HexPrefixIsNotANumber", "0x10.0.0.1", 1, {0, 0, 0, 0}},
                      QuadCase{"TwoSigns", "+-1.2.3.4", 0, kNone},
                      QuadCase{"SignWithoutDigits", "-.2.3.4", 0, kNone},
                      QuadCase{"BlankBetweenSignAndDigits", "- 1.2.3.4", 0, kNone},
                      QuadCase{"Letters", "abc", 0, kNone},
                      // A number that does not fit an int fails its own conversion, and
                      // the scan stops there.
                      QuadCase{"FirstAboveIntMax", "2147483648.0.0.0", 0, kNone},
                      QuadCase{"FirstBelowIntMin", "-2147483649.0.0.0", 0, kNone},
                      QuadCase{"LastAboveIntMax", "1.2.3.2147483648", 3, {1, 2, 3, 0}},
                      QuadCase{"TwentyDigits", "99999999999999999999.1.1.1", 0, kNone},
                      QuadCase{"AboveUint32", "4294967297.1.1.1", 0, kNone}),
    tavo::test::RowName());

// Input that ends before the first conversion, and a null text, must give a
// count other than the one asked for (and no crash).
TEST(ScanEmpty, ReportsNoFieldsForMissingInput) {
    // Set once and not reset between texts, as no text in the loop may store anything; the check
    // on a after the loop covers all of them.
    int a = kUntouched, b = kUntouched, c = kUntouched, d = kUntouched;
    const char *noText = nullptr;
    // noText is a typed variable because a bare nullptr in the braced list has another type than
    // the string literals, and the element type could not be deduced.
    for (const char *text : {noText, "", "   ", "\n"}) {
        int count = sscanf_s(text, "%d.%d.%d.%d", &a, &b, &c, &d);
        EXPECT_NE(count, 4) << (text ? text : "(null)");
        // Allows 0 as well as a negative result such as EOF; a positive count would claim a stored
        // field.
        EXPECT_LE(count, 0) << (text ? text : "(null)");
    }
    EXPECT_EQ(a, kUntouched);
}

// first and second are the values the two outputs hold after the scan, kUntouched where nothing
// was converted. A format may hold at most two %d, because the test passes just two pointers.
struct FormatCase {
    const char *name;
    const char *format;
    const char *text;
    int count;
    int first;
    int second;
};

class ScanFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ScanFormats, MatchesLiteralsAndWhiteSpace) {
    const FormatCase &c = GetParam();
    int first = kUntouched, second = kUntouched;
    EXPECT_EQ(sscanf_s(c.text, c.format, &first, &second), c.count);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
}

// In LiteralMismatch the blank matches, then y meets z and the scan ends with count 1 and second
// still 7777. AdjacentConversions needs no blank in its format, since the second %d skips the one
// in "12 34" itself.
INSTANTIATE_TEST_SUITE_P(
    Formats, ScanFormats,
    ::testing::Values(FormatCase{"BlankMatchesRun", "%d %d", "5    6", 2, 5, 6},
                      FormatCase{"BlankMatchesNone", "%d ,%d", "5,6", 2, 5, 6},
                      FormatCase{"LiteralPrefix", "x=%d y=%d", "x=1 y=-2", 2, 1, -2},
                      FormatCase{"LiteralMismatch", "x=%d y=%d", "x=1 z=2", 1, 1, kUntouched},
                      FormatCase{"PercentLiteral", "%d%%%d", "50%7", 2, 50, 7},
                      FormatCase{"AdjacentConversions", "%d%d", "12 34", 2, 12, 34}),
    tavo::test::RowName());

}  // namespace
