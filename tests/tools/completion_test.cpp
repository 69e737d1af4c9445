// SPDX-License-Identifier: MIT
// The bash completion of tavo, run in bash as readline would run it: the
// line up to the cursor in, the candidates out.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/named_row.h"
#include "support/tempdir.h"

#ifndef TAVO_SOURCE_DIR
#error "the build passes the source directory"
#endif

namespace tavo::test {
namespace {

using tavo::test::PrintTo;

// Runs the completion script in a new bash for each row of a table and compares the sorted
// candidates with the row's list. Complete assembles the shell commands, hands them and the line
// to bash through environment variables, and reads the candidates back from a pipe that PipeCloser
// closes. The test body first fills a temporary directory, because the rows that complete file
// names depend on exactly what is in it.
struct PipeCloser {
    void operator()(FILE *pipe) const { pclose(pipe); }
};

// The candidates for a line whose cursor is at its end, sorted, one each.
std::vector<std::string> Complete(const std::string &line, const std::string &cwd) {
    // The line travels in $LINE, so its quotes and blanks need no escaping; cwd is pasted between
    // single quotes and must not contain one. The && chain prints nothing if any step fails, a
    // nonzero status from _tavo included.
    std::string script = "cd '" + cwd +
                         "' && source '" TAVO_SOURCE_DIR
                         "/tools/bash-completion/tavo' && COMP_LINE=\"$LINE\" && "
                         "COMP_POINT=${#COMP_LINE} && _tavo && "
                         "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    setenv("LINE", line.c_str(), 1);
    std::string command = "bash --norc --noprofile -c \"$TAVO_COMPLETION_SCRIPT\"";
    // The shell that popen starts expands this variable inside double quotes, so the script's own
    // quotes and dollar signs reach bash untouched. Both variables must be set before popen, since
    // the child inherits the environment as it is then.
    setenv("TAVO_COMPLETION_SCRIPT", script.c_str(), 1);
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    std::vector<std::string> candidates;
    if (!pipe) {
        ADD_FAILURE() << "popen failed";
        return candidates;
    }
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        std::string candidate(buffer);
        if (!candidate.empty() && candidate.back() == '\n') {
            candidate.pop_back();
        }
        // With an empty COMPREPLY, printf still prints its format once, as a blank line. Dropping
        // it turns "no candidates" into an empty vector, which EncodeNoTagValue expects.
        if (!candidate.empty()) {
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

struct CompletionCase {
    const char *name;
    const char *line;
    std::vector<std::string> candidates;
};

class ToolCompletion : public ::testing::TestWithParam<CompletionCase> {};

// Run in a directory holding agent.conf and logs/, for the file names.
TEST_P(ToolCompletion, OffersTheWordsThatFit) {
    TempDir dir;
    WriteFile(dir / "agent.conf", "");
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0700), 0);
    EXPECT_EQ(Complete(GetParam().line, dir.path()), GetParam().candidates);
}

// The lists are compared whole and must be in byte order, where "-" sorts before letters. A blank
// at the end of a line starts a new, empty word: "tavo " offers every command, "tavo c" only check
// and conf.
INSTANTIATE_TEST_SUITE_P(
    Lines, ToolCompletion,
    ::testing::Values(
        CompletionCase{"Commands", "tavo ", {"--help", "--version", "check", "conf", "log", "tlv"}},
        CompletionCase{"CommandPrefix", "tavo c", {"check", "conf"}},
        CompletionCase{"LogOptions",
                       "tavo log --",
                       {"--", "--channel", "--help", "--level", "--path", "--type"}},
        CompletionCase{"LogLevels", "tavo log --level w", {"warn"}},
        CompletionCase{"LogChannels", "tavo log -c ", {"operation", "run", "security"}},
        CompletionCase{"LogPath", "tavo log --type 2 --path l", {"logs"}},
        CompletionCase{"TlvActions", "tavo tlv ", {"--help", "decode", "encode"}},
        CompletionCase{"EncodeOptions", "tavo tlv encode --", {"--help", "--output", "--tag"}},
        // Only the part behind the "=" is replaced, as bash splits there.
        CompletionCase{"EncodeKinds", "tavo tlv encode --tag 5 id=s", {"short:", "str:"}},
        CompletionCase{"EncodeValueFile", "tavo tlv encode --tag 5 v=str:@ag", {"@agent.conf"}},
        CompletionCase{"EncodeNoTagValue", "tavo tlv encode --tag ", {}},
        CompletionCase{"DecodeFile", "tavo tlv decode a", {"agent.conf"}},
        CompletionCase{"ConfActions", "tavo conf ", {"--help", "check", "get"}},
        CompletionCase{"ConfCheckFile", "tavo conf check a", {"agent.conf"}},
        CompletionCase{"ConfCheckOptions", "tavo conf check agent.conf --", {"--help", "--type"}},
        CompletionCase{"ConfCheckType", "tavo conf check agent.conf --type ", {"1"}},
        CompletionCase{"ConfGetSectionIsFree", "tavo conf get agent.conf ", {}},
        CompletionCase{"Checks", "tavo check ", {"--help", "dravo-ip", "freq", "ip", "same"}},
        CompletionCase{"CheckSameFiles", "tavo check same agent.conf l", {"logs"}}),
    tavo::test::RowName());

}  // namespace
}  // namespace tavo::test
