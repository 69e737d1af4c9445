// SPDX-License-Identifier: MIT
// An existing file at a channel's name, of the log's owner, whose mode the
// log never gives its files: permission bits for group or others (touch's
// 0644, an older release's, Debian's 0640 root:adm), or a set-id bit. Its
// lines are not kept there, where others read them, nor is it locked, since
// whoever can read it can hold a read lock on it and so stop the writer.
// It is set aside as a rotated file of the log, read-only, and the lines go
// on in a fresh file of mode 0600. Called under g_logMutex.
#pragma once

#include <sys/stat.h>

namespace tavo {

// SetAsideForeignFile's result when the name no longer held the opened file
// (another process set it aside or rotated it first): open the path afresh.
inline constexpr int kSetAsideGone = 2;

struct SetAside {
    // TAVO_OK, kSetAsideGone, or TAVO_ERR_LOG_ROTATE after the messages
    // (nothing was moved; the line is lost).
    int result = 0;
    // On TAVO_OK: the fresh file, empty and locked, at the active name; or
    // -1 where the file system cannot exchange names, and the name is
    // vacant: open the path afresh.
    int freshFd = -1;
};

// Sets aside the file that fd was opened on at path (st its status, checked
// as the log's own), never writing to it nor locking it: the fresh file
// takes the active name in the same step as the old one leaves it, the old
// one gets the rotated name that sorts last and mode 0400. One message names
// the mode and the new name. fd is closed either way; -1 (the file could not
// be opened for writing: another user's service) sets it aside by name, and
// its mode, not the service's to change, stays.
SetAside SetAsideForeignFile(const char *path, int fd, const struct stat &st) noexcept;

}  // namespace tavo
