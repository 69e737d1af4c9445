// SPDX-License-Identifier: MIT
// The fresh file of a rotation and the repair of what a rotation that
// crashed half way left under a fresh file's temporary name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logfile/handles.h"

namespace tavo {

// A crash in the middle of a rotation leaves a fresh file under its
// temporary name: empty, when the crash came before the exchange, or the
// full file, when it came between the exchange and the rename to its
// rotated name. Rotations of one log take turns under the record lock of
// the active file, so any such name that this rotation finds is left over:
// an empty one is removed, a full one gets its rotated name (retention then
// makes it read-only). A few per rotation; the rest wait for the next one.
void RepairCrashedRotations(DIR *dir, const char *base, const char *name) noexcept;

// Where names cannot be exchanged, a rotation links the full file to its
// rotated name and then renames the fresh file over the active name. One
// that died in between leaves the full file at the active name with a
// second, rotated, name of the log. With the active file (status active)
// locked, this finishes such a rotation: the active name is removed, and
// the next open makes a fresh file. False, changing nothing, when the
// second name is not one of the log's rotated names. Under g_logMutex.
bool FinishInterruptedRotation(const char *path, const struct stat &active) noexcept;

// The fresh file of a rotation, made and locked under a temporary name
// before it takes the active name, so that the name passes from the full
// file to it in one step and no other process writes to it before this one.
// Until it has taken the active name it is removed again on the way out.
class FreshFile {
  public:
    FreshFile(int dirFd, const char *base) noexcept;
    ~FreshFile() { Discard(); }
    FreshFile(const FreshFile &) = delete;
    FreshFile &operator=(const FreshFile &) = delete;

    bool made() const noexcept { return fd_.get() >= 0; }
    // Made, but its lock was refused (and it is gone again).
    bool lockRefused() const noexcept { return lockRefused_; }
    const char *name() const noexcept { return name_; }

    // Swaps the two names: the fresh file becomes the active one and the
    // full file takes the temporary name. EINVAL or ENOSYS: the file system
    // cannot.
    bool Exchange(const char *base) noexcept {
        return renameat2(dirFd_, name_, dirFd_, base, RENAME_EXCHANGE) == 0;
    }
    // Renames the fresh file over the active name, which the full file,
    // linked to its rotated name already, thereby leaves in the same step.
    bool Replace(const char *base) noexcept { return renameat(dirFd_, name_, dirFd_, base) == 0; }
    // The full file has left the temporary name for its rotated one, or the
    // fresh file has replaced it at the active name.
    void Placed() noexcept { waiting_ = false; }
    // Puts the full file back at the active name, when it could not be
    // given a rotated one; the fresh file then goes.
    void Undo(const char *base) noexcept {
        if (!Exchange(base)) {
            // The full file keeps the temporary name, and the next rotation
            // gives it a rotated one.
            waiting_ = false;
        }
    }
    void Discard() noexcept {
        if (waiting_) {
            (void)unlinkat(dirFd_, name_, 0);
            waiting_ = false;
        }
        fd_.reset();
    }
    int release() noexcept { return fd_.release(); }

  private:
    static constexpr int kMaxFreshAttempts = 4;
    int dirFd_;
    FdGuard fd_;
    bool waiting_ = false;  // the temporary name is the fresh file's
    bool lockRefused_ = false;
    char name_[NAME_MAX + 1] = {};
};

}  // namespace tavo
