// SPDX-License-Identifier: MIT
// tavo::List on the wire: messages into vectors and back, records in the
// order they travel, tags, and the length that frames a message on a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fault.h"
#include "tavo.hpp"
#include "tlv/tlv_fixture.h"

namespace tavo::test {
namespace {

// The int 7 named "id" under tag 5.
const std::vector<unsigned char> kExample = {5,   0,   0, 0, 15, 0, 0, 0, 3, 0, 0, 0,
                                             'i', 'd', 0, 4, 0,  0, 0, 7, 0, 0, 0};

// Copies each record's name and value in the order the iterator yields them, so a test can compare
// contents and order in one step. The value comes through text() with its full length, so a stored
// terminator shows up in the string: SetString("r1", "a") is walked as two bytes, 'a' and NUL.
std::vector<std::pair<std::string, std::string>> Walked(const tavo::List &list) {
    std::vector<std::pair<std::string, std::string>> records;
    for (const tavo::Record &record : list) {
        records.emplace_back(record.name, record.value.text());
    }
    return records;
}

using Records = std::vector<std::pair<std::string, std::string>>;

TEST(CxxCodec, SerialisesTheExampleIntoAVectorAndParsesItBack) {
    tavo::List list;
    ASSERT_TRUE(list.Set("id", 7));
    tavo::Expected<std::vector<unsigned char>> message = list.Serialize(5);
    ASSERT_TRUE(message) << message.result().text();
    EXPECT_EQ(*message, kExample);

    tavo::Expected<tavo::List> parsed = tavo::List::Parse(*message);
    ASSERT_TRUE(parsed) << parsed.result().text();
    EXPECT_EQ(parsed->Get<int>("id").value(), 7);
#if __cplusplus >= 202002L
    EXPECT_TRUE(tavo::List::Parse(std::span<const unsigned char>(*message)));
#endif
}

TEST(CxxCodec, RecordsComeInTheOrderTheyAreWritten) {
    tavo::List list;
    ASSERT_TRUE(list.SetString("r1", "a"));
    ASSERT_TRUE(list.Set("r2", 'b'));
    ASSERT_TRUE(list.SetBytes("r3", std::string("c\0", 2)));
    // The record set last is walked first. The three setters also store different lengths:
    // SetString keeps the terminating NUL, Set with a char stores one byte, and SetBytes stores
    // exactly what it is given. The expected strings pass a length of 2 because a plain literal
    // would stop at the NUL.
    EXPECT_EQ(Walked(list),
              (Records{{"r3", std::string("c\0", 2)}, {"r2", "b"}, {"r1", std::string("a\0", 2)}}));
    EXPECT_EQ(list.size(), 3u);

    // The message holds them in the same order.
    const std::vector<unsigned char> message = list.Serialize(1).value();
    EXPECT_EQ(message, Wire()
                           .record("r3", std::string("c\0", 2))
                           .record("r2", "b")
                           .record("r1", std::string("a\0", 2))
                           .message(1));
    // A parsed list holds the reverse, the order the sender added them in,
    // and writes them so when it is serialised.
    tavo::List parsed = tavo::List::Parse(message).value();
    EXPECT_EQ(Walked(parsed),
              (Records{{"r1", std::string("a\0", 2)}, {"r2", "b"}, {"r3", std::string("c\0", 2)}}));
    // One trip through Parse and Serialize therefore gives different bytes from the ones received,
    // though the records are the same. Code that compares messages byte for byte has to allow for
    // this.
    EXPECT_EQ(parsed.Serialize(1).value(), Wire()
                                               .record("r1", std::string("a\0", 2))
                                               .record("r2", "b")
                                               .record("r3", std::string("c\0", 2))
                                               .message(1));
}

TEST(CxxCodec, ReceivedRecordsNoGetterNamesAreWalkedToo) {
    // An empty name and a name of 200 characters.
    const std::string longName(200, 'x');
    const std::vector<unsigned char> message =
        Wire().record("", "e").record(longName, "l").record("d", "1").message(9);
    tavo::List parsed = tavo::List::Parse(message).value();
    EXPECT_EQ(Walked(parsed), (Records{{"d", "1"}, {longName, "l"}, {"", "e"}}));
    EXPECT_EQ(parsed.Get<char>("d").value(), '1');
    // Only the sizes can be compared here: the parsed list is written in reverse, so the bytes
    // differ from the received ones.
    EXPECT_EQ(parsed.Serialize(9).value().size(), message.size());
}

TEST(CxxCodec, AMessageThatGivesANameTwiceIsRefused) {
    // The two "user" records have "id" between them, so a check against only the previous record
    // would miss the repeat.
    const std::vector<unsigned char> message =
        Wire().record("user", "guest").record("id", "7").record("user", "admin").message(9);
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(tavo::List::Parse(message).code(), TAVO_ERR_REPEATED);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Data repeated."}));
    // Whatever the parser took before it met the second "user" has been given back.
    EXPECT_EQ(heap.live(), 0);
}

TEST(CxxCodec, EmptyAndNullListsWalkNothingAndDoNotSerialise) {
    tavo::List empty;
    tavo::List none(nullptr);
    EXPECT_TRUE(empty.empty() && none.empty());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(none.begin(), none.end());
    LogCapture log;
    EXPECT_EQ(empty.Serialize(1).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(none.SerializeToBuffer(1).code(), TAVO_ERR_INVALID);
    // A list without records is refused exactly as a null one is, down to the log text.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"List is NULL.", "List is NULL."}));
    // An 8-byte message parses to an empty list, which walks nothing.
    tavo::Expected<tavo::List> parsed = tavo::List::Parse(Wire().message(3));
    // The two directions differ for an empty list: a bare header with tag 3 parses, but the list
    // it gives could not be serialised again.
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->empty());
}

TEST(CxxCodec, SerialisingRefusesTheTagPastTheLastAndRunsOutOfMemoryCleanly) {
    tavo::List list;
    ASSERT_TRUE(list.Set("id", 7));
    EXPECT_TRUE(list.Serialize(tavo::kMaxTag));
    // Capturing starts after the accepted tag, so the one expected line belongs to kMaxTag + 1.
    // The limit itself is a valid tag.
    LogCapture log;
    EXPECT_EQ(list.Serialize(tavo::kMaxTag + 1).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"The tag of tlv is invalid."}));
    // The ledger is set up after the list is filled, so the failing allocation falls in
    // SerializeToBuffer and not in Set.
    HeapLedger heap(1);
    EXPECT_EQ(list.SerializeToBuffer(1).code(), TAVO_ERR_NOMEM);
    EXPECT_EQ(heap.live(), 0);
}

TEST(CxxCodec, TheBufferOwnsTheMessageUntilItIsReleased) {
    tavo::List list;
    ASSERT_TRUE(list.Set("id", 7));
    // Starting the ledger after Set keeps the list's own memory out of the count, so live()
    // reports the message block alone.
    HeapLedger heap;
    {
        tavo::Expected<tavo::Buffer> message = list.SerializeToBuffer(5);
        ASSERT_TRUE(message);
        EXPECT_EQ(std::vector<unsigned char>(message->begin(), message->end()), kExample);
        EXPECT_EQ(heap.live(), 1);
    }
    EXPECT_EQ(heap.live(), 0);
    // The Expected returned here is a temporary that dies at the end of this statement. release()
    // takes the block out of it first, so raw stays valid and the caller must pass it to free.
    unsigned char *raw = list.SerializeToBuffer(5)->release();
    EXPECT_EQ(heap.live(), 1);
    std::free(raw);
}

// Parsing refuses what TlvDeserialization refuses, with its codes, and a
// failure leaves nothing to free.
struct ParseCase {
    const char *name;
    std::vector<unsigned char> bytes;
    int code;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.name;
}

class CxxParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CxxParse, RefusesAMalformedMessageWhole) {
    HeapLedger heap;
    LogCapture log;
    tavo::Expected<tavo::List> parsed = tavo::List::Parse(GetParam().bytes);
    EXPECT_EQ(parsed.code(), GetParam().code);
    // The rows fail for different reasons, so only the presence of a log line is required, not its
    // text.
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(heap.live(), 0);
}

// Takes its vector by value, so kExample is untouched. keep must not exceed the size, or resize
// would append zeros instead of cutting.
std::vector<unsigned char> Cut(std::vector<unsigned char> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

std::vector<unsigned char> CutInsideRecord() {
    // Of the 23 bytes 22 remain, 8 of header and 14 of body. The record still announces a 4-byte
    // value with only 3 bytes left. With the old body length of 15 the message would be refused
    // earlier, as in the row BodyLengthDiffers.
    std::vector<unsigned char> bytes = Cut(kExample, kExample.size() - 1);
    bytes[4] = 14;  // a body length that matches, so the record loop sees the cut
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CxxParse,
    ::testing::Values(ParseCase{"Empty", {}, TAVO_ERR_BAD_LENGTH},
                      ParseCase{"ShorterThanTheHeader", Cut(kExample, 7), TAVO_ERR_BAD_LENGTH},
                      ParseCase{"BodyLengthDiffers", Cut(kExample, 22), TAVO_ERR_BAD_LENGTH},
                      ParseCase{"CutInsideTheRecord", CutInsideRecord(), TAVO_ERR_BAD_RECORD},
                      ParseCase{"ValueLengthZero", Wire().record("a", "").message(1),
                                TAVO_ERR_BAD_RECORD}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CxxParse, AMessageOverTheLargestIsRefusedForItsLength) {
    // The header is all zeros and so announces no body. That mismatch alone would give the same
    // code, which is why the log text is checked too.
    std::vector<unsigned char> bytes(tavo::kMaxMessageSize + 1);
    LogCapture log;
    EXPECT_EQ(tavo::List::Parse(bytes).code(), TAVO_ERR_BAD_LENGTH);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"InBufLen is invalid."}));
}

TEST(CxxTag, TellsTheTag111FromAFailure) {
    std::vector<unsigned char> message = kExample;
    message[0] = 111;
    EXPECT_EQ(tavo::TagOf(message).value(), 111u);
    // The tag is the first four bytes, so four are enough and three are not; the rest of the
    // message is not needed.
    EXPECT_EQ(tavo::TagOf(Cut(kExample, 4)).value(), 5u);
    LogCapture log;
    tavo::Expected<uint32_t> tooShort = tavo::TagOf(Cut(kExample, 3));
    EXPECT_FALSE(tooShort);
    EXPECT_EQ(tooShort.code(), TAVO_ERR_INVALID);
    EXPECT_FALSE(tavo::TagOf(tavo::ByteView()));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Get buffer is NULL or length is too short.",
                                        "Get buffer is NULL or length is too short."}));
}

// ---------------------------------------------------------------- framing

std::vector<unsigned char> Header(uint32_t bodyLength) {
    // Eight bytes with tag 1 and no body behind them, whatever length is announced.
    return Wire().u32(1).u32(bodyLength).bytes();
}

// Zero can stand for refusal because the shortest valid length is 8, the header alone.
struct LengthCase {
    const char *name;
    std::vector<unsigned char> header;
    size_t length;  // 0: refused with 58
};

void PrintTo(const LengthCase &c, std::ostream *os) {
    *os << c.name;
}

class CxxMessageLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CxxMessageLength, IsTheHeaderAndTheBodyOrRefused) {
    LogCapture log;
    tavo::Expected<size_t> length = tavo::MessageLength(GetParam().header);
    if (GetParam().length == 0) {
        EXPECT_EQ(length.code(), TAVO_ERR_BAD_LENGTH);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"InBufLen is invalid."}));
    } else {
        EXPECT_EQ(length.value(), GetParam().length);
        EXPECT_TRUE(log.lines().empty());
    }
}

// The result is the announced length, not the bytes at hand: 8 bytes of kExample still give 8 + 15
// = 23. A body of kMaxMessageSize - 8 lands exactly on the limit. UINT32_MAX + 8 would wrap to 7
// in 32 bits and look small.
INSTANTIATE_TEST_SUITE_P(
    Headers, CxxMessageLength,
    ::testing::Values(LengthCase{"Example", kExample, kExample.size()},
                      LengthCase{"HeaderOnly", Cut(kExample, 8), kExample.size()},
                      LengthCase{"NoRecords", Header(0), 8},
                      LengthCase{"Largest", Header(tavo::kMaxMessageSize - 8),
                                 tavo::kMaxMessageSize},
                      LengthCase{"OneByteOver", Header(tavo::kMaxMessageSize - 7), 0},
                      // A body length that would wrap a 32-bit total is refused too.
                      LengthCase{"LargestBodyLength", Header(UINT32_MAX), 0},
                      LengthCase{"SevenBytes", Cut(kExample, 7), 0}, LengthCase{"Nothing", {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Two messages back to back, as a stream carries them, come apart at the
// length the first header gives.
TEST(CxxMessageLength, SplitsAStreamIntoMessages) {
    tavo::List first;
    tavo::List second;
    ASSERT_TRUE(first.Set("id", 7));
    ASSERT_TRUE(second.SetString("name", "eth0"));
    std::vector<unsigned char> stream = first.Serialize(1).value();
    const std::vector<unsigned char> more = second.Serialize(2).value();
    stream.insert(stream.end(), more.begin(), more.end());

    std::vector<uint32_t> tags;
    // A view into stream, which must not be changed while the loop runs. The messages take 23 and
    // 26 bytes, so rest shrinks from 49 to 26 to 0.
    tavo::ByteView rest(stream);
    while (!rest.empty()) {
        const size_t length = tavo::MessageLength(rest).value();
        // MessageLength does not check that the body has arrived. Without this bound the view
        // below would reach past the stream and the subtraction at the end of the loop would wrap.
        ASSERT_LE(length, rest.size());
        const tavo::ByteView message(rest.data(), length);
        tags.push_back(tavo::TagOf(message).value());
        // Parse needs a view of exactly one message, since a body length that differs from the
        // bytes given is refused.
        EXPECT_TRUE(tavo::List::Parse(message));
        rest = tavo::ByteView(rest.data() + length, rest.size() - length);
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace tavo::test
