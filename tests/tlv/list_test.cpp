// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "support/named_row.h"
#include "tavo.h"
#include "tlv_fixture.h"

namespace tavo::test {
namespace {

// Owns a list for one case.
struct List {
    // Each case starts from the base node that InitTlvBaseList returns. The tests pass this
    // pointer as the list argument and reach the records through head->next.
    TlvNode *head = InitTlvBaseList();
    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() {
        // A case may free the list itself, as HandsOutAnIndependentCopy does. FreeList then leaves
        // head null and there is nothing more to release here.
        if (head != nullptr) {
            FreeList(&head);
        }
    }
};

// Reads a value back through the copying getter, so a comparison covers its bytes and length
// together. Every failure of the getter gives "<missing>", not just an absent name, so a test that
// needs the cause must also look at the log. The output pointer has to start null, because the
// getter refuses one that is already set.
std::string StoredBytes(const TlvNode *list, const char *name) {
    unsigned char *value = nullptr;
    uint32_t len = 0;
    if (GetDataAndLenFromTlv(&value, &len, name, list) != TAVO_OK) {
        return "<missing>";
    }
    // The explicit length keeps zero bytes inside or at the end of the value, which a C string
    // constructor would cut off.
    std::string out(reinterpret_cast<char *>(value), len);
    // The getter hands over a heap copy, which the caller must release.
    free(value);
    return out;
}

// ---------------------------------------------------------------- bounds

struct BoundCase {
    const char *label;
    std::string name;
    // Passed to the setter as given, even when it is 0. The buffer behind it may then be longer.
    uint32_t valueLen;
    int rc;
    const char *message;  // nullptr: nothing logged
};

class SetBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SetBounds, AcceptsOrRefusesWithOneMessage) {
    const BoundCase &c = GetParam();
    List list;
    // At least one byte is allocated even for length 0, so data() points at a real byte.
    // EmptyValue is then refused for its length and not for a null pointer, two causes that share
    // one message.
    std::vector<unsigned char> value(c.valueLen == 0 ? 1 : c.valueLen, 0x5A);
    LogCapture log;
    EXPECT_EQ(SetData2Tlv(value.data(), c.valueLen, c.name.c_str(), list.head), c.rc);
    if (c.message == nullptr) {
        // The log is checked before the read-back below, so it speaks for the setter alone.
        EXPECT_TRUE(log.lines().empty());
        unsigned char *copy = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(GetDataAndLenFromTlv(&copy, &len, c.name.c_str(), list.head), TAVO_OK);
        EXPECT_EQ(len, c.valueLen);
        EXPECT_EQ(memcmp(copy, value.data(), len), 0);
        free(copy);
    } else {
        // Comparing the whole vector proves that there was exactly one message, not just that the
        // expected one is among others.
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.message});
        // A refused value must leave no half-built record linked behind the head.
        EXPECT_EQ(list.head->next, nullptr);
    }
}

// The rows sit on both sides of each limit: names of 1 and 128 characters pass while 0 and 129
// fail, and a value of 0xC00000 bytes (12,582,912) passes while one byte more fails. The refusals
// share one return code, so the message is what tells a bad name from a bad value.
INSTANTIATE_TEST_SUITE_P(
    NameAndValueLength, SetBounds,
    ::testing::Values(
        BoundCase{"OneCharName", "a", 1, TAVO_OK, nullptr},
        BoundCase{"Name128", std::string(128, 'n'), 4, TAVO_OK, nullptr},
        BoundCase{"Name129", std::string(129, 'n'), 4, TAVO_ERR_INVALID,
                  "The length of name is invalid."},
        BoundCase{"EmptyName", "", 4, TAVO_ERR_INVALID, "The length of name is invalid."},
        BoundCase{"ValueOfMaxLength", "big", 0xC00000, TAVO_OK, nullptr},
        BoundCase{"ValueOneOverMax", "big", 0xC00001, TAVO_ERR_INVALID,
                  "Value is null or valueLen is invalid."},
        BoundCase{"EmptyValue", "v", 0, TAVO_ERR_INVALID, "Value is null or valueLen is invalid."}),
    tavo::test::RowName());

// ---------------------------------------------------------------- first failure

// Each call meets one or more bad arguments; only the first in the
// operation's own order is reported.
struct FirstFailureCase {
    const char *label;
    // Receives a list with one record, "present", and one without records. A row may ignore either
    // or pass kNoList to the operation instead.
    std::function<int(TlvNode *filled, TlvNode *empty)> call;
    int rc;
    std::string message;
    // Rows that leave this out expect an error. FreeTwice alone overrides it, with the info level.
    int level = TAVO_LOG_ERROR;
};

class FirstFailure : public ::testing::TestWithParam<FirstFailureCase> {};

TEST_P(FirstFailure, LogsExactlyOneMessage) {
    const FirstFailureCase &c = GetParam();
    List filled;
    List empty;
    // The record goes in before the capture starts, so that the log covers nothing but the call
    // under test.
    ASSERT_EQ(SetInt2Tlv(42, "present", filled.head), TAVO_OK);
    LogCapture log;
    EXPECT_EQ(c.call(filled.head, empty.head), c.rc);
    // This has to be a fatal assertion, because the next lines index element 0 and an empty log
    // would make that access invalid.
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(log.lines()[0].text, c.message);
    EXPECT_EQ(log.lines()[0].level, c.level);
    // Nothing was added or taken away.
    EXPECT_EQ(Records(filled.head).size(), 1u);
    EXPECT_EQ(empty.head->next, nullptr);
}

// Gives the setter rows a valid address with four readable bytes, so that the value check passes
// and a later check is the one that fails.
const int kSeven = 7;
TlvNode *const kNoList = nullptr;

// Together the rows fix the order of checks. Setters look at the value, then the name, then the
// list, then for a repeated name. Typed getters look at the output, the name, the list, then for
// the record. The copying getter differs: it checks the list before the name, then the length
// pointer, and searches last. Reordering checks in an operation changes which message a row with
// several bad arguments gets.
INSTANTIATE_TEST_SUITE_P(
    ListOperations, FirstFailure,
    ::testing::Values(
        FirstFailureCase{"SetNullValueBeforeNameAndList",
                         [](TlvNode *, TlvNode *) { return SetData2Tlv(nullptr, 4, "", kNoList); },
                         TAVO_ERR_INVALID, "Value is null or valueLen is invalid."},
        FirstFailureCase{
            "SetNullName",
            [](TlvNode *, TlvNode *) { return SetData2Tlv(&kSeven, 4, nullptr, kNoList); },
            TAVO_ERR_INVALID, "Data name is NULL."},
        FirstFailureCase{"SetEmptyNameBeforeList",
                         [](TlvNode *, TlvNode *) { return SetData2Tlv(&kSeven, 4, "", kNoList); },
                         TAVO_ERR_INVALID, "The length of name is invalid."},
        FirstFailureCase{"SetNullList",
                         [](TlvNode *, TlvNode *) { return SetInt2Tlv(7, "x", kNoList); },
                         TAVO_ERR_INVALID, "List is NULL."},
        FirstFailureCase{
            "SetRepeatedName",
            [](TlvNode *filled, TlvNode *) { return SetLong2Tlv(1, "present", filled); },
            TAVO_ERR_REPEATED, "Data repeated."},
        FirstFailureCase{"GetNullOutputBeforeNameAndList",
                         [](TlvNode *, TlvNode *) { return GetIntFromTlv(nullptr, "", kNoList); },
                         TAVO_ERR_INVALID, "Data value is NULL."},
        FirstFailureCase{"GetEmptyNameBeforeEmptyList",
                         [](TlvNode *, TlvNode *empty) {
                             int v = 0;
                             return GetIntFromTlv(&v, "", empty);
                         },
                         TAVO_ERR_INVALID, "The length of name is invalid."},
        FirstFailureCase{"GetFromEmptyListIsNotNotFound",
                         [](TlvNode *, TlvNode *empty) {
                             // An empty list gives the same answer as a null one, so a caller sees
                             // TAVO_ERR_NOT_FOUND only when at least one record is present.
                             double v = 0;
                             return GetDoubleFromTlv(&v, "present", empty);
                         },
                         TAVO_ERR_INVALID, "List is NULL."},
        FirstFailureCase{"GetFromNullList",
                         [](TlvNode *, TlvNode *) {
                             char v = 0;
                             return GetCharFromTlv(&v, "present", kNoList);
                         },
                         TAVO_ERR_INVALID, "List is NULL."},
        FirstFailureCase{"GetMissingName",
                         [](TlvNode *filled, TlvNode *) {
                             int v = 0;
                             return GetIntFromTlv(&v, "absent", filled);
                         },
                         TAVO_ERR_NOT_FOUND, "The data (absent) is not exist in this list"},
        FirstFailureCase{"CopyNullOutput",
                         [](TlvNode *, TlvNode *) {
                             return GetDataAndLenFromTlv(nullptr, nullptr, "", kNoList);
                         },
                         TAVO_ERR_INVALID, "The value should not be NULL."},
        FirstFailureCase{"CopyOutputAlreadySet",
                         [](TlvNode *filled, TlvNode *) {
                             // The output pointer already holds an address, which is enough for a
                             // refusal even though the name exists. The 99 is a marker that shows
                             // the length was left alone too.
                             unsigned char byte = 0;
                             unsigned char *value = &byte;
                             uint32_t len = 99;
                             int rc = GetDataAndLenFromTlv(&value, &len, "present", filled);
                             // These checks stand inside the lambda because its locals are gone
                             // once it returns. The fixture sees just the return code and the log.
                             EXPECT_EQ(value, &byte);
                             EXPECT_EQ(len, 99u);
                             return rc;
                         },
                         TAVO_ERR_INVALID, "The *value should be NULL."},
        FirstFailureCase{"CopyEmptyListBeforeEmptyName",
                         [](TlvNode *, TlvNode *empty) {
                             unsigned char *value = nullptr;
                             uint32_t len = 0;
                             return GetDataAndLenFromTlv(&value, &len, "", empty);
                         },
                         TAVO_ERR_INVALID, "List is NULL."},
        FirstFailureCase{"CopyEmptyNameBeforeNullLength",
                         [](TlvNode *filled, TlvNode *) {
                             unsigned char *value = nullptr;
                             return GetDataAndLenFromTlv(&value, nullptr, "", filled);
                         },
                         TAVO_ERR_INVALID, "The length of name is invalid."},
        FirstFailureCase{"CopyNullLength",
                         [](TlvNode *filled, TlvNode *) {
                             unsigned char *value = nullptr;
                             // The name is absent as well, so this message shows that the length
                             // pointer is checked before the search starts.
                             return GetDataAndLenFromTlv(&value, nullptr, "absent", filled);
                         },
                         TAVO_ERR_INVALID, "Value is NULL."},
        FirstFailureCase{"CopyMissingName",
                         [](TlvNode *filled, TlvNode *) {
                             unsigned char *value = nullptr;
                             uint32_t len = 0;
                             int rc = GetDataAndLenFromTlv(&value, &len, "absent", filled);
                             // A failed search must leave the output null, so there is nothing for
                             // the caller to free.
                             EXPECT_EQ(value, nullptr);
                             return rc;
                         },
                         TAVO_ERR_NOT_FOUND, "The data (absent) is not exist in this list"},
        FirstFailureCase{"FreeNullAddress",
                         [](TlvNode *, TlvNode *) {
                             // The row supplies the 0 itself to fit the common signature. What it
                             // really tests is the message and its level.
                             FreeList(nullptr);
                             return 0;
                         },
                         0, "The tlvBaseList is NULL."},
        FirstFailureCase{"FreeTwice",
                         [](TlvNode *, TlvNode *) {
                             // A null list pointer is the state FreeList leaves behind, so this
                             // stands for a second call on the same variable. It is reported as
                             // information and not as an error.
                             TlvNode *list = nullptr;
                             FreeList(&list);
                             return 0;
                         },
                         0, "List is NULL.", TAVO_LOG_INFO}),
    tavo::test::RowName());

// A record as a host might link it by hand: the layout is interface, and the
// copying getter must not hand out an empty value.
TEST(GetDataAndLenFromTlv, RefusesRecordWithoutValue) {
    List list;
    // A writable array, because the record holds a pointer to it. Its size of 5 counts the
    // terminating zero, which is part of a stored name's length.
    char name[] = "bare";
    TlvNode bare{sizeof name, name, 0, nullptr, nullptr};
    // The record and its name live on the stack and are merely borrowed by the list, so they must
    // be unlinked before the list is destroyed.
    list.head->next = &bare;
    unsigned char *value = nullptr;
    uint32_t len = 0;
    LogCapture log;
    // The checks from here to the unlinking must stay non-fatal. An ASSERT would return early, and
    // the destructor would then pass stack memory to FreeList.
    EXPECT_EQ(GetDataAndLenFromTlv(&value, &len, "bare", list.head), TAVO_ERR_NOT_FOUND);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Data value is NULL."});
    EXPECT_EQ(value, nullptr);
    // Unlinks the stack record, so that the destructor frees just the head.
    list.head->next = nullptr;
}

// ---------------------------------------------------------------- kinds and widths

// Each setter stores exactly the bytes of its kind.
struct StoredWidthCase {
    const char *label;
    // Must store under the name "v", since the test reads that name back.
    std::function<int(TlvNode *)> set;
    std::string bytes;
};

class TypedSetter : public ::testing::TestWithParam<StoredWidthCase> {};

TEST_P(TypedSetter, StoresTheVariablesBytes) {
    List list;
    ASSERT_EQ(GetParam().set(list.head), TAVO_OK);
    EXPECT_EQ(StoredBytes(list.head, "v"), GetParam().bytes);
}

// Gives a value's bytes in the machine's own order. Expected and stored bytes are built the same
// way, so the tables need no assumption about byte order. T must be a plain type whose bytes can
// be read directly.
template <typename T>
std::string BytesOf(T v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Values such as 0x01020304 have a different byte in each position, so a truncated or reordered
// copy would show. Long is checked as eight bytes through int64_t, whatever the width of the
// platform's own long.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TypedSetter,
    ::testing::Values(
        StoredWidthCase{"Char", [](TlvNode *l) { return SetChar2Tlv('A', "v", l); }, "A"},
        StoredWidthCase{"Short", [](TlvNode *l) { return SetShort2Tlv(-2, "v", l); },
                        BytesOf<short>(-2)},
        StoredWidthCase{"Int", [](TlvNode *l) { return SetInt2Tlv(0x01020304, "v", l); },
                        BytesOf<int>(0x01020304)},
        StoredWidthCase{
            "Long", [](TlvNode *l) { return SetLong2Tlv(INT64_C(-0x0102030405060708), "v", l); },
            BytesOf<int64_t>(INT64_C(-0x0102030405060708))},
        StoredWidthCase{"Float", [](TlvNode *l) { return SetFloat2Tlv(1.5f, "v", l); },
                        BytesOf<float>(1.5f)},
        StoredWidthCase{"Double", [](TlvNode *l) { return SetDouble2Tlv(-0.1, "v", l); },
                        BytesOf<double>(-0.1)}),
    tavo::test::RowName());

// A getter reads any stored value up to its width; a wider one is refused and
// leaves the variable as it was, a narrower one fills only the lowest bytes.
struct WidthCase {
    const char *label;
    std::string stored;
    std::function<int(const TlvNode *, std::string *out)> get;  // out: the variable's bytes
    int rc;
    std::string expected;
};

class TypedGetter : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TypedGetter, ReadsUpToItsWidth) {
    const WidthCase &c = GetParam();
    List list;
    // The raw setter can store lengths that match no typed setter, such as 3, 5 or 9 bytes, which
    // lets the rows go just past a getter's width.
    ASSERT_EQ(SetData2Tlv(c.stored.data(), static_cast<uint32_t>(c.stored.size()), "v", list.head),
              TAVO_OK);
    std::string out;
    LogCapture log;
    EXPECT_EQ(c.get(list.head, &out), c.rc);
    // Checked on failure too, where the expected bytes are the untouched prefill.
    EXPECT_EQ(out, c.expected);
    if (c.rc == TAVO_OK) {
        EXPECT_TRUE(log.lines().empty());
    } else {
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Failed to copy the v value."});
    }
}

// Runs getter on a variable prefilled with 0xEE bytes and reports its bytes.
template <typename T, int (*Getter)(T *, const char *, const TlvNode *)>
int Read(const TlvNode *list, std::string *out) {
    T value;
    // The prefill makes each byte the getter did not write visible. Reading the one-byte "A" into
    // an int gives 41 EE EE EE, while a refused read gives EE EE EE EE.
    memset(&value, 0xEE, sizeof value);
    int rc = Getter(&value, "v", list);
    *out = BytesOf(value);
    return rc;
}

// Each pad is named after its byte count. A successful narrow read uses the variable's width less
// the stored length, as with "pq" in an int64_t: 2 + 6 = 8. A refused read uses the full width.
const std::string kPad1(1, '\xEE');
const std::string kPad2(2, '\xEE');
const std::string kPad3(3, '\xEE');
const std::string kPad4(4, '\xEE');
const std::string kPad6(6, '\xEE');
const std::string kPad7(7, '\xEE');
const std::string kPad8(8, '\xEE');

// Width alone decides, not the number held: 65 stored as an int is refused by the char getter
// although it would fit. Nothing is converted either, so an int of -1 reads as 4294967295 through
// the unsigned getter, and a float getter refuses a stored double.
INSTANTIATE_TEST_SUITE_P(
    Widths, TypedGetter,
    ::testing::Values(
        WidthCase{"CharFromChar", "A", Read<char, GetCharFromTlv>, TAVO_OK, "A"},
        WidthCase{"CharFromInt", BytesOf<int>(65), Read<char, GetCharFromTlv>, TAVO_ERR_MEMCPY,
                  kPad1},
        WidthCase{"ShortFromShort", BytesOf<short>(-300), Read<short, GetShortFromTlv>, TAVO_OK,
                  BytesOf<short>(-300)},
        WidthCase{"ShortFromThreeBytes", "abc", Read<short, GetShortFromTlv>, TAVO_ERR_MEMCPY,
                  kPad2},
        WidthCase{"IntFromChar", "A", Read<int, GetIntFromTlv>, TAVO_OK, "A" + kPad3},
        WidthCase{"IntFromShort", "xy", Read<int, GetIntFromTlv>, TAVO_OK, "xy" + kPad2},
        WidthCase{"IntFromLong", BytesOf<int64_t>(1), Read<int, GetIntFromTlv>, TAVO_ERR_MEMCPY,
                  kPad4},
        WidthCase{"Uint32FromInt", BytesOf<int>(-1), Read<uint32_t, GetUint32FromTlv>, TAVO_OK,
                  BytesOf<uint32_t>(4294967295u)},
        WidthCase{"Uint32FromFiveBytes", "abcde", Read<uint32_t, GetUint32FromTlv>, TAVO_ERR_MEMCPY,
                  kPad4},
        WidthCase{"LongFromLong", BytesOf<int64_t>(INT64_MIN), Read<int64_t, GetLongFromTlv>,
                  TAVO_OK, BytesOf<int64_t>(INT64_MIN)},
        WidthCase{"LongFromShort", "pq", Read<int64_t, GetLongFromTlv>, TAVO_OK, "pq" + kPad6},
        WidthCase{"LongFromNineBytes", "123456789", Read<int64_t, GetLongFromTlv>, TAVO_ERR_MEMCPY,
                  kPad8},
        WidthCase{"FloatFromFloat", BytesOf<float>(3.25f), Read<float, GetFloatFromTlv>, TAVO_OK,
                  BytesOf<float>(3.25f)},
        WidthCase{"FloatFromDouble", BytesOf<double>(3.25), Read<float, GetFloatFromTlv>,
                  TAVO_ERR_MEMCPY, kPad4},
        WidthCase{"DoubleFromDouble", BytesOf<double>(-2.5e300), Read<double, GetDoubleFromTlv>,
                  TAVO_OK, BytesOf<double>(-2.5e300)},
        WidthCase{"DoubleFromChar", "z", Read<double, GetDoubleFromTlv>, TAVO_OK, "z" + kPad7}),
    tavo::test::RowName());

TEST(TypedGetter, CharStoredReadsAsItsCodeIntoZeroedInt) {
    List list;
    ASSERT_EQ(SetChar2Tlv('A', "c", list.head), TAVO_OK);
    // The zero matters, because the getter writes a single byte and leaves the other three. On a
    // little-endian machine the result is then 65; an uninitialized variable would keep stray
    // upper bytes.
    int value = 0;
    ASSERT_EQ(GetIntFromTlv(&value, "c", list.head), TAVO_OK);
    EXPECT_EQ(value, 'A');
}

// ---------------------------------------------------------------- list shape and ownership

TEST(SetData2Tlv, NewestRecordStandsFirst) {
    List list;
    ASSERT_EQ(SetChar2Tlv('1', "r1", list.head), TAVO_OK);
    ASSERT_EQ(SetChar2Tlv('2', "r2", list.head), TAVO_OK);
    ASSERT_EQ(SetChar2Tlv('3', "r3", list.head), TAVO_OK);
    using R = std::pair<std::string, std::string>;
    // New records are linked directly behind the head, so walking the list gives them in reverse
    // order of insertion.
    EXPECT_EQ(Records(list.head),
              (std::vector<R>{{Stored("r3"), "3"}, {Stored("r2"), "2"}, {Stored("r1"), "1"}}));
    // The head carries nothing of its own.
    EXPECT_EQ(list.head->nameLen, 0u);
    EXPECT_EQ(list.head->name, nullptr);
    EXPECT_EQ(list.head->valueLen, 0u);
    EXPECT_EQ(list.head->value, nullptr);
}

TEST(SetData2Tlv, RepeatedNameKeepsTheFirstValue) {
    List list;
    ASSERT_EQ(SetInt2Tlv(1, "id", list.head), TAVO_OK);
    LogCapture log;
    // The second value differs in size and content, which shows that the name alone makes a record
    // a repeat. The length of 12 leaves out the terminator.
    EXPECT_EQ(SetData2Tlv("longer value", 12, "id", list.head), TAVO_ERR_REPEATED);
    int value = 0;
    EXPECT_EQ(GetIntFromTlv(&value, "id", list.head), TAVO_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Records(list.head).size(), 1u);
}

// Lengths are compared before bytes; that must not let a prefix, an
// extension or another case pass for the name.
TEST(SetData2Tlv, NamesDifferingInCaseOrLengthAreDistinct) {
    List list;
    // The set holds prefixes (k, ke), an extension (keyy) and changes of case, all around "key".
    const char *names[] = {"key", "KEY", "Key", "ke", "keyy", "k"};
    for (const char *name : names) {
        // Each name also serves as its own value, so the read-back below reveals at once if a
        // lookup stopped at the wrong record.
        ASSERT_EQ(SetData2Tlv(name, static_cast<uint32_t>(strlen(name)), name, list.head), TAVO_OK)
            << name;
    }
    for (const char *name : names) {
        EXPECT_EQ(StoredBytes(list.head, name), name);
    }
    LogCapture log;
    // "ky" has the length of the stored "ke" and the same first letter, so the length comparison
    // cannot rule it out and the last byte has to.
    EXPECT_EQ(StoredBytes(list.head, "ky"), "<missing>");
    EXPECT_EQ(log.texts(), std::vector<std::string>{"The data (ky) is not exist in this list"});
}

// Names are compared several bytes at a time; a difference at any position of
// a name of any length must still tell two names apart.
TEST(SetData2Tlv, NamesDifferingInOneByteAreDistinct) {
    // Lengths 1 to 40 with every position in each make 820 pairs, which cover differences in full
    // blocks as well as in a shorter remainder at the end of a name.
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t pos = 0; pos < length; ++pos) {
            // A fresh list for each pair is needed, since the same base name returns for every
            // position and would otherwise be refused as repeated.
            List list;
            std::string name(length, 'a');
            for (size_t i = 0; i < length; ++i) {
                // The alphabet repeats after 26 letters, so neighbouring bytes differ and a
                // comparison at a shifted offset would not match by chance.
                name[i] = static_cast<char>('a' + i % 26);
            }
            std::string other = name;
            // '#' is not among the letters used, so the two names are sure to differ here. For
            // length 5 and position 2 they are "abcde" and "ab#de".
            other[pos] = '#';
            ASSERT_EQ(SetChar2Tlv('1', name.c_str(), list.head), TAVO_OK);
            ASSERT_EQ(SetChar2Tlv('2', other.c_str(), list.head), TAVO_OK)
                << "length " << length << " pos " << pos;
            char value = 0;
            // The other name was added later and stands first, so getting '1' means the search
            // compared it, rejected it and went on to the older record.
            ASSERT_EQ(GetCharFromTlv(&value, name.c_str(), list.head), TAVO_OK);
            EXPECT_EQ(value, '1') << "length " << length << " pos " << pos;
        }
    }
}

TEST(SetData2Tlv, StoresACopyOfTheCallersBytes) {
    List list;
    char source[] = "original";
    ASSERT_EQ(SetData2Tlv(source, sizeof source, "s", list.head), TAVO_OK);
    // Overwriting the source after the call would show through if the list had kept the caller's
    // pointer.
    memset(source, 'X', sizeof source);
    // sizeof is 9 here, so the expected string includes the terminator that was stored with the
    // text.
    EXPECT_EQ(StoredBytes(list.head, "s"), std::string("original", sizeof source));
}

TEST(GetDataAndLenFromTlv, HandsOutAnIndependentCopy) {
    List list;
    // Zeros at the start and end would expose any step that treats the value as a C string.
    const unsigned char stored[] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(SetData2Tlv(stored, sizeof stored, "bin", list.head), TAVO_OK);
    unsigned char *first = nullptr;
    unsigned char *second = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(GetDataAndLenFromTlv(&first, &len, "bin", list.head), TAVO_OK);
    ASSERT_EQ(GetDataAndLenFromTlv(&second, &len, "bin", list.head), TAVO_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(len, sizeof stored);
    // Changing one copy must not show in the other, which rules out a shared buffer beyond the
    // address check above.
    first[0] = 0x77;
    EXPECT_EQ(second[0], 0);
    // The copy outlives the list.
    FreeList(&list.head);
    // Compared after the list is gone, so the copy cannot depend on the record's own storage.
    EXPECT_EQ(memcmp(second, stored, sizeof stored), 0);
    free(first);
    free(second);
}

TEST(FreeList, ReleasesEveryBlockAndNullsThePointer) {
    // Stands before the list is created, so that the base node is counted too. The list is a plain
    // pointer here because it has to be freed inside the test, before the final count.
    HeapLedger heap;
    TlvNode *list = InitTlvBaseList();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(SetInt2Tlv(i, std::to_string(i).c_str(), list), TAVO_OK);
    }
    // One block for the base node and three for each record: the node, its name and its value.
    // Five records make 16. A change in how records are allocated must change this number.
    EXPECT_EQ(heap.live(), 1 + 5 * 3);
    LogCapture log;
    FreeList(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(heap.live(), 0);
    // An ordinary release is silent, unlike the calls on null pointers, which log a message.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tavo::test
