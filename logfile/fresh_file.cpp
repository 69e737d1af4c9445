// SPDX-License-Identifier: MIT
#include "logfile/fresh_file.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "logfile/free_rotated_name.h"
#include "logfile/held_file.h"
#include "logfile/path_safety.h"
#include "logfile/rotated_name.h"
#include "logfile/safe_open.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

namespace {

// The temporary name of a log's fresh file: ".<base>.<16 hex digits>.tmp".
// Hidden, and never ending in ".log", so that no channel's retention counts
// it and no rotated name is read into it.
constexpr char kFreshSuffix[] = ".tmp";
constexpr size_t kFreshTagDigits = 16;

bool IsFreshName(const char *name, const char *base, size_t baseLen) noexcept {
    if (name[0] != '.' || strncmp(name + 1, base, baseLen) != 0 || name[1 + baseLen] != '.') {
        return false;
    }
    const char *tag = name + 2 + baseLen;
    for (size_t i = 0; i < kFreshTagDigits; ++i) {
        if (!isxdigit(static_cast<unsigned char>(tag[i]))) {
            return false;
        }
    }
    return strcmp(tag + kFreshTagDigits, kFreshSuffix) == 0;
}

bool IsSameFile(const struct stat &a, const struct stat &b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool FinishInterruptedRotation(const char *path, const struct stat &active) noexcept {
    // Off the stack, which may be a small thread's: g_logMutex serialises
    // every caller.
    static char dirPart[kPathBufferSize];
    const char *base = nullptr;
    if (!SplitCanonicalPath(path, dirPart, &base)) {
        return false;
    }
    const size_t baseLen = strlen(base);
    if (baseLen <= kExtensionLength) {
        return false;
    }
    DirHandle dir(ListDirectoryWithoutLinks(dirPart));
    if (dir == nullptr) {
        return false;
    }
    const int dirFd = dirfd(dir.get());
    while (const struct dirent *entry = readdir(dir.get())) {
        RotatedTail tail;
        struct stat st;
        if (ParseRotatedName(entry->d_name, base, baseLen - kExtensionLength, &tail) &&
            fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            IsSameFile(st, active)) {
            return fstatat(dirFd, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(st, active) &&
                   unlinkat(dirFd, base, 0) == 0;
        }
    }
    return false;
}

void RepairCrashedRotations(DIR *dir, const char *base, const char *name) noexcept {
    constexpr size_t kAtOnce = 4;
    char found[kAtOnce][NAME_MAX + 1];
    size_t count = 0;
    const size_t baseLen = strlen(base);
    const int dirFd = dirfd(dir);
    rewinddir(dir);
    // Only the log's own files are collected: a neighbour who can write the
    // directory could otherwise plant enough look-alike names (links, FIFOs,
    // files of theirs) to take every place, and a real leftover would wait
    // for ever.
    while (count < kAtOnce) {
        const struct dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        struct stat st;
        if (IsFreshName(entry->d_name, base, baseLen) &&
            IsOwnLogFileAt(dirFd, entry->d_name, &st) &&
            strncpy_s(found[count], sizeof found[count], entry->d_name, strlen(entry->d_name)) ==
                0) {
            ++count;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        struct stat st;
        if (!IsOwnLogFileAt(dirFd, found[i], &st)) {
            continue;
        }
        if (st.st_size == 0) {
            (void)unlinkat(dirFd, found[i], 0);
            continue;
        }
        // Off the stack, under g_logMutex as every rotation is.
        static char rotated[kPathBufferSize];
        if (strncpy_s(rotated, sizeof rotated, name, strlen(name)) == 0) {
            (void)RenameToRotatedName(dir, found[i], rotated, sizeof rotated);
        }
    }
}

FreshFile::FreshFile(int dirFd, const char *base) noexcept : dirFd_(dirFd) {
    const size_t baseLen = strlen(base);
    for (int attempt = 0; attempt < kMaxFreshAttempts; ++attempt) {
        uint64_t tag = 0;
        if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag)) {
            struct timespec ts = {};
            (void)clock_gettime(CLOCK_MONOTONIC, &ts);
            tag = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                  static_cast<uint64_t>(attempt);
        }
        if (baseLen + 2 + kFreshTagDigits + sizeof kFreshSuffix > sizeof name_ ||
            sprintf_s(name_, sizeof name_, ".%s.%016llx%s", base,
                      static_cast<unsigned long long>(tag), kFreshSuffix) <= 0) {
            return;
        }
        // The flags of the writer's own creation, exclusive.
        fd_.reset(AboveStandardStreams(openat(
            dirFd, name_,
            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
            0600)));
        if (fd_.get() >= 0) {
            break;
        }
        if (errno != EEXIST) {
            return;
        }
    }
    if (fd_.get() < 0) {
        return;
    }
    waiting_ = true;
    // Nobody else knows the file yet, so the lock is granted at once.
    if (LockDescriptor(fd_.get()) != TAVO_OK) {
        lockRefused_ = true;
        Discard();
    }
}

}  // namespace tavo
