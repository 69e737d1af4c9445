// SPDX-License-Identifier: MIT
// How the log file backend reaches its files and directories: by a canonical
// path without following a link in any component, and never onto
// descriptors 0, 1 or 2.
#pragma once

#include <sys/types.h>

#include "logfile/handles.h"

namespace tavo {

// Opens path (flags and mode as for open) with no symbolic link allowed in
// any component: the channel paths are canonical once initialisation made
// them so, and a link that appears in one later (a directory swapped for a
// link to another) is refused with ELOOP rather than followed. Where
// openat2 is missing (before Linux 5.6) or a seccomp filter refuses it, a
// walk from the root one component at a time, ending in an openat of the
// file's name: a link in the way is refused with ENOTDIR, or ELOOP at the
// name. The descriptor may be 0, 1 or 2: the caller moves it
// (AboveStandardStreams) where closing one is safe.
int OpenWithoutLinks(const char *path, int flags, mode_t mode = 0) noexcept;

// The directory dir, opened for listing (read-only, close-on-exec) without
// following a link in any component; without openat2 (or where a filter
// refuses it), one component at a time from the root, none of them followed. Never 0, 1 or 2. -1
// with errno (ELOOP or ENOTDIR where a link is in the way); prints nothing. Rotation and retention
// act relative to it, so they stay in the directory that the canonical path names.
int OpenDirectoryWithoutLinks(const char *dir) noexcept;
// The same as a listing stream, or null with errno.
DirHandle ListDirectoryWithoutLinks(const char *dir) noexcept;

// fd itself, or, when it is 0, 1 or 2, a close-on-exec duplicate above them,
// the original closed (-1 with errno when no duplicate can be had). A log
// file there would receive whatever the host and the library print on
// standard output. Closing a descriptor of a file drops every record lock
// the process holds on it, so this is for descriptors opened under
// g_logMutex, or of files that are never locked.
int AboveStandardStreams(int fd) noexcept;

// Whether descriptor 0, 1 or 2 may be closed, so that an open could come
// out as one of them: looked at the first time it is asked, and noted for
// good whenever an open did come out as one. The writer's first step,
// which must not close a descriptor, then leaves the open to the second.
bool StandardStreamMayBeClosed() noexcept;
void NoteStandardStreamClosed() noexcept;

}  // namespace tavo
