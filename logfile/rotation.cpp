// SPDX-License-Identifier: MIT
#include "logfile/rotation.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "log/messages.h"
#include "logfile/free_rotated_name.h"
#include "logfile/fresh_file.h"
#include "logfile/held_file.h"
#include "logfile/path_safety.h"
#include "logfile/retention.h"
#include "logfile/safe_open.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

// How often one line rotates a fresh file that other processes filled before
// this one could lock it.
constexpr int kMaxRotationsPerLine = 4;

// A link refused because the file system has none (FAT, many FUSE and
// network file systems), not because of this name.
bool HasNoHardLinks(int err) noexcept {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

}  // namespace

int RotateLogFile(HeldFile &file, const char *path, Rotated *done) noexcept {
    Rotated unused;
    if (done == nullptr) {
        done = &unused;
    }
    done->renamed = false;
    // Off the stack, which may be a small thread's (16 KiB): g_logMutex
    // serialises every rotation.
    static char name[kPathBufferSize];
    static char dirPart[kPathBufferSize];
    int rc = StartRotatedName(path, name);
    if (rc != TAVO_OK) {
        return rc;
    }
    const char *base = nullptr;
    if (!SplitCanonicalPath(path, dirPart, &base)) {
        Say("Failed to rename.");
        return TAVO_ERR_STEP;
    }
    // Reached without a link, so that the rotation happens in the directory
    // the canonical path names, not in one a link was swapped in for.
    DirHandle dir(ListDirectoryWithoutLinks(dirPart));
    if (dir == nullptr) {
        SayF(
            "Failed to list the log directory for the rotated name, the line is lost. "
            "errno = %d\n",
            errno);
        Say("Failed to rename.");
        return TAVO_ERR_STEP;
    }
    RepairCrashedRotations(dir.get(), base, name);
    // The active name passes to the fresh file in one step, so that it
    // always names a file of the log: nobody can take it over in between,
    // and no writer finds it missing. Where the file system cannot exchange
    // names, the full file is linked to its rotated name and the fresh file
    // renamed over the active name. Only where the fresh file cannot be made
    // (no inode) or the file system has no hard links either is the full
    // file renamed away first and the fresh one made after it.
    FreshFile fresh(dirfd(dir.get()), base);
    if (fresh.lockRefused()) {
        // A lock refused on a file that nobody else knows means no lock can
        // be had: renamed away now, the full file would leave the active
        // name to an unlocked file. It stays, as after a failed rename.
        Say("Failed to get log file lock.");
        return TAVO_ERR_LOG_LOCK;
    }
    const char *from = base;
    // The fresh file holds the active name.
    bool exchanged = false;
    RotatedNameBy by = RotatedNameBy::kRename;
    if (fresh.made()) {
        if (fresh.Exchange(base)) {
            exchanged = true;
            from = fresh.name();
        } else if (errno == EINVAL || errno == ENOSYS) {
            by = RotatedNameBy::kLink;
        } else {
            Say("Failed to rename.");
            return TAVO_ERR_STEP;
        }
    }
    // The name's tail is chosen in place; a second try starts again at the stamp.
    const size_t stamped = strlen(name);
    rc = RenameToRotatedName(dir.get(), from, name, sizeof name, by);
    if (by == RotatedNameBy::kLink && rc == TAVO_ERR_STEP && HasNoHardLinks(errno)) {
        fresh.Discard();
        by = RotatedNameBy::kRename;
        name[stamped] = '\0';
        rc = RenameToRotatedName(dir.get(), from, name, sizeof name, by);
    }
    if (by == RotatedNameBy::kLink && rc == TAVO_OK) {
        if (fresh.Replace(base)) {
            exchanged = true;
        } else {
            // The full file keeps the active name, and only it.
            const char *linked = strrchr(name, '/');
            (void)unlinkat(dirfd(dir.get()), linked != nullptr ? linked + 1 : name, 0);
            rc = TAVO_ERR_STEP;
        }
    }
    if (rc != TAVO_OK) {
        if (exchanged) {
            fresh.Undo(base);
        }
        Say(rc == TAVO_ERR_FORMAT ? "Failed to sprintf." : "Failed to rename.");
        return rc == TAVO_ERR_FORMAT ? TAVO_ERR_FORMAT : TAVO_ERR_STEP;
    }
    fresh.Placed();
    done->renamed = true;
    // The rename took this name, so it fits a directory entry.
    const char *nameSlash = strrchr(name, '/');
    const char *rotatedName = nameSlash != nullptr ? nameSlash + 1 : name;
    (void)strncpy_s(done->name, sizeof done->name, rotatedName, strlen(rotatedName));
    // Through the still-open descriptor, so that the mode lands on the file
    // this process rotated, whatever appears at either name meanwhile.
    if (fchmod(file.fd(), 0400) != 0) {
        SayF("Failed to modify the file permission. errno = %d\n", errno);
        return TAVO_ERR_LOG_CHMOD;
    }
    if (file.Unlock() != TAVO_OK) {
        return TAVO_ERR_LOG_LOCK;
    }
    file.Close();
    if (exchanged) {
        // Locked since it was made: nobody has written to it.
        if (!file.Adopt(fresh.release(), 0)) {
            Say("Create new log file failed.");
            return TAVO_ERR_LOG_CREATE;
        }
        done->freshSize = 0;
        return TAVO_OK;
    }
    rc = file.Open(path);
    done->freshSize = file.size();
    if (rc == kLogFileNotOpened) {
        Say("Create new log file failed.");
        return TAVO_ERR_LOG_CREATE;
    }
    return rc;
}

RoomForLine RotateForLine(HeldFile &file, const char *path, size_t len) noexcept {
    RoomForLine room;
    // A fresh file made after the full one was renamed away (the second way
    // of a rotation) may be filled by other processes before this one locks
    // it; appending regardless would carry it past the limit. A fresh file
    // without room is rotated in its turn, a few times at most: a line is
    // never dropped for want of an empty file, and a line longer than the
    // limit still goes into an empty one.
    int retention = TAVO_OK;
    for (int turn = 1;; ++turn) {
        Rotated rotated;
        int rc = RotateLogFile(file, path, &rotated);
        // Retention follows every rotation that renamed, whatever failed
        // after the rename: on a file system out of inodes it frees the one
        // that the fresh file needs, and the creation is tried again.
        if (rotated.renamed) {
            int removed = RemoveExpiredLogs(path, rotated.name);
            retention = removed != TAVO_OK ? removed : retention;
        }
        if (rc == TAVO_ERR_LOG_CREATE && !file.open()) {
            const int reopened = file.Open(path);
            rotated.freshSize = file.size();
            if (reopened != TAVO_OK) {
                Say("Failed to create the new log file after retention, the line is lost.");
                room.result = TAVO_ERR_LOG_ROTATE;
                return room;
            }
            rc = TAVO_OK;
        }
        if (rc != TAVO_OK) {
            Say("Failed to change log name.");
            room.result = TAVO_ERR_LOG_ROTATE;
            return room;
        }
        room.size = rotated.freshSize;
        if (room.size <= 0 || static_cast<uint64_t>(room.size) + len <= g_maxLogSize ||
            turn == kMaxRotationsPerLine) {
            break;
        }
    }
    // The new file is open and locked: dropping the line because old files
    // could not be removed would lose it for nothing.
    room.result = retention;
    room.append = true;
    return room;
}

int WriteLogData(HeldFile &file, const char *path, const char *data, size_t len,
                 int64_t size) noexcept {
    if (size < 0) {
        return TAVO_ERR_STEP;
    }
    if (static_cast<uint64_t>(size) + len <= g_maxLogSize) {
        return file.Append(data, len);
    }
    RoomForLine room = RotateForLine(file, path, len);
    if (!room.append) {
        return room.result;
    }
    int written = file.Append(data, len);
    return room.result != TAVO_OK ? room.result : written;
}

}  // namespace tavo
