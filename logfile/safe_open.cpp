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

// Set once openat2 turned out missing, or refused whatever it is asked,
// so that every later open goes the older way at once rather than after a
// failed system call.
std::atomic<bool> g_noOpenat2{false};

long Openat2(const char *path, int flags, mode_t mode) noexcept {
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
    // openat2, unlike open, refuses a mode that no creation will use.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
}

// A seccomp filter (a service manager's system call filter, a container
// runtime older than the call) may answer openat2 with EPERM or EACCES
// where a kernel without it answers ENOSYS; every line would then be lost
// to a refusal that has nothing to do with its path. The root, opened for
// a lookup only (O_PATH), opens for anyone: when openat2 refuses that too,
// the call itself is refused. Asked on every such refusal, never remembered as a yes: a child
// may install a filter after its parent had openat2 answer.
bool Openat2Refused() noexcept {
    const int err = errno;
    const long probe = Openat2("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (probe >= 0) {
        (void)close(static_cast<int>(probe));
        errno = err;
        return false;
    }
    const bool refused = errno == EPERM || errno == EACCES || errno == ENOSYS;
    errno = err;
    return refused;
}

// openat2 with no link in any component; ENOSYS where the kernel lacks it
// or a filter refuses it.
int Openat2NoLinks(const char *path, int flags, mode_t mode) noexcept {
    if (g_noOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    long fd = Openat2(path, flags, mode);
    if (fd < 0 && (errno == ENOSYS || ((errno == EPERM || errno == EACCES) && Openat2Refused()))) {
        g_noOpenat2.store(true, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

// Without openat2: the directory that the first dirLen characters of path
// name, from the root (or the working directory, for a relative path) one
// component at a time, none followed if it is a link, and opened with
// lastFlags. The components on the way are opened for the walk only
// (O_PATH), which, as a lookup by path, needs nothing but search
// permission. The first is looked up by its own path ("/var"), which no
// link can stand in for either: the root is never one.
int WalkToDirectory(const char *path, size_t dirLen, int lastFlags) noexcept {
    constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int last = lastFlags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const bool absolute = path[0] == '/';
    const char *const stop = path + dirLen;
    FdGuard at;
    const char *rest = path;
    for (;;) {
        while (rest < stop && *rest == '/') {
            ++rest;
        }
        if (rest == stop) {
            // The root itself, or the working directory.
            return at.get() >= 0 ? openat(at.get(), ".", last, 0)
                                 : open(absolute ? "/" : ".", last, 0);
        }
        const void *slash = memchr(rest, '/', static_cast<size_t>(stop - rest));
        const char *end = slash != nullptr ? static_cast<const char *>(slash) : stop;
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
        while (rest < stop && *rest == '/') {
            ++rest;
        }
        const bool isLast = rest == stop;
        const int flags = isLast ? last : kStep;
        // With a mode, unused, a fortified build keeps these the plain open
        // and openat, as every other open of the library is.
        int next =
            AboveStandardStreams(first ? open(name, flags, 0) : openat(at.get(), name, flags, 0));
        if (next < 0 || isLast) {
            return next;
        }
        at.reset(next);
    }
}

// Without openat2, a file: the walk to its directory, then the file's own
// name, not followed either. A path that ends in '/' names a directory.
int WalkToFile(const char *path, int flags, mode_t mode) noexcept {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        return openat(AT_FDCWD, path, flags | O_NOFOLLOW, mode);
    }
    if (slash[1] == '\0') {
        errno = EISDIR;
        return -1;
    }
    // The directory only has to be searched: O_PATH, like the steps before.
    const size_t dirLen = slash == path ? 1 : static_cast<size_t>(slash - path);
    FdGuard dir(WalkToDirectory(path, dirLen, O_PATH));
    if (dir.get() < 0) {
        return -1;
    }
    return openat(dir.get(), slash + 1, flags | O_NOFOLLOW, mode);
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
        fd = WalkToFile(path, flags, mode);
    }
    return fd;
}

int OpenDirectoryWithoutLinks(const char *dir) noexcept {
    // No O_NOFOLLOW: a link as the last component is refused all the same,
    // and with ELOOP, which says why, rather than ENOTDIR.
    int fd = Openat2NoLinks(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOSYS) {
        fd = WalkToDirectory(dir, strlen(dir), O_RDONLY);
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
