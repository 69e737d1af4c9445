// SPDX-License-Identifier: MIT
// The one-liners hosts write on a result that is a temporary: the value comes
// out of it by value, so a loop or a later read never touches the temporary
// after it is gone. Under AddressSanitizer a reference into it shows as a
// use after scope.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tavo.hpp"
#include "tlv/tlv_fixture.h"

namespace {

using tavo::test::Wire;

const std::vector<unsigned char> kMessage =
    Wire().record("id", std::string("\x07\0\0\0", 4)).record("user", "guest").message(1);

std::vector<std::string> Names(const tavo::List &list) {
    std::vector<std::string> names;
    for (const tavo::Record &record : list) {
        names.emplace_back(record.name);
    }
    return names;
}

TEST(CxxTemporary, ALoopOverAParsedValueWalksRecordsThatLive) {
    std::vector<std::string> names;
    for (tavo::Record r : tavo::List::Parse(kMessage).value()) {
        names.emplace_back(r.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"user", "id"}));
    names.clear();
    for (const tavo::Record &r : *tavo::List::Parse(kMessage)) {
        names.emplace_back(r.value.text());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"guest", std::string("\x07\0\0\0", 4)}));
}

TEST(CxxTemporary, AValueTakenFromATemporaryOwnsItself) {
    auto &&list = tavo::List::Parse(kMessage).value();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"user", "id"}));
    const tavo::List moved = *tavo::List::Parse(kMessage);
    EXPECT_EQ(moved.Get<int>("id").value(), 7);
    EXPECT_EQ(tavo::List::Parse(kMessage).value().Get<int>("id").value(), 7);
    const std::vector<unsigned char> again = tavo::List::Parse(kMessage)->Serialize(1).value();
    EXPECT_EQ(again.size(), kMessage.size());
}

}  // namespace
