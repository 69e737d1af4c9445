// SPDX-License-Identifier: MIT
// The local time as the log files show it, in a line and in the name of a
// rotated file, and the conversion of a line's time.
#pragma once

#include <stddef.h>
#include <time.h>

namespace tavo {

// Writes "YYYY-MM-DD-hh<separator>mm<separator>ss" into out: ':' for the
// time of a line, '-' for the name of a rotated file. sprintf_s's result.
int FormatTimestamp(char *out, size_t size, const struct tm &local, char separator) noexcept;

// localtime_r under a mutex of the library's. The C library's conversion
// holds a lock of its own that a fork does not reset: a child made while a
// thread of this process was converting would wait for ever in its first
// line. A line's conversion runs outside g_logMutex, so that threads do not
// wait on each other's formatting, but under this mutex, which a fork takes
// too.
struct tm *LocalTime(const time_t *now, struct tm *local) noexcept;

// Fork handlers: the clock's mutex, held across a fork. False when it
// could not be taken, and then nothing is to be released.
bool HoldClockForFork() noexcept;
void ReleaseClockAfterFork() noexcept;

}  // namespace tavo
