// SPDX-License-Identifier: MIT
#include "logfile/stream_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "logfile/diagnostics.h"
#include "logfile/fresh_file.h"
#include "logfile/lock_handover.h"
#include "logfile/log_open.h"
#include "logfile/monotonic_clock.h"
#include "logfile/partial_tail.h"
#include "logfile/path_safety.h"
#include "logfile/set_aside.h"
#include "secure/securec.h"
#include "tavo.h"

FILE *g_logFile = nullptr;
struct flock g_logFileLock = {};

namespace tavo {

namespace {

// How long a writer follows a file that other processes keep rotating away
// before it gives the line up. Each reopen means that another writer made
// progress, so a count would give up sooner the smaller the files and the
// more the writers; time does not. A fresh file's lock goes to whichever
// waiter the kernel wakes first, so a writer may lose several rounds in a
// row, and on a busy machine a round takes long: 64 writers of 1 KiB files
// still lost lines with one second.
constexpr int64_t kFollowNs = 10 * int64_t{1000000000};
// How often a writer tries again when the path cannot be looked at under
// the lock at all, which says nothing of progress.
constexpr int kMaxBlindReopens = 16;

// A stream from fopencookie has no file number of its own, so the writer's
// one stream keeps its descriptor here; the mutex allows only one at a time.
struct WriterStream {
    FILE *stream = nullptr;
    int fd = -1;
    // The file's length as measured under the lock, and kept up to date by
    // every whole write; -1 while unknown.
    int64_t size = -1;
};
WriterStream g_writerStream;

// Takes a line that was not written whole back out of the file: its prefix
// would glue the next line of any process onto it unseen.
LineLoss CutBack(WriterStream *ws, int err, size_t written) noexcept {
    LineLoss loss;
    loss.err = err;
    if (written > 0 && (ws->size < 0 || ftruncate(ws->fd, static_cast<off_t>(ws->size)) != 0)) {
        loss.cutFailed = true;
        loss.cutErr = errno;
    }
    return loss;
}

// A write cut short (full disk, file size limit) would leave the prefix of
// the line in the file, and the next line of any process would be glued onto
// it unseen. Under the lock the file is cut back to its length before the
// write, so that it only ever holds whole lines, and the loss is said.
// Failures return 0, never -1: stdio counts a negative result as bytes.
ssize_t WriterWrite(void *cookie, const char *data, size_t size) {
    auto *ws = static_cast<WriterStream *>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(ws->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == size) {
        if (ws->size >= 0) {
            ws->size += static_cast<int64_t>(size);
        }
        return static_cast<ssize_t>(done);
    }
    SayLineLost(CutBack(ws, errno, done));
    return 0;
}

int WriterClose(void *cookie) {
    auto *ws = static_cast<WriterStream *>(cookie);
    // Not retried on EINTR: the descriptor is gone either way.
    int rc = close(ws->fd);
    ws->fd = -1;
    ws->stream = nullptr;
    return rc;
}

std::atomic<bool> *g_lockWaitFlag = nullptr;

int ApplyLock(int fd, short type) noexcept {
    (void)memset_s(&g_logFileLock, sizeof g_logFileLock, 0, sizeof g_logFileLock);
    g_logFileLock.l_type = type;
    g_logFileLock.l_whence = SEEK_SET;
    g_logFileLock.l_start = 0;
    g_logFileLock.l_len = 0;  // the whole file, however far it grows
    if (type == F_WRLCK) {
        return TakeWriteLock(fd, &g_logFileLock, g_lockWaitFlag);
    }
    return fcntl(fd, F_SETLK, &g_logFileLock);
}

// The file at the path is the one that was opened and checked, so only what
// can change on a file meanwhile needs a second look: a second name, a mode.
// An owner that is still the one approved is not asked about again, which
// for a service that is not root saves a geteuid per write; any change of
// it goes through the whole check with its messages.
bool IsStillLoggable(const struct stat &atPath, const struct stat &opened) noexcept {
    if (atPath.st_uid == opened.st_uid && atPath.st_nlink <= 1 && !HasForeignMode(atPath)) {
        return true;
    }
    return IsOpenedFileLoggable(atPath);
}

}  // namespace

void SetLockWaitFlag(std::atomic<bool> *flag) noexcept {
    g_lockWaitFlag = flag;
}

int LogFileDescriptor() noexcept {
    if (g_logFile == nullptr) {
        return -1;
    }
    if (g_logFile == g_writerStream.stream) {
        return g_writerStream.fd;
    }
    return fileno(g_logFile);
}

void SayLineLost(const LineLoss &loss) noexcept {
    SayF("Failed to write the log file, the line is lost. errno = %d\n", loss.err);
    if (loss.cutFailed) {
        SayF("Failed to remove the cut line from the log file. errno = %d\n", loss.cutErr);
    }
}

int AppendLines(struct iovec *lines, int count, LineLoss *loss) noexcept {
    if (g_logFile == nullptr) {
        loss->err = EBADF;
        return 0;
    }
    if (g_logFile != g_writerStream.stream) {
        // Only a stream left open makes the plain one; it takes a line at a time.
        for (int i = 0; i < count; ++i) {
            if (fwrite(lines[i].iov_base, 1, lines[i].iov_len, g_logFile) != lines[i].iov_len) {
                loss->err = EIO;
                return i;
            }
        }
        return count;
    }
    WriterStream *ws = &g_writerStream;
    int whole = 0;
    size_t partial = 0;  // bytes of lines[whole] already in the file
    while (whole < count) {
        const int left = count - whole;
        ssize_t n = writev(ws->fd, lines + whole, left < IOV_MAX ? left : IOV_MAX);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *loss = CutBack(ws, errno, partial);
            return whole;
        }
        // The elements written whole, then what is left of the one cut.
        auto taken = static_cast<size_t>(n);
        while (taken > 0) {
            struct iovec &line = lines[whole];
            if (taken < line.iov_len) {
                line.iov_base = static_cast<char *>(line.iov_base) + taken;
                line.iov_len -= taken;
                partial += taken;
                break;
            }
            taken -= line.iov_len;
            if (ws->size >= 0) {
                ws->size += static_cast<int64_t>(partial + line.iov_len);
            }
            partial = 0;
            ++whole;
        }
    }
    return whole;
}

int LockLogFile() noexcept {
    if (ApplyLock(LogFileDescriptor(), F_WRLCK) != 0) {
        Say("Failed to get log file lock.");
        return TAVO_ERR_LOG_LOCK;
    }
    return TAVO_OK;
}

int UnlockLogFile() noexcept {
    if (g_logFile == nullptr) {
        return TAVO_OK;
    }
    if (ApplyLock(LogFileDescriptor(), F_UNLCK) != 0) {
        Say("Failed to put log file lock.");
        return TAVO_ERR_STEP;
    }
    return TAVO_OK;
}

int LockDescriptor(int fd) noexcept {
    return ApplyLock(fd, F_WRLCK) == 0 ? TAVO_OK : TAVO_ERR_LOG_LOCK;
}

FILE *OpenLogStream(const char *path, struct stat *opened, EarlyLogOpen *early,
                    int *foreignFd) noexcept {
    EarlyLogOpen own;
    if (early == nullptr) {
        own = OpenExistingLogFile(path);
        early = &own;
    }
    bool foreign = false;
    int fd = FinishLogOpen(path, *early, opened, LogOpenFor::kChannel,
                           foreignFd != nullptr ? &foreign : nullptr);
    if (fd < 0) {
        return nullptr;
    }
    if (foreign) {
        *foreignFd = fd;
        return nullptr;
    }
    return AdoptLogStream(fd, -1);
}

FILE *AdoptLogStream(int fd, int64_t size) noexcept {
    if (g_writerStream.stream != nullptr) {
        // Only reachable if a stream was left open; fall back to a plain one.
        FILE *file = fdopen(fd, "a+");
        if (file == nullptr) {
            SayF("Fdopen file failed, errno = %d.\n", errno);
            close(fd);
        }
        return file;
    }
    cookie_io_functions_t io = {};
    io.write = WriterWrite;
    io.close = WriterClose;
    g_writerStream.fd = fd;
    g_writerStream.size = size;
    FILE *file = fopencookie(&g_writerStream, "a+", io);
    if (file == nullptr) {
        SayF("Fdopen file failed, errno = %d.\n", errno);
        g_writerStream.fd = -1;
        close(fd);
        return nullptr;
    }
    (void)setvbuf(file, nullptr, _IONBF, 0);
    g_writerStream.stream = file;
    return file;
}

int OpenLockedLogFile(const char *path, int64_t *size, EarlyLogOpen *early) noexcept {
    *size = -1;
    int blind = 0;
    int64_t giveUpAt = 0;
    for (bool first = true;; first = false) {
        // The file is checked before the lock: waiting on the lock of a file
        // planted by someone else would hang every writer of the process.
        struct stat held;
        int foreignFd = -1;
        g_logFile = OpenLogStream(path, &held, first ? early : nullptr, &foreignFd);
        if (foreignFd >= 0) {
            // Never locked: whoever can read it could hold a read lock.
            SetAside aside = SetAsideForeignFile(path, foreignFd, held);
            if (aside.result == TAVO_OK && aside.freshFd >= 0) {
                g_logFile = AdoptLogStream(aside.freshFd, 0);
                *size = 0;
                return g_logFile != nullptr ? TAVO_OK : kLogFileNotOpened;
            }
            if (aside.result != TAVO_OK && aside.result != kSetAsideGone) {
                return kLogFileNotOpened;
            }
            // The name is vacant, or holds what another process put there.
            if (++blind == kMaxBlindReopens) {
                Say("Failed to get log file lock.");
                return TAVO_ERR_LOG_LOCK;
            }
            continue;
        }
        if (g_logFile == nullptr) {
            return kLogFileNotOpened;
        }
        if (LockLogFile() != TAVO_OK) {
            CloseStream(&g_logFile);
            return TAVO_ERR_LOG_LOCK;
        }
        // The same inode at the path: its status is that of the held file,
        // taken under the lock, so the length is the one to append to.
        struct stat atPath;
        const bool seen = stat(path, &atPath) == 0;
        if (seen && atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino) {
            // A mode changed while this process waited for the lock: the
            // next open sets the file aside.
            if (IsOwnLogFile(atPath) && HasForeignMode(atPath) && ++blind < kMaxBlindReopens) {
                CloseStream(&g_logFile);
                continue;
            }
            // The second name of a rotation that died between its two steps:
            // the rotation is finished, and the writer moves on to the
            // fresh file.
            if (atPath.st_nlink == 2 && ++blind < kMaxBlindReopens &&
                FinishInterruptedRotation(path, atPath)) {
                CloseStream(&g_logFile);
                continue;
            }
            // A link made while this process waited for the lock.
            if (!IsStillLoggable(atPath, held)) {
                CloseStream(&g_logFile);
                return kLogFileNotOpened;
            }
            // A writer that died in the middle of a line left its start
            // behind: the next line would be glued onto it.
            *size = EndPartialTail(LogFileDescriptor(), static_cast<int64_t>(atPath.st_size));
            if (g_logFile == g_writerStream.stream) {
                g_writerStream.size = *size;
            }
            return TAVO_OK;
        }
        // Closing drops this process's lock on the moved file, which is
        // what is wanted: nothing is written there.
        CloseStream(&g_logFile);
        if (!seen) {
            if (++blind == kMaxBlindReopens) {
                Say("Failed to get log file lock.");
                return TAVO_ERR_LOG_LOCK;
            }
            continue;
        }
        const int64_t now = MonotonicNs();
        if (giveUpAt == 0) {
            giveUpAt = now + kFollowNs;
        } else if (now >= giveUpAt) {
            Say("Failed to follow the log file through the rotations of other processes for ten "
                "seconds, the line is lost.");
            return TAVO_ERR_LOG_LOCK;
        }
    }
}

}  // namespace tavo
