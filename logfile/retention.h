// SPDX-License-Identifier: MIT
// Retention of a channel's rotated files. Called only from inside one write,
// with g_logMutex held and the held file open and locked.
#pragma once

#include <dirent.h>

namespace tavo {

// The retention that follows a rotation: finds the directory of path and
// runs DeleteExpiredLogs on it. TAVO_OK, or TAVO_ERR_LOG_ROTATE after the
// messages.
int RemoveExpiredLogs(const char *path, const char *justRotated) noexcept;

// Removes, relative to the open directory dir, the retention candidates of
// path beyond the newest g_maxLogFileNum, oldest first in byte order of
// their names, and makes the log's rotated files read-only. Candidates are
// the log's own files only. justRotated, when given, is the name of the file
// the rotation just made: it counts, but is never removed; where byte order
// would take it, the next candidate goes instead. TAVO_OK; TAVO_ERR_STRCPY
// when the path does not fit; TAVO_ERR_STEP when it has no base or
// directory part, or a removal fails.
int DeleteExpiredLogs(DIR *dir, const char *path, const char *justRotated = nullptr) noexcept;

// strcmp of two candidate names: retention's order, oldest first.
int CompareFileName(const char *a, const char *b) noexcept;

}  // namespace tavo
