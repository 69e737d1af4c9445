// SPDX-License-Identifier: MIT
// The stream of the log file being written and its whole-file record lock.
// Everything here runs with g_logMutex held.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <atomic>

#include "logfile/log_open.h"

// Null except between the open and the close inside one write.
extern FILE *g_logFile;
extern struct flock g_logFileLock;

namespace tavo {

// TAVO_OK once g_logFile is locked (F_SETLKW, whole file), else
// TAVO_ERR_LOG_LOCK with its message. g_logFile must not be null.
int LockLogFile() noexcept;
// TAVO_OK once g_logFile is unlocked or when it is null, else TAVO_ERR_STEP
// with its message.
int UnlockLogFile() noexcept;

// While flag is set, it is raised for as long as LockLogFile waits for a
// lock that another process holds (which takes one try without waiting
// first). Set and cleared under g_logMutex; null by default.
void SetLockWaitFlag(std::atomic<bool> *flag) noexcept;

// The descriptor behind g_logFile, or -1 when there is none.
int LogFileDescriptor() noexcept;

// A line that did not reach the file whole: err is why. What was written of
// it has been cut off again, unless cutFailed (cutErr is why).
struct LineLoss {
    int err = 0;
    bool cutFailed = false;
    int cutErr = 0;
};
// The messages of a lost line.
void SayLineLost(const LineLoss &loss) noexcept;

// Appends count lines, one per element of lines, to g_logFile with as few
// writev calls as the file allows (the elements are advanced as bytes are
// taken). Returns how many were written whole; when that is fewer than
// count, the next one is lost: *loss says why, nothing of it is left in the
// file (see LineLoss), and the ones after it were not tried.
int AppendLines(struct iovec *lines, int count, LineLoss *loss) noexcept;

// The checks and messages of CreateLogFile, but the stream is unbuffered and
// made without fdopen, whose fcntl(F_GETFL) would cost a system call per
// line: every fwrite on it is one write(2), and a write cut short is undone
// (the file cut back to its length under the lock) and reported. *opened
// receives the checked status of the opened file.
// A file of the log's owner refused only for its mode makes no stream: with
// foreignFd given, its descriptor is handed out there, to be set aside.
FILE *OpenLogStream(const char *path, struct stat *opened, EarlyLogOpen *early = nullptr,
                    int *foreignFd = nullptr) noexcept;
// The stream of OpenLogStream on a descriptor that has passed its checks
// already and is locked, size its length as measured under the lock. The
// stream owns fd, which is closed when none can be made (with the message).
FILE *AdoptLogStream(int fd, int64_t size) noexcept;

// Locks the whole file behind fd as LockLogFile does, without a message: 0
// or TAVO_ERR_LOG_LOCK.
int LockDescriptor(int fd) noexcept;

// OpenLockedLogFile's result when the open failed or the file was refused
// (after the messages that say why). No result of tavo.h: it never leaves
// the backend, whose callers turn it into TAVO_ERR_LOG_CREATE or drop the
// line.
inline constexpr int kLogFileNotOpened = -2;

// Opens path into g_logFile, checks the opened file (IsOpenedFileLoggable)
// and locks it, then confirms that the locked file is still the one at
// path: another process may have rotated it while this one waited for the
// lock, and writing on would put the line into a read-only rotated file. A
// moved file is closed and the path opened afresh, for ten seconds at most
// (each move is another writer's progress), or 16 times when the path cannot
// be looked at under the lock. Results: TAVO_OK locked and confirmed, with
// *size the file's length; kLogFileNotOpened when the open failed or the
// file was refused; TAVO_ERR_LOG_LOCK when locking failed or the file kept
// moving. g_logFile is null after every failure. The first open may have
// been made ahead, outside g_logMutex (OpenExistingLogFile); early is
// consumed either way.
int OpenLockedLogFile(const char *path, int64_t *size, EarlyLogOpen *early = nullptr) noexcept;

}  // namespace tavo
