// SPDX-License-Identifier: MIT
// The clock that the writer's time bounds are measured on: steps of the
// wall clock must neither end them early nor stretch them.
#pragma once

#include <stdint.h>
#include <time.h>

namespace tavo {

// Nanoseconds on CLOCK_MONOTONIC, or 0 when it cannot be read (a seccomp
// filter that refuses the call where the vDSO is missing, say).
inline int64_t MonotonicNs() noexcept {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tavo
