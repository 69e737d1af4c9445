// Size rotation of a channel's log file. Called only from
// inside one write, with g_logMutex held and g_logFile open and locked.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

namespace tavo {

// Appends len bytes of data to g_logFile. size is the file's length as
// measured under the lock (-1 when it could not be read). When the bytes
// would carry the file past g_maxLogSize, rotates it first and removes the
// rotated files beyond g_maxLogFileNum. Results: TAVO_OK written;
// TAVO_ERR_STEP size unknown, nothing written; TAVO_ERR_SHORT_WRITE;
// TAVO_ERR_LOG_ROTATE when rotation failed and nothing was written, or when
// retention failed after a rotation (the data is written all the same, into
// the new file).
int WriteLogData(const char *path, const char *data, size_t len, int64_t size) noexcept;

// What a rotation tells the rest of its write.
struct Rotated {
    // The new file's length as measured under its lock: other processes may
    // have written to it before this one took the lock.
    int64_t freshSize = -1;
    // The name the full file now has in the log's directory.
    char name[NAME_MAX + 1] = {};
};

// Renames the full file to its timestamped name, never over an existing
// file, makes it read-only and leaves the new file at path open and locked
// in g_logFile. The name sorts after every rotated file of the log: when
// the clock has stepped back behind the newest one, or the name is taken,
// the next sequence number of the newest name is used instead. Only the
// log's own files (regular, owned by root or the effective user, one link)
// decide the numbering. TAVO_OK; TAVO_ERR_STEP when the clock, the listing
// or the rename fails; TAVO_ERR_STRCPY or TAVO_ERR_FORMAT when the name
// cannot be built; then TAVO_ERR_LOG_CHMOD, TAVO_ERR_LOG_LOCK or
// TAVO_ERR_LOG_CREATE for the steps after the rename. *done (when given) is
// filled on success.
int RotateLogFile(const char *path, Rotated *done = nullptr) noexcept;

}  // namespace tavo
