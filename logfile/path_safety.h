// SPDX-License-Identifier: MIT
// Path checks and opens of the log file backend.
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

#include "secure/securec.h"

namespace tavo {

// Working copies of a path hold 4096 characters and the NUL.
inline constexpr size_t kPathBufferSize = 4097;
inline constexpr size_t kMaxPathLength = 4096;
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
// Whether the directory part of path is an existing directory.
bool IsParentDirValid(const char *path) noexcept;
// IsLogPathValid's answer, and in *exists whether the name held a regular
// file.
bool IsLogPathUsable(const char *path, int pathMode, bool *exists) noexcept;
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

// A zeroed working copy of the first len characters of a path (all of it by
// default), for basename and dirname, which write into what they are given.
// ok is false for a null path or one that does not fit N bytes with its NUL.
template <size_t N = kPathBufferSize>
struct PathCopy {
    char text[N];
    bool ok;
    PathCopy(const char *path, size_t len) noexcept {
        (void)memset_s(text, sizeof text, 0, sizeof text);
        ok = path != nullptr && strncpy_s(text, sizeof text, path, len) == 0;
    }
    explicit PathCopy(const char *path) noexcept
        : PathCopy(path, path != nullptr ? strlen(path) : 0) {}
};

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

// Closes the descriptor it holds unless released to a caller. Not retried
// on EINTR: the descriptor is gone either way.
class FdGuard {
  public:
    explicit FdGuard(int fd = -1) noexcept : fd_(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;
    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            (void)close(fd_);
        }
        fd_ = fd;
    }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR *d) const noexcept { (void)closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// POSIX basename and dirname: both may change the text they are given, so
// callers pass a copy.
char *BaseName(char *copy) noexcept;
char *DirName(char *copy) noexcept;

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
// gives its files (0600 active, 0400 rotated). Such a file at a channel's
// name is someone else's, renamed there, that others can read, and so also
// hold a read lock on, which would stop every writer of the process.
inline bool HasForeignMode(const struct stat &st) noexcept {
    return (st.st_mode & (S_ISUID | S_ISGID | S_IRWXG | S_IRWXO)) != 0;
}

// Whether what a log descriptor was opened on may receive lines
// (IsOwnLogFile, and for a channel no foreign mode); otherwise prints the
// messages of the path check that refuses it.
bool IsOpenedFileLoggable(const struct stat &st, LogOpenFor who = LogOpenFor::kChannel) noexcept;

// The checks and the open of CreateLogFile, without the stream: the
// descriptor (read-write, append, no-follow, close-on-exec, non-blocking;
// never 0, 1 or 2; a missing file is created exclusively with mode 0600)
// once the opened file has passed IsOpenedFileLoggable, with its status in
// *opened. Otherwise -1 after the messages that say why; a refused file is
// closed untouched.
int OpenLogDescriptor(const char *path, struct stat *opened,
                      LogOpenFor who = LogOpenFor::kChannel) noexcept;

// OpenLogDescriptor in two steps. The first only opens an existing file and
// takes its status, without a message; it may run outside g_logMutex. The
// second, under the mutex, checks, creates or explains, and closes a refused
// descriptor: closing any descriptor of a file drops every record lock the
// process holds on it, so nothing is closed where another thread may hold
// one. For the same reason the first step leaves a descriptor that came
// out as 0, 1 or 2 to the second, which moves it; and where one of those
// is closed it opens nothing (err EEXIST: the second step opens).
struct EarlyLogOpen {
    int fd = -1;
    int err = ENOENT;  // of the open, when fd is -1
    int statErr = 0;   // of the fstat, when fd is set
    struct stat st = {};
};
EarlyLogOpen OpenExistingLogFile(const char *path, LogOpenFor who = LogOpenFor::kChannel) noexcept;
// The descriptor, with its status in *opened, or -1 after the messages;
// early is consumed either way.
int FinishLogOpen(const char *path, EarlyLogOpen &early, struct stat *opened,
                  LogOpenFor who = LogOpenFor::kChannel) noexcept;

}  // namespace tavo
