// SPDX-License-Identifier: MIT
#include "logfile/retention.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "log/messages.h"
#include "logfile/channels.h"
#include "logfile/path_safety.h"
#include "logfile/rotated_name.h"
#include "logfile/safe_open.h"
#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

// A retention pass holds this many names at once; more expired files take
// more passes over the listing, never more memory.
constexpr size_t kBatch = 21;
// Retention's copy of the path holds 4095 characters and the NUL.
constexpr size_t kRetentionCopySize = 4096;

bool HasSuffix(const char *text, size_t len, const char *tail, size_t tailLen) {
    return len >= tailLen && memcmp(text + len - tailLen, tail, tailLen) == 0;
}

// Whether name belongs to another channel of this process whose file sits
// in the same directory: its active file, a name in its rotated form
// ("app.2026-….log" is the run channel's beside "app.2.log"), or, for a
// channel whose name extends this log's stem ("app.log" beside
// "app_security.log"), anything that begins with its stem. Counting those
// here would make this log's retention delete them.
bool IsClaimedByAnotherChannel(const char *name, const char *dirPart, const char *base,
                               size_t stemLen) noexcept {
    const size_t dirLen = strlen(dirPart);
    for (const LogChannel &channel : kLogChannels) {
        const char *other = channel.path;
        const char *slash = strrchr(other, '/');
        if (slash == nullptr || static_cast<size_t>(slash - other) != dirLen ||
            strncmp(other, dirPart, dirLen) != 0) {
            continue;
        }
        const char *otherBase = slash + 1;
        size_t otherLen = strlen(otherBase);
        if (strcmp(otherBase, base) == 0 || otherLen <= kExtensionLength) {
            continue;
        }
        size_t otherStem = otherLen - kExtensionLength;
        RotatedTail tail;
        if (strcmp(name, otherBase) == 0 || ParseRotatedName(name, otherBase, otherStem, &tail) ||
            (otherStem > stemLen && strncmp(name, otherBase, otherStem) == 0)) {
            return true;
        }
    }
    return false;
}

struct Candidate {
    char name[NAME_MAX + 1];
    bool rotated;
};

bool IsOlder(const Candidate &a, const Candidate &b) {
    return CompareFileName(a.name, b.name) < 0;
}

// Makes a rotated file read-only where a crash between the rename and the
// fchmod of its rotation left it writable. Through a descriptor, and only
// when it is still the file that was looked at, so a name swapped meanwhile
// for a link or another file changes nothing.
void SealRotatedFile(int dirFd, const char *name, const struct stat &seen) noexcept {
    FdGuard fd(
        AboveStandardStreams(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_dev != seen.st_dev ||
        st.st_ino != seen.st_ino || !IsOwnLogFile(st)) {
        return;
    }
    (void)fchmod(fd.get(), 0400);
}

// Which entries of the log's directory retention may count and remove.
struct Candidates {
    const char *base;
    size_t stemLen;
    const char *dirPart;
    int dirFd;

    // Fills *c for a candidate. With seal, a rotated file that is not yet
    // read-only is made so.
    bool Admit(const char *name, bool seal, Candidate *c) const noexcept {
        size_t len = strlen(name);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
            !HasSuffix(name, len, ".log", kExtensionLength) || strcmp(name, base) == 0) {
            return false;
        }
        // A name in this log's rotated form is this log's before the broader
        // rule gives it to another channel whose stem it begins with.
        RotatedTail tail;
        c->rotated = ParseRotatedName(name, base, stemLen, &tail);
        if (!c->rotated && (strncmp(name, base, stemLen) != 0 ||
                            IsClaimedByAnotherChannel(name, dirPart, base, stemLen))) {
            return false;
        }
        struct stat st;
        if (!IsOwnLogFileAt(dirFd, name, &st) ||
            strncpy_s(c->name, sizeof c->name, name, len) != 0) {
            return false;
        }
        if (seal && c->rotated && (st.st_mode & 07777) != 0400) {
            SealRotatedFile(dirFd, name, st);
        }
        return true;
    }
};

// The oldest kBatch candidates of one pass over the listing, in byte order,
// and how many candidates the listing holds in all.
struct Oldest {
    Candidate names[kBatch];
    size_t held = 0;
    uint64_t count = 0;
};

// One pass over what is left of the listing. The file just rotated counts
// but is never held for removal: names that sort after every rotated file
// ("tessar_run_old.log") would otherwise make it go first.
void GatherOldest(DIR *dir, const Candidates &log, bool seal, const char *justRotated,
                  Oldest *oldest) noexcept {
    Candidate *names = oldest->names;
    size_t &held = oldest->held;
    while (const struct dirent *entry = readdir(dir)) {
        Candidate c;
        if (!log.Admit(entry->d_name, seal, &c)) {
            continue;
        }
        ++oldest->count;
        if (justRotated != nullptr && strcmp(c.name, justRotated) == 0) {
            continue;
        }
        if (held < kBatch) {
            names[held++] = c;
            std::push_heap(names, names + held, IsOlder);
        } else if (IsOlder(c, names[0])) {
            std::pop_heap(names, names + held, IsOlder);
            names[held - 1] = c;
            std::push_heap(names, names + held, IsOlder);
        }
    }
    std::sort_heap(names, names + held, IsOlder);
}

// Removes the first count of the gathered names. TAVO_OK, or TAVO_ERR_STEP
// after the messages; what went before a failure stays removed.
int RemoveOldest(int dirFd, const Oldest &oldest, uint64_t count) noexcept {
    for (size_t i = 0; i < oldest.held && i < count; ++i) {
        // Relative to the directory that was listed, so the name removed is
        // the one that was looked at.
        if (unlinkat(dirFd, oldest.names[i].name, 0) != 0) {
            SayF("Failed to remove logfile, errno = %d.\n", errno);
            Say("Failed to remove log file.");
            return TAVO_ERR_STEP;
        }
    }
    return TAVO_OK;
}

}  // namespace

int RemoveExpiredLogs(const char *path, const char *justRotated) noexcept {
    MallocPtr<char> copy(static_cast<char *>(calloc(1, kPathBufferSize)));
    if (copy == nullptr || strncpy_s(copy.get(), kPathBufferSize, path, strlen(path)) != 0) {
        Say("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    // The canonical path's own directory, reached without a link: resolving
    // one would send the removals into whatever directory it leads to.
    DirHandle dir(ListDirectoryWithoutLinks(DirName(copy.get())));
    copy.reset();
    if (dir == nullptr) {
        Say("Failed to opendir.");
        Say("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    if (DeleteExpiredLogs(dir.get(), path, justRotated) != 0) {
        Say("Failed to delete expired log.");
        dir.reset();
        Say("Failed to check expired Log.");
        return TAVO_ERR_LOG_ROTATE;
    }
    return TAVO_OK;
}

int CompareFileName(const char *a, const char *b) noexcept {
    return strcmp(a, b);
}

int DeleteExpiredLogs(DIR *dir, const char *path, const char *justRotated) noexcept {
    // Off the stack, which may be a small thread's (16 KiB): g_logMutex
    // serialises every retention, as part of a rotation.
    static char copy[kRetentionCopySize];
    constinit static Oldest oldest{};
    (void)memset_s(copy, sizeof copy, 0, sizeof copy);
    if (path == nullptr || strncpy_s(copy, sizeof copy, path, strlen(path)) != 0) {
        Say("Failed to strcpy.");
        return TAVO_ERR_STRCPY;
    }
    // basename first: dirname then cuts the copy at the last slash, in
    // front of the base, so both stay valid.
    const char *base = BaseName(copy);
    if (base == nullptr) {
        Say("Failed to basename.");
        return TAVO_ERR_STEP;
    }
    const char *dirPart = DirName(copy);
    if (dirPart == nullptr) {
        Say("Failed to dirname.");
        return TAVO_ERR_STEP;
    }
    size_t baseLen = strlen(base);
    if (baseLen <= kExtensionLength) {
        return TAVO_OK;
    }
    const Candidates log{base, baseLen - kExtensionLength, dirPart, dirfd(dir)};

    // Each pass finds the oldest kBatch candidates of the whole listing and
    // removes as many of them as are too many, so the newest
    // g_maxLogFileNum stay whatever the directory holds.
    for (bool first = true;; first = false) {
        if (!first) {
            rewinddir(dir);
        }
        oldest.held = 0;
        oldest.count = 0;
        GatherOldest(dir, log, first, justRotated, &oldest);
        if (oldest.count <= g_maxLogFileNum) {
            return TAVO_OK;
        }
        uint64_t expired = oldest.count - g_maxLogFileNum;
        int rc = RemoveOldest(log.dirFd, oldest, expired);
        if (rc != TAVO_OK) {
            return rc;
        }
        // Nothing held is nothing left to take: only the file just rotated.
        if (expired <= oldest.held || oldest.held == 0) {
            return TAVO_OK;
        }
    }
}

}  // namespace tavo
