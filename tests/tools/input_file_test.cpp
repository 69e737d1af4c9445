// SPDX-License-Identifier: MIT
// A file the tool cannot read is reported with its path and the reason, by
// every command that reads one. A directory opens like a file and fails only
// on the first read, which used to leave the reason out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/named_row.h"
#include "support/tempdir.h"
#include "tools/tool_runner.h"

namespace tavo::test {
namespace {

struct InputCase {
    const char *name;
    std::vector<std::string> command;  // the input path goes after these words
    std::vector<std::string> rest;
    bool directory;  // else the path does not exist
    const char *reason;
};

class ToolInputFile : public ::testing::TestWithParam<InputCase> {};

TEST_P(ToolInputFile, NamesThePathAndTheReason) {
    const InputCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "input";
    if (c.directory) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    std::vector<std::string> args = c.command;
    args.push_back(path);
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string tool = "tavo " + c.command[0] + " " + c.command[1];
    EXPECT_EQ(r.err, tool + ": cannot read '" + path + "': " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Unreadable, ToolInputFile,
    ::testing::Values(
        InputCase{"TlvDecodeDirectory", {"tlv", "decode"}, {}, true, "Is a directory"},
        InputCase{"TlvDecodeMissing", {"tlv", "decode"}, {}, false, "No such file or directory"},
        InputCase{"ConfGetDirectory", {"conf", "get"}, {"s", "k"}, true, "Is a directory"},
        InputCase{
            "ConfGetMissing", {"conf", "get"}, {"s", "k"}, false, "No such file or directory"}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test
