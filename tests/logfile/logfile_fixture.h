// SPDX-License-Identifier: MIT
// Shared by the log file backend's tests.
#pragma once

#include <dirent.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/fault.h"
#include "support/tempdir.h"
#include "tavo.h"

namespace tavo::test {

// 5 March 2024, 07:08:09 UTC.
inline constexpr time_t kMarch5 = 1709622489;

// Inside a child: local time is UTC and time() answers now.
inline void FixClock(time_t now = kMarch5) {
    setenv("TZ", "UTC", 1);
    tzset();
    g_fakeNow = now;
}

inline void CallSink(LogSinkFunc sink, const char *module, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
inline void CallSink(LogSinkFunc sink, const char *module, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    sink(module, level, format, args);
    va_end(args);
}

// An active log file as the library leaves one: its content, mode 0600.
// The writer refuses a file that group or others can reach.
void WriteLogFile(const std::string &path, const std::string &content);

inline int OpenDescriptorCount() {
    return static_cast<int>(ListDir("/proc/self/fd").size());
}

}  // namespace tavo::test

namespace tavo::test {

// The three channel files of a case, in one directory.
struct ChannelFiles {
    std::string run, sec, op;
    explicit ChannelFiles(const TempDir &dir)
        : run(dir / "run.log"), sec(dir / "security.log"), op(dir / "operation.log") {}
};

// Inside a child: the writer's buffers point at the case's files.
void InitChannels(const ChannelFiles &files);

// The file's lines, each with its line feed.
std::vector<std::string> LinesOf(const std::string &path);

// Whether a process other than the caller holds a record lock on path,
// asked from a forked helper (a process never sees its own locks).
bool LockedByAnotherProcess(const std::string &path, off_t from = 0);

// Inside a forked lock holder: takes the write lock over the whole of path,
// waiting for it, and says so with one byte on lockedFd. A holder that
// cannot ends with status 2, for its parent to see.
void HoldWholeFileLockOrExit(const std::string &path, int lockedFd);

// True once /proc/locks shows pid waiting for a record lock.
bool WaitsForALock(pid_t pid);

// Forks count writer processes, each running body with its number and then
// exiting, and waits for them all; a writer that does not exit 0 fails the
// case.
void RunInProcesses(int count, const std::function<void(int)> &body);

// The stamp every line of a case carries under FixClock().
inline constexpr char kStamp[] = "[2024-03-05-07:08:09] ";

}  // namespace tavo::test
