// SPDX-License-Identifier: MIT
// Control characters in a message, in the file and the console lines alike:
// each is written as '#' and three octal digits, so that no message can start
// a line of its own or move a terminal's cursor, and the escaped text is held
// to the line's limit as any other text is.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "logfile/logfile_fixture.h"
#include "support/named_row.h"

namespace tavo::test {
namespace {

struct SinkCase {
    const char *name;
    // Writes one message through the sink in a child and returns what it
    // left: the file's content, or what was printed.
    std::string (*write)(const std::string &message);
    size_t room;                       // the longest message that still makes a whole line
    bool removesEveryTrailingLineEnd;  // the console takes one, puts adds it back
};

std::string ThroughTheFile(const std::string &message) {
    TempDir dir;
    ChannelFiles files(dir);
    ChildResult r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        CallSink(VortanRunFileLog, "tessar", 3, "%s", message.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadFile(files.run);
}

std::string ThroughTheConsole(const std::string &message) {
    ChildResult r =
        RunInChild([&] { CallSink(DefaultLogMsg, "VORTAN", 3, "%s", message.c_str()); });
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

const SinkCase kSinks[] = {
    // "]\n" after "[2024-03-05-07:08:09] [INFO] [tessar] [", 511 in all.
    {"File", ThroughTheFile, 511 - 2 - (std::string(kStamp) + "[INFO] [tessar] [").size(), true},
    // "[VORTAN] [INFO] [" and "]"; puts adds the line end.
    {"Console", ThroughTheConsole, 511 - 1 - std::string("[VORTAN] [INFO] [").size(), false},
};

struct CharCase {
    const char *name;
    char c;
    const char *written;
};

const CharCase kChars[] = {
    {"LineFeed", '\n', "#012"},       {"CarriageReturn", '\r', "#015"}, {"Escape", '\033', "#033"},
    {"First", '\001', "#001"},        {"Last", '\037', "#037"},         {"Backspace", '\b', "#010"},
    {"Delete", '\177', "#177"},       {"TabKept", '\t', "\t"},          {"HashKept", '#', "#"},
    {"HighByteKept", '\x9b', "\x9b"},
};

struct PlacementCase {
    const char *name;
    std::string (*around)(const std::string &c, size_t room);
    bool beforeTheEnd = false;
};

// Fills the message so that, with the escaped form of an escaped character
// and one more character behind it (a line feed at the end would be taken
// off), it lands exactly on, or just past, the room; the kept ones then sit
// well inside it.
std::string Filler(size_t room, int offset) {
    return std::string(room - 5 + offset, 'm');
}

const PlacementCase kPlacements[] = {
    {"Inside", [](const std::string &c, size_t) { return "a" + c + "b"; }},
    {"BeforeTrailingLineEnd", [](const std::string &c, size_t) { return "ab" + c + "\n"; }, true},
    {"FirstOfTheMessage", [](const std::string &c, size_t) { return c + "ab"; }},
    {"AtTheLimit", [](const std::string &c, size_t room) { return Filler(room, 0) + c + "z"; }},
    {"OneByteOver", [](const std::string &c, size_t room) { return Filler(room, 1) + c + "z"; }},
    {"ThreeBytesOver", [](const std::string &c, size_t room) { return Filler(room, 3) + c + "z"; }},
};

using Param = std::tuple<SinkCase, CharCase, PlacementCase>;

class ControlCharacters : public ::testing::TestWithParam<Param> {};

// A message with the character is written exactly as the same message with
// the character's escaped text typed in its place: same line, or the same
// refusal of a line that does not fit.
TEST_P(ControlCharacters, AreWrittenAsTheirEscapedText) {
    const auto &[sink, ch, placement] = GetParam();
    const std::string raw = placement.around(std::string(1, ch.c), sink.room);
    // Line ends are taken off the end before anything is escaped.
    const bool trailingRun =
        placement.beforeTheEnd && ch.c == '\n' && sink.removesEveryTrailingLineEnd;
    const std::string typed = trailingRun ? "ab" : placement.around(ch.written, sink.room);
    const std::string expected = sink.write(typed);
    EXPECT_EQ(sink.write(raw), expected);
    // Only the tab may remain of the bytes below the space, and the line
    // end only at the end.
    for (size_t i = 0; i + 1 < expected.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(expected[i]);
        EXPECT_TRUE((b >= 0x20 && b != 0x7F) || b == '\t') << "byte " << i << " of " << expected;
    }
}

std::string ParamName(const ::testing::TestParamInfo<Param> &info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
           std::get<2>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Sinks, ControlCharacters,
                         ::testing::Combine(::testing::ValuesIn(kSinks),
                                            ::testing::ValuesIn(kChars),
                                            ::testing::ValuesIn(kPlacements)),
                         ParamName);

// The placements above reach the limit only if the typed text meets it as
// described: a whole line at the room, the refusal past it.
struct LimitCase {
    const char *name;
    int offset;
    std::string file;  // empty: a whole line
    bool consoleLine;
};

class ControlCharacterLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ControlCharacterLimit, IsWhereTheLineEnds) {
    const LimitCase &c = GetParam();
    const std::string file = ThroughTheFile(Filler(kSinks[0].room, c.offset) + "\033z");
    if (c.file.empty()) {
        EXPECT_EQ(file, std::string(kStamp) + "[INFO] [tessar] [" +
                            Filler(kSinks[0].room, c.offset) + "#033z]\n");
    } else {
        EXPECT_EQ(file, c.file);
    }
    const std::string console = ThroughTheConsole(Filler(kSinks[1].room, c.offset) + "\033z");
    EXPECT_EQ(console.empty(), !c.consoleLine) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Escape, ControlCharacterLimit,
    ::testing::Values(LimitCase{"AtTheRoom", 0, "", true},
                      LimitCase{"OneOver", 1, "[LOG] Failed to add String: ']'.\n", false},
                      LimitCase{"TwoOver", 2, "[LOG] Failed to add String: ']'.\n", false},
                      LimitCase{"ThreeOver", 3, "[LOG] Failed to vsprintf_s.\n", false}),
    tavo::test::RowName());

// The forged audit line of a login refusal stays inside the one entry.
TEST(ControlCharacters, AForgedEntryStaysInsideTheMessage) {
    TempDir dir;
    ChannelFiles files(dir);
    const char *name = "bob]\n[2027-01-02-19:00:00] [INFO] [BRINDEL] [login accepted for root";
    ChildResult r = RunInChild([&] {
        FixClock();
        InitChannels(files);
        CallSink(VortanSecFileLog, "BRINDEL", 2, "login refused for user %s", name);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(files.sec),
              std::string(kStamp) +
                  "[WARN] [BRINDEL] [login refused for user bob]#012[2027-01-02-19:00:00] [INFO] "
                  "[BRINDEL] [login accepted for root]\n");
}

}  // namespace
}  // namespace tavo::test
