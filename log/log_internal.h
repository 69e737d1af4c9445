// SPDX-License-Identifier: MIT
// Shared by the console sinks, the file writer and initialisation.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace tavo {

inline constexpr size_t kOpLogIdSize = 128;
inline constexpr int kLevelCount = 5;
// The three log channels, in the order of InitLog's and VortanInitLog's
// paths, as messages name them.
inline constexpr int kChannelCount = 3;
inline constexpr const char *kChannelNames[kChannelCount] = {"Run", "Security", "Operation"};

// The module name of a log type; a type outside 0 to 2, which only a host
// writing g_logWrapper directly can produce, logs as "UnKnown" rather than
// reading past the table.
const char *ModuleName(int logType) noexcept;
// "CRITICAL" .. "DEBUG", or nullptr for a level outside 0 to 4.
const char *LevelName(int level) noexcept;

// The operator identity if it has been filled, else the empty text. Never
// fills it: the file writer stamps what initialisation left.
const char *FilledOpLogId() noexcept;

// InitOpLogId and GetOpLogId, for the library's own callers.
void FillOpLogIdOnce() noexcept;
const char *OpLogId() noexcept;

// Logs to the run channel as LogMsg does: the library's own failures that
// a host's run sink receives.
void RunLog(int level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Builds "[module] [LEVEL] <identity>[message]" in a 512-byte stack buffer
// and prints it with one puts; drops the line when any part does not fit.
void FormatConsoleLog(const char *moduleName, int level, const char *identity, const char *format,
                      va_list args) noexcept;

}  // namespace tavo

// The identity text, 128 bytes, all zero until filled.
extern char g_opLogId[tavo::kOpLogIdSize];
