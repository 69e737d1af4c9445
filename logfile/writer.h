// SPDX-License-Identifier: MIT
// The file log writer: one line per call, appended to its channel's file.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#include "logfile/channels.h"

// Serialises every write of the process, on all three channels.
extern pthread_mutex_t g_logMutex;

namespace tavo {

// Builds "[time] [LEVEL] <identity>[module] [message]\n" and appends it to
// the channel's file (any channel other than 0 and 1 is the operation one),
// or a fixed failure text in its place. Never logs through the dispatch
// record: a failure is printed on standard output.
void WriteLogLine(int channel, const char *moduleName, int level, const char *format,
                  va_list args) noexcept;

// The longest message a line of the channel can carry for the module and
// level: the writer replaces a longer one with a failure text rather than
// cut it. 0 when not even the header fits.
size_t LineMessageRoom(int channel, const char *moduleName, int level) noexcept;

}  // namespace tavo
