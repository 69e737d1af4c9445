// SPDX-License-Identifier: MIT
#include "logfile/lock_handover.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

#include "logfile/cpu_pause.h"
#include "logfile/monotonic_clock.h"

namespace tavo {

namespace {

// The poll's bounds, measured with 4 to 32 writers of 1 to 16 processes on
// one file, where a batch holds the lock for 3 to 6 µs.
//
// First a spin of about one hold, with a try every microsecond: it catches
// a holder that is about to let go, at the cost of one processor for the
// spin's length.
constexpr int64_t kSpinNs = 4 * 1000;
constexpr int64_t kSpinTryEveryNs = 1000;
// Then naps with a try after each. The first asks for 10 µs and, at the
// default timer slack of 50 µs, takes up to about 60: each costs a few µs of
// processor time, and a waiter is asleep for the rest. The hand-over stays
// quick because every waiting process tries at its own moments, so that
// with a few of them some try comes within a microsecond or two of the
// release, while each one uses a small part of a processor. Each nap is
// twice the one before, up to 320 µs: a writer that has waited long is
// behind many others, and the tries of dozens of waiters (64 processes on
// one small file) would otherwise take the processors that the holder and
// the writers about to get the lock need.
constexpr long kFirstNapNs = 10 * 1000;
constexpr long kLongestNapNs = 320 * 1000;
// Then the writer sleeps in F_SETLKW. 2 ms is hundreds of hand-overs, which
// a writer of 16 processes rarely waits for, so the sleep is for a holder
// that keeps the lock (a stopped process, a slow disk): there the poll has
// cost about ten naps, some 0.1 ms of processor time per line.
// A longer poll would cost more there; a shorter one would send more
// writers to F_SETLKW, whose wake-up costs the hand-over tens of µs.
constexpr int64_t kPollNs = 2 * 1000 * 1000;
// Bounds the poll where the clock cannot be read: more tries than it can
// make in kPollNs.
constexpr int kMaxTries = static_cast<int>(kSpinNs / kSpinTryEveryNs + kPollNs / kFirstNapNs);

bool HeldElsewhere(int err) noexcept {
    return err == EAGAIN || err == EACCES || err == EINTR;
}

// Raised once the writer stops spinning, lowered when it has the lock or
// gives up.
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

enum class Poll { kTaken, kFailed, kSleep };

void Nap(long ns) noexcept {
    struct timespec nap = {0, ns};
    (void)nanosleep(&nap, nullptr);  // a signal only ends it early
}

Poll PollLock(int fd, struct flock *lock, WaitSign &sign) noexcept {
    const int64_t start = MonotonicNs();
    int64_t nextTry = start + kSpinTryEveryNs;
    long nap = kFirstNapNs;
    for (int tries = 0; tries < kMaxTries;) {
        const int64_t now = MonotonicNs();
        // Without the clock the spin, which only the clock ends, is left
        // out: the naps are counted.
        const bool timed = start != 0 && now != 0;
        if (timed && now - start >= kPollNs) {
            break;
        }
        if (timed && now - start < kSpinNs) {
            CpuPause();
            if (now < nextTry) {
                continue;
            }
            nextTry = now + kSpinTryEveryNs;
        } else {
            sign.Raise();
            Nap(nap);
            nap = nap < kLongestNapNs ? 2 * nap : kLongestNapNs;
        }
        ++tries;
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
