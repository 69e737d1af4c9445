// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>

#include "secure/securec.h"
#include "support/named_row.h"

namespace {

using tavo::test::PrintTo;

// The destination sits inside a larger buffer filled with a guard byte, so a
// write past destMax or a stray partial copy shows in the bytes around it.
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kArena = 64;
constexpr size_t kOffset = 8;

struct Arena {
    std::array<unsigned char, kArena> bytes;
    Arena() { bytes.fill(kGuard); }
    unsigned char *dest() { return bytes.data() + kOffset; }
    // Every byte outside [kOffset, kOffset + from) still holds the guard.
    bool GuardIntactFrom(size_t from) const {
        for (size_t i = 0; i < kArena; ++i) {
            if ((i < kOffset || i >= kOffset + from) && bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
};

const char kSource[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 characters

// ---------------------------------------------------------------- memcpy_s

struct MemcpyCase {
    const char *name;
    size_t destMax;
    size_t count;
    bool nullDest;
    bool nullSrc;
    bool ok;
};

class MemcpyS : public ::testing::TestWithParam<MemcpyCase> {};

TEST_P(MemcpyS, CopiesExactlyCountBytesOrNothing) {
    const MemcpyCase &c = GetParam();
    Arena arena;
    void *dest = c.nullDest ? nullptr : arena.dest();
    const void *src = c.nullSrc ? nullptr : kSource;
    int rc = memcpy_s(dest, c.destMax, src, c.count);
    if (c.ok) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(memcmp(arena.dest(), kSource, c.count), 0);
        // No NUL or anything else is added behind the copied bytes.
        EXPECT_TRUE(arena.GuardIntactFrom(c.count));
    } else {
        EXPECT_NE(rc, 0);
        // A refused copy leaves no part of src in dest.
        EXPECT_TRUE(arena.GuardIntactFrom(0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MemcpyS,
    ::testing::Values(
        MemcpyCase{"CountBelowCapacity", 16, 5, false, false, true},
        MemcpyCase{"CountEqualsCapacity", 16, 16, false, false, true},
        MemcpyCase{"CountZero", 16, 0, false, false, true},
        MemcpyCase{"CountZeroNoCapacity", 0, 0, false, false, true},
        MemcpyCase{"CountOneAboveCapacity", 16, 17, false, false, false},
        MemcpyCase{"CountFarAboveCapacity", 4, 36, false, false, false},
        MemcpyCase{"NoCapacity", 0, 1, false, false, false},
        MemcpyCase{"NullDest", 16, 5, true, false, false},
        MemcpyCase{"NullSrc", 16, 5, false, true, false},
        MemcpyCase{"NegativeCapacityWidened", static_cast<size_t>(-1), 5, false, false, false},
        MemcpyCase{"NegativeIntCapacityWidened", static_cast<size_t>(static_cast<int>(-16)), 5,
                   false, false, false}),
    tavo::test::RowName());

TEST(MemcpyS, OverlappingRangesCopyAsIfThroughATemporary) {
    char text[] = "abcdefgh";
    ASSERT_EQ(memcpy_s(text + 2, sizeof text - 2, text, 5), 0);
    EXPECT_STREQ(text, "ababcdeh");
    char back[] = "abcdefgh";
    ASSERT_EQ(memcpy_s(back, sizeof back, back + 3, 5), 0);
    EXPECT_STREQ(back, "defghfgh");
}

// Short copies are done in registers, by size class; every count through
// those classes and past them, in place, disjoint and overlapping either way,
// must give what memmove gives and touch no other byte.
TEST(MemcpyS, EveryShortCountMovesLikeMemmove) {
    constexpr size_t kSrc = 40;
    for (size_t count = 1; count <= 24; ++count) {
        for (int shift : {-9, -3, -1, 0, 1, 3, 9, 30}) {
            std::array<unsigned char, 128> got;
            for (size_t i = 0; i < got.size(); ++i) {
                got[i] = static_cast<unsigned char>(i * 7 + 1);
            }
            std::array<unsigned char, 128> want = got;
            const size_t dst = kSrc + shift;
            ASSERT_EQ(memcpy_s(got.data() + dst, count, got.data() + kSrc, count), 0);
            memmove(want.data() + dst, want.data() + kSrc, count);
            EXPECT_EQ(got, want) << "count " << count << " shift " << shift;
        }
    }
}

// ---------------------------------------------------------------- memset_s

struct MemsetCase {
    const char *name;
    size_t destMax;
    size_t count;
    bool ok;
    size_t setBytes;  // how many bytes of dest end up holding the value
};

class MemsetS : public ::testing::TestWithParam<MemsetCase> {};

TEST_P(MemsetS, NeverWritesPastCapacity) {
    const MemsetCase &c = GetParam();
    Arena arena;
    int rc = memset_s(arena.dest(), c.destMax, 0, c.count);
    EXPECT_EQ(rc == 0, c.ok) << rc;
    for (size_t i = 0; i < c.setBytes; ++i) {
        EXPECT_EQ(arena.dest()[i], 0) << "byte " << i;
    }
    EXPECT_TRUE(arena.GuardIntactFrom(c.setBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MemsetS,
    ::testing::Values(MemsetCase{"WholeBuffer", 16, 16, true, 16},
                      MemsetCase{"LeadingPart", 16, 3, true, 3},
                      MemsetCase{"CountZero", 16, 0, true, 0},
                      // Too many bytes asked for: clears the buffer and stops at its end.
                      MemsetCase{"CountAboveCapacity", 16, 40, false, 16}),
    tavo::test::RowName());

TEST(MemsetS, RefusesBadDestinations) {
    EXPECT_NE(memset_s(nullptr, 16, 0, 16), 0);
    Arena arena;
    EXPECT_NE(memset_s(arena.dest(), static_cast<size_t>(-1), 0, 4), 0);
    EXPECT_TRUE(arena.GuardIntactFrom(0));
}

// ---------------------------------------------------------------- strncpy_s

struct StrncpyCase {
    const char *name;
    size_t destMax;
    const char *src;  // nullptr: pass a null src
    size_t count;
    bool nullDest;
    const char *expect;  // nullptr: the copy must fail
};

class StrncpyS : public ::testing::TestWithParam<StrncpyCase> {};

TEST_P(StrncpyS, StoresTextAndNulOrFails) {
    const StrncpyCase &c = GetParam();
    Arena arena;
    char *dest = c.nullDest ? nullptr : reinterpret_cast<char *>(arena.dest());
    int rc = strncpy_s(dest, c.destMax, c.src, c.count);
    if (c.expect != nullptr) {
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(reinterpret_cast<char *>(arena.dest()), c.expect);
        EXPECT_TRUE(arena.GuardIntactFrom(strlen(c.expect) + 1));
    } else {
        EXPECT_NE(rc, 0);
        // Whatever a refused copy does to dest, it writes nothing past destMax
        // and leaves no cut-short copy of src behind.
        size_t limit = c.destMax < kArena - kOffset ? c.destMax : 0;
        EXPECT_TRUE(arena.GuardIntactFrom(limit));
        if (c.src != nullptr && !c.nullDest && arena.dest()[0] != kGuard) {
            EXPECT_NE(arena.dest()[0], static_cast<unsigned char>(c.src[0]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, StrncpyS,
    ::testing::Values(StrncpyCase{"ShortText", 16, "hello", 5, false, "hello"},
                      StrncpyCase{"CountBeyondText", 16, "hello", 100, false, "hello"},
                      StrncpyCase{"CountCutsText", 16, "hello", 3, false, "hel"},
                      StrncpyCase{"CountZeroStoresEmpty", 16, "hello", 0, false, ""},
                      StrncpyCase{"EmptyText", 16, "", 10, false, ""},
                      StrncpyCase{"TextOneShorterThanCapacity", 6, "hello", 5, false, "hello"},
                      StrncpyCase{"TextAsLongAsCapacity", 5, "hello", 5, false, nullptr},
                      StrncpyCase{"TextLongerThanCapacity", 4, "hello", 100, false, nullptr},
                      StrncpyCase{"LongTextCutToFit", 4, "hello", 3, false, "hel"},
                      StrncpyCase{"CapacityOneStoresOnlyEmpty", 1, "hello", 0, false, ""},
                      StrncpyCase{"CapacityOneRefusesText", 1, "h", 1, false, nullptr},
                      StrncpyCase{"CapacityZero", 0, "hello", 0, false, nullptr},
                      StrncpyCase{"NegativeCapacityWidened",
                                  static_cast<size_t>(static_cast<int>(-1)), "hi", 2, false,
                                  nullptr},
                      StrncpyCase{"NullDest", 16, "hello", 5, true, nullptr},
                      StrncpyCase{"NullSrc", 16, nullptr, 5, false, nullptr}),
    tavo::test::RowName());

// Count bounds the read as well: the source need not be NUL-terminated within
// the bytes that are copied (under AddressSanitizer a read past them fails).
TEST(StrncpyS, ReadsNoMoreThanCountFromSource) {
    char *src = static_cast<char *>(malloc(3));
    ASSERT_NE(src, nullptr);
    memcpy(src, "abc", 3);
    char dest[8];
    EXPECT_EQ(strncpy_s(dest, sizeof dest, src, 3), 0);
    EXPECT_STREQ(dest, "abc");
    free(src);
}

}  // namespace
