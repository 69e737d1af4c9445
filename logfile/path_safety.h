// SPDX-License-Identifier: MIT
// Path checks of the log file backend.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "logfile/handles.h"

namespace tavo {

// The pathMode that lets a missing file pass because it is about to be made.
inline constexpr int kPathMayBeCreated = 2;

// Whether path has 1 to 4096 characters; says why not.
bool IsPathLengthValid(const char *path) noexcept;
// Whether the last component is no symbolic link and could be looked at (a
// missing file passes only with pathMode kPathMayBeCreated); says why not.
// When st is given it receives the lstat result and *found whether there
// was anything to look at.
bool IsNotSymlink(const char *path, int pathMode, struct stat *st = nullptr,
                  bool *found = nullptr) noexcept;
// IsLogPathValid, and in *exists whether the name held a regular file.
bool IsLogPathUsable(const char *path, int pathMode, bool *exists) noexcept;
// Whether the directory part of path is an existing directory.
bool IsParentDirValid(const char *path) noexcept;
// The bodies of CheckLogLegality, LogFopenWrapper, CreateLogFile,
// CloseLogFile, VortanPathCheck and VortanGetRealPath, which tavo.h
// describes; the library's own code calls these, the exported names are
// only its edge.
int CheckOwnerLegality(const char *path, size_t len) noexcept;
FILE *OpenReadStream(const char *path, const char *mode) noexcept;
FILE *CreateCallerLogFile(const char *path) noexcept;
void CloseStream(FILE **file) noexcept;
int CheckPathCharacters(const char *path) noexcept;
int CanonicalLogPath(const char *path, char *out, uint32_t outSize) noexcept;
// The pre-check of a channel path at initialisation: TAVO_OK, or
// TAVO_ERR_LOG_PATH, TAVO_ERR_STRCPY, TAVO_ERR_LOG_DIR_ACCESS or
// TAVO_ERR_LOG_OWNER with its message.
int CheckLogFileAccess(const char *path) noexcept;

// The owner rule of the path checks: root or the effective user. geteuid is
// asked only for a file that is not root's, so a root service pays no
// system call for it on every line.
inline bool IsAllowedOwner(uid_t owner) noexcept {
    return owner == 0 || owner == geteuid();
}

// A file the log may write to, rename around or remove: a regular file (not
// followed through a link), owned by the rule above, with no second name
// through which lines or a chmod would reach a file elsewhere. No name at
// all is the log's own file, removed since it was opened or looked at.
inline bool IsOwnLogFile(const struct stat &st) noexcept {
    return S_ISREG(st.st_mode) && IsAllowedOwner(st.st_uid) && st.st_nlink <= 1;
}

// IsOwnLogFile of the entry name of the directory dirFd, not followed through
// a link; *st receives its status.
inline bool IsOwnLogFileAt(int dirFd, const char *name, struct stat *st) noexcept {
    return fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnLogFile(*st);
}

// POSIX basename and dirname: both may change the text they are given, so
// callers pass a copy.
char *BaseName(char *copy) noexcept;
char *DirName(char *copy) noexcept;

// The directory part of a channel's canonical path (absolute, no '/' at its
// end) copied into dir, and *base pointed at its base name within path;
// false for a path of another form. Without the two working copies that
// dirname and basename need, for callers that may run on a small stack and
// keep dir where g_logMutex serialises them.
bool SplitCanonicalPath(const char *path, char (&dir)[kPathBufferSize], const char **base) noexcept;

// Who opens a log file, and so what it is allowed to be.
enum class LogOpenFor {
    // A channel's file, by the canonical path initialisation made: no link
    // in any component, and only the mode of the log's own files (no bit
    // for group or others, no set-id bit).
    kChannel,
    // CreateLogFile on a path of the host's: links in the directory part are
    // followed, and an existing file keeps whatever mode it has.
    kCaller,
};

// Group or others' permission bits, or set-id bits: not a mode the log ever
// gives its files (0600 active, 0400 rotated). Lines written there would be
// read by whoever the mode lets in, and whoever can read the file can hold a
// read lock on it, which would stop every writer of the process: such a
// file is never locked nor written (see set_aside.h).
inline bool HasForeignMode(const struct stat &st) noexcept {
    return (st.st_mode & (S_ISUID | S_ISGID | S_IRWXG | S_IRWXO)) != 0;
}

// What a channel's writer makes of a file that exists at its name.
enum class ExistingLogFile {
    kWritten,     // the log's own file: lines are appended
    kSetAside,    // the log's owner's, with a foreign mode: set aside on the next line
    kLink,        // refused: a symbolic link
    kNotAFile,    // refused: a directory, FIFO, socket or device
    kOtherOwner,  // refused: neither root's nor the effective user's
    kSecondName,  // refused: a hard link, with a name elsewhere
};
// The verdict on st, the status of the name (not followed through a link).
ExistingLogFile JudgeExistingLogFile(const struct stat &st) noexcept;

// Whether what a log descriptor was opened on may receive lines
// (IsOwnLogFile, and for a channel no foreign mode); otherwise prints the
// messages of the path check that refuses it.
bool IsOpenedFileLoggable(const struct stat &st, LogOpenFor who = LogOpenFor::kChannel) noexcept;

}  // namespace tavo
