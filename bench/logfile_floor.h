// SPDX-License-Identifier: MIT
// The least a safe per-line writer of this design can cost: plain system
// calls, no stdio, every line handed to the kernel under the record lock.
#pragma once

#include <stdint.h>

namespace tavo::bench {

// Once per process, before any thread logs. path names the active file in an
// existing directory; a line that would carry it past maxSize rotates it
// first and keeps `keep` rotated files.
bool FloorInit(const char *path, uint64_t maxSize, uint64_t keep);
// One line carrying id; safe from any thread of any process.
void FloorLog(int id);

}  // namespace tavo::bench
