// SPDX-License-Identifier: MIT
// Scoped holds of the writer's mutexes.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace tavo {

// Unlocks only what it locked: a failed lock must not be undone.
// With waiting given, it is raised while the lock is waited for.
class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t *mutex, std::atomic<bool> *waiting = nullptr) noexcept
        : mutex_(mutex), locked_(Lock(mutex, waiting)) {}
    ~MutexGuard() {
        if (locked_) {
            (void)pthread_mutex_unlock(mutex_);
        }
    }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    bool locked() const noexcept { return locked_; }

  private:
    static bool Lock(pthread_mutex_t *mutex, std::atomic<bool> *waiting) noexcept {
        if (waiting == nullptr || pthread_mutex_trylock(mutex) != 0) {
            if (waiting != nullptr) {
                waiting->store(true, std::memory_order_relaxed);
            }
            int rc = pthread_mutex_lock(mutex);
            if (waiting != nullptr) {
                waiting->store(false, std::memory_order_relaxed);
            }
            return rc == 0;
        }
        return true;
    }

    pthread_mutex_t *mutex_;
    bool locked_;
};

// For a hold that must be had: other threads wait on what happens under it
// (a line handed on, a descriptor given up), so a refused lock is tried
// again rather than skipped. Only a mutex that is not initialised refuses
// for good, and these are initialised statically.
class SureMutexGuard {
  public:
    explicit SureMutexGuard(pthread_mutex_t *mutex) noexcept : mutex_(mutex) {
        while (pthread_mutex_lock(mutex) != 0) {
            (void)sched_yield();
        }
    }
    ~SureMutexGuard() { (void)pthread_mutex_unlock(mutex_); }
    SureMutexGuard(const SureMutexGuard &) = delete;
    SureMutexGuard &operator=(const SureMutexGuard &) = delete;

  private:
    pthread_mutex_t *mutex_;
};

}  // namespace tavo
