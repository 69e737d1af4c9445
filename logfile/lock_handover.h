// SPDX-License-Identifier: MIT
// How a writer takes a log file's record lock from another process.
#pragma once

#include <fcntl.h>

#include <atomic>

namespace tavo {

// Takes the write lock that lock describes on fd, waiting for as long as
// another process holds it; 0, or -1 with errno. A lock that is free is
// taken with one call. A held one is first tried again without blocking for
// a short, bounded time, spinning and then napping, since a
// sleep in F_SETLKW costs every hand-over a wake-up and a reschedule; only
// then does the writer sleep in F_SETLKW. waiting, when given, is raised
// from the moment the writer stops spinning until it has the lock, so that
// the threads queued behind it sleep rather than spin against the holder.
int TakeWriteLock(int fd, struct flock *lock, std::atomic<bool> *waiting) noexcept;

}  // namespace tavo
