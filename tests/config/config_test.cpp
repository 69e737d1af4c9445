// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/child.h"
#include "support/conf_stream.h"
#include "support/fault.h"
#include "support/named_row.h"
#include "tavo.h"

namespace {

using tavo::test::Call;
using tavo::test::ConfStream;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::RunInChild;

// The codes in the tables are 0 for a value found, 1 for no such key or an empty value, 1000 for a
// line that cannot be taken whole, and 1001 when another header ends the section before the key
// turns up. The text is a std::string because some rows contain NULs.
struct LookupCase {
    const char *name;
    std::string text;
    const char *section;
    const char *key;
    int code;
    std::string value;  // the buffer's text afterwards, when code is 0 or 1
};

// Put into the output buffer before a lookup, so a row can tell a buffer that was left alone from
// one that received an empty text.
constexpr char kUntouched[] = "untouched";

class ConfigLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ConfigLookupTest, FindsWhatTheFileSays) {
    const LookupCase &c = GetParam();
    ConfStream conf(c.text);
    ASSERT_NE(conf.get(), nullptr);
    char buffer[64];
    // Copies the NUL as well, so the buffer is a valid string even when the lookup writes nothing.
    memcpy(buffer, kUntouched, sizeof kUntouched);
    EXPECT_EQ(ConfigGetString(c.section, c.key, conf.get(), buffer, sizeof buffer), c.code);
    EXPECT_EQ(std::string(buffer), c.value);
}

std::string Line(char fill, size_t count) {
    return std::string(count, fill);
}

// The lengths are given by hand because a string built from the bare literal would end at the
// first NUL. This one counts 4 bytes for the header line, 6 for the line with the NUL and 4 for
// the key line, 14 in all. A changed literal needs its count changed too.
const std::string kNulInLine("[S]\nab\0cd\nk=v\n", 14);
const std::string kLeadingNul("[S]\n\0k\nk=v\n", 11);
const std::string kNulAfterOneByte("[S]\na\0junk\nk=v\n", 15);

// Only spaces are dropped around the equals sign, and only those that touch it: blanks before the
// key and after the value stay, and a tab is ordinary text. So "  k" is a different key from "k",
// and "k" followed by a tab does not match "k". The first line with the key decides the lookup,
// even when its value is empty: the result is then 1 with an empty text stored, and a later k=v is
// not reached.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigLookupTest,
    ::testing::Values(
        LookupCase{"Plain", "[S]\nk=v\n", "S", "k", 0, "v"},
        LookupCase{"SpacesAroundEqualsDropped", "[S]\nk  =  v\n", "S", "k", 0, "v"},
        LookupCase{"TrailingBlanksKept", "[S]\nk=v \t\n", "S", "k", 0, "v \t"},
        LookupCase{"LeadingTabOfValueKept", "[S]\nk=\tv\n", "S", "k", 0, "\tv"},
        LookupCase{"TabBeforeEqualsBelongsToKey", "[S]\nk\t=v\n", "S", "k", 1, kUntouched},
        LookupCase{"IndentedKeyDoesNotMatch", "[S]\n  k=v\n", "S", "k", 1, kUntouched},
        LookupCase{"IndentedKeyMatchesItsOwnName", "[S]\n  k=v\n", "S", "  k", 0, "v"},
        LookupCase{"ValueKeepsEqualsAndHash", "[S]\nk=a=b #c\n", "S", "k", 0, "a=b #c"},
        LookupCase{"CarriageReturnKept", "[S]\r\nk=v\r\n", "S", "k", 0, "v\r"},
        LookupCase{"EmptyValueStoresEmptyText", "[S]\nk=\n", "S", "k", 1, ""},
        LookupCase{"EmptyValueEndsTheLookup", "[S]\nk=  \nk=v\n", "S", "k", 1, ""},
        LookupCase{"FirstKeyLineWins", "[S]\nk=a\nk=b\n", "S", "k", 0, "a"},
        LookupCase{"CaseSensitiveKey", "[S]\nK=v\n", "S", "k", 1, kUntouched},
        LookupCase{"CaseSensitiveSection", "[s]\nk=v\n", "S", "k", 1, kUntouched},
        LookupCase{"LineWithoutEqualsIgnored", "[S]\njust text\nk=v\n", "S", "k", 0, "v"},
        LookupCase{"EmptyKeyFoundOnlyAsEmpty", "[S]\n  =v\n", "S", "", 0, "v"},
        LookupCase{"EmptyKeyNotFoundByName", "[S]\n=v\n", "S", "k", 1, kUntouched},
        LookupCase{"CommentSkipped", "[S]\n#k=c\nk=v\n", "S", "k", 0, "v"},
        LookupCase{"HashOnlyCountsInFirstColumn", "[S]\n #k=c\n", "S", " #k", 0, "c"},
        LookupCase{"BlankLinesSkipped", "\n[S]\n\n\nk=v\n", "S", "k", 0, "v"}),
    tavo::test::RowName());

// A section name runs from the opening bracket to the first closing one, spaces included, and a
// header that is never closed names the empty section. Keys above the first header belong to no
// section, not even the empty one. A second header with the same name ends the search like any
// other, so OnlyFirstSectionOfName gives 1001, while running into the end of the file gives 1.
INSTANTIATE_TEST_SUITE_P(
    Sections, ConfigLookupTest,
    ::testing::Values(
        LookupCase{"KeyBeforeFirstHeaderNeverFound", "k=v\n[S]\n", "", "k", 1, kUntouched},
        LookupCase{"KeyBeforeFirstHeaderNotInSection", "k=v\n[S]\n", "S", "k", 1, kUntouched},
        LookupCase{"KeyAbsentThenHeader", "[S]\na=1\n[T]\nk=v\n", "S", "k", 1001, kUntouched},
        LookupCase{"KeyAbsentToEnd", "[S]\na=1\n", "S", "k", 1, kUntouched},
        LookupCase{"SectionMissing", "[T]\nk=v\n", "S", "k", 1, kUntouched},
        LookupCase{"LaterSection", "[T]\nk=t\n[S]\nk=s\n", "S", "k", 0, "s"},
        LookupCase{"OnlyFirstSectionOfName", "[S]\na=1\n[S]\nk=v\n", "S", "k", 1001, kUntouched},
        LookupCase{"SpacesInsideBracketsKept", "[ S ]\nk=v\n", "S", "k", 1, kUntouched},
        LookupCase{"SpacedNameMatchesItself", "[ S ]\nk=v\n", " S ", "k", 0, "v"},
        LookupCase{"TextAfterBracketIgnored", "[S] more]\nk=v\n", "S", "k", 0, "v"},
        LookupCase{"UnclosedHeaderIsEmptySection", "[S\nk=v\n", "", "k", 0, "v"},
        LookupCase{"UnclosedHeaderNotItsText", "[S\nk=v\n", "S", "k", 1, kUntouched},
        LookupCase{"EmptyBracketsAreEmptySection", "[]\nk=v\n", "", "k", 0, "v"}),
    tavo::test::RowName());

// A line may take 4096 bytes with its line feed, so 4095 characters fit and 4096 do not. Comments
// and one-byte lines are skipped before the missing line feed counts. In LongCommentRestReadAsLine
// the hash and 4095 fill characters use up the 4096 bytes, so "k=v" is read as a line of its own.
// A NUL hides the line feed behind it: "ab" then looks unterminated and gives 1000, but "a" passes
// as a one-byte line. KeyFoundBeforeIt succeeds because the lookup stops before the bad line.
INSTANTIATE_TEST_SUITE_P(
    Unterminated, ConfigLookupTest,
    ::testing::Values(
        LookupCase{"LastLineWithoutLineFeed", "[S]\na=1\nk=v", "S", "k", 1000, kUntouched},
        LookupCase{"KeyFoundBeforeIt", "[S]\nk=v\nz=1", "S", "k", 0, "v"},
        LookupCase{"UnterminatedCommentSkipped", "[S]\n#k=v", "S", "k", 1, kUntouched},
        LookupCase{"UnterminatedOneByteSkipped", "[S]\nx", "S", "k", 1, kUntouched},
        LookupCase{"UnterminatedHeader", "[S]\na=1\n[T]", "S", "k", 1000, kUntouched},
        LookupCase{"LineOf4095BytesFits", "[S]\n" + Line('a', 4095) + "\nk=v\n", "S", "k", 0, "v"},
        LookupCase{"LineOf4096BytesTooLong", "[S]\n" + Line('a', 4096) + "\nk=v\n", "S", "k", 1000,
                   kUntouched},
        LookupCase{"LongLineOutsideSectionToo", Line('a', 5000) + "\n[S]\nk=v\n", "S", "k", 1000,
                   kUntouched},
        LookupCase{"LongCommentRestReadAsLine", "[S]\n#" + Line('x', 4095) + "k=v\n", "S", "k", 0,
                   "v"},
        LookupCase{"NulCutsLineShort", kNulInLine, "S", "k", 1000, kUntouched},
        LookupCase{"LeadingNulIsEmptyText", kLeadingNul, "S", "k", 1000, kUntouched},
        LookupCase{"NulAfterOneByteSkipped", kNulAfterOneByte, "S", "k", 0, "v"},
        LookupCase{"EmptyFile", "", "S", "k", 1, kUntouched}),
    tavo::test::RowName());

struct SizeCase {
    const char *name;
    int size;
    int code;
};

class ConfigBufferSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The value "abcd" needs five bytes with its NUL.
TEST_P(ConfigBufferSizeTest, RefusesWhatDoesNotFit) {
    const SizeCase &c = GetParam();
    ConfStream conf("[S]\nk=abcd\n");
    char buffer[16];
    memcpy(buffer, kUntouched, sizeof kUntouched);
    // The size passed is the row's, not the array's. The array really has 16 bytes, so a write
    // beyond a smaller claimed size would land in it and show in the comparison below.
    EXPECT_EQ(ConfigGetString("S", "k", conf.get(), buffer, c.size), c.code);
    EXPECT_STREQ(buffer, c.code == 0 ? "abcd" : kUntouched);
}

// The negative sizes matter because -1 widened to size_t would become a huge limit that any value
// fits.
INSTANTIATE_TEST_SUITE_P(Sizes, ConfigBufferSizeTest,
                         ::testing::Values(SizeCase{"ExactFit", 5, 0}, SizeCase{"OneShort", 4, 73},
                                           SizeCase{"Zero", 0, 73}, SizeCase{"Negative", -1, 73},
                                           SizeCase{"MostNegative", INT32_MIN, 73}),
                         tavo::test::RowName());

// An empty value normally gives 1 and stores a NUL. With size 0 there is no room even for that, so
// the result is 73 and the buffer keeps its text.
TEST(ConfigBufferSize, EmptyValueNeedsRoomForItsNul) {
    ConfStream conf("[S]\nk=\n");
    char buffer[4] = "xyz";
    EXPECT_EQ(ConfigGetString("S", "k", conf.get(), buffer, 0), 73);
    EXPECT_STREQ(buffer, "xyz");
}

// The output buffer is exactly as large as the caller says, so a copy that
// ignored the size would show under the address sanitizer.
TEST(ConfigBufferSize, WritesNoMoreThanTheGivenSize) {
    ConfStream conf("[S]\nk=" + Line('v', 100) + "\n");
    // The value has 100 characters and needs 101 bytes with its NUL, so size 100 is the largest
    // that must fail.
    for (int size : {1, 100, 101}) {
        std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]());
        int want = size == 101 ? 0 : 73;
        EXPECT_EQ(ConfigGetString("S", "k", conf.get(), buffer.get(), size), want) << size;
    }
}

// The key a stands above b, so the second lookup can find it only by going back to the start, not
// by reading on.
TEST(ConfigStream, EachLookupStartsFromTheTop) {
    ConfStream conf("[S]\na=1\nb=2\n");
    char buffer[8];
    ASSERT_EQ(ConfigGetString("S", "b", conf.get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "2");
    ASSERT_EQ(ConfigGetString("S", "a", conf.get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "1");
    // Reaching the end of the file does not stick to the stream.
    ASSERT_EQ(ConfigGetString("S", "none", conf.get(), buffer, sizeof buffer), 1);
    // The lookup before this one read up to the end of the file. Success here shows that neither
    // the position nor the end-of-file state carries over.
    ASSERT_EQ(ConfigGetString("S", "b", conf.get(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "2");
}

// A pipe cannot seek, so the lookup gives 1 although the data holds the key, and the buffer keeps
// its text.
TEST(ConfigStream, PipeCannotBeRewound) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "[S]\nk=v\n", 8), 8);
    // With the write end closed, a reader that went on regardless would meet the end of the data
    // instead of blocking forever.
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    ASSERT_NE(in, nullptr);
    char buffer[8] = "x";
    EXPECT_EQ(ConfigGetString("S", "k", in, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "x");
    fclose(in);
}

// The file is sound and holds 7, so a number still at 3 shows that the lookup gave up at the
// failed seek instead of reading from wherever the stream stood.
TEST(ConfigStream, FailedRewindGivesOne) {
    FaultScope faults;
    ConfStream conf("[S]\nk=7\n");
    int number = 3;
    FailCall(Call::Fseek);
    EXPECT_EQ(ConfigGetInteger("S", "k", conf.get(), &number), 1);
    EXPECT_EQ(number, 3);
}

TEST(ConfigStream, ReadErrorGivesOne) {
    // A stream open for writing only fails its first read.
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    // The descriptor is duplicated so that each of the two streams closes its own.
    FILE *writeOnly = fdopen(dup(fileno(out)), "w");
    ASSERT_NE(writeOnly, nullptr);
    char buffer[8] = "x";
    // A read error gives the same code as a key that is not there, so a caller cannot tell the two
    // apart by it.
    EXPECT_EQ(ConfigGetString("S", "k", writeOnly, buffer, sizeof buffer), 1);
    fclose(writeOnly);
    fclose(out);
}

// True passes a real argument and false a null one. The buffer flag stands for the output of both
// functions, the text buffer and the int.
struct NullCase {
    const char *name;
    bool section, key, stream, buffer;
};

class ConfigNullArgumentTest : public ::testing::TestWithParam<NullCase> {};

TEST_P(ConfigNullArgumentTest, GivesInvalidWithoutTouchingAnything) {
    const NullCase &c = GetParam();
    // The file holds a valid k=9, so a call that overlooked the null argument and went on would
    // change the number from 5.
    ConfStream conf("[S]\nk=9\n");
    char buffer[8] = "x";
    int number = 5;
    const char *section = c.section ? "S" : nullptr;
    const char *key = c.key ? "k" : nullptr;
    FILE *stream = c.stream ? conf.get() : nullptr;
    EXPECT_EQ(ConfigGetString(section, key, stream, c.buffer ? buffer : nullptr, sizeof buffer),
              111);
    EXPECT_EQ(ConfigGetInteger(section, key, stream, c.buffer ? &number : nullptr), 111);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(number, 5);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ConfigNullArgumentTest,
                         ::testing::Values(NullCase{"Section", false, true, true, true},
                                           NullCase{"Key", true, false, true, true},
                                           NullCase{"Stream", true, true, false, true},
                                           NullCase{"Output", true, true, true, false}),
                         tavo::test::RowName());

struct NumberCase {
    const char *name;
    const char *text;
    int code;
    int number;  // expected on 0; otherwise the int keeps its value
};

class ConfigIntegerTest : public ::testing::TestWithParam<NumberCase> {};

// strtoul at base 0, read back as a signed 32-bit int; a number outside
// -2^31 to 2^32 - 1 is refused rather than cut to its low bits.
TEST_P(ConfigIntegerTest, ConvertsLikeStrtoulBaseZeroWithin32Bits) {
    const NumberCase &c = GetParam();
    ConfStream conf(std::string("[S]\nn=") + c.text + "\n");
    // Hides the text constant of the same name above. The value is not the expected number of any
    // row, so a refused conversion cannot be mistaken for a stored one.
    constexpr int kUntouched = 12345;
    int number = kUntouched;
    ASSERT_EQ(ConfigGetInteger("S", "n", conf.get(), &number), c.code);
    EXPECT_EQ(number, c.code == 0 ? c.number : kUntouched);
}

// Base 0 takes the base from the prefix: 0x1400000 is 20971520, 010 is 8, and 08 stops at the 8
// and yields 0. Text without digits is 0 with code 0, not a failure. From 2^31 to 2^32 - 1 the
// bits are read as a signed int, so 2147483648 becomes INT32_MIN and 0xFFFFFFFF becomes -1. The
// refused rows include numbers whose low 32 bits look harmless: 4294967297 and -4294967295 would
// both be cut to 1.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ConfigIntegerTest,
    ::testing::Values(
        NumberCase{"Decimal", "42", 0, 42}, NumberCase{"Hex", "0x1400000", 0, 20971520},
        NumberCase{"UpperHex", "0X1f", 0, 31}, NumberCase{"Octal", "010", 0, 8},
        NumberCase{"BadOctalDigit", "08", 0, 0}, NumberCase{"TrailingText", "12abc", 0, 12},
        NumberCase{"PortWithText", "8080abc", 0, 8080}, NumberCase{"NoDigits", "abc", 0, 0},
        NumberCase{"Negative", "-5", 0, -5}, NumberCase{"MinusOne", "-1", 0, -1},
        NumberCase{"Plus", "+3", 0, 3}, NumberCase{"InnerSpace", "\t 7", 0, 7},
        NumberCase{"CarriageReturn", "9\r", 0, 9},
        NumberCase{"TwoToThe31", "2147483648", 0, INT32_MIN},
        NumberCase{"AllOnes32", "0xFFFFFFFF", 0, -1},
        NumberCase{"MostNegative", "-2147483648", 0, INT32_MIN},
        NumberCase{"TwoToThe32", "4294967296", 1, 0},
        NumberCase{"TwoToThe32PlusOne", "4294967297", 1, 0},
        NumberCase{"HexOver32Bits", "0x100000001", 1, 0},
        NumberCase{"BelowMostNegative", "-2147483649", 1, 0},
        NumberCase{"NegativeWrapsToOne", "-4294967295", 1, 0},
        NumberCase{"Beyond64Bits", "99999999999999999999999", 1, 0},
        NumberCase{"NegativeBeyond64Bits", "-99999999999999999999999", 1, 0}),
    tavo::test::RowName());

// The codes of the text lookup come through unchanged: 1 for the empty value, and 1001 because the
// header [T] ends the section before the missing key is found.
TEST(ConfigInteger, KeepsTheIntUnlessFound) {
    ConfStream conf("[S]\nempty=\n[T]\n");
    int number = 77;
    EXPECT_EQ(ConfigGetInteger("S", "empty", conf.get(), &number), 1);
    EXPECT_EQ(ConfigGetInteger("S", "missing", conf.get(), &number), 1001);
    EXPECT_EQ(number, 77);
}

// 254 zeros and the 7 make 255 characters, which still fit. One more zero makes 256, and the text
// is refused with 73 before it is converted, so the number keeps the 7 from the first call.
TEST(ConfigInteger, NumberTextLimitIs255Bytes) {
    int number = 77;
    ConfStream fits("[S]\nn=" + Line('0', 254) + "7\n");
    EXPECT_EQ(ConfigGetInteger("S", "n", fits.get(), &number), 0);
    EXPECT_EQ(number, 7);
    ConfStream tooLong("[S]\nn=" + Line('0', 255) + "8\n");
    EXPECT_EQ(ConfigGetInteger("S", "n", tooLong.get(), &number), 73);
    EXPECT_EQ(number, 7);
}

// Hosts report the codes themselves; the reader must stay silent even on the
// paths that fail.
TEST(ConfigReader, PrintsNothing) {
    auto r = RunInChild([] {
        // At the DEBUG level INFO and ERROR lines are not filtered out, so an empty console means
        // that nothing was logged.
        g_logWrapper.logLevel = TAVO_LOG_DEBUG;
        // One text serves several failures: a key above the first header, an empty value, a value
        // without digits, a repeated section and a last line without its line feed.
        ConfStream conf("k=1\n[L]\nx=\ny=abc\n[L]\nz=1");
        char buffer[4];
        int number = 0;
        (void)ConfigGetString("L", "z", conf.get(), buffer, sizeof buffer);
        (void)ConfigGetString("L", "nothere", conf.get(), buffer, 0);
        (void)ConfigGetInteger("L", "y", conf.get(), &number);
        (void)ConfGetLogSizeInfo(conf.get(), "L", "x");
        (void)ConfGetLogNumInfo(conf.get(), "L", "y");
        (void)GetLogPathFromConfFile(conf.get(), "L", "k", buffer, sizeof buffer);
        (void)ConfigGetString(nullptr, nullptr, nullptr, nullptr, 0);
    });
    // The status is checked first, because a child that died early would also leave the console
    // empty.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

}  // namespace
