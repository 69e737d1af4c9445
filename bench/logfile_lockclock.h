// SPDX-License-Identifier: MIT
// Time each writer spends waiting for and holding its fcntl record locks,
// measured by interposing fcntl in the benchmark executable (which also
// catches the calls of the shared peer libraries).
#pragma once

#include <stdint.h>

namespace tavo::bench {

struct LockClock {
    uint64_t locks = 0;   // exclusive locks taken
    uint64_t waitNs = 0;  // inside the blocking lock calls
    uint64_t holdNs = 0;  // from each lock's return to its unlock's return
};

// This process's totals so far.
LockClock TakeLockClock();

}  // namespace tavo::bench
