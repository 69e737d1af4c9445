// SPDX-License-Identifier: MIT
// Runs the built tavo binary as a user would, through the emulator in a cross
// build, and collects what it wrote and how it ended.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavo::test {

struct ToolResult {
    int status = -1;  // exit status; 128 + signal when killed; -1 when not started
    std::string out;
    std::string err;
    long maxRssKiB = 0;  // the largest resident set the tool reached
    // The last line of standard error, without its line feed.
    std::string lastErrLine() const;
};

struct ToolRun {
    std::vector<std::string> args;  // after the program name
    std::string input;              // standard input
    // Environment changes: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // A file opened as standard input instead of input, and one opened for
    // writing as standard output instead of the collected one (/dev/full, a
    // terminal).
    std::string inputPath;
    std::string outputPath;
    // RLIMIT_FSIZE of the tool, in bytes.
    std::optional<unsigned long> fileSizeLimit;
};

// A run in progress, for cases that need several at once.
class RunningTool {
  public:
    explicit RunningTool(const ToolRun &run);
    ~RunningTool();
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;
    // Waits for the end (once) and collects the output.
    ToolResult wait();

  private:
    int pid_ = -1;
    FILE *out_ = nullptr;
    FILE *err_ = nullptr;
};

ToolResult RunTool(const ToolRun &run);
// Shorthand for a run with no input and the inherited environment.
ToolResult RunTool(std::vector<std::string> args);

}  // namespace tavo::test
