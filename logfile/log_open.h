// SPDX-License-Identifier: MIT
// The open of a log file: an existing one taken ahead, outside g_logMutex,
// then checked, created or explained under it; and the registry of the
// descriptors opened ahead, which a fork closes in the child.
#pragma once

#include <errno.h>
#include <sys/stat.h>

#include "logfile/path_safety.h"

namespace tavo {

// The checks and the open of CreateLogFile, without the stream: the
// descriptor (read-write, append, no-follow, close-on-exec, non-blocking;
// never 0, 1 or 2; a missing file is created exclusively with mode 0600)
// once the opened file has passed IsOpenedFileLoggable, with its status in
// *opened. Otherwise -1 after the messages that say why; a refused file is
// closed untouched.
int OpenLogDescriptor(const char *path, struct stat *opened,
                      LogOpenFor who = LogOpenFor::kChannel) noexcept;

// OpenLogDescriptor in two steps. The first only opens an existing file and
// takes its status, without a message; it may run outside g_logMutex. The
// second, under the mutex, checks, creates or explains, and closes a refused
// descriptor: closing any descriptor of a file drops every record lock the
// process holds on it, so nothing is closed where another thread may hold
// one. For the same reason the first step leaves a descriptor that came
// out as 0, 1 or 2 to the second, which moves it; and where one of those
// is closed it opens nothing (err EEXIST: the second step opens).
struct EarlyLogOpen {
    int fd = -1;
    int err = ENOENT;  // of the open, when fd is -1
    int statErr = 0;   // of the fstat, when fd is set
    struct stat st = {};
};
EarlyLogOpen OpenExistingLogFile(const char *path, LogOpenFor who = LogOpenFor::kChannel) noexcept;
// The descriptor, with its status in *opened, or -1 after the messages;
// early is consumed either way. With foreignMode given, a file of the log's
// owner that fails only for its mode (HasForeignMode) is handed out too,
// without a message, and *foreignMode says so: it is to be set aside. One
// that the process may not open for writing (root's, to a service of another
// user) sets *foreignMode with -1 and its status in *opened.
int FinishLogOpen(const char *path, EarlyLogOpen &early, struct stat *opened,
                  LogOpenFor who = LogOpenFor::kChannel, bool *foreignMode = nullptr) noexcept;

// The writer's first open of a channel's file (OpenExistingLogFile), made
// outside g_logMutex. Its descriptor is registered until ClaimOpenAhead,
// under g_logMutex, so that a fork in between closes it in the child.
EarlyLogOpen OpenAhead(int channel, const char *path) noexcept;
void ClaimOpenAhead(int channel, bool holdingLogMutex) noexcept;

// Fork handlers, run with g_logMutex held: the child starts with none of
// the descriptors opened ahead and free registry mutexes.
void HoldOpensAheadForFork() noexcept;
void ReleaseOpensAheadInParent() noexcept;
void CloseOpensAheadInChild() noexcept;

}  // namespace tavo
