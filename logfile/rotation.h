// Size rotation of a channel's log file. Called only from
// inside one write, with g_logMutex held and g_logFile open and locked.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tavo {

// Appends len bytes of data to g_logFile. size is the file's length as
// measured under the lock (-1 when it could not be read). When the bytes
// would carry the file past g_maxLogSize, rotates it first and removes the
// rotated files beyond g_maxLogFileNum. Results: 0 written; 1 size unknown,
// nothing written; 13 short write; 404 rotation failed and nothing was
// written, or retention failed after a rotation (the data is written all
// the same, into the new file).
int WriteLogData(const char *path, const char *data, size_t len, int64_t size) noexcept;

// Gives the full file its timestamped name, never over an existing file,
// makes it read-only and leaves the new file at path open and locked in
// g_logFile. The fresh file is made and locked under a temporary name first
// and exchanged with the full one, so the active name never stops naming a
// file of the log; without an inode for it, or on a file system that cannot
// exchange names, the full file is renamed away before the fresh one is
// made. The name sorts after every rotated file of the log: when the clock
// has stepped back behind the newest one, or the name is taken, the next
// sequence number of the newest name is used instead, and past the last
// name that sorts, now's stamp with its next free sequence. Only the log's
// own files (regular, owned by root or the effective user, one link)
// decide the numbering. A fresh file that a crash left under its temporary
// name is removed, or given a rotated name when it holds lines. 0 or
// TAVO_ERR_STRCPY, TAVO_ERR_FORMAT, TAVO_ERR_LOG_CHMOD, TAVO_ERR_LOG_LOCK,
// TAVO_ERR_LOG_CREATE, or 1 (time, listing or rename). On success,
// *freshSize (when given) is the new file's length as measured under its
// lock: on the second way, other processes may have written to it before
// this one took the lock.
int RotateLogFile(const char *path, int64_t *freshSize = nullptr, bool *renamed = nullptr) noexcept;

}  // namespace tavo
