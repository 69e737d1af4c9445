// SPDX-License-Identifier: MIT
#include "logfile_lockclock.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <time.h>

#include <atomic>

namespace tavo::bench {

namespace {

using FcntlFn = int (*)(int, int, ...);

std::atomic<uint64_t> g_locks{0};
std::atomic<uint64_t> g_waitNs{0};
std::atomic<uint64_t> g_holdNs{0};
// Every writer measured here serialises its locks with a mutex of its own,
// so one lock is held at a time per process.
std::atomic<uint64_t> g_lockedAt{0};

uint64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

FcntlFn Next(const char *name) {
    return reinterpret_cast<FcntlFn>(dlsym(RTLD_NEXT, name));
}

int Timed(FcntlFn real, int fd, int cmd, void *arg) {
    if (real == nullptr) {
        return -1;
    }
    if (cmd != F_SETLKW && cmd != F_SETLK) {
        return real(fd, cmd, arg);
    }
    const short type = static_cast<struct flock *>(arg)->l_type;
    uint64_t start = NowNs();
    int rc = real(fd, cmd, arg);
    const int err = errno;
    uint64_t end = NowNs();
    // A writer that polls the lock waits from its first refused try on,
    // spinning in between, until the try that takes it.
    static thread_local uint64_t firstRefusedAt = 0;
    if (rc != 0 && type == F_WRLCK && cmd == F_SETLK && (err == EAGAIN || err == EACCES)) {
        if (firstRefusedAt == 0) {
            firstRefusedAt = start;
        }
    } else if (rc == 0 && type == F_WRLCK) {
        if (firstRefusedAt != 0) {
            start = firstRefusedAt;
            firstRefusedAt = 0;
        }
        g_locks.fetch_add(1, std::memory_order_relaxed);
        g_waitNs.fetch_add(end - start, std::memory_order_relaxed);
        g_lockedAt.store(end, std::memory_order_relaxed);
    } else if (rc == 0 && type == F_UNLCK) {
        uint64_t at = g_lockedAt.exchange(0, std::memory_order_relaxed);
        if (at != 0) {
            g_holdNs.fetch_add(end - at, std::memory_order_relaxed);
        }
    }
    errno = err;
    return rc;
}

// Every command the writers use takes one pointer or int argument, which
// travels in the same register either way.
void *OneArgument(va_list ap) {
    return va_arg(ap, void *);
}

}  // namespace

LockClock TakeLockClock() {
    LockClock clock;
    clock.locks = g_locks.load();
    clock.waitNs = g_waitNs.load();
    clock.holdNs = g_holdNs.load();
    return clock;
}

}  // namespace tavo::bench

extern "C" int fcntl(int fd, int cmd, ...) {
    static const tavo::bench::FcntlFn real = tavo::bench::Next("fcntl");
    va_list ap;
    va_start(ap, cmd);
    void *arg = tavo::bench::OneArgument(ap);
    va_end(ap);
    return tavo::bench::Timed(real, fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    static const tavo::bench::FcntlFn real = tavo::bench::Next("fcntl64");
    va_list ap;
    va_start(ap, cmd);
    void *arg = tavo::bench::OneArgument(ap);
    va_end(ap);
    return tavo::bench::Timed(real, fd, cmd, arg);
}
