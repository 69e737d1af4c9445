// SPDX-License-Identifier: MIT
// tavo::List: who frees what, values set and read by type, names taken from
// views, and the width check the C getters leave out.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault.h"
#include "tavo.hpp"
#include "tlv/tlv_fixture.h"

namespace tavo::test {
namespace {

// The bytes the C interface holds for a name.
std::string Raw(const tavo::List &list, const char *name) {
    // Goes through the C getter, so tests see the stored bytes without the C++ getters' width
    // check or NUL handling. The getter hands back an allocated copy that is freed here, and
    // building the string with its size keeps NULs inside the value.
    unsigned char *value = nullptr;
    uint32_t size = 0;
    if (GetDataAndLenFromTlv(&value, &size, name, list.get()) != TAVO_OK) {
        return "<missing>";
    }
    std::string bytes(reinterpret_cast<char *>(value), size);
    std::free(value);
    return bytes;
}

// The object representation in host byte order, which is what the setters are expected to store.
// The size is given explicitly because numbers often contain zero bytes.
template <typename T>
std::string BytesOf(T value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// ---------------------------------------------------------------- ownership

TEST(CxxList, FreesItsListWithFreeListOnce) {
    // The ledger has to exist before the list, or the head would be missing from the count of four
    // and the zero at the end would not cover it.
    HeapLedger heap;
    {
        tavo::List list;
        ASSERT_TRUE(list);
        ASSERT_TRUE(list.Set("id", 7));
        EXPECT_EQ(heap.live(), 4);  // head, node, name, value
    }
    EXPECT_EQ(heap.live(), 0);
}

// The live count tells a move from a copy or a leak. Two lists of one record each make eight
// blocks; after the move assignment frees the one third held, four are left, and reading "a" but
// not "b" shows which list survived.
TEST(CxxList, MovesLeaveOneOwner) {
    HeapLedger heap;
    tavo::List first;
    ASSERT_TRUE(first.Set("a", 1));
    tavo::List second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is interface
    EXPECT_EQ(second.Get<int>("a").value(), 1);

    tavo::List third;
    ASSERT_TRUE(third.Set("b", 2));
    third = std::move(second);  // the list third held is freed here
    EXPECT_EQ(heap.live(), 4);
    EXPECT_EQ(third.Get<int>("a").value(), 1);
    EXPECT_EQ(third.Get<int>("b").code(), TAVO_ERR_NOT_FOUND);
}

// A released list outlives the List object, with its four blocks still live, and wrapping the raw
// pointer in a new List hands the duty to free them to that object.
TEST(CxxList, ReleasedAndAdoptedListsChangeHands) {
    HeapLedger heap;
    TlvNode *raw = nullptr;
    {
        tavo::List list;
        ASSERT_TRUE(list.Set("a", 1));
        raw = list.release();
        EXPECT_FALSE(list);
    }
    EXPECT_EQ(heap.live(), 4);
    {
        tavo::List adopted(raw);
        EXPECT_EQ(adopted.Get<int>("a").value(), 1);
    }
    EXPECT_EQ(heap.live(), 0);
}

TEST(CxxList, WithoutMemoryHoldsNothingAndRefusesLikeANullList) {
    HeapLedger heap(1);
    tavo::List list;
    EXPECT_FALSE(list);
    // Lifts the allocation failure set by the ledger, so the refusals below come from the absent
    // head and not from a second failed allocation.
    ClearFaults();
    LogCapture log;
    EXPECT_EQ(list.Set("a", 1).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.Get<int>("a").code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.Serialize(1).code(), TAVO_ERR_INVALID);
    // Asking whether a list without a head is empty logs nothing, which is why three sentences are
    // expected for Set, Get and Serialize and no fourth.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"List is NULL.", "List is NULL.", "List is NULL."}));
}

// ---------------------------------------------------------------- scalars

// Each type stores the host bytes of its value at its own width, and the C
// getter of its kind reads it back; the C++ getter returns it unchanged.
template <typename T>
class CxxScalar : public ::testing::Test {};

// The values are chosen to compare exactly: -2.75 has an exact binary form in float and double.
// For a four-byte int the shift gives 0x7E00005A; the top byte stays below 0x80, so the sign bit
// is clear, and the different low byte would reveal swapped bytes.
template <typename T>
T Sample() {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(-2.75);
    } else if constexpr (std::is_same_v<T, char>) {
        return 'z';
    } else {
        // The top byte set, so that a value cut to fewer bytes would show.
        return static_cast<T>(T(0x7E) << (8 * (sizeof(T) - 1))) | T(0x5A);
    }
}

using ScalarTypes = ::testing::Types<char, short, int, unsigned, long, long long, float, double>;
// long and long long are both listed because they are distinct types even on platforms where they
// have the same width, so each needs its own working Set and Get.
TYPED_TEST_SUITE(CxxScalar, ScalarTypes);

// The raw bytes are checked before the typed read, because a setter and a getter that were wrong
// in the same way would still agree with each other.
TYPED_TEST(CxxScalar, StoresTheHostBytesAtItsWidth) {
    tavo::List list;
    const TypeParam value = Sample<TypeParam>();
    ASSERT_TRUE(list.Set("v", value));
    EXPECT_EQ(Raw(list, "v"), BytesOf(value));
    tavo::Expected<TypeParam> read = list.Get<TypeParam>("v");
    ASSERT_TRUE(read) << read.result().text();
    EXPECT_EQ(*read, value);
}

// Set by the C functions and read by the C++ getters, the values show that signedness is not
// stored: the four 0xFF bytes of -1 read as 4294967295 when asked for as unsigned and as -1 when
// asked for as int.
TEST(CxxScalar, ReadsWhatTheCSettersStored) {
    tavo::List list;
    ASSERT_EQ(SetInt2Tlv(-1, "i", list.get()), TAVO_OK);
    ASSERT_EQ(SetLong2Tlv(INT64_MIN, "l", list.get()), TAVO_OK);
    ASSERT_EQ(SetChar2Tlv('q', "c", list.get()), TAVO_OK);
    EXPECT_EQ(list.Get<unsigned>("i").value(), 4294967295u);
    EXPECT_EQ(list.Get<int>("i").value(), -1);
    EXPECT_EQ(list.Get<long long>("l").value(), INT64_MIN);
    EXPECT_EQ(list.Get<char>("c").value(), 'q');
}

// A value stored at another width than the type's is refused, narrower or
// wider, with the code and sentence the C getters give a wider one. Only the
// width counts: a stored value carries no type.
struct WidthCase {
    // The type to read is a template argument, which a table of run-time cases cannot hold, so
    // each case carries a pointer to an instance of Reads for its type.
    const char *name;
    std::string stored;
    bool (*read)(const tavo::List &);  // true when the getter accepted
    bool accepted;
};

template <typename T>
bool Reads(const tavo::List &list) {
    return list.Get<T>("v").ok();
}

void PrintTo(const WidthCase &c, std::ostream *os) {
    *os << c.name;
}

class CxxWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CxxWidth, RefusesAnotherWidthWhateverTheKind) {
    const WidthCase &c = GetParam();
    tavo::List list;
    // SetBytes adds no NUL, so the length of the text is the stored width: "abcd" is four bytes,
    // refused for short and double but accepted for float.
    ASSERT_TRUE(list.SetBytes("v", c.stored));
    // Capture starts after the store, so the single line expected on refusal can come from nothing
    // but the getter.
    LogCapture log;
    EXPECT_EQ(c.read(list), c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(log.lines().empty());
    } else {
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, "Failed to copy the v value.");
        EXPECT_EQ(log.lines()[0].level, TAVO_LOG_ERROR);
    }
}

// Refusals cover both directions, such as two bytes for an eight-byte type and four for a two-byte
// one, plus three bytes, which no scalar here has. DoubleIntoLong relies on long being eight bytes
// wide; on a platform with a four-byte long the getter would refuse it.
INSTANTIATE_TEST_SUITE_P(
    Getters, CxxWidth,
    ::testing::Values(WidthCase{"CharIntoInt", "x", Reads<int>, false},
                      WidthCase{"ShortIntoLong", "ab", Reads<long long>, false},
                      WidthCase{"IntIntoShort", "abcd", Reads<short>, false},
                      WidthCase{"IntIntoDouble", "abcd", Reads<double>, false},
                      WidthCase{"ThreeBytesIntoUnsigned", "abc", Reads<unsigned>, false},
                      WidthCase{"DoubleIntoFloat", "abcdefgh", Reads<float>, false},
                      WidthCase{"IntIntoFloat", "abcd", Reads<float>, true},
                      WidthCase{"DoubleIntoLong", "abcdefgh", Reads<long>, true},
                      WidthCase{"OneByteIntoChar", "x", Reads<char>, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The order matters: before the first Set a lookup fails as TAVO_ERR_INVALID because the list has
// no records, and only afterwards can a name be merely not found. "ID" misses "id", so names are
// case-sensitive.
TEST(CxxScalar, CodesOfTheCGettersPassThrough) {
    tavo::List list;
    LogCapture log;
    EXPECT_EQ(list.Get<int>("id").code(), TAVO_ERR_INVALID);  // empty list
    ASSERT_TRUE(list.Set("id", 7));
    EXPECT_EQ(list.Get<int>("ID").code(), TAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list.Get<int>("").code(), TAVO_ERR_INVALID);
    // Set does not overwrite. The second value is refused and 7 stays in place; the call is
    // repeated for its text, which is why "Data repeated." is logged twice.
    EXPECT_EQ(list.Set("id", 8), tavo::Result(TAVO_ERR_REPEATED));
    EXPECT_STREQ(list.Set("id", 8).text(), "a value of that name already exists");
    EXPECT_EQ(list.Get<int>("id").value(), 7);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"List is NULL.", "The data (ID) is not exist in this list",
                                        "The length of name is invalid.", "Data repeated.",
                                        "Data repeated."}));
}

// value() ends the process when there is no value, so callers must test the Expected or use
// value_or first. GoogleTest runs the statement in a child process, and the empty pattern accepts
// whatever it prints.
TEST(CxxScalarDeath, ReadingTheValueOfAFailureAborts) {
    tavo::List list;
    EXPECT_DEATH((void)list.Get<int>("missing").value(), "");
}

// ---------------------------------------------------------------- names

// A name given as a view is copied with its NUL; one the C rule would refuse
// stays refused, and none turns into another name that exists.
struct NameCase {
    // A code of 0 marks a view that must find its record. The given views do not own their text,
    // so it has to outlive the cases: kNames and the string literals last for the whole program.
    const char *name;
    std::string_view given;
    int code;
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

// "id", then 128 characters of 'n', then "ab": views into it end anywhere.
const std::string kNames = "id" + std::string(128, 'n') + "ab";

class CxxNames : public ::testing::TestWithParam<NameCase> {};

// The three stored names are traps for wrong handling. Reading past a view of "id" up to the NUL
// would give a name of 132 characters; cutting 129 characters down to 128 would find the value 2;
// stopping at the NUL in "ab\0c" would find 3.
TEST_P(CxxNames, ViewsNameWhatTheySeeAndNoMore) {
    tavo::List list;
    ASSERT_TRUE(list.Set("id", 1));
    ASSERT_TRUE(list.Set(std::string(128, 'n'), 2));
    ASSERT_TRUE(list.Set("ab", 3));
    LogCapture log;
    EXPECT_EQ(list.Get<int>(GetParam().given).code(), GetParam().code);
}

// The substr(2, 129) case is the 128 n's and the following 'a', one past the longest name. A NUL
// counts as part of a view even in last place, so "ab" with its NUL included is refused and does
// not match "ab".
INSTANTIATE_TEST_SUITE_P(
    Views, CxxNames,
    ::testing::Values(NameCase{"PrefixOfALongerText", std::string_view(kNames).substr(0, 2), 0},
                      NameCase{"LongestName", std::string_view(kNames).substr(2, 128), 0},
                      NameCase{"OneCharacterTooLong", std::string_view(kNames).substr(2, 129),
                               TAVO_ERR_INVALID},
                      NameCase{"FarTooLong", std::string_view(kNames), TAVO_ERR_INVALID},
                      NameCase{"Empty", std::string_view(kNames).substr(0, 0), TAVO_ERR_INVALID},
                      NameCase{"EmptyWithoutAPointer", std::string_view(), TAVO_ERR_INVALID},
                      NameCase{"NulInside", std::string_view("ab\0c", 4), TAVO_ERR_INVALID},
                      NameCase{"NulAtTheEnd", std::string_view("ab\0", 3), TAVO_ERR_INVALID}),
    [](const auto &info) { return std::string(info.param.name); });

// A std::string brings its size, so the NUL inside is noticed and refused, not taken as the end of
// the name. A null pointer gets its own sentence in the log, although the code is the same as for
// a bad length.
TEST(CxxNames, StringsWithANulAndNullPointersAreRefused) {
    tavo::List list;
    ASSERT_TRUE(list.Set("ab", 3));
    LogCapture log;
    EXPECT_EQ(list.Get<int>(std::string("ab\0c", 4)).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.Get<int>(static_cast<const char *>(nullptr)).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.Get<int>(std::string("ab")).value(), 3);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"The length of name is invalid.", "Data name is NULL."}));
}

// ---------------------------------------------------------------- text and bytes

TEST(CxxText, IsStoredWithItsNulAsCHostsStoreIt) {
    // The added NUL means an empty text still has a value of one byte, which the rule against
    // zero-length values allows. GetString drops just that last byte: "a\0b" is stored in four
    // bytes and comes back as three.
    tavo::List list;
    ASSERT_TRUE(list.SetString("ifname", "eth0"));
    ASSERT_TRUE(list.SetString("empty", ""));
    ASSERT_TRUE(list.SetString("inner", std::string_view("a\0b", 3)));
    EXPECT_EQ(Raw(list, "ifname"), std::string("eth0\0", 5));
    EXPECT_EQ(Raw(list, "empty"), std::string(1, '\0'));
    EXPECT_EQ(list.GetString("ifname").value(), "eth0");
    EXPECT_EQ(list.GetString("empty").value(), "");
    EXPECT_EQ(list.GetString("inner").value(), std::string("a\0b", 3));
}

// The sizes 5 and 4 are with and without the NUL of "eth0". GetString wants the last stored byte
// to be a NUL, so "raw" is refused with TAVO_ERR_MEMCPY although the record exists; such a value
// has to be read with GetBytes.
TEST(CxxText, ReadsTextCHostsStoredAndRefusesBytesWithoutANul) {
    tavo::List list;
    ASSERT_EQ(SetData2Tlv("eth0", 5, "ifname", list.get()), TAVO_OK);
    ASSERT_EQ(SetData2Tlv("eth0", 4, "raw", list.get()), TAVO_OK);
    EXPECT_EQ(list.GetString("ifname").value(), "eth0");
    LogCapture log;
    EXPECT_EQ(list.GetString("raw").code(), TAVO_ERR_MEMCPY);
    EXPECT_EQ(list.GetString("none").code(), TAVO_ERR_NOT_FOUND);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Failed to copy the raw value.",
                                                     "The data (none) is not exist in this list"}));
}

TEST(CxxText, TooLongForAValueIsRefusedBeforeItIsCopied) {
    tavo::List list;
    // One character less than the limit, as the NUL takes the last byte: kMaxValueSize - 1
    // characters fill the value exactly, and one more would need kMaxValueSize + 1.
    const std::string longest(tavo::kMaxValueSize - 1, 't');
    EXPECT_TRUE(list.SetString("fits", longest));
    HeapLedger heap;
    LogCapture log;
    EXPECT_EQ(list.SetString("over", longest + "t").code(), TAVO_ERR_INVALID);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Value is null or valueLen is invalid."}));
}

TEST(CxxText, WithoutMemoryIsRefusedWithTheListUnchanged) {
    tavo::List list;
    // Set up after the list, so the head is already there and the failure hits the copy of the
    // text. The list then stays empty: no half-built record is linked in before the memory is
    // secured.
    HeapLedger heap(1);
    LogCapture log;
    EXPECT_EQ(list.SetString("t", "text").code(), TAVO_ERR_NOMEM);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Malloc value failed."}));
}

// Covers containers of unsigned char, std::byte and char, and a view into the middle of another
// buffer: starting at index 1 with length 2 it stores 1 and 2. The values contain zeros to show
// that sizes, not NULs, set the bounds.
TEST(CxxBytes, ComeFromAnyByteRangeAndBackAsAnOwnedCopy) {
    tavo::List list;
    const std::vector<unsigned char> vector = {0, 1, 2, 0xFF};
    const std::array<std::byte, 2> array = {std::byte{0xAB}, std::byte{0}};
    ASSERT_TRUE(list.SetBytes("vector", vector));
    ASSERT_TRUE(list.SetBytes("array", array));
    ASSERT_TRUE(list.SetBytes("string", std::string("x\0y", 3)));
    ASSERT_TRUE(list.SetBytes("pointer", tavo::ByteView(vector.data() + 1, 2)));
#if __cplusplus >= 202002L
    ASSERT_TRUE(list.SetBytes("span", std::span<const unsigned char>(vector).last(1)));
    EXPECT_EQ(Raw(list, "span"), "\xFF");
#endif
    EXPECT_EQ(Raw(list, "array"), std::string("\xAB\0", 2));
    EXPECT_EQ(Raw(list, "string"), std::string("x\0y", 3));
    EXPECT_EQ(Raw(list, "pointer"), std::string("\1\2", 2));

    HeapLedger heap;
    {
        tavo::Expected<tavo::Buffer> copy = list.GetBytes("vector");
        ASSERT_TRUE(copy);
        EXPECT_EQ(std::vector<unsigned char>(copy->begin(), copy->end()), vector);
        // Moving the Buffer out of the Expected transfers the block without copying it, so the
        // count stays at one and the end of the scope frees it once, through moved.
        tavo::Buffer moved = std::move(*copy);
        EXPECT_EQ(moved.size(), 4u);
        EXPECT_EQ(heap.live(), 1);
    }
    EXPECT_EQ(heap.live(), 0);
}

// A value needs at least one byte, whether the empty range comes from a container or is a view
// without a pointer. The final size check shows that the refused calls left no record behind.
TEST(CxxBytes, EmptyOrMissingValuesAreRefused) {
    tavo::List list;
    ASSERT_TRUE(list.Set("a", 1));
    LogCapture log;
    EXPECT_EQ(list.SetBytes("empty", std::vector<unsigned char>{}).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.SetBytes("empty", tavo::ByteView()).code(), TAVO_ERR_INVALID);
    EXPECT_EQ(list.GetBytes("none").code(), TAVO_ERR_NOT_FOUND);
    EXPECT_EQ(list.size(), 1u);
}

// ---------------------------------------------------------------- results

TEST(CxxResult, CarriesItsCodeAndTheHeadersText) {
    // A Result is true for success alone and compares with a plain code from either side. A code
    // the library does not know, such as 12345, still yields a printable text and not a null
    // pointer.
    const tavo::Result failure(TAVO_ERR_BAD_LENGTH);
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.code(), 58);
    EXPECT_STREQ(failure.text(), TavoResultText(58));
    EXPECT_TRUE(failure == TAVO_ERR_BAD_LENGTH && TAVO_ERR_BAD_LENGTH == failure);
    EXPECT_TRUE(failure != tavo::Result());
    EXPECT_STREQ(tavo::Result(12345).text(), "unknown result");
    // An Expected made from success names no failure: it cannot hold a value
    // and say it succeeded.
    tavo::Expected<int> odd{tavo::Result()};
    EXPECT_FALSE(odd);
    EXPECT_EQ(odd.code(), TAVO_ERR_INVALID);
    EXPECT_EQ(odd.value_or(5), 5);
    // A Result without arguments stands for success, and it is also what an Expected holding a
    // value reports.
    EXPECT_EQ(tavo::Expected<int>(3).result(), tavo::Result());
}

}  // namespace
}  // namespace tavo::test
