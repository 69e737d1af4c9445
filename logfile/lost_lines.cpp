// SPDX-License-Identifier: MIT
#include "logfile/lost_lines.h"

#include <stdint.h>

#include <atomic>

namespace tavo {

namespace {

// Keeps one process-wide tally; relaxed atomic updates lose no increment, but order no other
// memory around it.
std::atomic<uint64_t> g_lostLines{0};

}  // namespace

void CountLostLine() noexcept {
    g_lostLines.fetch_add(1, std::memory_order_relaxed);
}

uint64_t LostLineCount() noexcept {
    return g_lostLines.load(std::memory_order_relaxed);
}

}  // namespace tavo
