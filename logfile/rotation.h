// SPDX-License-Identifier: MIT
// Size rotation of a channel's log file. Called only from inside one write,
// with g_logMutex held and the held file open and locked.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "logfile/held_file.h"

namespace tavo {

// Appends len bytes of data to file. size is the file's length as
// measured under the lock (-1 when it could not be read). When the bytes
// would carry the file past g_maxLogSize, rotates it first and removes the
// rotated files beyond g_maxLogFileNum. Results: TAVO_OK written;
// TAVO_ERR_STEP size unknown, nothing written; TAVO_ERR_SHORT_WRITE;
// TAVO_ERR_LOG_ROTATE when rotation failed and nothing was written, or when
// retention failed after a rotation (the data is written all the same, into
// the new file).
int WriteLogData(HeldFile &file, const char *path, const char *data, size_t len,
                 int64_t size) noexcept;

// Where a line that would carry file past g_maxLogSize goes: rotates
// the file (more than once when other processes fill the fresh file first)
// and removes the rotated files beyond g_maxLogFileNum. With append set, the
// line belongs in file, which now holds the fresh file, whose length under its lock is
// size; result is TAVO_OK, or TAVO_ERR_LOG_ROTATE when retention failed
// (the line is written all the same). Without it the rotation failed, with
// its messages: result is TAVO_ERR_LOG_ROTATE and the line is not written.
struct RoomForLine {
    int result = 0;
    bool append = false;
    int64_t size = -1;
};
RoomForLine RotateForLine(HeldFile &file, const char *path, size_t len) noexcept;

// What a rotation tells the rest of its write.
struct Rotated {
    // The new file's length as measured under its lock: other processes may
    // have written to it before this one took the lock.
    int64_t freshSize = -1;
    // The name the full file now has in the log's directory.
    char name[NAME_MAX + 1] = {};
    // Whether the full file left the active name, whatever failed after
    // that; set on every way out.
    bool renamed = false;
};

// Gives the full file its timestamped name, never over an existing file,
// makes it read-only and leaves the new file at path open and locked in
// file. The fresh file is made and locked under a temporary name first and
// exchanged with the full one, so the active name never stops naming a file
// of the log. On a file system that cannot exchange names the full file is
// linked to its rotated name and the fresh one renamed over the active
// name, which never leaves it vacant either; without an inode for the fresh
// file, or where hard links are refused too, the full file is renamed away
// before the fresh one is made. The name sorts after every rotated file of
// the log: when the clock has stepped back behind the newest one, or the
// name is taken, the next sequence number of the newest name is used
// instead, and past the last name that sorts, now's stamp with its next
// free sequence. Only the log's
// own files (regular, owned by root or the effective user, one link)
// decide the numbering. A fresh file that a crash left under its temporary
// name is removed, or given a rotated name when it holds lines. TAVO_OK;
// TAVO_ERR_STEP when the clock, the listing or the rename fails;
// TAVO_ERR_STRCPY or TAVO_ERR_FORMAT when the name cannot be built;
// TAVO_ERR_LOG_LOCK when the fresh file cannot be locked (nothing renamed);
// then TAVO_ERR_LOG_CHMOD, TAVO_ERR_LOG_LOCK or TAVO_ERR_LOG_CREATE for the
// steps after the rename. *done (when given) says whether the full file was
// renamed, and on success its name and the fresh file's size.
int RotateLogFile(HeldFile &file, const char *path, Rotated *done = nullptr) noexcept;

}  // namespace tavo
