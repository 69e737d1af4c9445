// SPDX-License-Identifier: MIT
// The command line itself: every level answers --help on standard output
// with status 0, and every malformed command is refused with status 2, a
// message on standard error naming what is wrong, and nothing on standard
// output.
#include <gtest/gtest.h>
#include <tavo.h>

#include "support/named_row.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

// Runs the tool in a child process for each table row and compares its exit status and output with
// what the row expects. Three parameterized suites cover help, refused commands and failing
// output, and a single test covers the version. Each suite consists of a row type, a fixture that
// carries the row, one test body and a table, so a new case normally needs just a new row. The
// rows share no state, since each starts its own process.
struct HelpCase {
    const char *name;
    std::vector<std::string> args;
    const char *usageLine;
};

// Adds nothing to the base class; it binds the row type, so that GetParam() returns a HelpCase.
class ToolHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelp, PrintsUsageAndSucceeds) {
    ToolResult r = RunTool(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test:
    // the output must begin with the usage line, and whatever follows it is left open.
    EXPECT_EQ(r.out.rfind(GetParam().usageLine, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// The expected prefix need not name the level that was asked: "tlv decode" expects the line of
// "tlv encode", and "check freq" that of "check ip". LogAfterOptions makes sure that --help still
// works after another option with its value, and TlvDecode is the row that uses the short form -h.
INSTANTIATE_TEST_SUITE_P(
    EveryLevel, ToolHelp,
    ::testing::Values(HelpCase{"Top", {"--help"}, "Usage: tavo COMMAND"},
                      HelpCase{"Log", {"log", "--help"}, "Usage: tavo log "},
                      HelpCase{
                          "LogAfterOptions", {"log", "--type", "2", "--help"}, "Usage: tavo log "},
                      HelpCase{"Tlv", {"tlv", "--help"}, "Usage: tavo tlv encode"},
                      HelpCase{"TlvEncode", {"tlv", "encode", "--help"}, "Usage: tavo tlv encode"},
                      HelpCase{"TlvDecode", {"tlv", "decode", "-h"}, "Usage: tavo tlv encode"},
                      HelpCase{"Conf", {"conf", "--help"}, "Usage: tavo conf get"},
                      HelpCase{"ConfGet", {"conf", "get", "--help"}, "Usage: tavo conf get"},
                      HelpCase{"ConfCheck", {"conf", "check", "--help"}, "Usage: tavo conf check"},
                      HelpCase{"Check", {"check", "--help"}, "Usage: tavo check ip"},
                      HelpCase{"CheckFreq", {"check", "freq", "--help"}, "Usage: tavo check ip"}),
    tavo::test::RowName());

// The release a packager or a bug report quotes is the one the header names.
TEST(ToolVersion, NamesTheReleaseOfTheHeader) {
    ToolResult r = RunTool({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The adjacent literals are joined at compile time, so TAVO_VERSION_STRING has to be a string
    // literal. The comparison is exact, down to the single line feed at the end.
    EXPECT_EQ(r.out, "tavo " TAVO_VERSION_STRING "\n");
    EXPECT_EQ(r.err, "");
}

struct UsageCase {
    const char *name;
    // Words after the program name; an empty list runs the tool with no command at all.
    std::vector<std::string> args;
    const char *message;  // expected within standard error
};

class ToolUsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsageError, ExitsWithTwoAndSaysWhy) {
    ToolResult r = RunTool(GetParam().args);
    // The exact value also tells a refusal from a run that went wrong otherwise: the runner
    // reports -1 when nothing was started, 127 when the binary could not be executed and 128 or
    // more after a signal.
    EXPECT_EQ(r.status, 2) << r.err;
    // The message may stand anywhere in the text, so a row can quote just the part that matters,
    // without the program name before it or any hint after it.
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// Many numeric rows sit one step outside the accepted range, so that a limit moved by one shows
// up: tag 44 against 0 to 43, a name of 129 bytes against 128, short 32768, char 128, int
// 2147483648 (2^31) and long 9223372036854775808 (2^63). Others pin the parsing: "7x" must not
// pass as 7, and --typ must not pass as a short form of --type. When a limit or a message changes
// in the tool, its row has to change with it.
INSTANTIATE_TEST_SUITE_P(
    Refused, ToolUsageError,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "Usage: tavo COMMAND"},
        UsageCase{"UnknownCommand", {"frob"}, "tavo: unknown command 'frob'"},
        UsageCase{"LogTypeZero", {"log", "--type", "0", "x"}, "--type must be 1 or 2"},
        UsageCase{"LogTypeText", {"log", "--type=proxy", "x"}, "--type must be 1 or 2"},
        UsageCase{"LogLevelFive", {"log", "--level", "5", "x"}, "--level must be 0 to 4"},
        UsageCase{"LogLevelNegative", {"log", "--level=-1", "x"}, "--level must be 0 to 4"},
        UsageCase{"LogLevelUnknownName",
                  {"log", "--level", "loud", "x"},
                  "--level must be 0 to 4 or critical"},
        UsageCase{
            "LogLevelNamePrefix", {"log", "--level", "warning", "x"}, "--level must be 0 to 4"},
        UsageCase{"LogProxyWithoutPath", {"log", "--type", "2", "x"}, "--type 2 needs --path DIR"},
        UsageCase{"LogChannel", {"log", "--channel", "audit", "x"}, "--channel must be run"},
        UsageCase{"LogUnknownOption", {"log", "--bogus", "x"}, "unknown option '--bogus'"},
        UsageCase{"LogOptionPrefix", {"log", "--typ", "2", "x"}, "unknown option '--typ'"},
        UsageCase{"LogMissingValue", {"log", "--path"}, "option '--path' needs a value"},
        UsageCase{"LogEmptyMessage", {"log", ""}, "tavo log: the message is empty"},
        UsageCase{"TlvNoAction", {"tlv"}, "which action? encode or decode"},
        UsageCase{"TlvUnknownAction", {"tlv", "dump"}, "unknown action 'dump'"},
        UsageCase{"EncodeNoTag", {"tlv", "encode", "id=int:7"}, "--tag is required"},
        UsageCase{"EncodeTagText",
                  {"tlv", "encode", "--tag", "five", "id=int:7"},
                  "--tag must be 0 to 43"},
        UsageCase{"EncodeTagNegative",
                  {"tlv", "encode", "--tag=-1", "id=int:7"},
                  "--tag must be 0 to 43"},
        UsageCase{"EncodeTagTooLarge",
                  {"tlv", "encode", "--tag", "44", "id=int:7"},
                  "--tag must be 0 to 43"},
        UsageCase{"EncodeRepeatedName",
                  {"tlv", "encode", "--tag", "5", "id=int:1", "id=int:2"},
                  "the name 'id' is given twice"},
        UsageCase{"EncodeEmptyName",
                  {"tlv", "encode", "--tag", "5", "=int:1"},
                  "the name '' must hold 1 to 128 bytes"},
        UsageCase{"EncodeNameTooLong",
                  {"tlv", "encode", "--tag", "5", std::string(129, 'n') + "=int:1"},
                  "must hold 1 to 128 bytes"},
        UsageCase{"EncodeEmptyHex",
                  {"tlv", "encode", "--tag", "5", "id=hex:"},
                  "the value of 'id' is empty"},
        UsageCase{"EncodeNothing", {"tlv", "encode", "--tag", "5"}, "give at least one"},
        UsageCase{
            "EncodeNoEquals", {"tlv", "encode", "--tag", "5", "id"}, "'id' is not NAME=KIND:VALUE"},
        UsageCase{"EncodeNoKind",
                  {"tlv", "encode", "--tag", "5", "id=7"},
                  "'id=7' is not NAME=KIND:VALUE"},
        UsageCase{"EncodeUnknownKind",
                  {"tlv", "encode", "--tag", "5", "id=quad:7"},
                  "unknown kind 'quad'"},
        UsageCase{"IntText",
                  {"tlv", "encode", "--tag", "5", "id=int:seven"},
                  "'seven' is not a value of kind int"},
        UsageCase{"IntTrailing",
                  {"tlv", "encode", "--tag", "5", "id=int:7x"},
                  "'7x' is not a value of kind int"},
        UsageCase{"IntOverflow",
                  {"tlv", "encode", "--tag", "5", "id=int:2147483648"},
                  "not a value of kind int"},
        UsageCase{
            "IntEmpty", {"tlv", "encode", "--tag", "5", "id=int:"}, "not a value of kind int"},
        UsageCase{"ShortOverflow",
                  {"tlv", "encode", "--tag", "5", "id=short:32768"},
                  "not a value of kind short"},
        UsageCase{"CharOverflow",
                  {"tlv", "encode", "--tag", "5", "id=char:128"},
                  "not a value of kind char"},
        UsageCase{"CharTwoLetters",
                  {"tlv", "encode", "--tag", "5", "id=char:ab"},
                  "not a value of kind char"},
        UsageCase{"Uint32Negative",
                  {"tlv", "encode", "--tag", "5", "id=uint32:-1"},
                  "not a value of kind uint32"},
        UsageCase{"LongOverflow",
                  {"tlv", "encode", "--tag", "5", "id=long:9223372036854775808"},
                  "not a value of kind long"},
        UsageCase{"FloatTrailing",
                  {"tlv", "encode", "--tag", "5", "id=float:1.5x"},
                  "not a value of kind float"},
        UsageCase{"DoubleOutOfRange",
                  {"tlv", "encode", "--tag", "5", "id=double:1e999"},
                  "not a value of kind double"},
        UsageCase{
            "HexOdd", {"tlv", "encode", "--tag", "5", "id=hex:abc"}, "not a value of kind hex"},
        UsageCase{
            "HexDigit", {"tlv", "encode", "--tag", "5", "id=hex:zz"}, "not a value of kind hex"},
        UsageCase{"DecodeTwoFiles", {"tlv", "decode", "a", "b"}, "expects at most one FILE"},
        UsageCase{"ConfNoAction", {"conf"}, "which action? get"},
        UsageCase{"ConfUnknownAction", {"conf", "set"}, "unknown action 'set'"},
        UsageCase{"ConfGetTooFew", {"conf", "get", "f", "s"}, "expects FILE SECTION KEY"},
        UsageCase{"ConfCheckTypeTwo", {"conf", "check", "f", "--type", "2"}, "--type must be 1"},
        UsageCase{"ConfCheckNoFile", {"conf", "check"}, "expects one FILE"},
        UsageCase{"CheckNothing", {"check"}, "which check?"},
        UsageCase{"CheckUnknown", {"check", "ipv6", "::1"}, "unknown check 'ipv6'"},
        UsageCase{"CheckIpNoText", {"check", "ip"}, "tavo check ip: expects 1 operand"},
        UsageCase{"CheckSameOne", {"check", "same", "a"}, "expects 2 operands"},
        UsageCase{
            "CheckFreqText", {"check", "freq", "often", "10"}, "'often' is not a 32-bit integer"},
        UsageCase{
            "CheckMaxText", {"check", "freq", "5", "lots"}, "'lots' is not a 32-bit integer"}),
    tavo::test::RowName());

// Output that cannot be written is a failure of every command, said on
// standard error, even of one that had nothing else to report.
struct FullCase {
    const char *name;
    // Needs at least one word, and that word must not be empty, because the test body looks at
    // args[0][0].
    std::vector<std::string> args;
    // Fed to the tool as standard input; it stays empty for the commands that need none.
    std::string input;
};

class ToolFullOutput : public ::testing::TestWithParam<FullCase> {};

TEST_P(ToolFullOutput, ReportsTheFailedWrite) {
    ToolRun run;
    run.args = GetParam().args;
    run.input = GetParam().input;
    // On Linux this device opens normally but fails every write with ENOSPC. A tool that buffers
    // its output may see the error only when it flushes, so the rows also show that the final
    // flush is checked.
    run.outputPath = "/dev/full";
    ToolResult r = RunTool(run);
    EXPECT_NE(r.status, 0);
    // Status 2 is kept for malformed commands, and these are well formed. Which other nonzero
    // status is used stays open here.
    EXPECT_NE(r.status, 2);
    // Only the first word enters the prefix: "--help" gives "tavo", while "tlv encode" gives "tavo
    // tlv".
    std::string who = run.args[0][0] == '-' ? "tavo" : "tavo " + run.args[0];
    // Comparing the last line alone lets a command report a failure of its own first. It also
    // catches a tool that never ran, whose status -1 or 127 would satisfy both checks above.
    EXPECT_EQ(r.lastErrLine(), who + ": writing standard output failed: No space left on device")
        << r.err;
}

// The TlvDecode input holds NUL bytes, so its length of 23 is passed explicitly; without it the
// string would end after the first byte. It is a little-endian message: tag 5, body length 15,
// name length 3, "id" with its NUL, value length 4, value 7. The header takes 8 bytes and the
// record 4 + 3 + 4 + 4 = 15. Keep both lengths in step when editing it, or decoding fails before
// there is any output to write.
INSTANTIATE_TEST_SUITE_P(
    DevFull, ToolFullOutput,
    ::testing::Values(
        FullCase{"Help", {"--help"}, ""}, FullCase{"Version", {"--version"}, ""},
        FullCase{"LogHelp", {"log", "--help"}, ""},
        FullCase{"TlvEncode", {"tlv", "encode", "--tag", "5", "id=int:7"}, ""},
        FullCase{"TlvDecode",
                 {"tlv", "decode"},
                 std::string("\x05\0\0\0\x0f\0\0\0\x03\0\0\0id\0\x04\0\0\0\x07\0\0\0", 23)},
        FullCase{"ConfGet", {"conf", "get", "-", "s", "k"}, "[s]\nk=v\n"},
        FullCase{"ConfCheckThatFails", {"conf", "check", "/nonexistent/agent.conf"}, ""},
        FullCase{"CheckValid", {"check", "ip", "10.0.0.1"}, ""},
        FullCase{"CheckInvalid", {"check", "ip", "0.0.0.0"}, ""}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test
