// Lets gtest name a table row in its messages instead of dumping its bytes.
// A test file brings it in with `using tavo::test::PrintTo;` in the namespace
// of its row types, where gtest's lookup finds it.
#pragma once

#include <ostream>

namespace tavo::test {

template <typename Row>
requires requires(const Row &row) {
    row.name;
}
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

}  // namespace tavo::test
