// SPDX-License-Identifier: MIT
// Two widely packaged C++ loggers set up to write the benchmark's lines in
// the library's layout, each line flushed to the kernel before the call
// returns. Both are set up once per process and never torn down: every line
// is already with the kernel, and the worker ends with _exit.
#pragma once

#include <stdint.h>

namespace tavo::bench {

// A size-rolling appender with immediate flush and its inter-process lock
// file (lockPath), the choice for several writer processes on one file.
bool RollingAppenderInit(const char *path, const char *lockPath, uint64_t maxSize, uint64_t keep);
void RollingAppenderLog(int id);

// A thread-safe rotating sink flushed on every line; it keeps its own
// count of the file size, so it is not safe across processes.
bool RotatingSinkInit(const char *path, uint64_t maxSize, uint64_t keep);
void RotatingSinkLog(int id);

}  // namespace tavo::bench
