// SPDX-License-Identifier: MIT
// The local time as the log files show it, in a line and in the name of a
// rotated file.
#pragma once

#include <stddef.h>
#include <time.h>

namespace tavo {

// Writes "YYYY-MM-DD-hh<separator>mm<separator>ss" into out: ':' for the
// time of a line, '-' for the name of a rotated file. sprintf_s's result.
int FormatTimestamp(char *out, size_t size, const struct tm &local, char separator) noexcept;

}  // namespace tavo
