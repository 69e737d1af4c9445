// SPDX-License-Identifier: MIT
// The two limits of every log file, read by rotation and retention on every
// line and set by the host or, from an agent's configuration, by InitLog.
#include <stdint.h>

#include "tavo.h"

uint64_t g_maxLogSize = 10485760;
uint64_t g_maxLogFileNum = 10;
