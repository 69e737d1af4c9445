// SPDX-License-Identifier: MIT
// Lets gtest name a table row in its messages instead of dumping its bytes.
// A test file brings it in with `using tavo::test::PrintTo;` in the namespace
// of its row types, where gtest's lookup finds it. RowName names the
// instantiated cases after their rows:
// INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::Values(...), RowName());
#pragma once

#include <ostream>
#include <string>

namespace tavo::test {

template <typename Row>
requires requires(const Row &row) {
    row.name;
}
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

// Rows carry their name as name or, where name is a field of the case (the
// TLV tables), as label.
struct RowName {
    template <typename Info>
    std::string operator()(const Info &info) const {
        if constexpr (requires { info.param.label; }) {
            return std::string(info.param.label);
        } else {
            return std::string(info.param.name);
        }
    }
};

}  // namespace tavo::test
