// SPDX-License-Identifier: MIT
#include "tools/tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#ifndef TAVO_CLI_PATH
#error "the build passes the path of the tavo binary"
#endif
#ifndef TAVO_CLI_LAUNCHER
#define TAVO_CLI_LAUNCHER ""
#endif

namespace tavo::test {
namespace {

// Runs a command in a child process whose standard streams are tied to temporary files or to the
// paths given, and turns its end into a ToolResult. The RunningTool constructor writes the input,
// forks and executes; wait() reaps the child first and reads the files afterwards, so the
// collected text is complete. Files also spare the parent from draining pipes while the child
// runs. When no child was started, pid_ stays negative and wait() returns the default result.
struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string Slurp(FILE *file) {
    std::string text;
    char buf[4096];
    off_t offset = 0;
    ssize_t got;
    // Reading by explicit offset ignores the file position, which the child's writes have moved to
    // the end.
    while ((got = pread(fileno(file), buf, sizeof buf, offset)) > 0) {
        text.append(buf, static_cast<size_t>(got));
        offset += got;
    }
    return text;
}

// The launcher words come joined by "|" (empty in a native build).
std::vector<std::string> CommandLine(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    std::string launcher = TAVO_CLI_LAUNCHER;
    size_t start = 0;
    // With "a|b" the first pass takes "a" and moves start to 2; the second finds no bar and takes
    // "b".
    while (start < launcher.size()) {
        size_t end = launcher.find('|', start);
        if (end == std::string::npos) {
            end = launcher.size();
        }
        words.push_back(launcher.substr(start, end - start));
        start = end + 1;
    }
    words.push_back(TAVO_CLI_PATH);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

}  // namespace

std::string ToolResult::lastErrLine() const {
    std::string text = err;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

RunningTool::RunningTool(const ToolRun &run) {
    File in(tmpfile());
    File out(tmpfile());
    File err(tmpfile());
    if (!in || !out || !err) {
        ADD_FAILURE() << "tmpfile failed";
        return;
    }
    // The child shares this file position, so without the rewind it would start reading at the end
    // of the input.
    if (fwrite(run.input.data(), 1, run.input.size(), in.get()) != run.input.size() ||
        fflush(in.get()) != 0 || fseek(in.get(), 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "writing the input failed";
        return;
    }
    std::vector<std::string> words = CommandLine(run.args);
    // These pointers lead into words, which must stay unchanged until execvp; a null pointer has
    // to end the list.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    if (pid == 0) {
        int input =
            run.inputPath.empty() ? fileno(in.get()) : open(run.inputPath.c_str(), O_RDONLY);
        int output = run.outputPath.empty() ? fileno(out.get())
                                            : open(run.outputPath.c_str(), O_WRONLY | O_NOCTTY);
        if (input < 0 || output < 0) {
            perror("open");
            _exit(127);
        }
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(fileno(err.get()), STDERR_FILENO);
        // Set after the fork, so the limit binds the tool and not the test process.
        if (run.fileSizeLimit) {
            struct rlimit limit = {*run.fileSizeLimit, *run.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                perror("setrlimit");
                _exit(127);
            }
        }
        for (const auto &[name, value] : run.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit then ends the copied test process without running
        // its exit handlers.
        perror("execvp");
        _exit(127);
    }
    // Only a started child hands the streams over; on the early returns above, the File owners
    // close them.
    pid_ = pid;
    out_ = out.release();
    err_ = err.release();
}

RunningTool::~RunningTool() {
    wait();
    if (out_ != nullptr) {
        fclose(out_);
    }
    if (err_ != nullptr) {
        fclose(err_);
    }
}

ToolResult RunningTool::wait() {
    ToolResult result;
    // A repeated call, such as the destructor's after an explicit wait(), ends here with status -1
    // and empty texts.
    if (pid_ < 0) {
        return result;
    }
    int wstatus = 0;
    struct rusage usage = {};
    while (wait4(pid_, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid failed";
            pid_ = -1;
            return result;
        }
    }
    pid_ = -1;
    result.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // A tool killed by signal 9 gives 137.
        result.status = 128 + WTERMSIG(wstatus);
    }
    result.out = Slurp(out_);
    result.err = Slurp(err_);
    return result;
}

ToolResult RunTool(const ToolRun &run) {
    RunningTool running(run);
    return running.wait();
}

ToolResult RunTool(std::vector<std::string> args) {
    ToolRun run;
    run.args = std::move(args);
    return RunTool(run);
}

}  // namespace tavo::test
