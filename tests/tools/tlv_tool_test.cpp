// SPDX-License-Identifier: MIT
// tavo tlv end to end: the bytes encode writes, what decode shows for them,
// and how both report what the library refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/named_row.h"
#include "support/tempdir.h"
#include "tavo.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

// The message with the int 7 named "id" under tag 5.
const std::string kExample(
    "\x05\x00\x00\x00\x0f\x00\x00\x00\x03\x00\x00\x00"
    "id\x00\x04\x00\x00\x00\x07\x00\x00\x00",
    23);

// Puts the low byte first by shifting, so the result does not depend on the byte order of the
// machine running the tests. U32(15) gives 0f 00 00 00.
std::string U32(uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Layout of one record: name length, name, value length, value. The name must arrive with its
// closing NUL, because the length counts it. Callers therefore write std::string("a\0", 2):
// without the size, the string would end at the NUL. Record(std::string("a\0", 2), "\x01") is 4 +
// 2 + 4 + 1 = 11 bytes.
std::string Record(const std::string &nameWithNul, const std::string &value) {
    return U32(static_cast<uint32_t>(nameWithNul.size())) + nameWithNul +
           U32(static_cast<uint32_t>(value.size())) + value;
}

// The length field counts the body alone, not the eight header bytes, so an empty body gives a
// message of eight bytes. It is computed from the body passed in, so a test that damages a record
// this way still has a header that agrees with the size.
std::string Message(uint32_t tag, const std::string &body) {
    return U32(tag) + U32(static_cast<uint32_t>(body.size())) + body;
}

// No file name is given to the tool here, so the message has to reach it through the run's input.
ToolResult Decode(const std::string &bytes) {
    ToolRun run;
    run.args = {"tlv", "decode"};
    run.input = bytes;
    return RunTool(run);
}

TEST(ToolTlvEncode, WritesTheExampleMessageByteForByte) {
    ToolResult r = RunTool({"tlv", "encode", "--tag", "5", "id=int:7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExample);
    EXPECT_EQ(r.err, "");
}

// Options may follow the values.
TEST(ToolTlvEncode, WritesToTheOutputFileAndNothingToStdout) {
    // This also covers the --tag=5 spelling, where the other encode tests pass the tag as a
    // separate argument.
    TempDir dir;
    ToolResult r = RunTool({"tlv", "encode", "--tag=5", "id=int:7", "-o", dir / "m.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "m.bin"), kExample);
}

TEST(ToolTlvEncode, UnwritableOutputFails) {
    TempDir dir;
    // The parent directories do not exist in the fresh temporary directory, so opening the file
    // fails whatever rights the test runs with.
    ToolResult r =
        RunTool({"tlv", "encode", "-o", dir / "no/such/dir/m.bin", "--tag", "5", "id=int:7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("writing '"), std::string::npos) << r.err;
}

TEST(ToolTlvEncode, PutsRecordsOnTheWireInCommandLineOrder) {
    ToolResult r = RunTool({"tlv", "encode", "--tag", "1", "a=char:1", "b=char:2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The digit after char: is a number, so the value byte is 0x01 and not the character '1',
    // which would be 0x31.
    EXPECT_EQ(r.out, Message(1, Record(std::string("a\0", 2), "\x01") +
                                    Record(std::string("b\0", 2), "\x02")));
}

TEST(ToolTlvDecode, ShowsTheExampleMessage) {
    ToolResult r = Decode(kExample);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so an added or reordered line fails here. A record carries no
    // type, which is why four bytes appear under each reading of that size. The bits of 7 read as
    // a float are 7 * 2^-149, about 9.8e-45, and 1e-44 is the shortest decimal that reads back as
    // the same float.
    EXPECT_EQ(r.out,
              "tag: 5\n"
              "body length: 15\n"
              "records: 1\n"
              "record 1:\n"
              "  name: \"id\"\n"
              "  length: 4\n"
              "  hex: 07000000\n"
              "  int: 7\n"
              "  uint32: 7\n"
              "  float: 1e-44\n");
    EXPECT_EQ(r.err, "");
}

TEST(ToolTlvDecode, ReadsANamedFileLikeStdin) {
    TempDir dir;
    WriteFile(dir / "m.bin", kExample);
    ToolResult fromFile = RunTool({"tlv", "decode", dir / "m.bin"});
    ToolResult fromStdin = Decode(kExample);
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, fromStdin.out);
}

TEST(ToolTlvDecode, MissingFileFails) {
    TempDir dir;
    ToolResult r = RunTool({"tlv", "decode", dir / "absent.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read '"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(ToolTlvDecode, EmptyMessageHasNoRecords) {
    // Only the eight header bytes are sent, which is a complete message and not an error.
    ToolResult r = Decode(Message(9, ""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tag: 9\nbody length: 0\nrecords: 0\n");
}

TEST(ToolTlvDecode, ListsRecordsInBufferOrder) {
    // The names are deliberately out of alphabetical order. Each search ties a record number to
    // its name, so output sorted by name would put "a" under record 1 and fail.
    ToolResult r = Decode(Message(2, Record(std::string("z\0", 2), "\x01") +
                                         Record(std::string("a\0", 2), "\x02") +
                                         Record(std::string("m\0", 2), "\x03")));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t z = r.out.find("record 1:\n  name: \"z\"");
    size_t a = r.out.find("record 2:\n  name: \"a\"");
    size_t m = r.out.find("record 3:\n  name: \"m\"");
    EXPECT_NE(z, std::string::npos) << r.out;
    EXPECT_NE(a, std::string::npos) << r.out;
    EXPECT_NE(m, std::string::npos) << r.out;
}

// Names and text come off the wire; nothing in them may reach the terminal
// as a control sequence.
TEST(ToolTlvDecode, EscapesBytesThatAreNotPrintable) {
    // The explicit sizes, 6 and 5, count the closing NUL of each string. The name holds an escape
    // byte and a quote, the value a newline and a backslash, so both hex escapes and backslash
    // escapes are exercised in both fields.
    ToolResult r =
        Decode(Message(0, Record(std::string("\x1b[2J\"\0", 6), std::string("a\nb\\\0", 5))));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  name: \"\\x1b[2J\\\"\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  str: \"a\\x0ab\\\\\"\n"), std::string::npos) << r.out;
    // Searches the whole output, so a raw escape byte fails the test even if the escaped name is
    // also shown.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(ToolTlvDecode, ValueWithInnerNulIsNotShownAsText) {
    // The value does end in a NUL, so it is the one in the middle that rules out the text reading.
    // Showing it as "a" would hide the bytes after it.
    ToolResult r = Decode(Message(0, Record(std::string("t\0", 2), std::string("a\0b\0", 4))));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  hex: 61006200\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  str:"), std::string::npos) << r.out;
}

// One value of each kind goes through encode and comes back through decode;
// each row names the lines decode must show for it.
struct KindCase {
    const char *name;
    const char *assignment;
    std::vector<std::string> lines;
    // Matched as the start of a line, so "int:" rules out that reading whatever number follows.
    std::vector<std::string> absent;  // lines that must not appear
};

class ToolTlvKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ToolTlvKinds, DecodeShowsWhatEncodeStored) {
    ToolResult encoded = RunTool({"tlv", "encode", "--tag", "3", GetParam().assignment});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    ToolResult decoded = Decode(encoded.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    for (const std::string &line : GetParam().lines) {
        // The newline and indent in front keep "length: 4" from matching the end of the "body
        // length" line. The newline behind makes the match cover the full line, so "char: 7" is
        // not satisfied by a line that goes on after the 7.
        EXPECT_NE(decoded.out.find("\n  " + line + "\n"), std::string::npos)
            << "missing '" << line << "' in\n"
            << decoded.out;
    }
    for (const std::string &line : GetParam().absent) {
        EXPECT_EQ(decoded.out.find("\n  " + line), std::string::npos) << decoded.out;
    }
}

// The hex lines show the low byte first: -5 is 0xfffffffb and appears as fbffffff, -32768 is
// 0x8000 and appears as 0080, and 1.5 is 0x3fc00000 and appears as 0000c03f. Uint32Maximum also
// expects "int: -1", since the same four bytes are read both ways. Text lengths include the NUL,
// so hello takes 6 bytes and an empty text takes 1. Only the first "=" and the first ":" after it
// separate the parts, which leaves a=b:c whole.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ToolTlvKinds,
    ::testing::Values(
        KindCase{"IntNegative", "v=int:-5", {"length: 4", "hex: fbffffff", "int: -5"}, {}},
        KindCase{"IntHex", "v=int:0x7fffffff", {"int: 2147483647"}, {}},
        KindCase{"IntMinimum", "v=int:-2147483648", {"int: -2147483648", "uint32: 2147483648"}, {}},
        KindCase{"Uint32Maximum", "v=uint32:4294967295", {"uint32: 4294967295", "int: -1"}, {}},
        KindCase{"Short",
                 "v=short:-32768",
                 {"length: 2", "hex: 0080", "short: -32768"},
                 {"int:", "char:"}},
        // char is unsigned on AArch64 and signed on x86-64: the byte and the
        // value shown must not depend on that.
        KindCase{"CharNegative", "v=char:-1", {"length: 1", "hex: ff", "char: -1"}, {}},
        KindCase{"CharLetter", "v=char:A", {"hex: 41", "char: 65 'A'"}, {}},
        KindCase{"CharDigitIsANumber", "v=char:7", {"hex: 07", "char: 7"}, {}},
        KindCase{"LongMinimum",
                 "v=long:-9223372036854775808",
                 {"length: 8", "long: -9223372036854775808"},
                 {"int:"}},
        KindCase{"FloatExact", "v=float:1.5", {"hex: 0000c03f", "float: 1.5"}, {}},
        KindCase{"FloatShortest", "v=float:0.1", {"float: 0.1"}, {}},
        KindCase{"DoubleShortest", "v=double:0.1", {"length: 8", "double: 0.1"}, {}},
        KindCase{"DoubleLarge", "v=double:-2.5e300", {"double: -2.5e+300"}, {}},
        KindCase{"Text", "v=str:hello", {"length: 6", "hex: 68656c6c6f00", "str: \"hello\""}, {}},
        KindCase{"EmptyText", "v=str:", {"length: 1", "hex: 00", "str: \"\""}, {}},
        KindCase{"TextKeepsSeparators", "v=str:a=b:c", {"str: \"a=b:c\""}, {}},
        KindCase{"Hex", "v=hex:00FF10", {"length: 3", "hex: 00ff10"}, {"int:", "str:"}}),
    tavo::test::RowName());

// A value from a file: text as it is, hex digits broken into lines and
// groups as hex dumps print them, and @@ for a text that starts with @.
TEST(ToolTlvEncode, TakesValuesFromFiles) {
    TempDir dir;
    WriteFile(dir / "text", "two\nlines");
    WriteFile(dir / "dump", "00ff\n10 2a\r\n");
    ToolResult r = RunTool({"tlv", "encode", "--tag", "5", "t=str:@" + (dir / "text"),
                            "h=hex:@" + (dir / "dump"), "at=str:@@home"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Text gains a closing NUL: the nine bytes of the first file become ten. Hex gains nothing,
    // and its blanks and line ends vanish, leaving four bytes. The doubled @ loses one, so "@home"
    // with its NUL is six bytes.
    EXPECT_EQ(r.out,
              Message(5, Record(std::string("t\0", 2), std::string("two\nlines\0", 10)) +
                             Record(std::string("h\0", 2), std::string("\x00\xff\x10\x2a", 4)) +
                             Record(std::string("at\0", 3), std::string("@home\0", 6))));
}

struct FileValueCase {
    const char *name;
    const char *kind;
    // A std::string and not a plain pointer, so that a row can hold a NUL byte inside the content.
    std::string content;
    bool missing;  // no file at all
    // The rows expect 1 when the file cannot be read and 2 when it was given but does not yield a
    // value.
    int status;
    const char *message;
};

class ToolTlvFileValue : public ::testing::TestWithParam<FileValueCase> {};

TEST_P(ToolTlvFileValue, RefusesWhatIsNoValue) {
    const FileValueCase &c = GetParam();
    TempDir dir;
    // A missing file is still named on the command line below; it is just never created.
    if (!c.missing) {
        WriteFile(dir / "value", c.content);
    }
    ToolResult r = RunTool(
        {"tlv", "encode", "--tag", "5", std::string("v=") + c.kind + ":@" + (dir / "value")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// NotForNumbers puts a well-formed 7 in the file, so the refusal comes from using @ with int and
// not from the content. HexOnlyBlanks has no wrong character, but nothing is left once the blanks
// are skipped, and that gets its own message.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolTlvFileValue,
    ::testing::Values(
        FileValueCase{"Missing", "str", "", true, 1, "cannot read '"},
        FileValueCase{"TextWithNul", "str", std::string("a\0b", 3), false, 2,
                      "the text for 'v' holds a NUL byte"},
        FileValueCase{"HexNotDigits", "hex", "0g\n", false, 2, "is not a value of kind hex"},
        FileValueCase{"HexOnlyBlanks", "hex", " \n", false, 2, "the value of 'v' is empty"},
        FileValueCase{"NotForNumbers", "int", "7", false, 2, "is not a value of kind int"}),
    tavo::test::RowName());

// Binary on a terminal is refused unless asked for with -o -.
TEST(ToolTlvEncode, RefusesATerminalUnlessAskedTo) {
    // A pseudo-terminal stands in for a real one, so the test also works where none is attached.
    // O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Both calls must succeed before the other end can be opened by the path that ptsname returns.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ToolRun run;
    run.args = {"tlv", "encode", "--tag", "5", "id=int:7"};
    run.outputPath = ptsname(master);
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("refusing to write a binary message to a terminal"), std::string::npos)
        << r.err;
    // The same run is repeated with only these two arguments added, so the change from status 2 to
    // 0 can come from nothing else.
    run.args.push_back("-o");
    run.args.push_back("-");
    r = RunTool(run);
    EXPECT_EQ(r.status, 0) << r.err;
    // The master stays open until both runs are over, since closing it hangs up the terminal the
    // tool writes to.
    close(master);
}

// What the library refuses while building or serialising: status 1, its own
// message on standard error, its code on the last line, and no partial
// message on standard output.
struct RefusalCase {
    const char *name;
    std::vector<size_t> textSizes;  // one str value from a file of that many bytes each
    const char *message;
    int code;
};

class ToolTlvEncodeRefused : public ::testing::TestWithParam<RefusalCase> {};

// Values over the argument limit can only come from files; those over the
// message limit are the library's to refuse.
TEST_P(ToolTlvEncodeRefused, ReportsTheLibrarysCode) {
    TempDir dir;
    std::vector<std::string> args = {"tlv", "encode", "--tag", "5"};
    for (size_t i = 0; i < GetParam().textSizes.size(); ++i) {
        // The index gives every value its own file and its own record name, v0, v1 and so on, so a
        // repeated name cannot be the cause of the refusal.
        std::string path = dir / ("v" + std::to_string(i));
        WriteFile(path, std::string(GetParam().textSizes[i], 'a'));
        args.push_back("v" + std::to_string(i) + "=str:@" + path);
    }
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The closing bracket is part of the search, so the message must end where the row says it
    // does.
    EXPECT_NE(r.err.find(std::string("[VORTAN] [ERROR] [") + GetParam().message + "]"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.lastErrLine().find("code " + std::to_string(GetParam().code)), std::string::npos)
        << r.err;
}

// In the first row a single value is already too long: 0xC00000 letters plus the NUL. In the
// second each value is about half that, and only the sum is too much: each record takes 4 + 3 + 4
// + 6291457 bytes, and two of them with the header make 12582944, which is 32 more than 0xC00000.
INSTANTIATE_TEST_SUITE_P(
    Library, ToolTlvEncodeRefused,
    ::testing::Values(
        RefusalCase{"ValueOverTheLimit", {0xC00000}, "Value is null or valueLen is invalid.", 111},
        RefusalCase{"MessageOverTheLimit", {0x600000, 0x600000}, "Get buffer size failed.", 111}),
    tavo::test::RowName());

TEST(ToolTlvEncode, AcceptsTheLargestTagAndLongestName) {
    const std::string name(128, 'n');
    ToolResult r = RunTool({"tlv", "encode", "--tag", "43", name + "=char:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing NUL comes on top of the 128 letters, so the name length on the wire is 129.
    EXPECT_EQ(r.out, Message(43, Record(name + '\0', "\x01")));
}

// Malformed buffers: the parser's messages, then its code on the last line.
struct MalformedCase {
    const char *name;
    std::string bytes;
    const char *message;
    int code;
};

class ToolTlvDecodeMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ToolTlvDecodeMalformed, PrintsTheParsersMessagesAndCode) {
    ToolResult r = Decode(GetParam().bytes);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // The text beside the code is the header's, so the two never differ.
    EXPECT_NE(r.lastErrLine().find("TlvDeserialization failed with code " +
                                   std::to_string(GetParam().code) + " (" +
                                   TavoResultText(GetParam().code) + ")."),
              std::string::npos)
        << r.err;
}

// The first three rows break the header or its agreement with the input: 7 bytes are one short of
// a header, and in 20 bytes only 12 follow a header that promises 15. The other rows go through
// Message, so the total is right and the fault lies in the records. CutInsideRecord keeps 12 of
// the 15 body bytes, which leaves one of the value's four. StrayBytes adds two bytes, too few for
// another name length. NameGivenTwice holds two well-formed records that differ only in value.
INSTANTIATE_TEST_SUITE_P(
    Parser, ToolTlvDecodeMalformed,
    ::testing::Values(
        MalformedCase{"Empty", "", "InBufLen is invalid.", 58},
        MalformedCase{"ShorterThanHeader", kExample.substr(0, 7), "InBufLen is invalid.", 58},
        MalformedCase{"BodyLengthMismatch", kExample.substr(0, 20),
                      "The inBufferLen is invalid: inBufLen = 20, valueLen = 15", 58},
        MalformedCase{"CutInsideRecord", Message(5, kExample.substr(8, 12)),
                      "Failed to get the tlv.", 55},
        MalformedCase{"StrayBytes", Message(5, kExample.substr(8) + "\x01\x02"),
                      "There is an error in message about nameLen.", 55},
        MalformedCase{"ZeroNameLength", Message(5, U32(0) + U32(1) + "x"),
                      "There is a invalid nameLen.", 55},
        MalformedCase{"ZeroValueLength", Message(5, U32(2) + std::string("a\0", 2) + U32(0)),
                      "There is a invalid valueLen.", 55},
        MalformedCase{
            "NameGivenTwice",
            Message(5, Record(std::string("a\0", 2), "1") + Record(std::string("a\0", 2), "2")),
            "Data repeated.", 59}),
    tavo::test::RowName());

// The tool reads no more than a message may hold, and the parser refuses
// the length.
TEST(ToolTlvDecode, OversizedInputIsRefusedForItsLength) {
    TempDir dir;
    // The file is 100 bytes past 0xC00000, so input cut off exactly at that size would no longer
    // show that it was too long.
    WriteFile(dir / "big.bin", std::string(0xC00000 + 100, '\0'));
    ToolResult r = RunTool({"tlv", "decode", dir / "big.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("InBufLen is invalid."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavo::test
