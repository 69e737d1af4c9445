// SPDX-License-Identifier: MIT
// The log file one write holds: its descriptor, the stream over it, its
// length and its whole-file record lock. The writing turn owns it and hands
// it to the batch writer and to rotation; everything here runs with
// g_logMutex held.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/uio.h>

#include <atomic>

#include "logfile/log_open.h"

namespace tavo {

// A line that did not reach the file whole: err is why. What was written of
// it has been cut off again, unless cutFailed (cutErr is why).
struct LineLoss {
    int err = 0;
    bool cutFailed = false;
    int cutErr = 0;
};
// The messages of a lost line.
void SayLineLost(const LineLoss &loss) noexcept;

// Locks the whole file behind fd, as HeldFile::Lock does, without a
// message: 0 or TAVO_ERR_LOG_LOCK.
int LockDescriptor(int fd) noexcept;

// HeldFile::Open's result when the open failed or the file was refused
// (after the messages that say why). No result of tavo.h: it never leaves
// the backend, whose callers turn it into TAVO_ERR_LOG_CREATE or drop the
// line.
inline constexpr int kLogFileNotOpened = -2;

class HeldFile {
  public:
    // While the file waits for a lock that another process holds (from the
    // moment TakeWriteLock stops spinning), lockWaiting, when given, is
    // raised.
    explicit HeldFile(std::atomic<bool> *lockWaiting = nullptr) noexcept
        : lockWaiting_(lockWaiting) {}
    // Whatever it holds when the write ends (the opened file, the new file
    // after a rotation, or nothing) is unlocked and closed, in that order,
    // so the next writer measures the file with this write in it.
    ~HeldFile();
    // The stream's cookie is this object: it stays where it is.
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Opens path, checks the opened file (IsOpenedFileLoggable) and locks
    // it, then confirms that the locked file is still the one at path:
    // another process may have rotated it while this one waited for the
    // lock, and writing on would put the line into a read-only rotated file.
    // A moved file is closed and the path opened afresh, for ten seconds at
    // most (each move is another writer's progress), or 16 times when the
    // path cannot be looked at under the lock or the clock cannot be read.
    // Results: TAVO_OK locked and
    // confirmed, with size() the file's length; kLogFileNotOpened when the
    // open failed or the file was refused; TAVO_ERR_LOG_LOCK when locking
    // failed or the file kept moving. Nothing is held after a failure. The
    // first open may have been made ahead, outside g_logMutex
    // (OpenExistingLogFile); early is consumed either way. Whatever was held
    // before is closed first.
    int Open(const char *path, EarlyLogOpen *early = nullptr) noexcept;
    // Holds fd, which has passed the checks of Open already and is locked,
    // size its length as measured under the lock. False, with the message,
    // when no stream can be made; fd is closed then.
    bool Adopt(int fd, int64_t size) noexcept;

    bool open() const noexcept { return stream_ != nullptr; }
    // -1 when nothing is held.
    int fd() const noexcept { return fd_; }
    // The length as measured under the lock, kept up to date by every
    // whole write; -1 while unknown.
    int64_t size() const noexcept { return size_; }

    // TAVO_OK once the file is locked (whole file, TakeWriteLock), else
    // TAVO_ERR_LOG_LOCK with its message. A file must be held.
    int Lock() noexcept;
    // TAVO_OK once the file is unlocked or when none is held, else
    // TAVO_ERR_STEP with its message.
    int Unlock() noexcept;
    // Closes the file, which drops the record lock with it.
    void Close() noexcept;

    // Appends len bytes of data as they are: TAVO_OK, or
    // TAVO_ERR_SHORT_WRITE when they were not all taken. The stream is
    // unbuffered, so this is one write(2); a write cut short is undone (the
    // file cut back to its length under the lock) and reported.
    int Append(const char *data, size_t len) noexcept;
    // Appends count lines, one per element of lines, with as few writev
    // calls as the file allows (the elements are advanced as bytes are
    // taken). Returns how many were written whole; when that is fewer than
    // count, the next one is lost: *loss says why, nothing of it is left in
    // the file (see LineLoss), and the ones after it were not tried.
    int AppendLines(struct iovec *lines, int count, LineLoss *loss) noexcept;

  private:
    static ssize_t StreamWrite(void *cookie, const char *data, size_t size);
    static int StreamClose(void *cookie);
    LineLoss CutBack(int err, size_t written) noexcept;

    // Made with fopencookie rather than fdopen, whose fcntl(F_GETFL) would
    // cost a system call per line; such a stream has no file number of its
    // own, so the descriptor is kept beside it.
    FILE *stream_ = nullptr;
    int fd_ = -1;
    int64_t size_ = -1;
    std::atomic<bool> *lockWaiting_;
};

}  // namespace tavo
