// SPDX-License-Identifier: MIT
#include "logfile/log_open.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log_internal.h"
#include "log/messages.h"
#include "logfile/mutex_guard.h"
#include "logfile/path_safety.h"
#include "logfile/safe_open.h"
#include "tavo.h"

namespace tavo {

namespace {

// Close-on-exec, so that a program a host thread starts meanwhile gets no
// descriptor; non-blocking, so that a FIFO at the name cannot stall the
// open; no controlling terminal from a terminal device at the name, which
// is opened before its type is seen.
constexpr int kLogOpenFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// A name that vanishes or appears between two tries is another process
// rotating or creating the file; past this many the open gives up.
constexpr int kOpenAttempts = 4;

// A channel's canonical path is opened with no link allowed in any
// component; a caller's own path as open(2) does, links in its directory
// part followed.
int OpenLogPath(const char *path, int flags, mode_t mode, LogOpenFor who) noexcept {
    return who == LogOpenFor::kChannel ? OpenWithoutLinks(path, flags, mode)
                                       : open(path, flags, mode);
}

struct AheadSlot {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
};
AheadSlot g_ahead[kChannelCount];

AheadSlot &SlotOf(int channel) noexcept {
    return g_ahead[channel >= 0 && channel < kChannelCount ? channel : kChannelCount - 1];
}

}  // namespace

EarlyLogOpen OpenExistingLogFile(const char *path, LogOpenFor who) noexcept {
    EarlyLogOpen early;
    // The length check, with its message, comes in the second step.
    if (path == nullptr || *path == '\0' || strnlen(path, kMaxPathLength + 1) > kMaxPathLength) {
        return early;
    }
    if (StandardStreamMayBeClosed()) {
        early.err = EEXIST;
        return early;
    }
    early.fd = OpenLogPath(path, kLogOpenFlags, 0, who);
    if (early.fd < 0) {
        early.err = errno;
        return early;
    }
    if (early.fd <= STDERR_FILENO) {
        NoteStandardStreamClosed();
    }
    early.statErr = fstat(early.fd, &early.st) == 0 ? 0 : errno;
    return early;
}

int FinishLogOpen(const char *path, EarlyLogOpen &early, struct stat *opened, LogOpenFor who,
                  bool *foreignMode) noexcept {
    FdGuard fd(early.fd);
    early.fd = -1;
    if (!IsPathLengthValid(path)) {
        Say("The path does not exist or the soft link exists.");
        return -1;
    }
    int statErr = early.statErr;
    if (fd.get() >= 0) {
        *opened = early.st;
        fd.reset(AboveStandardStreams(fd.release()));
        if (fd.get() < 0) {
            SayF("Open file failed, errno = %d.\n", errno);
            return -1;
        }
    } else {
        // The open itself refuses a link (no-follow) and the status of what
        // it opened decides the rest, so a path check ahead of it would
        // only cost a system call per line; it runs when the open fails, to
        // say why.
        int err = early.err;
        // Nothing at the name (ENOENT): create it. Exclusively, so that a
        // file that someone else put there since (EEXIST) is opened as an
        // existing one, and checked as such.
        for (int attempt = 0; attempt < kOpenAttempts && (err == ENOENT || err == EEXIST);
             ++attempt) {
            fd.reset(AboveStandardStreams(
                err == ENOENT ? OpenLogPath(path, kLogOpenFlags | O_CREAT | O_EXCL, 0600, who)
                              : OpenLogPath(path, kLogOpenFlags, 0, who)));
            if (fd.get() >= 0) {
                break;
            }
            err = errno;
        }
        if (fd.get() < 0 && err == EACCES && foreignMode != nullptr &&
            fstatat(AT_FDCWD, path, opened, AT_SYMLINK_NOFOLLOW) == 0 &&
            JudgeExistingLogFile(*opened) == ExistingLogFile::kSetAside) {
            // Root's file, 0640 root:adm say, that a service of another user
            // may not open for writing: set aside by its name alone.
            *foreignMode = true;
            return -1;
        }
        if (fd.get() < 0) {
            bool exists = false;
            if (!IsLogPathUsable(path, kPathMayBeCreated, &exists)) {
                Say("The path does not exist or the soft link exists.");
            } else {
                SayF("Open file failed, errno = %d.\n", err);
            }
            return -1;
        }
        statErr = fstat(fd.get(), opened) == 0 ? 0 : errno;
    }
    // What was opened, not what some check saw before: the name may have
    // been swapped for a FIFO or another user's file in between.
    if (statErr != 0) {
        Say("failed to get file information!");
        Say("Check Legality failed.");
        return -1;
    }
    // Only a file with no second name is set aside: a hard link's other
    // name may be anywhere, and its mode is not the log's to change.
    if (foreignMode != nullptr) {
        *foreignMode = JudgeExistingLogFile(*opened) == ExistingLogFile::kSetAside;
        if (*foreignMode) {
            return fd.release();
        }
    }
    // A channel's file may have a second name for a moment: a rotation of
    // another process on a file system that cannot exchange names links the
    // full file to its rotated name before the fresh file takes the active
    // one, all under the record lock that this writer waits for next. The
    // look at the name under the lock refuses a file that keeps it.
    struct stat checked = *opened;
    if (who == LogOpenFor::kChannel && checked.st_nlink == 2) {
        checked.st_nlink = 1;
    }
    if (!IsOpenedFileLoggable(checked, who)) {
        return -1;
    }
    return fd.release();
}

int OpenLogDescriptor(const char *path, struct stat *opened, LogOpenFor who) noexcept {
    EarlyLogOpen early = OpenExistingLogFile(path, who);
    return FinishLogOpen(path, early, opened, who);
}

EarlyLogOpen OpenAhead(int channel, const char *path) noexcept {
    AheadSlot &slot = SlotOf(channel);
    MutexGuard guard(&slot.mutex);
    if (!guard.locked()) {
        return {};  // the open is made under g_logMutex instead
    }
    EarlyLogOpen early = OpenExistingLogFile(path);
    slot.fd = early.fd;
    return early;
}

void ClaimOpenAhead(int channel, bool holdingLogMutex) noexcept {
    AheadSlot &slot = SlotOf(channel);
    if (holdingLogMutex) {
        // A fork takes g_logMutex before it looks at the slots.
        slot.fd = -1;
        return;
    }
    SureMutexGuard guard(&slot.mutex);
    slot.fd = -1;
}

void HoldOpensAheadForFork() noexcept {
    for (AheadSlot &slot : g_ahead) {
        while (pthread_mutex_lock(&slot.mutex) != 0) {
            (void)sched_yield();
        }
    }
}

void ReleaseOpensAheadInParent() noexcept {
    for (AheadSlot &slot : g_ahead) {
        (void)pthread_mutex_unlock(&slot.mutex);
    }
}

void CloseOpensAheadInChild() noexcept {
    // No record lock came along, so closing cannot drop one.
    for (AheadSlot &slot : g_ahead) {
        if (slot.fd >= 0) {
            (void)close(slot.fd);
            slot.fd = -1;
        }
    }
    ReleaseOpensAheadInParent();
}

}  // namespace tavo
