// SPDX-License-Identifier: MIT
// Retention of a channel's rotated files. Called only from inside one write,
// with g_logMutex held and g_logFile open and locked.
#pragma once

#include <dirent.h>

namespace tavo {

// The retention that follows a rotation: finds the directory of path and
// runs DeleteExpiredLogs on it. 0, or 404 after the messages.
int RemoveExpiredLogs(const char *path) noexcept;

// Removes, relative to the open directory dir, every retention candidate of
// path but the newest g_maxLogFileNum, and makes the log's rotated files
// read-only. Candidates are the log's own files only; rotated ones rank as
// newer than any other candidate. 0, 73 or 1.
int DeleteExpiredLogs(DIR *dir, const char *path) noexcept;

// strcmp of two candidate names, as qsort passes them.
int CompareFileName(const void *a, const void *b) noexcept;

}  // namespace tavo
