// SPDX-License-Identifier: MIT
// Turning an agent's configuration into log file settings. The readers
// write nothing but what they are given, so that InitLog's plan can say
// what a file would set without setting it; the exported setters store the
// result in g_maxLogSize and g_maxLogFileNum.
#pragma once

#include <stdint.h>
#include <stdio.h>

namespace tavo {

inline constexpr uint64_t kMaxLogSizeCap = 20971520;
inline constexpr uint64_t kMaxLogFileNumCap = 20;

// A positive number of key, capped at cap, into *value: TAVO_OK, or
// TAVO_ERR_STEP for a key that is missing, empty or not a positive number
// (*value untouched), or TAVO_ERR_INVALID for a null stream or an empty
// section or key.
int ReadLogLimit(FILE *stream, const char *section, const char *key, uint64_t cap,
                 uint64_t *value) noexcept;

// The directory of key into buffer: TAVO_OK, TAVO_ERR_STEP for any lookup
// failure, or TAVO_ERR_INVALID as ReadLogLimit.
int ReadLogDir(FILE *stream, const char *section, const char *key, char *buffer, int size) noexcept;

}  // namespace tavo
