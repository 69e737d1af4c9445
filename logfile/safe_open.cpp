// SPDX-License-Identifier: MIT
#include "logfile/safe_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "secure/securec.h"

namespace tavo {

namespace {

// Set once openat2 turned out missing, so that every later open goes the
// older way at once rather than after a failed system call.
std::atomic<bool> g_noOpenat2{false};

// openat2 with no link in any component; ENOSYS where the kernel lacks it.
int Openat2NoLinks(const char *path, int flags, mode_t mode) noexcept {
    if (g_noOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
    // openat2, unlike open, refuses a mode that no creation will use.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    return static_cast<int>(fd);
}

// Without openat2: from the root (or the working directory, for a relative
// path) one component at a time, none followed if it is a link. The
// components on the way are opened for the walk only (O_PATH), which, as a
// lookup by path, needs nothing but search permission. The first is looked
// up by its own path ("/var"), which no link can stand in for either: the
// root is never one.
int WalkToDirectory(const char *dir) noexcept {
    constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr int kLast = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const bool absolute = dir[0] == '/';
    FdGuard at;
    const char *rest = dir;
    for (;;) {
        while (*rest == '/') {
            ++rest;
        }
        if (*rest == '\0') {
            // The root itself, or the working directory.
            return at.get() >= 0 ? openat(at.get(), ".", kLast, 0)
                                 : open(absolute ? "/" : ".", kLast, 0);
        }
        const char *end = strchrnul(rest, '/');
        const size_t len = static_cast<size_t>(end - rest);
        const bool first = at.get() < 0;
        const size_t lead = first && absolute ? 1 : 0;
        char name[NAME_MAX + 2];
        if (len > NAME_MAX || memcpy_s(name + lead, sizeof name - lead, rest, len) != 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (lead != 0) {
            name[0] = '/';
        }
        name[lead + len] = '\0';
        rest = end;
        while (*rest == '/') {
            ++rest;
        }
        const bool last = *rest == '\0';
        const int flags = last ? kLast : kStep;
        // With a mode, unused, a fortified build keeps these the plain open
        // and openat, as every other open of the library is.
        int next =
            AboveStandardStreams(first ? open(name, flags, 0) : openat(at.get(), name, flags, 0));
        if (next < 0 || last) {
            return next;
        }
        at.reset(next);
    }
}

enum StandardStreams : int { kNotLookedAt, kAllOpen, kOneMayBeClosed };
std::atomic<int> g_standardStreams{kNotLookedAt};

}  // namespace

bool StandardStreamMayBeClosed() noexcept {
    int state = g_standardStreams.load(std::memory_order_relaxed);
    if (state == kNotLookedAt) {
        // One look at all three, which changes nothing about them.
        struct pollfd standard[3] = {};
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            standard[fd].fd = fd;
        }
        state = kAllOpen;
        if (poll(standard, 3, 0) < 0) {
            state = kOneMayBeClosed;
        }
        for (const struct pollfd &p : standard) {
            if ((p.revents & POLLNVAL) != 0) {
                state = kOneMayBeClosed;
            }
        }
        // A later note that one is closed wins over this look.
        int expected = kNotLookedAt;
        (void)g_standardStreams.compare_exchange_strong(expected, state, std::memory_order_relaxed);
        state = g_standardStreams.load(std::memory_order_relaxed);
    }
    return state == kOneMayBeClosed;
}

void NoteStandardStreamClosed() noexcept {
    g_standardStreams.store(kOneMayBeClosed, std::memory_order_relaxed);
}

int OpenWithoutLinks(const char *path, int flags, mode_t mode) noexcept {
    int fd = Openat2NoLinks(path, flags, mode);
    if (fd < 0 && errno == ENOSYS) {
        fd = open(path, flags, mode);
    }
    return fd;
}

int OpenDirectoryWithoutLinks(const char *dir) noexcept {
    // No O_NOFOLLOW: a link as the last component is refused all the same,
    // and with ELOOP, which says why, rather than ENOTDIR.
    int fd = Openat2NoLinks(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOSYS) {
        fd = WalkToDirectory(dir);
    }
    return AboveStandardStreams(fd);
}

DirHandle ListDirectoryWithoutLinks(const char *dir) noexcept {
    FdGuard fd(OpenDirectoryWithoutLinks(dir));
    if (fd.get() < 0) {
        return DirHandle();
    }
    DirHandle listing(fdopendir(fd.get()));
    if (listing != nullptr) {
        (void)fd.release();
    }
    return listing;
}

int AboveStandardStreams(int fd) noexcept {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int err = errno;
    (void)close(fd);
    errno = err;
    return moved;
}

}  // namespace tavo
