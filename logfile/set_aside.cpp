// SPDX-License-Identifier: MIT
#include "logfile/set_aside.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "log/messages.h"
#include "logfile/free_rotated_name.h"
#include "logfile/fresh_file.h"
#include "logfile/handles.h"
#include "logfile/path_safety.h"
#include "logfile/safe_open.h"
#include "tavo.h"

namespace tavo {

namespace {

const char *CauseOf(const struct stat &st) noexcept {
    return (st.st_mode & (S_ISUID | S_ISGID)) != 0 ? "which carries a set-id bit"
                                                   : "which lets group or others in";
}

unsigned ModeOf(const struct stat &st) noexcept {
    return static_cast<unsigned>(st.st_mode & 07777);
}

SetAside Lost(const char *base, const struct stat &st, const char *step, int err) noexcept {
    SayF(
        "Failed to set aside the log file %s of mode %04o, %s: %s failed, the line is lost. "
        "errno = %d\n",
        base, ModeOf(st), CauseOf(st), step, err);
    SetAside aside;
    aside.result = TAVO_ERR_LOG_ROTATE;
    return aside;
}

bool SameFile(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

SetAside SetAsideForeignFile(const char *path, int fd, const struct stat &st) noexcept {
    FdGuard old(fd);
    // Off the stack, which may be a small thread's (16 KiB): g_logMutex
    // serialises every caller.
    static char dirPart[kPathBufferSize];
    static char name[kPathBufferSize];
    const char *base = nullptr;
    if (!SplitCanonicalPath(path, dirPart, &base)) {
        return Lost(path, st, "copying its path", ENAMETOOLONG);
    }
    if (StartRotatedName(path, name) != TAVO_OK) {
        return Lost(base, st, "naming it", errno);
    }
    DirHandle dir(ListDirectoryWithoutLinks(dirPart));
    if (dir == nullptr) {
        return Lost(base, st, "listing its directory", errno);
    }
    const int dirFd = dirfd(dir.get());
    // As in a rotation, the name passes to the fresh file in one step, so
    // that it always names a file of the log.
    FreshFile fresh(dirFd, base);
    const char *from = base;
    bool exchanged = false;
    if (fresh.made()) {
        if (fresh.Exchange(base)) {
            exchanged = true;
            from = fresh.name();
        } else if (errno == EINVAL || errno == ENOSYS) {
            fresh.Discard();
        } else {
            return Lost(base, st, "exchanging it for a fresh file", errno);
        }
    }
    // Without its lock, only the look at the name says that the file is
    // still the one opened: another process may have set it aside first,
    // and its fresh file is not to be set aside in turn.
    struct stat at;
    if (fstatat(dirFd, from, &at, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(at, st)) {
        if (exchanged) {
            fresh.Undo(base);
        }
        SetAside aside;
        aside.result = kSetAsideGone;
        return aside;
    }
    if (RenameToRotatedName(dir.get(), from, name, sizeof name) != TAVO_OK) {
        const int err = errno;
        if (exchanged) {
            fresh.Undo(base);
        }
        return Lost(base, st, "renaming it", err);
    }
    fresh.Placed();
    const char *slash = strrchr(name, '/');
    const char *rotated = slash != nullptr ? slash + 1 : name;
    // Through the descriptor, so that the mode lands on the file looked at.
    // Should it fail, the file keeps the readers it had, and no more.
    if (old.get() < 0) {
        SayF(
            "Set aside the log file %s of mode %04o, %s: it is now %s, its mode kept (the file "
            "is not this user's to change), and the lines go to a fresh file of mode 0600.\n",
            base, ModeOf(st), CauseOf(st), rotated);
    } else {
        if (fchmod(old.get(), 0400) != 0) {
            SayF("Failed to make the set-aside log file %s of mode %04o read-only. errno = %d\n",
                 rotated, ModeOf(st), errno);
        }
        SayF(
            "Set aside the log file %s of mode %04o, %s: it is now %s, mode 0400, and the lines "
            "go to a fresh file of mode 0600.\n",
            base, ModeOf(st), CauseOf(st), rotated);
    }
    SetAside aside;
    aside.result = TAVO_OK;
    aside.freshFd = exchanged ? fresh.release() : -1;
    return aside;
}

}  // namespace tavo
