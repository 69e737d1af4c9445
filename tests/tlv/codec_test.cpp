// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/named_row.h"
#include "tavo.h"
#include "tlv_fixture.h"

namespace tavo::test {
namespace {

using Bytes = std::vector<unsigned char>;
using Texts = std::vector<std::string>;
using R = std::pair<std::string, std::string>;

// A cause followed by the summaries logged after it.
Texts Then(const std::string &cause, const Texts &after) {
    // Then("a", {"b", "c"}) gives {"a", "b", "c"}, the order in which the codec logs: the cause
    // first, then what each caller adds.
    Texts out{cause};
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

// Lets a unique_ptr own a whole list through its head. FreeList wants the address of the pointer,
// so it gets that of the deleter's own parameter, and unique_ptr does not call the deleter for
// null.
struct ListDeleter {
    void operator()(TlvNode *list) const { FreeList(&list); }
};
using ListPtr = std::unique_ptr<TlvNode, ListDeleter>;

// The buffer TlvSerialization hands out is released with free, not delete, so a plain unique_ptr
// would not do.
struct BufferDeleter {
    void operator()(unsigned char *p) const { free(p); }
};
using BufferPtr = std::unique_ptr<unsigned char, BufferDeleter>;

// Serialises a list that is expected to be valid and returns a copy of the message. A failure is
// recorded without ending the test, and the empty result then fails the caller's comparison as
// well.
Bytes Serialise(const TlvNode *list, uint32_t tag) {
    unsigned char *out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TlvSerialization(&out, tag, &size, list), TAVO_OK);
    // Owned before the copy is made, so the buffer is released on each way out.
    BufferPtr owned(out);
    return out == nullptr ? Bytes() : Bytes(out, out + size);
}

// Parses bytes that are expected to be valid. The list pointer has to start as null, because the
// parser refuses one that is already set; after a failure the caller gets whatever the parser left
// in it.
ListPtr Parse(const Bytes &bytes) {
    TlvNode *list = nullptr;
    EXPECT_EQ(TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list),
              TAVO_OK);
    return ListPtr(list);
}

// Builds a list through the setter. A new value goes to the front of the chain, so the chain, and
// the message made from it, run from the last entry of addedInOrder to the first. Values are
// passed with their length and may hold NULs.
ListPtr ListOf(const std::vector<R> &addedInOrder) {
    ListPtr list(InitTlvBaseList());
    for (const R &r : addedInOrder) {
        EXPECT_EQ(SetData2Tlv(r.second.data(), static_cast<uint32_t>(r.second.size()),
                              r.first.c_str(), list.get()),
                  TAVO_OK);
    }
    return list;
}

// ---------------------------------------------------------------- wire layout

TEST(TlvSerialization, WritesTheDocumentedExampleByteForByte) {
    ListPtr list(InitTlvBaseList());
    ASSERT_EQ(SetInt2Tlv(7, "id", list.get()), TAVO_OK);
    // Tag 5, then the body length 0x0F = 4 + 3 + 4 + 4: the name length, "id" with its NUL, the
    // value length and the int. Numbers are little-endian, and the name length of 3 counts the
    // NUL.
    const Bytes expected = {0x05, 0,   0, 0,    0x0F, 0, 0, 0,    0x03, 0, 0, 0,
                            'i',  'd', 0, 0x04, 0,    0, 0, 0x07, 0,    0, 0};
    EXPECT_EQ(Serialise(list.get(), 5), expected);

    // The same bytes are read back, so that writer and reader are held to one layout instead of
    // merely agreeing with each other.
    ListPtr parsed = Parse(expected);
    int value = 0;
    EXPECT_EQ(GetIntFromTlv(&value, "id", parsed.get()), TAVO_OK);
    EXPECT_EQ(value, 7);
}

TEST(TlvSerialization, RoundTripReversesRecordsEachPass) {
    // The values cover one byte, bytes with a leading NUL, which text handling would cut to
    // nothing, and a length of 300, which needs more than one byte of its length field.
    const std::vector<R> added = {
        {"alpha", "1"}, {"beta", std::string("\0\1\2", 3)}, {"gamma", std::string(300, 'g')}};
    ListPtr list = ListOf(added);
    const Bytes first = Serialise(list.get(), 43);
    // Chain order, newest first.
    EXPECT_EQ(first, Wire()
                         .record("gamma", std::string(300, 'g'))
                         .record("beta", std::string("\0\1\2", 3))
                         .record("alpha", "1")
                         .message(43));

    // The parser also puts each record at the front, so reading gamma, beta, alpha leaves the
    // chain as alpha, beta, gamma. Two passes therefore restore the order of the first message.
    ListPtr parsed = Parse(first);
    EXPECT_EQ(Records(parsed.get()), (std::vector<R>{{Stored("alpha"), "1"},
                                                     {Stored("beta"), std::string("\0\1\2", 3)},
                                                     {Stored("gamma"), std::string(300, 'g')}}));
    const Bytes second = Serialise(parsed.get(), 43);
    EXPECT_EQ(second, Wire()
                          .record("alpha", "1")
                          .record("beta", std::string("\0\1\2", 3))
                          .record("gamma", std::string(300, 'g'))
                          .message(43));
}

TEST(TlvDeserialization, ParsedListTakesMoreValuesAndSerialisesAgain) {
    ListPtr parsed = Parse(Wire().record("a", "x").message(0));
    // A setter works on a parsed list as on a built one: b goes in front of the received a.
    ASSERT_EQ(SetShort2Tlv(9, "b", parsed.get()), TAVO_OK);
    LogCapture log;
    // The setter has to see names that came from the wire, or the list could hold two records
    // called a, which the next parser would refuse.
    EXPECT_EQ(SetChar2Tlv('y', "a", parsed.get()), TAVO_ERR_REPEATED);
    // The refused call left the old value x in place. The short 9 is written as the two bytes 09
    // 00.
    EXPECT_EQ(Serialise(parsed.get(), 1),
              Wire().record("b", std::string("\x09\0", 2)).record("a", "x").message(1));
}

TEST(TlvDeserialization, EmptyBodyGivesEmptyListThatCannotBeSerialised) {
    // The message is the 8-byte header alone, with a body length of 0. The parser accepts it and
    // returns a head without records.
    ListPtr parsed = Parse(Wire().message(3));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->next, nullptr);
    unsigned char *out = nullptr;
    uint32_t size = 0;
    LogCapture log;
    // The serialiser refuses such a list with the same message as a null one, so an empty message
    // can be received but not sent on.
    EXPECT_EQ(TlvSerialization(&out, 3, &size, parsed.get()), TAVO_ERR_INVALID);
    EXPECT_EQ(log.texts(), Texts{"List is NULL."});
    EXPECT_EQ(out, nullptr);
}

TEST(TlvDeserialization, IgnoresTheTag) {
    // 1000 lies far beyond the tags the serialiser takes, which refuses 44 already. Neither
    // GetTagFromBuf nor the parser checks the range, so a receiver that cares has to look at the
    // tag itself.
    const Bytes bytes = Wire().record("k", "v").message(1000);
    EXPECT_EQ(GetTagFromBuf(bytes.data(), static_cast<uint32_t>(bytes.size())), 1000u);
    ListPtr parsed = Parse(bytes);
    EXPECT_EQ(Records(parsed.get()), (std::vector<R>{{Stored("k"), "v"}}));
}

// A name given twice is refused wherever the two stand: a relay that parsed
// and sent on the list would write its records reversed, and the next hop
// would read the other value. Names are compared over all their bytes, so
// ones that share a long prefix or a first word are not taken for each other.
struct RepeatCase {
    // Called label and not name, because RowName and gtest's output read it as the name of the
    // case, and name would be confused with the names in the records.
    const char *label;
    std::vector<R> records;  // in wire order
    bool repeated;
};

// Feeds one message per row to the parser and checks that the outcome hangs on the names alone.
class ReceivedNames : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(ReceivedNames, AreRefusedWhenOneRepeats) {
    const RepeatCase &c = GetParam();
    Wire wire;
    for (const R &r : c.records) {
        wire.record(r.first, r.second);
    }
    const Bytes bytes = wire.message(4);
    TlvNode *list = nullptr;
    LogCapture log;
    // Made after the message and the log capture, just before the call under test, so that live()
    // shows what the parser left allocated.
    HeapLedger heap;
    const int rc = TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list);
    // Takes over the list of a successful parse. After a refusal list is null and there is nothing
    // to free.
    ListPtr owned(list);
    if (c.repeated) {
        EXPECT_EQ(rc, TAVO_ERR_REPEATED);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(log.texts(), Texts{"Data repeated."});
        // The records read before the repeat was noticed, and the head, must have been released
        // again.
        EXPECT_EQ(heap.live(), 0);
    } else {
        EXPECT_EQ(rc, TAVO_OK);
        // The number of records is enough here: a name wrongly taken for a repeat would have
        // failed the whole message.
        EXPECT_EQ(Records(list).size(), c.records.size());
    }
}

// Names of the many-record sizes, so that the table of names outgrows its
// first size and the repeat sits past it.
std::vector<R> Numbered(size_t count, size_t repeatOf = SIZE_MAX) {
    // Gives name0, name1 and so on, each with the value v. Numbered(500, 250) has 501 records, the
    // last being a second name250 with the value again. repeatOf must be below count; SIZE_MAX
    // asks for no repeat.
    std::vector<R> out;
    for (size_t i = 0; i < count; ++i) {
        out.emplace_back("name" + std::to_string(i), "v");
    }
    if (repeatOf != SIZE_MAX) {
        out.emplace_back(out[repeatOf].first, "again");
    }
    return out;
}

// Longer than the 128 characters of the longest name used with a setter below, since the parser
// takes names the setters need not take.
const std::string kLong(200, 'p');

// In the repeated rows the two values differ, so it is the name that is matched and not the whole
// record. The rows that must pass hold the near misses: user against user1 and use, and 200 equal
// characters followed by a different last one or by none.
INSTANTIATE_TEST_SUITE_P(
    Repeats, ReceivedNames,
    ::testing::Values(
        RepeatCase{
            "AtTheStart", {{"user", "guest"}, {"user", "admin"}, {"a", "1"}, {"b", "2"}}, true},
        RepeatCase{"InTheMiddle",
                   {{"a", "1"}, {"user", "guest"}, {"b", "2"}, {"user", "admin"}, {"c", "3"}},
                   true},
        RepeatCase{
            "AtTheEnd", {{"a", "1"}, {"b", "2"}, {"user", "guest"}, {"user", "admin"}}, true},
        RepeatCase{
            "FirstAndLast", {{"user", "guest"}, {"a", "1"}, {"b", "2"}, {"user", "x"}}, true},
        RepeatCase{"EmptyName", {{"", "1"}, {"a", "2"}, {"", "3"}}, true},
        RepeatCase{"LongName", {{kLong, "1"}, {"a", "2"}, {kLong, "3"}}, true},
        RepeatCase{"PastTheFirstTable", Numbered(500, 250), true},
        RepeatCase{"OneRecord", {{"user", "guest"}}, false},
        RepeatCase{"NamesSharingAPrefix", {{"user", "1"}, {"user1", "2"}, {"use", "3"}}, false},
        RepeatCase{"LongNamesDifferingInTheLastByte",
                   {{kLong + "a", "1"}, {kLong + "b", "2"}, {kLong, "3"}},
                   false},
        RepeatCase{"ManyDistinctNames", Numbered(500), false}),
    tavo::test::RowName());

TEST(TlvDeserialization, RefusesARepeatWhenTheNameTableCannotBeHad) {
    // Past 32 records the table takes a block of its own, after the three
    // blocks of every record and the head.
    const std::vector<R> records = Numbered(40);
    Wire wire;
    for (const R &r : records) {
        wire.record(r.first, r.second);
    }
    const Bytes bytes = wire.message(4);
    TlvNode *list = nullptr;
    LogCapture log;
    // The argument picks the allocation that fails. The head takes 1 block and the 40 records take
    // 120, so those 121 succeed and the 122nd, the one for the table, does not.
    HeapLedger heap(1 + 3 * 40 + 1);
    EXPECT_EQ(TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list),
              TAVO_ERR_NOMEM);
    // Shows that the parser got as far as that allocation; without it a changed number of blocks
    // could leave the case testing nothing.
    EXPECT_TRUE(heap.injected());
    EXPECT_EQ(list, nullptr);
    // The message names the table, which tells this failure from one in a record's own blocks. The
    // parser must give up here, since going on without the table would let a repeat through.
    EXPECT_EQ(log.texts(), Texts{"Malloc name table failed."});
    EXPECT_EQ(heap.live(), 0);
}

// Received names are stored as they came, whatever the name rule says; no
// getter can name them, but they travel on unchanged.
TEST(TlvDeserialization, KeepsNamesOutsideTheNameRule) {
    // At 200 characters this is beyond the name rule, as is the empty name, which travels as a
    // single NUL with a name length of 1.
    const std::string longName(200, 'L');
    const Bytes bytes = Wire().record("", "empty-name").record(longName, "long-name").message(2);
    ListPtr parsed = Parse(bytes);
    // The chain is the reverse of the wire order, and sending the list on writes it in chain
    // order, so both expectations start with the long name.
    EXPECT_EQ(Records(parsed.get()),
              (std::vector<R>{{Stored(longName), "long-name"}, {Stored(""), "empty-name"}}));
    EXPECT_EQ(Serialise(parsed.get(), 2),
              Wire().record(longName, "long-name").record("", "empty-name").message(2));
}

// Records a host links itself may carry a name with a NUL before its last
// byte (the parser refuses such names). Lookups treat it as the text up to
// that NUL and never read past nameLen; the blocks are exactly nameLen bytes,
// so an overread shows under AddressSanitizer.
TEST(TlvLookup, ReadsHostLinkedNamesAsTextWithinNameLen) {
    struct CharFree {
        void operator()(char *p) const { free(p); }
    };
    using Block = std::unique_ptr<char, CharFree>;
    // Copies the bytes to a heap block of exactly their size, with no spare byte and no added NUL,
    // so that reading one byte too many leaves the block.
    auto block = [](const std::string &bytes) {
        Block p(static_cast<char *>(malloc(bytes.size())));
        memcpy(p.get(), bytes.data(), bytes.size());
        return p;
    };
    // The lengths are given explicitly because a string built from the bare literal would end at
    // its first NUL. The three names are 5, 1 and 9 bytes long.
    const std::string names[] = {std::string("ab\0z\0", 5), std::string(1, '\0'),
                                 Stored("abcdefgh")};
    unsigned char values[] = {'1', '2', '3'};
    Block blocks[3];
    TlvNode records[3];
    for (int i = 0; i < 3; ++i) {
        blocks[i] = block(names[i]);
        // Fields in order: name length, name, value length, value, next. The records are linked 0
        // to 1 to 2 and live on the stack, so this list must not go to FreeList; the blocks free
        // the names.
        records[i] = {static_cast<uint32_t>(names[i].size()), blocks[i].get(), 1, &values[i],
                      i < 2 ? &records[i + 1] : nullptr};
    }
    TlvNode head{0, nullptr, 0, nullptr, records};
    char value = 0;
    LogCapture log;
    // The stored name is 5 bytes long and "ab" with its NUL only 3, so a lookup that compared
    // lengths first would miss this record.
    EXPECT_EQ(GetCharFromTlv(&value, "ab", &head), TAVO_OK);
    EXPECT_EQ(value, '1');
    // To get here the lookup has to step over the first record and over the one whose name is a
    // lone NUL.
    EXPECT_EQ(GetCharFromTlv(&value, "abcdefgh", &head), TAVO_OK);
    EXPECT_EQ(value, '3');
    // The name asked for begins with the stored text but is longer than its 9-byte block, so a
    // comparison that ran for the length of the request would read past the end.
    EXPECT_EQ(GetCharFromTlv(&value, "abcdefghijklmnop", &head), TAVO_ERR_NOT_FOUND);
    // The z behind the inner NUL is not part of the name and must not be joined to ab.
    EXPECT_EQ(GetCharFromTlv(&value, "abz", &head), TAVO_ERR_NOT_FOUND);
}

// ---------------------------------------------------------------- size limits

struct LargestCase {
    const char *label;
    // Without the NUL, which adds one more byte to the message.
    size_t nameChars;
    uint32_t valueLen;
    int rc;
};

// Walks the edge of the 0xC00000-byte message limit with a single record, from both sides and with
// a short and a long name.
class LargestValue : public ::testing::TestWithParam<LargestCase> {};

TEST_P(LargestValue, SerialisesUpToTheMessageLimit) {
    const LargestCase &c = GetParam();
    const std::string name(c.nameChars, 'n');
    Bytes value(c.valueLen, 0xA5);
    ListPtr list(InitTlvBaseList());
    // The setter accepts each of these values, even one of 0xC00000 bytes, so the refusals below
    // come from the serialiser's limit on the whole message.
    ASSERT_EQ(SetData2Tlv(value.data(), c.valueLen, name.c_str(), list.get()), TAVO_OK);
    unsigned char *out = nullptr;
    uint32_t size = 0;
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(TlvSerialization(&out, 0, &size, list.get()), c.rc);
    BufferPtr owned(out);
    // The count holds the computed total either way.
    EXPECT_EQ(size, 8 + 4 + (c.nameChars + 1) + 4 + c.valueLen);
    if (c.rc == TAVO_OK) {
        // The message is built in one block of its final size, without a second copy of up to 12
        // MiB on the way.
        EXPECT_EQ(heap.allocations(), 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(size, 0xC00000u);
        // The value is the last thing in a message of one record, so it is compared counting back
        // from the end.
        EXPECT_EQ(memcmp(out + size - c.valueLen, value.data(), c.valueLen), 0);
    } else {
        EXPECT_EQ(log.texts(), Texts{"Get buffer size failed."});
        EXPECT_EQ(out, nullptr);
        // A size over the limit must leave no buffer behind.
        EXPECT_EQ(heap.live(), 0);
    }
}

// The first two pairs are one byte apart, so a limit tested with the wrong comparison fails one
// row of the pair. The last row holds a value as large as the limit itself, which the other 18
// bytes push over it.
INSTANTIATE_TEST_SUITE_P(
    MessageLimit, LargestValue,
    ::testing::Values(LargestCase{"OneCharNameFits", 1, 0xC00000 - 17 - 1, TAVO_OK},
                      LargestCase{"OneCharNameOneByteOver", 1, 0xC00000 - 17, TAVO_ERR_INVALID},
                      LargestCase{"LongestNameFits", 128, 0xC00000 - 17 - 128, TAVO_OK},
                      LargestCase{"LongestNameOneByteOver", 128, 0xC00000 - 17 - 127,
                                  TAVO_ERR_INVALID},
                      LargestCase{"ListLimitValue", 1, 0xC00000, TAVO_ERR_INVALID}),
    tavo::test::RowName());

// A message at the parser's length limit goes through; the limit itself is
// tested among the malformed buffers.
TEST(TlvDeserialization, AcceptsAMessageOfTheLengthLimit) {
    // Takes off the header, the name length, "m" with its NUL and the value length: 18 bytes,
    // which leaves 12,582,894 for the value.
    const std::string value(0xC00000 - 8 - 4 - 2 - 4, 'v');
    const Bytes bytes = Wire().record("m", value).message(0);
    // Checks the sum above, because a shorter message would pass as well and prove nothing about
    // the limit.
    ASSERT_EQ(bytes.size(), 0xC00000u);
    ListPtr parsed = Parse(bytes);
    EXPECT_EQ(Records(parsed.get()), (std::vector<R>{{Stored("m"), value}}));
}

// Records linked by a host (the layout is interface) can carry lengths no
// setter would store. With one record of nameLen 2 the total is 18 +
// valueLen: one the 32-bit count cannot hold is refused before anything is
// allocated, instead of wrapping to a small buffer, and the count is left
// alone; a null name or value fails its bounded copy.
struct ForgedCase {
    const char *label;
    bool nullName;
    // A claimed length. The block behind it has only 4 bytes, so the large rows are sound only as
    // long as the call refuses them before copying.
    uint32_t valueLen;
    bool nullValue;
    int rc;
    Texts messages;
};

// Hands the serialiser a record that no setter made and checks the result, the reported size and
// the allocations together.
class ForgedRecord : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedRecord, IsRefusedWithoutWritingPastTheBuffer) {
    const ForgedCase &c = GetParam();
    char name[] = "a";
    unsigned char value[4] = {1, 2, 3, 4};
    TlvNode record{sizeof name, c.nullName ? nullptr : name, c.valueLen,
                   c.nullValue ? nullptr : value, nullptr};
    TlvNode head{0, nullptr, 0, nullptr, &record};
    unsigned char *out = nullptr;
    uint32_t size = 0;
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(TlvSerialization(&out, 0, &size, &head), c.rc);
    EXPECT_EQ(out, nullptr);
    // Worked out in 64 bits, where it cannot wrap: 8 for the header, 4 + 2 for the name, 4 for the
    // value length.
    const uint64_t total = 18 + uint64_t{c.valueLen};
    // The size is stored as soon as it is known to fit 32 bits, even if the call then fails: the
    // null name and null value rows report 18 + 4 = 22. A total that does not fit leaves the 0
    // from above.
    EXPECT_EQ(size, total > UINT32_MAX ? 0 : total);
    // The rows that fail in the copy already have their buffer by then, so only the refusals by
    // size can ask for no allocation at all. Those copy failures must free it, which the next
    // check covers.
    if (c.rc == TAVO_ERR_INVALID) {
        EXPECT_EQ(heap.allocations(), 0);
    }
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(log.texts(), c.messages);
}

// What follows the cause when a record cannot be copied: first the record's step, then the
// serialiser's.
const Texts kRecordCopy = {"Set tlvNode to buffer failed.", "serial tlv data failed."};
// A total beyond 32 bits is reported by the size computation and then by the serialiser. One that
// fits but exceeds the message limit gives the second message alone.
const Texts kOutOfRange = {"The size of the tlv list is out of range.", "Get buffer size failed."};

// 0xFFFFFFED + 18 is 0xFFFFFFFF, the largest total the count can hold, so it fails only on the
// message limit. One more wraps to 0, and 0xFFFFFFFF wraps to 17; the rows between them wrap to
// sizes that would pass as small buffers.
INSTANTIATE_TEST_SUITE_P(
    HostLinked, ForgedRecord,
    ::testing::Values(
        ForgedCase{"LargestTotalOfTheCount",
                   false,
                   0xFFFFFFED,
                   false,
                   TAVO_ERR_INVALID,
                   {"Get buffer size failed."}},
        ForgedCase{"TotalWouldWrapToZero", false, 0xFFFFFFEE, false, TAVO_ERR_INVALID, kOutOfRange},
        ForgedCase{"TotalWouldWrapToTwo", false, 0xFFFFFFF0, false, TAVO_ERR_INVALID, kOutOfRange},
        ForgedCase{"TotalWouldWrapToSix", false, 0xFFFFFFF4, false, TAVO_ERR_INVALID, kOutOfRange},
        ForgedCase{"TotalWouldWrapToTen", false, 0xFFFFFFF8, false, TAVO_ERR_INVALID, kOutOfRange},
        ForgedCase{"TotalWouldWrapToThirteen", false, 0xFFFFFFFB, false, TAVO_ERR_INVALID,
                   kOutOfRange},
        ForgedCase{"TotalWouldWrapToSeventeen", false, 0xFFFFFFFF, false, TAVO_ERR_INVALID,
                   kOutOfRange},
        ForgedCase{"NullName", true, 4, false, TAVO_ERR_MEMCPY,
                   Then("Failed to copy the name.", kRecordCopy)},
        ForgedCase{"NullValue", false, 4, true, TAVO_ERR_MEMCPY,
                   Then("Failed to copy the value.", kRecordCopy)}),
    tavo::test::RowName());

// Many host-linked records of 12 MiB each, all sharing one real value block
// (so that a copy would find its bytes): the total is counted in full, and
// one that passes the 32-bit count fails in both calls instead of wrapping
// to a size that looks small.
struct HostTotalCase {
    const char *label;
    size_t records;
    // Sets the exact total, which the full records alone could move only in steps of 12 MiB.
    uint32_t lastValueLen;  // the others hold 0xC00000
    int rc;
};

// Reaches the 32-bit edge by adding up many records that are each within the limit, where
// ForgedRecord does it with one oversized length.
class HostBuiltTotal : public ::testing::TestWithParam<HostTotalCase> {};

TEST_P(HostBuiltTotal, IsCountedInFullOrRefused) {
    const HostTotalCase &c = GetParam();
    std::vector<unsigned char> value(0xC00000, 0x5A);
    char name[] = "a";
    std::vector<TlvNode> records(c.records);
    // Links the records in array order. The vector has its final size already, so the addresses
    // stored in next stay valid.
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = {sizeof name, name, 0xC00000, value.data(),
                      i + 1 < records.size() ? &records[i + 1] : nullptr};
    }
    // Changed after the loop and before the total is worked out. It does not exceed 0xC00000 in
    // any row, so the shared block covers it.
    records.back().valueLen = c.lastValueLen;
    TlvNode head{0, nullptr, 0, nullptr, records.data()};
    // A full record takes 12,582,922 bytes, so 341 of them, the header and the last record's 10
    // fixed bytes make 4,290,776,420. Adding 4,190,875 gives 4,294,967,295, the largest 32-bit
    // number.
    const uint64_t total =
        8 + (c.records - 1) * uint64_t{8 + 2 + 0xC00000} + 8 + 2 + c.lastValueLen;

    // A marker that is none of the totals, so that a size left alone can be told from one that was
    // written, even with 0.
    constexpr uint32_t kUntouched = 0x5EED;
    uint32_t size = kUntouched;
    LogCapture log;
    HeapLedger heap;
    // This call only counts and knows no message limit, so a total of nearly 4 GiB is a success
    // here.
    EXPECT_EQ(GetSerializationSize(&head, &size), c.rc);
    if (c.rc == TAVO_OK) {
        EXPECT_EQ(size, total);
        EXPECT_EQ(log.texts(), Texts{});
    } else {
        EXPECT_EQ(size, kUntouched);
        EXPECT_EQ(log.texts(), Texts{"The size of the tlv list is out of range."});
    }

    // The first call's message would otherwise stay in the log that is checked next.
    log.clear();
    unsigned char *out = nullptr;
    size = kUntouched;
    // Fails in each row: a total that fits the count is still far over the 12 MiB of a message.
    EXPECT_EQ(TlvSerialization(&out, 0, &size, &head), TAVO_ERR_INVALID);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(heap.allocations(), 0);
    // Only the last message is compared, because the rows that pass the 32-bit count log the range
    // error before it.
    EXPECT_EQ(log.texts().back(), "Get buffer size failed.");
    // A total that could be counted is stored although the call fails; otherwise the marker is
    // still there.
    EXPECT_EQ(size, c.rc == TAVO_OK ? total : kUntouched);
}

INSTANTIATE_TEST_SUITE_P(HostLinked, HostBuiltTotal,
                         ::testing::Values(
                             // 4,303,359,332 bytes, which 32-bit arithmetic wraps to 8,392,036.
                             HostTotalCase{"ThreeHundredFortyTwoFullRecords", 342, 0xC00000,
                                           TAVO_ERR_INVALID},
                             HostTotalCase{"LargestTotalOfTheCount", 342, 4190875, TAVO_OK},
                             HostTotalCase{"OneByteOverTheCount", 342, 4190876, TAVO_ERR_INVALID}),
                         tavo::test::RowName());

// ---------------------------------------------------------------- first failures

// Calls that fail before the record loop: the result and the one message of
// the first failing test in each operation's order.
struct ArgumentCase {
    const char *label;
    // Gets a list with one record and a list without any, and uses the one it needs. The call may
    // make checks of its own before it returns the result.
    std::function<int(const TlvNode *filled, const TlvNode *empty)> call;
    int rc;
    Texts messages;
};

// Pins the order of the argument tests, which a caller sees through the result and the log.
class CodecArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CodecArguments, ReportsTheFirstFailingTest) {
    const ArgumentCase &c = GetParam();
    ListPtr filled = ListOf({{"present", "v"}});
    ListPtr empty(InitTlvBaseList());
    LogCapture log;
    // Made after both lists, so their blocks do not count as left behind by the call.
    HeapLedger heap;
    EXPECT_EQ(c.call(filled.get(), empty.get()), c.rc);
    EXPECT_EQ(log.texts(), c.messages);
    EXPECT_EQ(heap.live(), 0);
}

// 19 bytes in all: the 8-byte header and a body of 4 + 2 + 4 + 1 = 11, the numbers that appear in
// the length messages below.
const Bytes kValid = Wire().record("k", "v").message(1);
const uint32_t kValidLen = static_cast<uint32_t>(kValid.size());

// For calls that must fail: checks that no buffer came back. The free matters only when that check
// has failed, and does nothing for null.
int Serialize(uint32_t tag, const TlvNode *list) {
    unsigned char *out = nullptr;
    uint32_t size = 0;
    int rc = TlvSerialization(&out, tag, &size, list);
    EXPECT_EQ(out, nullptr);
    free(out);
    return rc;
}

// For parses that must fail before a list is made; list starts as null so that the parser's test
// for a list already set is not what stops it.
int Deserialize(const unsigned char *bytes, uint32_t len) {
    TlvNode *list = nullptr;
    int rc = TlvDeserialization(bytes, len, &list);
    EXPECT_EQ(list, nullptr);
    return rc;
}

// Several rows are wrong in more than one way, and the single message expected shows which test
// comes first. A null buffer of length 1, for example, is reported as null and not as too short.
INSTANTIATE_TEST_SUITE_P(
    Codec, CodecArguments,
    ::testing::Values(
        ArgumentCase{"SizeNullList",
                     [](const TlvNode *, const TlvNode *) {
                         uint32_t n = 0;
                         return GetSerializationSize(nullptr, &n);
                     },
                     TAVO_ERR_INVALID,
                     {"The tlv list is null."}},
        ArgumentCase{"SizeNullCount",
                     [](const TlvNode *filled, const TlvNode *) {
                         return GetSerializationSize(filled, nullptr);
                     },
                     TAVO_ERR_INVALID,
                     {"The bufLen is null."}},
        ArgumentCase{"SizeOfEmptyListIsTheHeader",
                     [](const TlvNode *, const TlvNode *empty) {
                         // Counting accepts a list without records and gives the bare header,
                         // although TlvSerialization refuses to write it.
                         uint32_t n = 0;
                         int rc = GetSerializationSize(empty, &n);
                         EXPECT_EQ(n, 8u);
                         return rc;
                     },
                     TAVO_OK,
                     {}},
        ArgumentCase{"SerialiseNullOutput",
                     [](const TlvNode *, const TlvNode *) {
                         // Everything is wrong here, the tag, the size and the list too, yet only
                         // the output address is reported.
                         return TlvSerialization(nullptr, 99, nullptr, nullptr);
                     },
                     TAVO_ERR_INVALID,
                     {"The outBuffer should not be null."}},
        ArgumentCase{"SerialiseOutputAlreadySet",
                     [](const TlvNode *filled, const TlvNode *) {
                         unsigned char byte = 0;
                         unsigned char *out = &byte;
                         uint32_t size = 0;
                         // Tag 99 is invalid as well, so this row puts the test of *outBuffer
                         // before that of the tag.
                         int rc = TlvSerialization(&out, 99, &size, filled);
                         // The caller's pointer is neither replaced nor freed; here it points to
                         // the stack.
                         EXPECT_EQ(out, &byte);
                         return rc;
                     },
                     TAVO_ERR_INVALID,
                     {"The *outBuffer should be null."}},
        ArgumentCase{"SerialiseTag44",
                     [](const TlvNode *filled, const TlvNode *) { return Serialize(44, filled); },
                     TAVO_ERR_INVALID,
                     {"The tag of tlv is invalid."}},
        ArgumentCase{"SerialiseNullSize",
                     [](const TlvNode *filled, const TlvNode *) {
                         unsigned char *out = nullptr;
                         return TlvSerialization(&out, 0, nullptr, filled);
                     },
                     TAVO_ERR_INVALID,
                     {"The size should not be null."}},
        ArgumentCase{"SerialiseNullList",
                     [](const TlvNode *, const TlvNode *) { return Serialize(0, nullptr); },
                     TAVO_ERR_INVALID,
                     {"List is NULL."}},
        ArgumentCase{"SerialiseEmptyList",
                     [](const TlvNode *, const TlvNode *empty) { return Serialize(0, empty); },
                     TAVO_ERR_INVALID,
                     {"List is NULL."}},
        ArgumentCase{"TagOfNullBuffer",
                     [](const TlvNode *, const TlvNode *) {
                         return static_cast<int>(GetTagFromBuf(nullptr, 8));
                     },
                     TAVO_ERR_INVALID,
                     {"Get buffer is NULL or length is too short."}},
        ArgumentCase{"TagOfThreeBytes",
                     [](const TlvNode *, const TlvNode *) {
                         // Together with the next row this shows that the tag's own four bytes are
                         // enough and the rest of the header is not asked for.
                         return static_cast<int>(GetTagFromBuf(kValid.data(), 3));
                     },
                     TAVO_ERR_INVALID,
                     {"Get buffer is NULL or length is too short."}},
        ArgumentCase{"TagOfFourBytes",
                     [](const TlvNode *, const TlvNode *) {
                         return static_cast<int>(GetTagFromBuf(kValid.data(), 4));
                     },
                     1,
                     {}},
        ArgumentCase{"ParseNullBuffer",
                     [](const TlvNode *, const TlvNode *) { return Deserialize(nullptr, 1); },
                     TAVO_ERR_INVALID,
                     {"InBuffer is NULL."}},
        ArgumentCase{"ParseSevenBytes",
                     [](const TlvNode *, const TlvNode *) { return Deserialize(kValid.data(), 7); },
                     TAVO_ERR_BAD_LENGTH,
                     {"InBufLen is invalid."}},
        ArgumentCase{"ParseOverTheLimit",
                     [](const TlvNode *, const TlvNode *) {
                         // One byte over the limit. The zeros also give a body length of 0, which
                         // does not agree with the size, so the message shows that the limit is
                         // tested first.
                         Bytes big(0xC00001, 0);
                         return Deserialize(big.data(), 0xC00001);
                     },
                     TAVO_ERR_BAD_LENGTH,
                     {"InBufLen is invalid."}},
        ArgumentCase{"ParseBodyLengthMismatch",
                     [](const TlvNode *, const TlvNode *) {
                         // The header announces 11 bytes of body, but 18 - 8 leaves only 10.
                         return Deserialize(kValid.data(), kValidLen - 1);
                     },
                     TAVO_ERR_BAD_LENGTH,
                     {"The inBufferLen is invalid: inBufLen = 18, valueLen = 11"}},
        ArgumentCase{"ParseBodyLengthMismatchBeforeListAddress",
                     [](const TlvNode *, const TlvNode *) {
                         // Both the length and the list address are wrong, and the length is
                         // reported. The next row repeats the null address with the right length.
                         return TlvDeserialization(kValid.data(), 8, nullptr);
                     },
                     TAVO_ERR_BAD_LENGTH,
                     {"The inBufferLen is invalid: inBufLen = 8, valueLen = 11"}},
        ArgumentCase{"ParseNullListAddress",
                     [](const TlvNode *, const TlvNode *) {
                         return TlvDeserialization(kValid.data(), kValidLen, nullptr);
                     },
                     TAVO_ERR_INVALID,
                     {"The tlvBaseList is NULL."}},
        ArgumentCase{"ParseListAlreadySet",
                     [](const TlvNode *, const TlvNode *empty) {
                         // The cast only makes the pointer type fit. The parser must refuse a list
                         // that is already set without writing to it, since replacing it would
                         // lose the caller's records.
                         TlvNode *list = const_cast<TlvNode *>(empty);
                         int rc = TlvDeserialization(kValid.data(), kValidLen, &list);
                         EXPECT_EQ(list, empty);
                         return rc;
                     },
                     TAVO_ERR_INVALID,
                     {"The *tlvBaseList is not NULL."}}),
    tavo::test::RowName());

// ---------------------------------------------------------------- malformed records

const Texts kNameFailure = {"Failed to get the tlv name or nameLen.", "Failed to get the tlv."};
// Logged when the name was read but the value's length or the value was not; the pair above
// belongs to the name.
const Texts kInfoFailure = {"Failed to get the tlv info.", "Failed to get the tlv."};

// A body after one good record; the whole message must be discarded.
struct MalformedCase {
    const char *label;
    // Only the bad bytes. The test puts the good record in front of them and the header on top.
    Wire body;
    Texts messages;
};

class MalformedRecord : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRecord, DiscardsTheMessage) {
    const MalformedCase &c = GetParam();
    // With a record already parsed when the error comes, the parser has blocks to give back, and a
    // partial list it could wrongly return.
    Wire body = Wire().record("good", "1");
    body.raw(std::string(c.body.bytes().begin(), c.body.bytes().end()));
    // The body length is made to fit the bytes, so the message passes the length tests and fails
    // in its records.
    const Bytes bytes = body.message(7);
    TlvNode *list = nullptr;
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list),
              TAVO_ERR_BAD_RECORD);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(log.texts(), c.messages);
}

// The lengths have to be compared with the bytes that remain, not added to a position first:
// 0xFFFFFFFC plus the 4 bytes of its own field is 0 in 32 bits and would look harmless. The rows
// go through the fields in wire order, each cut short, zero, too large or, for the name, with its
// NUL missing or misplaced.
INSTANTIATE_TEST_SUITE_P(
    Parser, MalformedRecord,
    ::testing::Values(
        MalformedCase{"OneStrayByte", Wire().raw("x"),
                      Then("There is an error in message about nameLen.", kNameFailure)},
        MalformedCase{"ThreeStrayBytes", Wire().raw("xyz"),
                      Then("There is an error in message about nameLen.", kNameFailure)},
        MalformedCase{"NameLenZero", Wire().u32(0).u32(1).raw("v"),
                      Then("There is a invalid nameLen.", kNameFailure)},
        MalformedCase{"NameLenPastTheEnd", Wire().u32(6).raw("abc"),
                      Then("There is a invalid nameLen.", kNameFailure)},
        MalformedCase{"NameLenHuge", Wire().u32(0xFFFFFFFF).raw("abc"),
                      Then("There is a invalid nameLen.", kNameFailure)},
        MalformedCase{"NameWithoutNul", Wire().u32(2).raw("ab").u32(1).raw("v"),
                      Then("There is a invalid nameLen.", kNameFailure)},
        // nameLen must stay strlen(name) + 1, which hosts size copies by.
        MalformedCase{
            "NulInsideTheName",
            Wire().u32(6).raw(std::string("id\0xx\0", 6)).u32(4).raw(std::string("\7\0\0\0", 4)),
            Then("There is a invalid nameLen.", kNameFailure)},
        MalformedCase{"NameOfNulsOnly", Wire().u32(2).raw(std::string(2, '\0')).u32(1).raw("v"),
                      Then("There is a invalid nameLen.", kNameFailure)},
        MalformedCase{"NoValueLen", Wire().u32(2).raw(std::string("a\0", 2)),
                      Then("There is a error in message about valueLen.", kInfoFailure)},
        MalformedCase{"ValueLenCutShort", Wire().u32(2).raw(std::string("a\0", 2)).raw("\1\0"),
                      Then("There is a error in message about valueLen.", kInfoFailure)},
        MalformedCase{"ValueLenZero", Wire().u32(2).raw(std::string("a\0", 2)).u32(0),
                      Then("There is a invalid valueLen.", kInfoFailure)},
        MalformedCase{"ValueLenPastTheEnd",
                      Wire().u32(2).raw(std::string("a\0", 2)).u32(5).raw("1234"),
                      Then("There is a invalid valueLen.", kInfoFailure)},
        MalformedCase{"ValueLenHuge",
                      Wire().u32(2).raw(std::string("a\0", 2)).u32(0xFFFFFFFC).raw("1234"),
                      Then("There is a invalid valueLen.", kInfoFailure)}),
    tavo::test::RowName());

// Every cut of a valid message, with its body length made to agree, either
// ends at a record boundary and parses, or fails inside a record with 55;
// either way nothing is left behind.
TEST(TlvDeserialization, EveryTruncationIsRefusedOrParsesWhole) {
    const Wire full = Wire().record("first", "1").record("second", "22").record("third", "333");
    // The records take 15, 17 and 17 bytes, so a cut at 0, 15, 32 or 49 falls between records. The
    // index of a boundary is the number of whole records before it.
    const std::vector<size_t> boundaries = {0, 4 + 6 + 4 + 1, 15 + 4 + 7 + 4 + 2,
                                            full.bytes().size()};
    LogCapture log;
    for (size_t cut = 0; cut <= full.bytes().size(); ++cut) {
        Wire prefix;
        prefix.raw(std::string(full.bytes().begin(), full.bytes().begin() + cut));
        const Bytes bytes = prefix.message(0);
        TlvNode *list = nullptr;
        // A new ledger for each cut, so that a leak is reported for the cut that caused it.
        HeapLedger heap;
        int rc = TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list);
        // Cut 32 gives 2; a cut inside a record is not found and gives 4, the size of the vector,
        // which selects the refusal branch.
        size_t records = std::find(boundaries.begin(), boundaries.end(), cut) - boundaries.begin();
        if (records < boundaries.size()) {
            EXPECT_EQ(rc, TAVO_OK) << "cut " << cut;
            EXPECT_EQ(Records(list).size(), records) << "cut " << cut;
            // One block for the head and three for each record, so the full message leaves 10. The
            // table of names must hold no block any more.
            EXPECT_EQ(heap.live(), 1 + 3 * static_cast<int>(records));
            FreeList(&list);
        } else {
            EXPECT_EQ(rc, TAVO_ERR_BAD_RECORD) << "cut " << cut;
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(heap.live(), 0) << "cut " << cut;
        }
    }
}

// Every single-byte change of a valid message gives a result the caller can
// act on: success with a list, or a refusal that leaves nothing behind.
TEST(TlvDeserialization, EveryByteChangeIsHandled) {
    const Bytes valid = Wire().record("first", "1").record("second", "22").message(0);
    LogCapture log;
    for (size_t pos = 0; pos < valid.size(); ++pos) {
        // The low and high ends of a byte and the values next to a sign change, which turn a
        // length field into zero, slightly wrong or huge. Where the byte already has the value,
        // the message stays valid.
        for (int value : {0x00, 0x01, 0x7F, 0xFF}) {
            Bytes bytes = valid;
            bytes[pos] = static_cast<unsigned char>(value);
            TlvNode *list = nullptr;
            HeapLedger heap;
            int rc = TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &list);
            // A change to the tag, a value or a letter of a name may well parse, so success is
            // allowed as long as there is a list.
            if (rc == TAVO_OK) {
                ASSERT_NE(list, nullptr);
                FreeList(&list);
            } else {
                // Nothing but the two results for a malformed message may come out. The length
                // result belongs to a changed body length, the record result to a change further
                // in.
                EXPECT_TRUE(rc == TAVO_ERR_BAD_RECORD || rc == TAVO_ERR_BAD_LENGTH)
                    << "pos " << pos << " rc " << rc;
                EXPECT_EQ(list, nullptr);
            }
            // Checked after both branches: the parsed list has been freed by now, and a refused
            // message must have left nothing.
            EXPECT_EQ(heap.live(), 0) << "pos " << pos;
        }
    }
}

}  // namespace
}  // namespace tavo::test
