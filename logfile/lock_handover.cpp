// SPDX-License-Identifier: MIT
#include "logfile/lock_handover.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "logfile/cpu_pause.h"

namespace tavo {

namespace {

// TUNING (temporary)
int64_t Env(const char *name, int64_t fallback) {
    const char *v = getenv(name);
    return v != nullptr ? strtoll(v, nullptr, 10) : fallback;
}
const int64_t kSpinNs = Env("TAVO_SPIN_NS", 50000);
const int64_t kPollNs = Env("TAVO_POLL_NS", 500000);
const int64_t kTryEveryNs = Env("TAVO_TRY_NS", 2000);
const int64_t kMaxTries = 2 * kPollNs / kTryEveryNs + 2;

int64_t MonotonicNs() noexcept {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool HeldElsewhere(int err) noexcept {
    return err == EAGAIN || err == EACCES || err == EINTR;
}

enum class Poll { kTaken, kFailed, kSleep };

// Raises *waiting once and lowers it when the writer has the lock.
class WaitSign {
  public:
    explicit WaitSign(std::atomic<bool> *waiting) noexcept : waiting_(waiting) {}
    ~WaitSign() {
        if (raised_) {
            waiting_->store(false, std::memory_order_relaxed);
        }
    }
    WaitSign(const WaitSign &) = delete;
    WaitSign &operator=(const WaitSign &) = delete;
    void Raise() noexcept {
        if (waiting_ != nullptr && !raised_) {
            waiting_->store(true, std::memory_order_relaxed);
            raised_ = true;
        }
    }

  private:
    std::atomic<bool> *waiting_;
    bool raised_ = false;
};

Poll PollLock(int fd, struct flock *lock, WaitSign &sign) noexcept {
    const int64_t start = MonotonicNs();
    int64_t nextTry = start + kTryEveryNs;
    // The count bounds the poll even where the clock cannot be read.
    for (int64_t tries = 0; tries < kMaxTries;) {
        const int64_t now = MonotonicNs();
        if (now - start >= kPollNs) {
            break;
        }
        const bool spinning = now - start < kSpinNs;
        if (spinning) {
            CpuPause();
            if (now < nextTry) {
                continue;
            }
        } else {
            sign.Raise();
            (void)sched_yield();
        }
        ++tries;
        nextTry = now + kTryEveryNs;
        if (fcntl(fd, F_SETLK, lock) == 0) {
            return Poll::kTaken;
        }
        if (!HeldElsewhere(errno)) {
            return Poll::kFailed;
        }
    }
    return Poll::kSleep;
}

}  // namespace

int TakeWriteLock(int fd, struct flock *lock, std::atomic<bool> *waiting) noexcept {
    if (fcntl(fd, F_SETLK, lock) == 0) {
        return 0;
    }
    if (!HeldElsewhere(errno)) {
        return -1;
    }
    WaitSign sign(waiting);
    switch (PollLock(fd, lock, sign)) {
        case Poll::kTaken:
            return 0;
        case Poll::kFailed:
            return -1;
        case Poll::kSleep:
            break;
    }
    sign.Raise();
    // A signal that interrupts the wait is no reason to drop the line.
    int rc;
    do {
        rc = fcntl(fd, F_SETLKW, lock);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

}  // namespace tavo
