// SPDX-License-Identifier: MIT
// Runs a case in a forked child so that it starts from the library's state at
// load (dispatch record, identity, path buffers) and cannot disturb others.
#pragma once

#include <functional>
#include <string>

namespace tavo::test {

struct ChildResult {
    int status = -1;  // exit code; 128 + signal when killed; -1 when fork or wait failed
    std::string out;  // everything the child wrote to standard output
    std::string text() const { return out; }
};

// Runs body in a child whose standard output goes to a temporary file. The
// child exits 1 when a gtest expectation failed inside it, else 0, unless
// body calls _exit itself. Expectation failures are printed into out, so
// assert on status first: ASSERT_EQ(r.status, 0) << r.out.
ChildResult RunInChild(const std::function<void()> &body);

// Inside a child: become user and group 65534 (CI runs as root). Fails the
// case when that is refused.
void DropPrivileges();

}  // namespace tavo::test
