// SPDX-License-Identifier: MIT
// Fails the 1st, 2nd, ... allocation of each operation until it succeeds. Every
// failure must give its code and messages, leave the list as it was and the
// out-pointers null, and release whatever the call had taken.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/named_row.h"
#include "tavo.h"
#include "tlv_fixture.h"

namespace tavo::test {
namespace {

using Texts = std::vector<std::string>;

// What the operation works on, and what it hands out.
struct State {
    TlvNode *list = nullptr;
    TlvNode *made = nullptr;          // a list the call created
    unsigned char *buffer = nullptr;  // a block the call handed out
    uint32_t count = 0;

    State() {
        // These records are made before the test opens its first ledger, so they stay out of the
        // block counts.
        list = InitTlvBaseList();
        EXPECT_EQ(SetInt2Tlv(1, "one", list), TAVO_OK);
        EXPECT_EQ(SetData2Tlv("second value", 12, "two", list), TAVO_OK);
    }
    ~State() {
        FreeList(&list);
        if (made != nullptr) {
            FreeList(&made);
        }
        free(buffer);
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;
};

// What one failed allocation must produce: the return code, and the log texts from the innermost
// cause out to the last summary.
struct Failure {
    int rc;
    Texts messages;
};

struct AllocCase {
    const char *label;
    // Run again on the same State in each round, so a failed call has to leave it fit for the next
    // one.
    std::function<int(State &)> call;
    std::vector<Failure> failures;  // for the 1st, 2nd, ... allocation
    // Compared with the ledger's live count. A stored record, for example, is three blocks: node,
    // value and name.
    int blocksKept;                 // what a successful call leaves allocated
};

class AllocationFailure : public ::testing::TestWithParam<AllocCase> {};

// Raises nth by one each round. With three failures listed, rounds 1 to 3 fail one allocation
// each, and round 4 reaches no armed allocation, must succeed and ends the loop.
TEST_P(AllocationFailure, EachFailureIsCleanUntilTheCallSucceeds) {
    const AllocCase &c = GetParam();
    State state;
    const auto before = Records(state.list);
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        LogCapture log;
        int rc;
        int live;
        bool injected;
        {
            // The ledger lives only around the call, so its figures are copied out before the
            // block closes and the checks run after it.
            HeapLedger heap(static_cast<int>(nth));
            rc = c.call(state);
            live = heap.live();
            injected = heap.injected();
        }
        // Nothing was injected, so the call made fewer than nth allocations and this is the
        // successful round.
        if (!injected) {
            EXPECT_EQ(rc, TAVO_OK);
            EXPECT_TRUE(log.lines().empty());
            EXPECT_EQ(live, c.blocksKept);
            // The call made exactly as many allocations as failures listed.
            EXPECT_EQ(nth - 1, c.failures.size());
            break;
        }
        // Stops a call that allocates more often than its row lists, and keeps the index nth - 1
        // below inside the table.
        ASSERT_LE(nth, c.failures.size()) << "more allocations than expected";
        EXPECT_EQ(rc, c.failures[nth - 1].rc);
        EXPECT_EQ(log.texts(), c.failures[nth - 1].messages);
        EXPECT_EQ(live, 0);
        // Compares the whole contents with the snapshot taken before the loop, so damage from any
        // failed round shows up in that round.
        EXPECT_EQ(Records(state.list), before);
        EXPECT_EQ(state.made, nullptr);
        EXPECT_EQ(state.buffer, nullptr);
    }
}

// Two records make a parse allocate seven times: the list head, then node, name and value for the
// first record and again for the second.
const std::vector<unsigned char> kMessage =
    Wire().record("one", "1").record("two", "22").message(9);

// Without a node there is no name or value step to report, so one summary follows the cause here
// and two follow it for the name. The value failure below is also reported through two.
const Texts kNoNode = {"Malloc tlvNode failed.", "Failed to get the tlv."};
const Texts kNoName = {"Malloc name failed.", "Failed to get the tlv name or nameLen.",
                       "Failed to get the tlv."};
const Texts kNoValue = {"Malloc value failed.", "Failed to get the tlv info.",
                        "Failed to get the tlv."};

// The order of failures in a row is the order of allocation in the call. SetData2Tlv takes node,
// value, name, while the parser takes node, name, value, so changing either order means changing
// its row.
INSTANTIATE_TEST_SUITE_P(
    Operations, AllocationFailure,
    ::testing::Values(
        AllocCase{"InitTlvBaseList",
                  [](State &s) {
                      s.made = InitTlvBaseList();
                      // This call returns a pointer, not a code, so null is turned into the code
                      // the table compares.
                      return s.made == nullptr ? TAVO_ERR_NOMEM : TAVO_OK;
                  },
                  {{TAVO_ERR_NOMEM, {"Malloc list head failed."}}},
                  1},
        AllocCase{"SetData2Tlv",
                  [](State &s) { return SetData2Tlv("abc", 3, "three", s.list); },
                  {{TAVO_ERR_NOMEM, {"Malloc tlvNode failed."}},
                   {TAVO_ERR_NOMEM, {"Malloc value failed."}},
                   {TAVO_ERR_NOMEM, {"Malloc name failed."}}},
                  3},
        AllocCase{"GetDataAndLenFromTlv",
                  [](State &s) {
                      int rc = GetDataAndLenFromTlv(&s.buffer, &s.count, "two", s.list);
                      // The length is written before the copy is made.
                      EXPECT_EQ(s.count, 12u);
                      return rc;
                  },
                  {{TAVO_ERR_NOMEM, {"Malloc value head failed."}}},
                  1},
        AllocCase{"TypedGetterAllocatesNothing",
                  [](State &s) {
                      int64_t v = 0;
                      // The value goes into the caller's own variable. With no failures listed,
                      // the first round must already succeed.
                      return GetLongFromTlv(&v, "one", s.list);
                  },
                  {},
                  0},
        AllocCase{"TlvSerialization",
                  [](State &s) { return TlvSerialization(&s.buffer, 3, &s.count, s.list); },
                  {{TAVO_ERR_NOMEM, {"Malloc outBuffer failed."}}},
                  1},
        AllocCase{"TlvDeserialization",
                  [](State &s) {
                      return TlvDeserialization(kMessage.data(),
                                                static_cast<uint32_t>(kMessage.size()), &s.made);
                  },
                  {{TAVO_ERR_LIST_HEAD, {"Malloc list head failed.", "List is NULL."}},
                   {TAVO_ERR_BAD_RECORD, kNoNode},
                   {TAVO_ERR_BAD_RECORD, kNoName},
                   {TAVO_ERR_BAD_RECORD, kNoValue},
                   {TAVO_ERR_BAD_RECORD, kNoNode},
                   {TAVO_ERR_BAD_RECORD, kNoName},
                   {TAVO_ERR_BAD_RECORD, kNoValue}},
                  7}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test
