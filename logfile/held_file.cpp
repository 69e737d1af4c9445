// SPDX-License-Identifier: MIT
#include "logfile/held_file.h"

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

#include "log/messages.h"
#include "logfile/fresh_file.h"
#include "logfile/lock_handover.h"
#include "logfile/log_open.h"
#include "logfile/monotonic_clock.h"
#include "logfile/partial_tail.h"
#include "logfile/path_safety.h"
#include "logfile/set_aside.h"
#include "logfile/write_all.h"
#include "secure/securec.h"
#include "tavo.h"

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

int ApplyLock(int fd, short type, std::atomic<bool> *waiting) noexcept {
    struct flock lock;
    (void)memset_s(&lock, sizeof lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however far it grows
    if (type == F_WRLCK) {
        return TakeWriteLock(fd, &lock, waiting);
    }
    return fcntl(fd, F_SETLK, &lock);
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

// The checked descriptor of path (FinishLogOpen), from the open made ahead
// when early is given. A frame of its own, which is gone again before the
// rest of the open runs: a host's thread may have a small stack.
__attribute__((noinline)) int OpenChecked(const char *path, EarlyLogOpen *early,
                                          struct stat *opened, bool *foreign) noexcept {
    EarlyLogOpen own;
    if (early == nullptr) {
        own = OpenExistingLogFile(path);
        early = &own;
    }
    return FinishLogOpen(path, *early, opened, LogOpenFor::kChannel, foreign);
}

}  // namespace

void SayLineLost(const LineLoss &loss) noexcept {
    SayF("Failed to write the log file, the line is lost. errno = %d\n", loss.err);
    if (loss.cutFailed) {
        SayF("Failed to remove the cut line from the log file. errno = %d\n", loss.cutErr);
    }
}

int LockDescriptor(int fd) noexcept {
    return ApplyLock(fd, F_WRLCK, nullptr) == 0 ? TAVO_OK : TAVO_ERR_LOG_LOCK;
}

HeldFile::~HeldFile() {
    if (stream_ != nullptr) {
        (void)fflush(stream_);
        (void)Unlock();
        Close();
    }
}

// Takes a line that was not written whole back out of the file: its prefix
// would glue the next line of any process onto it unseen.
LineLoss HeldFile::CutBack(int err, size_t written) noexcept {
    LineLoss loss;
    loss.err = err;
    if (written > 0 && (size_ < 0 || ftruncate(fd_, static_cast<off_t>(size_)) != 0)) {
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
ssize_t HeldFile::StreamWrite(void *cookie, const char *data, size_t size) {
    auto *file = static_cast<HeldFile *>(cookie);
    const size_t done = WriteAll(file->fd_, data, size);
    if (done == size) {
        if (file->size_ >= 0) {
            file->size_ += static_cast<int64_t>(size);
        }
        return static_cast<ssize_t>(done);
    }
    SayLineLost(file->CutBack(errno, done));
    return 0;
}

int HeldFile::StreamClose(void *cookie) {
    auto *file = static_cast<HeldFile *>(cookie);
    // Not retried on EINTR: the descriptor is gone either way.
    int rc = close(file->fd_);
    file->fd_ = -1;
    file->stream_ = nullptr;
    return rc;
}

void HeldFile::Close() noexcept {
    if (stream_ != nullptr) {
        (void)fclose(stream_);
        stream_ = nullptr;
        fd_ = -1;
    }
}

int HeldFile::Append(const char *data, size_t len) noexcept {
    if (stream_ == nullptr || fwrite(data, 1, len, stream_) != len) {
        return TAVO_ERR_SHORT_WRITE;
    }
    return TAVO_OK;
}

int HeldFile::AppendLines(struct iovec *lines, int count, LineLoss *loss) noexcept {
    if (stream_ == nullptr) {
        loss->err = EBADF;
        return 0;
    }
    int whole = 0;
    size_t partial = 0;  // bytes of lines[whole] already in the file
    while (whole < count) {
        const int left = count - whole;
        ssize_t n = writev(fd_, lines + whole, left < IOV_MAX ? left : IOV_MAX);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *loss = CutBack(errno, partial);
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
            if (size_ >= 0) {
                size_ += static_cast<int64_t>(partial + line.iov_len);
            }
            partial = 0;
            ++whole;
        }
    }
    return whole;
}

int HeldFile::Lock() noexcept {
    if (ApplyLock(fd_, F_WRLCK, lockWaiting_) != 0) {
        Say("Failed to get log file lock.");
        return TAVO_ERR_LOG_LOCK;
    }
    return TAVO_OK;
}

int HeldFile::Unlock() noexcept {
    if (stream_ == nullptr) {
        return TAVO_OK;
    }
    if (ApplyLock(fd_, F_UNLCK, nullptr) != 0) {
        Say("Failed to put log file lock.");
        return TAVO_ERR_STEP;
    }
    return TAVO_OK;
}

bool HeldFile::Adopt(int fd, int64_t size) noexcept {
    Close();
    cookie_io_functions_t io = {};
    io.write = StreamWrite;
    io.close = StreamClose;
    fd_ = fd;
    size_ = size;
    FILE *stream = fopencookie(this, "a+", io);
    if (stream == nullptr) {
        SayF("Fdopen file failed, errno = %d.\n", errno);
        fd_ = -1;
        close(fd);
        return false;
    }
    (void)setvbuf(stream, nullptr, _IONBF, 0);
    stream_ = stream;
    return true;
}

int HeldFile::Open(const char *path, EarlyLogOpen *early) noexcept {
    Close();
    size_ = -1;
    int blind = 0;
    int64_t giveUpAt = 0;
    for (bool first = true;; first = false) {
        // The file is checked before the lock: waiting on the lock of a file
        // planted by someone else would hang every writer of the process.
        struct stat held;
        bool foreign = false;
        const int fd = OpenChecked(path, first ? early : nullptr, &held, &foreign);
        if (foreign) {
            // Never locked: whoever can read it could hold a read lock.
            SetAside aside = SetAsideForeignFile(path, fd, held);
            if (aside.result == TAVO_OK && aside.freshFd >= 0) {
                return Adopt(aside.freshFd, 0) ? TAVO_OK : kLogFileNotOpened;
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
        if (fd < 0 || !Adopt(fd, -1)) {
            return kLogFileNotOpened;
        }
        if (Lock() != TAVO_OK) {
            Close();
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
                Close();
                continue;
            }
            // The second name of a rotation that died between its two steps:
            // the rotation is finished, and the writer moves on to the
            // fresh file.
            if (atPath.st_nlink == 2 && ++blind < kMaxBlindReopens &&
                FinishInterruptedRotation(path, atPath)) {
                Close();
                continue;
            }
            // A link made while this process waited for the lock.
            if (!IsStillLoggable(atPath, held)) {
                Close();
                return kLogFileNotOpened;
            }
            // A writer that died in the middle of a line left its start
            // behind: the next line would be glued onto it.
            size_ = EndPartialTail(fd_, static_cast<int64_t>(atPath.st_size));
            return TAVO_OK;
        }
        // Closing drops this process's lock on the moved file, which is
        // what is wanted: nothing is written there.
        Close();
        // Without a look at the path, or without the clock that measures
        // the follow, only a count bounds it.
        const int64_t now = seen ? MonotonicNs() : 0;
        if (now == 0) {
            if (++blind == kMaxBlindReopens) {
                Say("Failed to get log file lock.");
                return TAVO_ERR_LOG_LOCK;
            }
            continue;
        }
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
