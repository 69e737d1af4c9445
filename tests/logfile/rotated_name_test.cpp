// SPDX-License-Identifier: MIT
#include "logfile/rotated_name.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/named_row.h"

namespace {

using tavo::RotatedTail;
using tavo::test::PrintTo;
using tavo::test::RowName;

// Checks the names of rotated log files as plain values, without creating any files. It covers
// parsing a name into a stamp and sequence, the order of such tails, and the choice of the tail
// that follows the newest one. Inputs are built by Tail, and NameOf turns results back into whole
// file names, so the expectations read as names in a directory would. The parsing and next-name
// tests are driven by tables, so a new case is normally just a new row.
constexpr char kStem[] = "run";

// "run." followed by the tail that FormatTail writes.
std::string NameOf(const RotatedTail &t) {
    // The longest tail used here, a 19-character stamp with "_999999" and ".log", needs 31 bytes
    // with its terminator.
    char tail[64];
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(tavo::FormatTail(tail, sizeof tail, t));
    return std::string(kStem) + "." + tail;
}

// The array reference accepts only a literal of exactly kStampLength characters, so a stamp with a
// digit missing does not compile.
RotatedTail Tail(const char (&stamp)[tavo::kStampLength + 1], unsigned sequence = 0) {
    RotatedTail t = {};
    // The terminator has to come along: the parse test reads a stamp as a C string.
    memcpy(t.stamp, stamp, sizeof t.stamp);
    t.sequence = sequence;
    return t;
}

struct ParseCase {
    const char *name;
    const char *fileName;
    bool rotated;
    unsigned sequence;  // when rotated
};

class ParseRotatedNameTest : public ::testing::TestWithParam<ParseCase> {};

// A name parses only in exactly the two forms rotation writes, and what it
// parses to is written back as the same name.
TEST_P(ParseRotatedNameTest, AcceptsOnlyTheNamesRotationWrites) {
    const ParseCase &c = GetParam();
    RotatedTail tail;
    // A wrong verdict ends the test here, so the uninitialised tail is read only after a
    // successful parse.
    ASSERT_EQ(tavo::ParseRotatedName(c.fileName, kStem, strlen(kStem), &tail), c.rotated);
    if (c.rotated) {
        // The accepted rows share this one stamp; a row with another would need a field for it.
        EXPECT_STREQ(tail.stamp, "2024-03-05-07-08-09");
        EXPECT_EQ(tail.sequence, c.sequence);
        EXPECT_EQ(NameOf(tail), c.fileName);
    }
}

// Width decides, not value: "_9" and "_0000009" both read as nine, yet neither has exactly six
// digits, so both are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseRotatedNameTest,
    ::testing::Values(ParseCase{"Plain", "run.2024-03-05-07-08-09.log", true, 0},
                      ParseCase{"Sequence", "run.2024-03-05-07-08-09_000042.log", true, 42},
                      ParseCase{"LastSequence", "run.2024-03-05-07-08-09_999999.log", true, 999999},
                      ParseCase{"OtherStem", "app.2024-03-05-07-08-09.log", false, 0},
                      ParseCase{"LongerStem", "run_old.2024-03-05-07-08-09.log", false, 0},
                      ParseCase{"NoDotAfterStem", "run_2024-03-05-07-08-09.log", false, 0},
                      ParseCase{"StampCutShort", "run.2024-03-05-07-08.log", false, 0},
                      ParseCase{"LetterInStamp", "run.2024-03-0a-07-08-09.log", false, 0},
                      ParseCase{"ColonsOfALine", "run.2024-03-05-07:08:09.log", false, 0},
                      ParseCase{"EndsAfterStamp", "run.2024-03-05-07-08-09", false, 0},
                      ParseCase{"EndsAfterStem", "run.", false, 0},
                      ParseCase{"UnderscoreAlone", "run.2024-03-05-07-08-09_.log", false, 0},
                      ParseCase{"ShortSequence", "run.2024-03-05-07-08-09_9.log", false, 0},
                      ParseCase{"LongSequence", "run.2024-03-05-07-08-09_0000009.log", false, 0},
                      ParseCase{"LetterInSequence", "run.2024-03-05-07-08-09_00000a.log", false, 0},
                      ParseCase{"SequenceEndsEarly", "run.2024-03-05-07-08-09_0000", false, 0},
                      ParseCase{"OtherExtension", "run.2024-03-05-07-08-09.txt", false, 0},
                      ParseCase{"MoreAfterLog", "run.2024-03-05-07-08-09.log.1", false, 0}),
    RowName());

// The tails in time order give names in byte order, which retention relies
// on: '.' sorts before '_', so a stamp's plain name comes before its
// sequences, and those before the next second.
TEST(RotatedNameOrder, TimeOrderIsByteOrder) {
    // Only neighbours are compared, so a new entry must go in at its sorted place. Sequences 1 and
    // 10 show why zero padding matters: "_000001" sorts before "_000010", while unpadded "_10.log"
    // would sort before "_1.log".
    const std::vector<RotatedTail> inOrder = {
        Tail("2023-12-31-23-59-59", 999999), Tail("2024-03-05-07-08-09"),
        Tail("2024-03-05-07-08-09", 1),      Tail("2024-03-05-07-08-09", 10),
        Tail("2024-03-05-07-08-10"),         Tail("9999-12-31-23-59-59", 999999)};
    for (size_t i = 1; i < inOrder.size(); ++i) {
        EXPECT_LT(tavo::CompareTails(inOrder[i - 1], inOrder[i]), 0) << i;
        EXPECT_LT(NameOf(inOrder[i - 1]), NameOf(inOrder[i])) << i;
    }
    // Equality is checked against a separately built tail, so it rests on the contents and not on
    // the object.
    EXPECT_EQ(tavo::CompareTails(inOrder[2], Tail("2024-03-05-07-08-09", 1)), 0);
}

struct NextCase {
    const char *name;
    RotatedTail now;
    bool found;  // a rotated file of the log exists
    // Left empty in the row where found is false.
    RotatedTail newest;
    bool ok;
    std::string next;  // the name of the next rotated file, when ok
};

class NextTailTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextTailTest, SortsAfterTheNewestRotatedFile) {
    const NextCase &c = GetParam();
    tavo::NameScan scan;
    scan.found = c.found;
    scan.newest = c.newest;
    RotatedTail next;
    // Ends the test on a wrong verdict, before next, which starts uninitialised, could be read.
    ASSERT_EQ(tavo::NextTail(c.now, scan, &next), c.ok);
    if (c.ok) {
        EXPECT_EQ(NameOf(next), c.next);
    }
}

const RotatedTail kNow = Tail("2024-03-05-07-08-09");

// The later of now and the newest name decides. A newest of 07-08-08 with sequence 7 is behind
// now, so now's plain name is taken; a newest of 08-00-00 with sequence 3 is ahead, so its
// sequence goes up to 4. After 999999 the stamp moves on one second and the sequence restarts at
// 0, which is written without a suffix.
INSTANTIATE_TEST_SUITE_P(
    Steps, NextTailTest,
    ::testing::Values(
        NextCase{"FirstRotation", kNow, false, {}, true, "run.2024-03-05-07-08-09.log"},
        NextCase{"LaterThanTheNewest", kNow, true, Tail("2024-03-05-07-08-08", 7), true,
                 "run.2024-03-05-07-08-09.log"},
        NextCase{"SameSecond", kNow, true, kNow, true, "run.2024-03-05-07-08-09_000001.log"},
        NextCase{"ClockSteppedBack", kNow, true, Tail("2024-03-05-08-00-00", 3), true,
                 "run.2024-03-05-08-00-00_000004.log"},
        NextCase{"SequenceRollsIntoTheNextSecond", kNow, true, Tail("2024-03-05-07-08-09", 999999),
                 true, "run.2024-03-05-07-08-10.log"},
        NextCase{"RollsIntoTheNextDay", kNow, true, Tail("2024-03-05-23-59-59", 999999), true,
                 "run.2024-03-06-00-00-00.log"},
        NextCase{"RollsIntoTheLeapDay", Tail("2024-02-28-23-59-59"), true,
                 Tail("2024-02-28-23-59-59", 999999), true, "run.2024-02-29-00-00-00.log"},
        NextCase{"RollsIntoMarchOutsideALeapYear", Tail("2023-02-28-23-59-58"), true,
                 Tail("2023-02-28-23-59-59", 999999), true, "run.2023-03-01-00-00-00.log"},
        NextCase{"RollsIntoTheNextYear", kNow, true, Tail("2024-12-31-23-59-59", 999999), true,
                 "run.2025-01-01-00-00-00.log"},
        NextCase{"LastSecondOf9999", kNow, true, Tail("9999-12-31-23-59-58", 999999), true,
                 "run.9999-12-31-23-59-59.log"},
        // A five-digit year would sort before the years of four.
        NextCase{"NothingAfter9999", kNow, true, Tail("9999-12-31-23-59-59", 999999), false, ""}),
    RowName());

}  // namespace
